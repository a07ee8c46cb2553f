// What quillmark-cli prints, in one place: each command's facts as text lines or
// as one JSON value on stdout, and a refusal's message and reason on stderr.
//
// Text shows every name and text with its control characters escaped, as ls
// does (\n, \033, ...), so that no name can move the cursor or end a line; the
// bytes on disk stay as given. JSON holds names as text: a name that is UTF-8
// as it is, any other with each byte as the character of that number (ISO
// 8859-1) and its bytes beside it in hexadecimal ("outputBytes"), so that a
// script can find the file it names. A tag is named in JSON by its meta offset
// as a number ("meta") and as the text --tag takes ("metaHex"). Long lists are
// written as they are made, never held whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "finder/finder.h"
#include "mapimage/map_source.h"
#include "mapimage/refusal.h"

namespace quillmark::cli {

struct InfoFacts {
  std::int64_t size = 0;
  std::int64_t magic = 0;
  std::size_t tags = 0;
  std::optional<std::uint32_t> signature;  // as stored
  bool isSigned = false;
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
// The tags of class `classCode`: the list items, or with JSON each tag's meta
// offset, class, name as the list shows it and full name.
void PrintTags(const TagList& tags, const std::string& classCode, bool json);
void PrintRoom(const RoomFacts& facts, bool json);
void PrintReflexives(const std::vector<FoundReflexive>& found, bool json);
// The write's report; with JSON, a refusal that came after the write (the step
// --record could not append) is given in it as "refusal".
void PrintWrite(const WriteFacts& facts, bool json, const std::optional<Refusal>& after = std::nullopt);
class Json;
// The members every report of a write has, for the reports built on it.
void WriteMembers(Json& out, const WriteFacts& facts);
std::string YesOrNo(bool yes);

void PrintTemplates(const std::vector<std::string>& names, bool json);
// A chunk as the Chunk View shows it, its lines ended as a shell's are.
void PrintDump(const std::string& viewText);

// The stored word as eight upper-case hexadecimal digits.
std::string SignatureText(std::uint32_t signature);

// A name or text as the terminal may show it: control characters, bytes that are
// no UTF-8 and the backslash escaped.
std::string Printable(const std::string& text);

// A tag list item as the tool prints it and reads it back, the window's form:
// "1A2B40 - CRATE", the meta offset and the name's last piece upper-cased.
std::string TagListItem(std::int64_t metaOffset, std::string_view name);

// message: reason, on stderr, in the tool's words; with JSON also, on stdout,
// {"refusal": {"message", "reason", "step"}} (the step where a recipe's step was
// refused), unless the command has printed its JSON value with the refusal in it.
// The exit code of a refusal.
int PrintRefusal(const Refusal& refusal, bool json);

}  // namespace quillmark::cli
