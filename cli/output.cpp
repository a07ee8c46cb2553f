// The text and the JSON of quillmark-cli.
#include "cli/output.h"
#include "cli/command.h"
#include "cli/json.h"

#include <QUtf8StringView>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iostream>

#include "editor/target_checks.h"
#include "mapimage/codecs.h"
#include "output/output_target.h"

namespace quillmark::cli {
namespace {

// Turns the commands' facts into text or JSON on stdout, and a refusal into one line on stderr. A
// command passes a struct or list and the json flag; the JSON branch builds a Qt document and
// returns early, while the text branch streams straight to std::cout. Names and output paths go
// through JsonText or Printable on the way, depending on the form. A dump has no JSON form and is
// written without escaping. Nothing is kept between calls.
constexpr char kMapChangedWhileRead[] = "The Map File Changed While It Was Read. Run the Command Again";

std::string LineOf(const FoundReflexive& found) {
  std::string line = SummaryOf(found) + " at " + std::to_string(found.blockOffset);
  if (found.inside) {
    line += ", in chunk " + std::to_string(found.inside->chunk) + " of " + std::to_string(found.inside->fieldOffset);
  }
  // Written as options so that the user can paste them into the next command to target this
  // reflexive.
  if (found.reach) {
    line += " (--tag " + NumberToHex(found.reach->chunkAddress) + " --offset " +
            std::to_string(found.reach->fieldOffset) + ")";
  }
  return line;
}

void JsonOf(Json& json, const FoundReflexive& found) {
  json.BeginObject();
  json.Key("offset").Number(found.fieldOffset);
  json.Key("chunks").Number(found.count);
  json.Key("pointsTo").Number(found.blockOffset);
  NumberOrNull(json, "size", found.chunkSize);
  json.Key("sizeExact").Bool(found.sizeExact);
  json.Key("inside");
  if (found.inside) {
    json.BeginObject();
    json.Key("offset").Number(found.inside->fieldOffset);
    json.Key("chunk").Number(found.inside->chunk);
    json.EndObject();
  } else {
    json.Null();
  }
  // A field beyond Offset's reach is staged with the chunk's address as the tag.
  json.Key("reach");
  if (found.reach) {
    json.BeginObject();
    json.Key("tag").Text(NumberToHex(found.reach->chunkAddress));
    Meta(json, found.reach->chunkAddress);
    json.Key("offset").Number(found.reach->fieldOffset);
    json.EndObject();
  } else {
    json.Null();
  }
  json.EndObject();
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

void PrintWriteText(const WriteFacts& facts) {
  const std::string output = Printable(facts.output);
  if (!facts.written) {
    std::cout << "would write: " << output << "\nreplaces a file: " << YesOrNo(facts.replaced)
              << "\nsize: " << facts.sizeBefore << " -> " << facts.size << " bytes\n";
    if (facts.grownBy) std::cout << "grown by: " << *facts.grownBy << " bytes\n";
    if (facts.chunks) std::cout << "chunks: " << *facts.chunksBefore << " -> " << *facts.chunks << "\n";
    if (facts.nestedReflexives) {
      std::cout << "nested blocks: " << *facts.nestedReflexives << " (" << facts.nestedBytes << " bytes)\n";
    }
    std::cout << "signed: " << YesOrNo(facts.isSigned) << "\n";
    return;
  }
  std::cout << "wrote " << output << ": ";
  if (facts.grownBy) {
    std::cout << facts.size << " bytes, " << (*facts.grownBy > 0 ? "expanded" : "rebuilt in place");
    // An add with no --add still writes the map, as the window's Add with no row
    // ticked does: the report says that it only grew.
    if (facts.chunks && facts.chunksBefore && *facts.chunks == *facts.chunksBefore) std::cout << ", no chunk added";
    if (facts.nestedReflexives) {
      std::cout << ", " << *facts.nestedReflexives << " nested block" << (*facts.nestedReflexives == 1 ? "" : "s")
                << " copied (" << facts.nestedBytes << " bytes)";
    }
  } else if (facts.removed) {
    std::cout << facts.size << " bytes, " << *facts.removed << " chunk" << (*facts.removed == 1 ? "" : "s")
              << " removed";
  } else {
    std::cout << "signature " << (facts.signature ? SignatureText(*facts.signature) : "none");
  }
  std::cout << (facts.replaced ? ", replaced" : "") << "\n";
}

}  // namespace

std::string YesOrNo(bool yes) { return yes ? "yes" : "no"; }

std::string SignatureText(std::uint32_t signature) {
  // A 32-bit value needs at most eight hexadecimal digits, so the padding count below cannot go
  // under zero as long as NumberToHex adds no prefix. For example, 1A2B gains four zeros and
  // becomes 00001A2B.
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
    PrintJson([&](Json& out) {
      out.BeginObject();
      out.Key("size").Number(facts.size);
      out.Key("magic").Number(facts.magic);
      out.Key("tags").Number(static_cast<std::int64_t>(facts.tags));
      Signature(out, facts.signature);
      out.Key("signed").Bool(facts.isSigned);
      out.EndObject();
    });
    return;
  }
  std::cout << "size: " << facts.size << "\nmagic: " << DisplayHex(facts.magic) << "\ntags: " << facts.tags
            << "\nsignature: " << (facts.signature ? SignatureText(*facts.signature) : "none")
            << "\nsigned: " << YesOrNo(facts.isSigned) << "\n";
}

std::string TagListItem(std::int64_t metaOffset, std::string_view name) {
  return DisplayHex(metaOffset) + " - " + UpperAscii(name);
}

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A list item as Printable shows it, made in place where its name needs no
// escape: a list of tens of thousands of tags is printed at the speed of its bytes.
void PutShownItem(Stdout& out, std::int64_t metaOffset, std::string_view name) {
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F && byte != '\\';
  });
  if (!plain) {
    out.Put(Printable(TagListItem(metaOffset, name)));
    out.Put('\n');
    return;
  }
  char* at = out.Room(8 + 3 + name.size() + 1);
  at = PutDisplayHex(at, metaOffset);
  for (const char c : {' ', '-', ' '}) *at++ = c;
  for (const char c : name) *at++ = Upper(c);
  *at++ = '\n';
  out.Wrote(at);
}

