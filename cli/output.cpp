// The text and the JSON of quillmark-cli.
#include "cli/output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <iostream>

#include "cli/command.h"
#include "editor/target_checks.h"
#include "mapimage/codecs.h"

namespace quillmark::cli {
namespace {

constexpr char kMapChangedWhileRead[] = "The Map File Changed While It Was Read. Run the Command Again";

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
  QJsonObject object{{"offset", static_cast<qint64>(found.fieldOffset)},
                     {"chunks", static_cast<qint64>(found.count)},
                     {"pointsTo", static_cast<qint64>(found.blockOffset)},
                     {"size", static_cast<qint64>(found.chunkSize)},
                     {"sizeExact", found.sizeExact}};
  object["inside"] = found.inside ? QJsonValue(QJsonObject{{"offset", static_cast<qint64>(found.inside->fieldOffset)},
                                                           {"chunk", static_cast<qint64>(found.inside->chunk)}})
                                  : QJsonValue(QJsonValue::Null);
  object["reach"] =
      found.reach ? QJsonValue(QJsonObject{{"tag", QString::fromStdString(NumberToHex(found.reach->chunkAddress))},
                                           {"offset", static_cast<qint64>(found.reach->fieldOffset)}})
                  : QJsonValue(QJsonValue::Null);
  return object;
}

void PrintJson(const QJsonDocument& document) { std::cout << document.toJson(QJsonDocument::Indented).toStdString(); }

// The window's words, in the tool's: its Inject As New box is an option, and a
// map to stage again is, in one run of the tool, a map that changed while it was
// read.
std::string InTheToolsWords(std::string text) {
  if (text == kStageAgain) return kMapChangedWhileRead;
  static const std::string kBox = "Tick Inject As New";
  static const std::string kOption = "Use --inject-as-new";
  for (std::size_t at = text.find(kBox); at != std::string::npos; at = text.find(kBox, at + kOption.size())) {
    const bool startsASentence = at == 0 || text.compare(at - 2, 2, ". ") == 0;
    text.replace(at, kBox.size(), startsASentence ? kOption : "use --inject-as-new");
  }
  return text;
}

}  // namespace

std::string SignatureText(std::uint32_t signature) {
  const std::string digits = NumberToHex(signature);
  return std::string(8 - digits.size(), '0') + digits;
}

void PrintInfo(const InfoFacts& facts) {
  std::cout << "size: " << facts.size << "\nmagic: " << DisplayHex(facts.magic) << "\ntags: " << facts.tags
            << "\nsignature: " << (facts.signature ? SignatureText(*facts.signature) : "none")
            << "\nsigned: " << (facts.isSigned ? "yes" : "no") << "\n";
}

void PrintTags(const std::vector<std::string>& items) {
  for (const auto& item : items) std::cout << item << "\n";
}

void PrintRoom(const RoomFacts& facts) {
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

void PrintAdded(const std::string& output, std::int64_t size, bool expanded) {
  std::cout << "wrote " << output << ": " << size << " bytes, " << (expanded ? "expanded" : "rebuilt in place") << "\n";
}

void PrintRemoved(const std::string& output, std::int64_t size, std::size_t removed) {
  std::cout << "wrote " << output << ": " << size << " bytes, " << removed << " chunk" << (removed == 1 ? "" : "s")
            << " removed\n";
}

void PrintSigned(const std::string& output, std::optional<std::uint32_t> signature) {
  std::cout << "wrote " << output << ": signature " << (signature ? SignatureText(*signature) : "none") << "\n";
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
  std::cerr << InTheToolsWords(refusal.message)
            << (refusal.reason.empty() ? "" : ": " + InTheToolsWords(refusal.reason)) << "\n";
  return kRefused;
}

}  // namespace quillmark::cli
