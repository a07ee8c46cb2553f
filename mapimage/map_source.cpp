// Loading a map file: every position the header and the index name is checked
// against the map's length before it is read, so a malformed file is refused
// whole. Only the header, the index and the names table are read.
#include "mapimage/map_source.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <variant>

#include "mapimage/codecs.h"
#include "mapimage/little_endian.h"
#include "mapimage/map_format.h"

namespace quillmark {
namespace {

using namespace map_format;

// Reads only from the first `length` bytes: a map may be read from a file longer
// than itself.
class BoundedReader {
 public:
  BoundedReader(const MapBytes& bytes, std::int64_t length) : bytes_(bytes), length_(length) {}
  bool Contains(std::int64_t position, std::int64_t count) const {
    return bytes_.Contains(position, count) && position + count <= length_;
  }
  std::optional<std::int64_t> UInt32(std::int64_t position) const {
    return Contains(position, 4) ? bytes_.ReadUInt32(position) : std::nullopt;
  }
  const MapBytes& bytes() const { return bytes_; }
  std::int64_t length() const { return length_; }

 private:
  const MapBytes& bytes_;
  std::int64_t length_;
};

// Why a file is no map, in the words the user reads beneath "Not A Valid Map File".
std::string Outside(const std::string& what, std::int64_t at, std::int64_t length) {
  return what + " at " + std::to_string(at) + " lies outside the file, which has " + std::to_string(length) + " bytes";
}

template <typename Value>
using Parsed = std::variant<std::string, Value>;  // the reason, or the value

Parsed<std::int64_t> Field(const BoundedReader& map, const std::string& what, std::int64_t at) {
  if (auto value = map.UInt32(at)) return *value;
  return Outside(what, at, map.length());
}

// A header field the file is too short for.
std::string TooShort(std::int64_t field, std::int64_t length) {
  return "it has " + std::to_string(length) + " bytes, too few for the header's field at " + std::to_string(field);
}

Parsed<std::int64_t> MapMagic(const BoundedReader& map) {
  for (const std::int64_t field : {kIndexOffsetField, kIndexSizeField}) {
    if (!map.UInt32(field)) return TooShort(field, map.length());
  }
  const auto a = *map.UInt32(kIndexOffsetField);
  const auto s = *map.UInt32(kIndexSizeField);
  const auto p = Field(map, "the index", a + kIndexClassTablePointer);
  const auto tagIndexPointer = Field(map, "the index", a + kIndexTagTablePointer);
  if (auto* reason = std::get_if<std::string>(&p)) return *reason;
  if (auto* reason = std::get_if<std::string>(&tagIndexPointer)) return *reason;
  const std::int64_t primaryMagic = std::get<std::int64_t>(p) - (a + kIndexHeaderSize);
  const std::int64_t firstEntry = std::get<std::int64_t>(tagIndexPointer) - primaryMagic;
  const auto firstMetaPointer = Field(map, "the first tag entry", firstEntry + kTagEntryMetaPointer);
  if (auto* reason = std::get_if<std::string>(&firstMetaPointer)) return *reason;
  return std::get<std::int64_t>(firstMetaPointer) - (a + s);
}

std::string ClassCodeOf(const std::uint8_t* b, bool reversed) {  // for ReadClassCode
  const auto c = [b](int i) { return static_cast<char>(b[i]); };
  return reversed ? std::string{c(3), c(2), c(1), c(0)} : std::string{c(0), c(1), c(2), c(3)};
}

// Walks the names table once: a name ends at a zero byte and a run of zero bytes
// separates two names like one. Stops after name `last`, or where the file ends
// after a separator (later names are beyond the table). A name that runs into the
// end of the file without its zero byte makes the table malformed. The names
// `wanted` marks go into `pieces` as their last pieces and into `full` whole (each
// table where given); the others are only passed. `lastEnd`, where given, gets
// where name `last` ends: the table's length up to it.
bool ScanNames(const MapBytes& bytes, std::int64_t start, std::int64_t last, const std::vector<char>& wanted,
               NameTable* pieces = nullptr, NameTable* full = nullptr, std::int64_t* lastEnd = nullptr) {
  const auto want = [&](std::int64_t k) {
    const bool kept = k < static_cast<std::int64_t>(wanted.size()) && wanted[static_cast<std::size_t>(k)] != 0;
    for (NameTable* table : {pieces, full}) {
      if (kept && table) table->Begin(k);
    }
    return kept;
  };
  std::int64_t k = 0;
  bool inName = true;  // name 0 starts at the table's start, even with a zero byte
  bool keep = want(0);
  bool done = false;
  const auto scan = [&](std::int64_t o, const std::uint8_t* p, std::int64_t n) {
    const std::uint8_t* at = p;
    const std::uint8_t* const end = p + n;
    while (at < end) {
      if (!inName) {
        while (at < end && *at == 0) ++at;  // the rest of a separator
        if (at == end) break;
        inName = true;
        keep = want(k);
      }
      const auto* zero = static_cast<const std::uint8_t*>(std::memchr(at, 0, static_cast<std::size_t>(end - at)));
      if (keep) {
        const std::int64_t count = (zero ? zero : end) - at;
        if (pieces) pieces->Take(at, count, true);
        if (full) full->Take(at, count, false);
      }
      if (!zero) break;
      if (keep) {
        for (NameTable* table : {pieces, full}) {
          if (table) table->End();
        }
      }
      inName = false;
      at = zero;
      if (++k > last) {
        if (lastEnd) *lastEnd = o + (zero - p);
        done = true;
        return false;
      }
    }
    return true;
  };
  const bool read = ForEachPiece(bytes, start, bytes.size(), scan);
  return done || (read && !inName);
}

struct ParsedMap {
  std::int64_t magic = 0;
  ByteRange index;
  std::vector<TagEntry> tags;
  std::int64_t namesOffset = 0;
  std::int64_t nameCount = 0;
  std::int64_t namesLength = 0;
};

// How much of the structure is kept: the magic and where the index lies (every
// position checked all the same), or the tag entries too.
enum class Kept { Index, Tags };

// The magic, the index and the tag entries, every position checked first.
Parsed<ParsedMap> ParseStructure(const MapBytes& bytes, std::int64_t length, Kept kept) {
  const BoundedReader map(bytes, length);
  ParsedMap parsed;
  const auto magic = MapMagic(map);
  if (auto* reason = std::get_if<std::string>(&magic)) return *reason;
  const std::int64_t a = *map.UInt32(kIndexOffsetField);
  const auto classCount = Field(map, "the index", a + kIndexClassCount);
  const auto tagCount = Field(map, "the index", a + kIndexTagCount);
  if (auto* reason = std::get_if<std::string>(&classCount)) return *reason;
  if (auto* reason = std::get_if<std::string>(&tagCount)) return *reason;
  const std::int64_t tags = std::get<std::int64_t>(tagCount);
  const std::int64_t firstEntry = a + kIndexHeaderSize + kClassRowSize * std::get<std::int64_t>(classCount);
  if (!map.Contains(firstEntry, kTagEntrySize * tags)) {
    return "its " + std::to_string(tags) + " tag entries from " + std::to_string(firstEntry) +
           " run past the end of the file, which has " + std::to_string(length) + " bytes";
  }
  const std::int64_t mapMagic = std::get<std::int64_t>(magic);
  parsed.magic = mapMagic;
  parsed.index = {a, firstEntry + kTagEntrySize * tags};
  if (kept == Kept::Index) return parsed;

  parsed.tags.reserve(static_cast<std::size_t>(tags));
  const bool read = ForEachPiece(
      bytes, firstEntry, firstEntry + kTagEntrySize * tags, [&](std::int64_t, const std::uint8_t* p, std::int64_t n) {
        // Pieces are whole multiples of the entry size.
        for (std::int64_t e = 0; e + kTagEntrySize <= n; e += kTagEntrySize) {
          TagEntry tag;
          tag.classCode = {static_cast<char>(p[e + 3]), static_cast<char>(p[e + 2]), static_cast<char>(p[e + 1]),
                           static_cast<char>(p[e])};
          tag.identifier = static_cast<std::uint32_t>(little_endian::Read32(p + e + kTagEntryIdentifier));
          tag.metaOffset = little_endian::Read32(p + e + kTagEntryMetaPointer) - mapMagic;
          tag.metaSize = little_endian::Read32(p + e + kTagEntryMetaSize);
          parsed.tags.push_back(tag);
        }
        return true;
      });
  if (!read) return std::string("its tag entries could not be read");
  return parsed;
}

// The index's tag count, for a refusal; 0 where it cannot be read.
std::int64_t TagCountOf(const MapBytes& bytes) {
  const auto a = bytes.ReadUInt32(kIndexOffsetField);
  const auto count = a ? bytes.ReadUInt32(*a + kIndexTagCount) : std::nullopt;
  return count.value_or(0);
}

Parsed<ParsedMap> ParseMap(const MapBytes& bytes) {
  auto parsed = ParseStructure(bytes, bytes.size(), Kept::Tags);
  if (auto* reason = std::get_if<std::string>(&parsed)) return *reason;
  ParsedMap& map = std::get<ParsedMap>(parsed);
  const auto namesOffset = bytes.ReadUInt32(kTagNamesOffsetField);
  if (!namesOffset) return TooShort(kTagNamesOffsetField, bytes.size());
  std::int64_t highestName = -1;
  for (const TagEntry& tag : map.tags) highestName = std::max(highestName, tag.nameNumber());
  if (highestName >= 0) {
    if (!bytes.Contains(*namesOffset, 1)) return Outside("the tag names table", *namesOffset, bytes.size());
    std::int64_t namesEnd = *namesOffset;
    if (!ScanNames(bytes, *namesOffset, highestName, {}, nullptr, nullptr, &namesEnd)) {
      return "the tag names table at " + std::to_string(*namesOffset) +
             " runs to the end of the file without ending its last name";
    }
    map.namesLength = namesEnd - *namesOffset;
  }
  map.namesOffset = *namesOffset;
  map.nameCount = highestName + 1;
  return parsed;
}

}  // namespace

std::optional<Refusal> LoadMapBytes(MapSource& source, std::shared_ptr<const MapBytes> bytes) {
  Parsed<ParsedMap> parsed;
  try {
    parsed = ParseMap(*bytes);
  } catch (const std::bad_alloc&) {
    return Refusal(kMapFileUnreadable, NotEnoughMemory("read its " + std::to_string(TagCountOf(*bytes)) + " tags"));
  }
  if (auto* reason = std::get_if<std::string>(&parsed)) return Refusal(kNotAValidMapFile, *reason);
  ParsedMap& map = std::get<ParsedMap>(parsed);
  source.bytes = std::move(bytes);
  source.magic = map.magic;
  source.tags = std::move(map.tags);
  source.namesOffset = map.namesOffset;
  source.nameCount = map.nameCount;
  source.namesLength = map.namesLength;
  source.loaded = true;
  return std::nullopt;
}

std::optional<Refusal> LoadMapImage(MapSource& source, const std::string& path) {
  QUILLMARK_TRY(opened, FileBytes::Open(path, kMapFileUnreadable));
  std::shared_ptr<FileBytes> bytes = opened;
  // Its size field has 32 bits: a file of 4 GiB or more is no map, and is not read.
  if (bytes->size() >= kTwoTo32) {
    return Refusal(kNotAValidMapFile, path + ": it has " + std::to_string(bytes->size()) +
                                          " bytes, more than a map's 32-bit size field can hold");
  }
  auto refusal = LoadMapBytes(source, std::move(bytes));
  if (refusal) refusal->reason = path + ": " + refusal->reason;
  return refusal;
}

std::optional<Refusal> OpenMapFile(MapSource& source, const std::string& path) {
  const FileOnDisk file = LookAtFile(path);
  if (!file.exists && file.error.empty()) return Refusal(kFileDoesNotExist, path);
  return LoadMapImage(source, path);
}

std::variant<Refusal, std::shared_ptr<const MapBytes>> OpenToStage(const std::string& path) {
  const FileOnDisk file = LookAtFile(path);
  if (!file.exists && file.error.empty()) return Refusal(kMapFileGone, path);
  QUILLMARK_TRY(opened, FileBytes::Open(path, kCheckFileOrOffset));
  return std::shared_ptr<const MapBytes>(std::move(opened));
}

void FitMetasTo(MapStructure& structure, std::int64_t length) {
  structure.metas.clear();
  structure.metas.reserve(structure.tags.size());  // one allocation of the size needed, never one twice it
  for (const TagEntry& tag : structure.tags) {
    if (tag.metaOffset >= 0 && tag.metaSize >= 0 && tag.metaOffset <= length &&
        tag.metaSize <= length - tag.metaOffset) {
      structure.metas.push_back({tag.metaOffset, tag.metaOffset + tag.metaSize});
    }
  }
}

std::optional<MapStructure> ReadMapStructure(const MapBytes& bytes, std::int64_t length) {
  try {
    auto parsed = ParseStructure(bytes, length, Kept::Tags);
    if (!std::holds_alternative<ParsedMap>(parsed)) return std::nullopt;
    ParsedMap& map = std::get<ParsedMap>(parsed);
    MapStructure structure{map.magic, map.index, {}, std::move(map.tags)};
    FitMetasTo(structure, std::min(length, bytes.size()));
    return structure;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::int64_t> ReadMapMagic(const MapBytes& bytes, std::int64_t length) {
  auto parsed = ParseStructure(bytes, length, Kept::Index);
  if (!std::holds_alternative<ParsedMap>(parsed)) return std::nullopt;
  return std::get<ParsedMap>(parsed).magic;
}

std::string_view NameTable::operator[](std::int64_t k) const {
  if (k < 0 || k >= static_cast<std::int64_t>(ends_.size())) return {};
  const std::size_t begin = k == 0 ? 0 : ends_[static_cast<std::size_t>(k - 1)];
  return std::string_view(text_).substr(begin, ends_[static_cast<std::size_t>(k)] - begin);
}

void NameTable::Begin(std::int64_t k) {
  // The names between the last one read and this one were not read: "" each.
  ends_.resize(static_cast<std::size_t>(k), static_cast<std::uint32_t>(text_.size()));
  begin_ = text_.size();
}

void NameTable::Take(const std::uint8_t* bytes, std::int64_t count, bool lastPiece) {
  const auto* backslash =
      lastPiece ? static_cast<const std::uint8_t*>(::memrchr(bytes, '\\', static_cast<std::size_t>(count))) : nullptr;
  if (backslash != nullptr) {
    text_.resize(begin_);
    count -= backslash + 1 - bytes;
    bytes = backslash + 1;
  }
  // A name longer than kLongestTagName keeps its first kLongestTagName bytes.
  const auto room = static_cast<std::int64_t>(kLongestTagName) - static_cast<std::int64_t>(text_.size() - begin_);
  text_.append(reinterpret_cast<const char*>(bytes),
               static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, room)));
  const auto k = static_cast<std::int64_t>(ends_.size());
  if (!lastPiece && count > room && (cut_.empty() || cut_.back() != k)) cut_.push_back(k);
}

ListedTag TagList::operator[](std::size_t i) const {
  const std::uint32_t index = listed_[i];
  const TagEntry& tag = (*tags_)[index];
  const std::string_view held = names_[tag.nameNumber()];
  if (!fullNames_) return {index, tag.metaOffset, held, {}};
  // The last piece of a whole name lies in it, but where the name was cut.
  const auto longPiece = longPieces_.empty() ? longPieces_.end() : longPieces_.find(tag.nameNumber());
  const std::string_view piece =
      longPiece != longPieces_.end() ? std::string_view(longPiece->second) : held.substr(held.rfind('\\') + 1);
  return {index, tag.metaOffset, piece, held};
}

namespace {

bool OfClass(const TagEntry& tag, std::string_view classCode) {
  return std::string_view(tag.classCode.data(), tag.classCode.size()) == classCode;
}

// The names of the numbers `wanted` marks, in one pass that stops at the highest
// of them, as last pieces into `pieces` and whole into `full` (where given). Only
// the wanted names are held: a map may number its names up to 65535 for a handful
// of tags. The table was checked whole when the map was opened: a scan that fails
// now is a read that failed (a file cut short since, say), and refused.
std::optional<Refusal> ReadNames(const MapSource& source, const std::vector<char>& wanted, NameTable* pieces,
                                 NameTable* full = nullptr) {
  const std::int64_t last = std::min<std::int64_t>(source.nameCount, static_cast<std::int64_t>(wanted.size())) - 1;
  if (!source.loaded || last < 0) return std::nullopt;
  if (!ScanNames(*source.bytes, source.namesOffset, last, wanted, pieces, full)) {
    return Refusal(kMapFileUnreadable, source.bytes->WhyUnread("its tag names could not be read"));
  }
  return std::nullopt;
}

}  // namespace

std::variant<Refusal, TagList> ListTags(const MapSource& source, std::string_view classCode, TagNames names) {
  if (!source.loaded) return TagList();
  std::size_t count = 0;
  std::int64_t highest = -1;
  for (const TagEntry& tag : source.tags) {
    if (!OfClass(tag, classCode)) continue;
    ++count;
    highest = std::max(highest, tag.nameNumber());
  }
  std::vector<std::uint32_t> listed;
  listed.reserve(count);
  std::vector<char> wanted(static_cast<std::size_t>(highest + 1), 0);
  for (std::size_t t = 0; t < source.tags.size(); ++t) {
    const TagEntry& tag = source.tags[t];
    if (!OfClass(tag, classCode)) continue;
    wanted[static_cast<std::size_t>(tag.nameNumber())] = 1;
    listed.push_back(static_cast<std::uint32_t>(t));
  }
  NameTable read(wanted.size(), static_cast<std::size_t>(source.namesLength));
  const bool full = names == TagNames::AndFullNames;
  if (auto refusal = full ? ReadNames(source, wanted, nullptr, &read) : ReadNames(source, wanted, &read)) {
    return *refusal;
  }
  std::map<std::int64_t, std::string> longPieces;
  for (const std::int64_t k : full ? read.cut() : std::vector<std::int64_t>()) {
    QUILLMARK_TRY(piece, ReadTagName(source, k));
    longPieces[k] = std::move(piece);
  }
  return TagList(source.tags, std::move(listed), std::move(read), full, std::move(longPieces));
}

std::variant<Refusal, std::string> ReadTagName(const MapSource& source, std::int64_t k) {
  if (k < 0 || k >= source.nameCount) return std::string();
  std::vector<char> wanted(static_cast<std::size_t>(k + 1), 0);
  wanted[static_cast<std::size_t>(k)] = 1;
  NameTable pieces;
  if (auto refusal = ReadNames(source, wanted, &pieces)) return *refusal;
  return std::string(pieces[k]);
}

std::variant<Refusal, std::vector<std::string>> ReadFullTagNames(const MapSource& source) {
  std::vector<char> wanted(static_cast<std::size_t>(std::max<std::int64_t>(source.nameCount, 0)), 0);
  for (const TagEntry& tag : source.tags) {
    if (tag.nameNumber() < source.nameCount) wanted[static_cast<std::size_t>(tag.nameNumber())] = 1;
  }
  NameTable names(wanted.size(), static_cast<std::size_t>(source.namesLength));
  if (auto refusal = ReadNames(source, wanted, nullptr, &names)) return *refusal;
  std::vector<std::string> full;
  full.reserve(source.tags.size());
  for (const TagEntry& tag : source.tags) full.emplace_back(names[tag.nameNumber()]);
  return full;
}

std::variant<std::string, std::int64_t> FindTagByName(const MapSource& source,
                                                      const std::vector<std::string>& fullNames,
                                                      std::string_view classCode, std::string_view fullName,
                                                      const std::string& where, const std::string& reader) {
  std::vector<std::int64_t> found;
  for (std::size_t t = 0; t < source.tags.size() && t < fullNames.size(); ++t) {
    if (OfClass(source.tags[t], classCode) && fullNames[t] == fullName) found.push_back(source.tags[t].metaOffset);
  }
  const std::string code(classCode);
  if (found.empty()) return where + " has no " + code + " tag named " + Clipped(fullName);
  if (found.size() > 1) {
    return where + " has " + std::to_string(found.size()) + " tags of class " + code + " named " + Clipped(fullName) +
           ": " + reader + " cannot tell them apart";
  }
  return found.front();
}

std::optional<std::string> ReadClassCode(const MapBytes& bytes, std::int64_t offset, bool reversed) {
  std::uint8_t code[4];
  if (!bytes.Read(offset, 4, code)) return std::nullopt;
  return ClassCodeOf(code, reversed);
}

}  // namespace quillmark