// Whether every byte is below 0x80, eight at a time: such bytes are UTF-8 as they
// are, and a name that is not needs the whole check.
bool IsAscii(std::string_view bytes) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, 8);
    any |= word;
  }
  for (; i < bytes.size(); ++i) any |= static_cast<unsigned char>(bytes[i]);
  return (any & 0x8080808080808080U) == 0;
}

// The member "class" of every tag of a listing, written once; none where the
// class code is not ASCII.
std::string ClassMember(const std::string& classCode) {
  if (!IsAscii(classCode)) return std::string();
  constexpr std::string_view kClass = "\"class\": ";
  std::string member(kClass.size() + 6 * classCode.size() + 2, ' ');
  member.resize(static_cast<std::size_t>(PutQuoted(Stdout::Copy(member.data(), kClass), classCode) - member.data()));
  return member;
}

// A tag of a listing as one JSON object, written in one piece where its names are
// ASCII (the members Meta and Name write, byte for byte); false, with nothing
// written, for a name that needs Name's check of its UTF-8.
bool PutPlainTag(Json& list, const ListedTag& tag, std::string_view classMember) {
  if (!IsAscii(tag.name) || !IsAscii(tag.fullName)) return false;
  constexpr std::string_view kMeta = "{\"meta\": ", kMetaHex = ", \"metaHex\": \"", kHexEnd = "\", ",
                             kName = ", \"name\": ", kFullName = ", \"fullName\": ";
  const std::size_t most = kMeta.size() + 20 + kMetaHex.size() + 32 + kHexEnd.size() + classMember.size() +
                           kName.size() + kFullName.size() + 6 * (tag.name.size() + tag.fullName.size()) + 5;
  char* at = list.RawRoom(most);
  at = Stdout::Copy(at, kMeta);
  at = std::to_chars(at, at + 20, tag.metaOffset).ptr;
  at = Stdout::Copy(at, kMetaHex);
  at = PutDisplayHex(at, tag.metaOffset);
  at = Stdout::Copy(at, kHexEnd);
  at = Stdout::Copy(at, classMember);
  at = Stdout::Copy(at, kName);
  at = PutQuoted(at, tag.name, Upper);  // the name as the list shows it
  at = Stdout::Copy(at, kFullName);
  at = PutQuoted(at, tag.fullName);
  *at++ = '}';
  Stdout::Get().Wrote(at);
  return true;
}

}  // namespace

