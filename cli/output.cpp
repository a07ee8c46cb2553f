// The text and the JSON of quillmark-cli.
#include "cli/output.h"
#include "cli/command.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <iostream>

#include "editor/target_checks.h"
#include "mapimage/codecs.h"
#include "output/output_target.h"

namespace quillmark::cli {
namespace {

constexpr char kMapChangedWhileRead[] = "The Map File Changed While It Was Read. Run the Command Again";

// Bytes as JSON text: UTF-8 as it is, anything else a character a byte.
QString JsonText(const std::string& bytes) {
  if (QUtf8StringView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8()) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QJsonValue Number(std::int64_t value) { return QJsonValue(static_cast<qint64>(value)); }

template <typename T>
QJsonValue NumberOrNull(const std::optional<T>& value) {
  return value ? Number(static_cast<std::int64_t>(*value)) : QJsonValue(QJsonValue::Null);
}

void PrintJson(const QJsonDocument& document) { std::cout << document.toJson(QJsonDocument::Indented).toStdString(); }
void PrintJson(const QJsonObject& object) { PrintJson(QJsonDocument(object)); }

std::string LineOf(const FoundReflexive& found) {
  std::string line = SummaryOf(found) + " at " + std::to_string(found.blockOffset);
  if (found.inside) {
    line += ", in chunk " + std::to_string(found.inside->chunk) + " of " + std::to_string(found.inside->fieldOffset);
  }
  if (found.reach) {
    line += " (--tag " + NumberToHex(found.reach->chunkAddress) + " --offset " +
            std::to_string(found.reach->fieldOffset) + ")";
  }
  return line;
}

QJsonObject JsonOf(const FoundReflexive& found) {
  QJsonObject object{{"offset", Number(found.fieldOffset)},
                     {"chunks", Number(found.count)},
                     {"pointsTo", Number(found.blockOffset)},
                     {"size", found.chunkSize ? Number(*found.chunkSize) : QJsonValue(QJsonValue::Null)},
                     {"sizeExact", found.sizeExact}};
  object["inside"] = found.inside ? QJsonValue(QJsonObject{{"offset", Number(found.inside->fieldOffset)},
                                                           {"chunk", Number(found.inside->chunk)}})
                                  : QJsonValue(QJsonValue::Null);
  object["reach"] =
      found.reach ? QJsonValue(QJsonObject{{"tag", QString::fromStdString(NumberToHex(found.reach->chunkAddress))},
                                           {"offset", Number(found.reach->fieldOffset)}})
                  : QJsonValue(QJsonValue::Null);
  return object;
}

// The window's words, in the tool's: its Inject As New box is an option; a map to
// stage again is, in one run of the tool, a map that changed while it was read;
// an output that exists is replaced with --force.
Refusal InTheToolsWords(Refusal refusal) {
  static const std::string kBox = "Tick Inject As New";
  static const std::string kOption = "Use --inject-as-new";
  for (std::string* text : {&refusal.message, &refusal.reason}) {
    for (std::size_t at = text->find(kBox); at != std::string::npos; at = text->find(kBox, at + kOption.size())) {
      const bool startsASentence = at == 0 || text->compare(at - 2, 2, ". ") == 0;
      text->replace(at, kBox.size(), startsASentence ? kOption : "use --inject-as-new");
    }
  }
  if (refusal.message == kStageAgain) refusal.message = kMapChangedWhileRead;
  if (refusal.message == kOutputExists) refusal.reason += "; use --force (-f) to replace it";
  if (refusal.message == kOutputIsOpenedMap) refusal.reason += "; name another file with --output";
  return refusal;
}

std::string YesOrNo(bool yes) { return yes ? "yes" : "no"; }

void PrintWriteText(const WriteFacts& facts) {
  const std::string output = Printable(facts.output);
  if (!facts.written) {
    std::cout << "would write: " << output << "\nreplaces a file: " << YesOrNo(facts.replaced)
              << "\nsize: " << facts.sizeBefore << " -> " << facts.size << " bytes\n";
    if (facts.grownBy) std::cout << "grown by: " << *facts.grownBy << " bytes\n";
    if (facts.chunks) std::cout << "chunks: " << *facts.chunksBefore << " -> " << *facts.chunks << "\n";
    std::cout << "signed: " << YesOrNo(facts.isSigned) << "\n";
    return;
  }
  std::cout << "wrote " << output << ": ";
  if (facts.grownBy) {
    std::cout << facts.size << " bytes, " << (*facts.grownBy > 0 ? "expanded" : "rebuilt in place");
    // An add with no --add still writes the map, as the window's Add with no row
    // ticked does: the report says that it only grew.
    if (facts.chunks && facts.chunksBefore && *facts.chunks == *facts.chunksBefore) std::cout << ", no chunk added";
  } else if (facts.removed) {
    std::cout << facts.size << " bytes, " << *facts.removed << " chunk" << (*facts.removed == 1 ? "" : "s")
              << " removed";
  } else {
    std::cout << "signature " << (facts.signature ? SignatureText(*facts.signature) : "none");
  }
  std::cout << (facts.replaced ? ", replaced" : "") << "\n";
}

}  // namespace

std::string SignatureText(std::uint32_t signature) {
  const std::string digits = NumberToHex(signature);
  return std::string(8 - digits.size(), '0') + digits;
}

namespace {

bool IsC1Control(const std::string& text, std::size_t i, std::size_t length) {
  return length == 2 && static_cast<unsigned char>(text[i]) == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
}

// The characters that reorder the text around them or break its line: the marks,
// embeddings, overrides and isolates of bidirectional text (U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069), the Arabic letter mark (U+061C) and the
// line and paragraph separators (U+2028, U+2029). A name with one could show as
// another name.
bool IsLayoutControl(const std::string& text, std::size_t i, std::size_t length) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  if (length == 2) return at(0) == 0xD8 && at(1) == 0x9C;
  if (length != 3 || at(0) != 0xE2) return false;
  if (at(1) == 0x80) return at(2) == 0x8E || at(2) == 0x8F || (at(2) >= 0xA8 && at(2) <= 0xAE);
  return at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9;
}

}  // namespace

std::string Printable(const std::string& text) {
  static constexpr char kLetters[] = "abtnvfr";  // the escapes of 7 to 13
  std::string shown;
  shown.reserve(text.size());
  const auto octal = [&](unsigned char byte) {
    shown += '\\';
    shown += static_cast<char>('0' + (byte >> 6));
    shown += static_cast<char>('0' + ((byte >> 3) & 7));
    shown += static_cast<char>('0' + (byte & 7));
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\') {
      shown += "\\\\";
      ++i;
    } else if (byte >= 7 && byte <= 13) {
      shown += '\\';
      shown += kLetters[byte - 7];
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      octal(byte);
      ++i;
    } else if (byte < 0x80) {
      shown += static_cast<char>(byte);
      ++i;
    } else {
      // A whole UTF-8 character is shown as it is, but for the C1 controls; any
      // other byte is escaped.
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
      const bool whole = length > 0 && i + length <= text.size() &&
                         QUtf8StringView(text.data() + i, static_cast<qsizetype>(length)).isValidUtf8();
      const bool layout = whole && IsLayoutControl(text, i, length);
      const bool control = layout || (whole && IsC1Control(text, i, length));
      if (layout) {
        // A character that turns the text around or breaks the line, by its number.
        const auto next = [&](std::size_t k) { return static_cast<std::uint32_t>(text[i + k]) & 0x3F; };
        const std::uint32_t code =
            length == 2 ? (byte & 0x1Fu) << 6 | next(1) : (byte & 0x0Fu) << 12 | next(1) << 6 | next(2);
        static constexpr char kHex[] = "0123456789ABCDEF";
        shown += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) shown += kHex[(code >> shift) & 0xF];
        i += length;
      } else if (whole && !control) {
        shown.append(text, i, length);
        i += length;
      } else {
        octal(byte);
        ++i;
      }
    }
  }
  return shown;
}

