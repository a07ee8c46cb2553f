// What quillmark-cli prints, in one place: each command's facts as text lines or
// as one JSON value on stdout, and a refusal's message and reason on stderr.
//
// Text shows every name and text with its control characters escaped, as ls
// does (\n, \033, ...), so that no name can move the cursor or end a line; the
// bytes on disk stay as given. JSON holds names as text: a name that is UTF-8
// as it is, any other with each byte as the character of that number (ISO
// 8859-1).
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "finder/finder.h"
#include "mapimage/refusal.h"

namespace quillmark::cli {

struct InfoFacts {
  std::int64_t size = 0;
  std::int64_t magic = 0;
  std::size_t tags = 0;
  std::optional<std::uint32_t> signature;  // as stored
  bool isSigned = false;
};

struct TagFacts {
  std::int64_t meta = 0;
  std::string classCode;
  std::string name;  // as the tag list shows it
  std::string item;  // the whole list item
};

struct RoomFacts {
  std::int64_t pointsTo = 0;
  std::int64_t chunks = 0;
  std::int64_t roomExpanding = 0;
  std::int64_t roomInPlace = 0;
};

// What a command that writes wrote, or in a dry run would write.
struct WriteFacts {
  std::string output;
  bool written = false;  // false: a dry run
  bool replaced = false;
  std::int64_t sizeBefore = 0;
  std::int64_t size = 0;
  std::optional<std::int64_t> chunksBefore;  // add and remove
  std::optional<std::int64_t> chunks;
  std::optional<std::int64_t> grownBy;  // add
  bool isSigned = false;
  std::optional<std::uint32_t> signature;  // where it was written
  std::optional<std::size_t> removed;      // remove
  // add --deep: the nested reflexives the copies took along, and their bytes.
  std::optional<std::int64_t> nestedReflexives;
  std::int64_t nestedBytes = 0;
};

void PrintInfo(const InfoFacts& facts, bool json);
void PrintTags(const std::vector<TagFacts>& tags, bool json);
void PrintRoom(const RoomFacts& facts, bool json);
void PrintReflexives(const std::vector<FoundReflexive>& found, bool json);
void PrintWrite(const WriteFacts& facts, bool json);
void PrintTemplates(const std::vector<std::string>& names, bool json);
// A chunk as the Chunk View shows it, its lines ended as a shell's are.
void PrintDump(const std::string& viewText);

// Bytes as JSON text: UTF-8 as it is, anything else a character a byte.
QString JsonText(const std::string& bytes);
QJsonValue Number(std::int64_t value);
void PrintJson(const QJsonDocument& document);
void PrintJson(const QJsonObject& object);
std::string YesOrNo(bool yes);

// The stored word as eight upper-case hexadecimal digits.
std::string SignatureText(std::uint32_t signature);

// A name or text as the terminal may show it: control characters, bytes that are
// no UTF-8 and the backslash escaped.
std::string Printable(const std::string& text);

// message: reason, on stderr, in the tool's words; the exit code of a refusal.
int PrintRefusal(const Refusal& refusal);

}  // namespace quillmark::cli