void PrintTags(const TagList& tags, const std::string& classCode, bool json) {
  Stdout& out = Stdout::Get();
  if (json) {
    PrintJson([&](Json& list) {
      std::string upper;  // the name as the list shows it, made in one buffer for all
      const std::string classMember = ClassMember(classCode);
      list.BeginArray();
      for (std::size_t i = 0; i < tags.size(); ++i) {
        const ListedTag tag = tags[i];
        if (!classMember.empty() && PutPlainTag(list, tag, classMember)) continue;
        list.BeginObject();
        Meta(list, tag.metaOffset);
        Name(list, "class", classCode);
        upper.assign(tag.name);
        for (char& c : upper) c = Upper(c);
        Name(list, "name", upper);
        Name(list, "fullName", tag.fullName);
        list.EndObject();
      }
      list.EndArray();
    });
    return;
  }
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const ListedTag tag = tags[i];
    PutShownItem(out, tag.metaOffset, tag.name);
  }
  out.Flush();
}

void PrintRoom(const RoomFacts& facts, bool json) {
  if (json) {
    PrintJson([&](Json& out) {
      out.BeginObject();
      out.Key("pointsTo").Number(facts.pointsTo);
      out.Key("chunks").Number(facts.chunks);
      out.Key("roomExpanding").Number(facts.roomExpanding);
      out.Key("roomInPlace").Number(facts.roomInPlace);
      out.EndObject();
    });
    return;
  }
  std::cout << "points to: " << facts.pointsTo << "\nchunks: " << facts.chunks
            << "\nroom expanding: " << facts.roomExpanding << "\nroom in place: " << facts.roomInPlace << "\n";
}

void PrintReflexives(const std::vector<FoundReflexive>& found, bool json) {
  if (json) {
    PrintJson([&](Json& out) {
      out.BeginArray();
      for (const auto& reflexive : found) JsonOf(out, reflexive);
      out.EndArray();
    });
    return;
  }
  for (const auto& reflexive : found) std::cout << LineOf(reflexive) << "\n";
  if (found.empty()) std::cerr << kNoReflexivesFound << ": " << kNoReflexivesFoundHint << "\n";
}

// The members every report of a write has.
void WriteMembers(Json& out, const WriteFacts& facts) {
  Name(out, "output", facts.output);
  out.Key("written").Bool(facts.written);
  out.Key("replaced").Bool(facts.replaced);
  out.Key("sizeBefore").Number(facts.sizeBefore);
  out.Key("size").Number(facts.size);
  out.Key("signed").Bool(facts.isSigned);
  Signature(out, facts.signature);
}

void PrintWrite(const WriteFacts& facts, bool json, const std::optional<Refusal>& after) {
  if (!json) {
    PrintWriteText(facts);
    return;
  }
  PrintJson([&](Json& out) {
    out.BeginObject();
    WriteMembers(out, facts);
    if (facts.chunks) {
      NumberOrNull(out, "chunksBefore", facts.chunksBefore);
      out.Key("chunks").Number(*facts.chunks);
    }
    if (facts.grownBy) out.Key("grownBy").Number(*facts.grownBy);
    if (facts.nestedReflexives) {
      out.Key("nestedBlocks").Number(*facts.nestedReflexives);
      out.Key("nestedBytes").Number(facts.nestedBytes);
    }
    if (after) {
      out.Key("refusal");
      RefusalMembers(out, InTheToolsWords(*after));
    }
    out.EndObject();
  });
}

void PrintTemplates(const std::vector<std::string>& names, bool json) {
  if (json) {
    PrintJson([&](Json& out) {
      out.BeginArray();
      for (const auto& name : names) out.Text(name);
      out.EndArray();
    });
    return;
  }
  for (const auto& name : names) std::cout << Printable(name) << "\n";
}

void PrintDump(const std::string& viewText) {
  std::string text;
  // Dropping the carriage returns turns CRLF line ends into plain newlines.
  for (const char c : viewText) {
    if (c != '\r') text += c;
  }
  // The empty test must come first, as back() on an empty string is undefined. Empty text prints
  // nothing, not a blank line.
  if (!text.empty() && text.back() != '\n') text += '\n';
  std::cout << text;
}

int PrintRefusal(const Refusal& refusal, bool json) {
  const Refusal words = InTheToolsWords(refusal);
  std::cerr << Printable(words.message) << (words.reason.empty() ? "" : ": " + Printable(words.reason)) << "\n";
  if (json && !Stdout::Get().jsonPrinted) {
    PrintJson([&](Json& out) {
      out.BeginObject();
      out.Key("refusal");
      RefusalMembers(out, words);
      out.EndObject();
    });
  }
  return kRefused;
}

}  // namespace quillmark::cli