void PrintInfo(const InfoFacts& facts, bool json) {
  if (json) {
    PrintJson(
        QJsonObject{{"size", Number(facts.size)},
                    {"magic", Number(facts.magic)},
                    {"tags", Number(static_cast<std::int64_t>(facts.tags))},
                    {"signature", facts.signature ? QJsonValue(QString::fromStdString(SignatureText(*facts.signature)))
                                                  : QJsonValue(QJsonValue::Null)},
                    {"signed", facts.isSigned}});
    return;
  }
  std::cout << "size: " << facts.size << "\nmagic: " << DisplayHex(facts.magic) << "\ntags: " << facts.tags
            << "\nsignature: " << (facts.signature ? SignatureText(*facts.signature) : "none")
            << "\nsigned: " << YesOrNo(facts.isSigned) << "\n";
}

void PrintTags(const std::vector<TagFacts>& tags, bool json) {
  if (json) {
    QJsonArray array;
    for (const auto& tag : tags) {
      array.append(
          QJsonObject{{"meta", Number(tag.meta)}, {"class", JsonText(tag.classCode)}, {"name", JsonText(tag.name)}});
    }
    PrintJson(QJsonDocument(array));
    return;
  }
  for (const auto& tag : tags) std::cout << Printable(tag.item) << "\n";
}

void PrintRoom(const RoomFacts& facts, bool json) {
  if (json) {
    PrintJson(QJsonObject{{"pointsTo", Number(facts.pointsTo)},
                          {"chunks", Number(facts.chunks)},
                          {"roomExpanding", Number(facts.roomExpanding)},
                          {"roomInPlace", Number(facts.roomInPlace)}});
    return;
  }
  std::cout << "points to: " << facts.pointsTo << "\nchunks: " << facts.chunks
            << "\nroom expanding: " << facts.roomExpanding << "\nroom in place: " << facts.roomInPlace << "\n";
}

void PrintReflexives(const std::vector<FoundReflexive>& found, bool json) {
  if (json) {
    QJsonArray array;
    for (const auto& reflexive : found) array.append(JsonOf(reflexive));
    PrintJson(QJsonDocument(array));
    return;
  }
  for (const auto& reflexive : found) std::cout << LineOf(reflexive) << "\n";
  if (found.empty()) std::cerr << kNoReflexivesFound << ": " << kNoReflexivesFoundHint << "\n";
}

void PrintWrite(const WriteFacts& facts, bool json) {
  if (!json) {
    PrintWriteText(facts);
    return;
  }
  QJsonObject object{{"output", JsonText(facts.output)},
                     {"written", facts.written},
                     {"replaced", facts.replaced},
                     {"sizeBefore", Number(facts.sizeBefore)},
                     {"size", Number(facts.size)},
                     {"signed", facts.isSigned},
                     {"signature", facts.signature ? QJsonValue(QString::fromStdString(SignatureText(*facts.signature)))
                                                   : QJsonValue(QJsonValue::Null)}};
  if (facts.chunks) {
    object["chunksBefore"] = NumberOrNull(facts.chunksBefore);
    object["chunks"] = Number(*facts.chunks);
  }
  if (facts.grownBy) object["grownBy"] = Number(*facts.grownBy);
  PrintJson(object);
}

void PrintApplied(const WriteFacts& write, const std::vector<StepFacts>& steps, bool json) {
  if (json) {
    QJsonArray list;
    for (const StepFacts& step : steps) {
      list.append(QJsonObject{{"step", JsonText(step.name)},
                              {"operation", step.added ? "add" : "remove"},
                              {"chunksBefore", Number(step.chunksBefore)},
                              {"chunks", Number(step.chunks)},
                              {"sizeBefore", Number(step.sizeBefore)},
                              {"size", Number(step.size)}});
    }
    QJsonObject object{
        {"output", JsonText(write.output)},
        {"written", write.written},
        {"replaced", write.replaced},
        {"sizeBefore", Number(write.sizeBefore)},
        {"size", Number(write.size)},
        {"signed", write.isSigned},
        {"signature", write.signature ? QJsonValue(QString::fromStdString(SignatureText(*write.signature)))
                                      : QJsonValue(QJsonValue::Null)},
        {"steps", list}};
    PrintJson(object);
    return;
  }
  for (const StepFacts& step : steps) {
    std::cout << Printable(step.name) << ": " << (step.added ? "add" : "remove") << ", chunks " << step.chunksBefore
              << " -> " << step.chunks << ", size " << step.sizeBefore << " -> " << step.size << "\n";
  }
  if (!write.written) {
    std::cout << "would write: " << Printable(write.output) << "\nreplaces a file: " << YesOrNo(write.replaced)
              << "\nsize: " << write.sizeBefore << " -> " << write.size << " bytes\nsigned: " << YesOrNo(write.isSigned)
              << "\n";
    return;
  }
  std::cout << "wrote " << Printable(write.output) << ": " << write.size << " bytes, " << steps.size() << " step"
            << (steps.size() == 1 ? "" : "s")
            << (write.signature ? ", signature " + SignatureText(*write.signature) : "")
            << (write.replaced ? ", replaced" : "") << "\n";
}

void PrintTemplates(const std::vector<std::string>& names, bool json) {
  if (json) {
    QJsonArray array;
    for (const auto& name : names) array.append(JsonText(name));
    PrintJson(QJsonDocument(array));
    return;
  }
  for (const auto& name : names) std::cout << Printable(name) << "\n";
}

void PrintDump(const std::string& viewText) {
  std::string text;
  for (const char c : viewText) {
    if (c != '\r') text += c;
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  std::cout << text;
}

int PrintRefusal(const Refusal& refusal) {
  const Refusal words = InTheToolsWords(refusal);
  std::cerr << Printable(words.message) << (words.reason.empty() ? "" : ": " + Printable(words.reason)) << "\n";
  return kRefused;
}

}  // namespace quillmark::cli
