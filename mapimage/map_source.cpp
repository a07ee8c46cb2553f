// Loading a map file: every position the header and the index name is checked
// against the image before it is read, so a malformed file is refused whole.
#include "mapimage/map_source.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <utility>
#include <variant>

#include "mapimage/codecs.h"
#include "mapimage/map_format.h"

namespace quillmark {
namespace {

using namespace map_format;

// Reads only from the first `length` bytes of an image: a staged map lies at the
// start of a working copy far larger than itself.
class BoundedReader {
 public:
  BoundedReader(const ByteImage& image, std::int64_t length) : image_(image), length_(length) {}
  bool Contains(std::int64_t position, std::int64_t count) const {
    return image_.Contains(position, count) && position + count <= length_;
  }
  std::optional<std::int64_t> UInt32(std::int64_t position) const {
    return Contains(position, 4) ? image_.ReadUInt32(position) : std::nullopt;
  }

 private:
  const ByteImage& image_;
  std::int64_t length_;
};

// Why a file is no map, in the words the user reads beneath "Not A Valid Map File".
std::string Outside(const std::string& what, std::int64_t at, std::int64_t length) {
  return what + " at " + std::to_string(at) + " lies outside the file, which has " + std::to_string(length) + " bytes";
}

template <typename Value>
using Parsed = std::variant<std::string, Value>;  // the reason, or the value

Parsed<std::int64_t> Field(const BoundedReader& map, const std::string& what, std::int64_t at, std::int64_t length) {
  if (auto value = map.UInt32(at)) return *value;
  return Outside(what, at, length);
}

// A header field the file is too short for.
std::string TooShort(std::int64_t field, std::int64_t length) {
  return "it has " + std::to_string(length) + " bytes, too few for the header's field at " + std::to_string(field);
}

Parsed<std::int64_t> MapMagic(const BoundedReader& map, std::int64_t length) {
  for (const std::int64_t field : {kIndexOffsetField, kIndexSizeField}) {
    if (!map.UInt32(field)) return TooShort(field, length);
  }
  const auto a = *map.UInt32(kIndexOffsetField);
  const auto s = *map.UInt32(kIndexSizeField);
  const auto p = Field(map, "the index", a + kIndexClassTablePointer, length);
  const auto tagIndexPointer = Field(map, "the index", a + kIndexTagTablePointer, length);
  if (auto* reason = std::get_if<std::string>(&p)) return *reason;
  if (auto* reason = std::get_if<std::string>(&tagIndexPointer)) return *reason;
  const std::int64_t primaryMagic = std::get<std::int64_t>(p) - (a + kIndexHeaderSize);
  const std::int64_t firstEntry = std::get<std::int64_t>(tagIndexPointer) - primaryMagic;
  const auto firstMetaPointer = Field(map, "the first tag entry", firstEntry + kTagEntryMetaPointer, length);
  if (auto* reason = std::get_if<std::string>(&firstMetaPointer)) return *reason;
  return std::get<std::int64_t>(firstMetaPointer) - (a + s);
}

// Walks the names table once: a name ends at a zero byte and a run of zero bytes
// separates two names like one. Stops after name `last`, or where the image ends
// after a separator (later names are beyond the table). A name that runs into the
// end of the image without its zero byte makes the table malformed.
bool ScanNames(const ByteImage& image, std::int64_t start, std::int64_t last,
               std::vector<std::pair<std::int64_t, std::int64_t>>& names) {
  const std::uint8_t* bytes = image.data();
  const std::int64_t end = image.size();
  std::int64_t pos = start;
  while (static_cast<std::int64_t>(names.size()) <= last && pos < end) {
    const void* zero = std::memchr(bytes + pos, 0, static_cast<std::size_t>(end - pos));
    if (zero == nullptr) return false;
    const std::int64_t stop = static_cast<const std::uint8_t*>(zero) - bytes;
    names.emplace_back(pos, stop - pos);
    pos = stop;
    while (pos < end && bytes[pos] == 0) ++pos;
  }
  return true;
}

struct ParsedMap {
  MapStructure structure;
  std::vector<TagEntry> tags;
  std::vector<std::pair<std::int64_t, std::int64_t>> names;
};

// The magic, the index and the tag entries, every position checked first.
Parsed<ParsedMap> ParseStructure(const ByteImage& image, std::int64_t length) {
  const BoundedReader map(image, length);
  ParsedMap parsed;
  const auto magic = MapMagic(map, length);
  if (auto* reason = std::get_if<std::string>(&magic)) return *reason;
  const std::int64_t a = *map.UInt32(kIndexOffsetField);
  const auto classCount = Field(map, "the index", a + kIndexClassCount, length);
  const auto tagCount = Field(map, "the index", a + kIndexTagCount, length);
  if (auto* reason = std::get_if<std::string>(&classCount)) return *reason;
  if (auto* reason = std::get_if<std::string>(&tagCount)) return *reason;
  const std::int64_t tags = std::get<std::int64_t>(tagCount);
  const std::int64_t firstEntry = a + kIndexHeaderSize + kClassRowSize * std::get<std::int64_t>(classCount);
  if (!map.Contains(firstEntry, kTagEntrySize * tags)) {
    return "its " + std::to_string(tags) + " tag entries from " + std::to_string(firstEntry) +
           " run past the end of the file, which has " + std::to_string(length) + " bytes";
  }
  const std::int64_t mapMagic = std::get<std::int64_t>(magic);
  parsed.structure = {mapMagic, {a, firstEntry + kTagEntrySize * tags}, {}};

  parsed.tags.reserve(static_cast<std::size_t>(tags));
  for (std::int64_t j = 0; j < tags; ++j) {
    const std::int64_t e = firstEntry + kTagEntrySize * j;
    TagEntry tag;
    tag.classCode = *ReadClassCode(image, e, true);
    tag.identifier = *image.ReadUInt32(e + kTagEntryIdentifier);
    tag.metaOffset = *image.ReadUInt32(e + kTagEntryMetaPointer) - mapMagic;
    tag.metaSize = *image.ReadUInt32(e + kTagEntryMetaSize);
    tag.nameNumber = *image.ReadUInt16(e + kTagEntryIdentifier);
    parsed.tags.push_back(std::move(tag));
  }
  for (const TagEntry& tag : parsed.tags) {
    if (map.Contains(tag.metaOffset, tag.metaSize)) {
      parsed.structure.metas.push_back({tag.metaOffset, tag.metaOffset + tag.metaSize});
    }
  }
  return parsed;
}

Parsed<ParsedMap> ParseMap(const ByteImage& image) {
  auto parsed = ParseStructure(image, image.size());
  if (auto* reason = std::get_if<std::string>(&parsed)) return *reason;
  ParsedMap& map = std::get<ParsedMap>(parsed);
  if (!image.Contains(kTagNamesOffsetField, 4)) return TooShort(kTagNamesOffsetField, image.size());
  const std::int64_t namesOffset = *image.ReadUInt32(kTagNamesOffsetField);
  std::int64_t highestName = -1;
  for (const TagEntry& tag : map.tags) highestName = std::max(highestName, tag.nameNumber);
  if (highestName >= 0) {
    if (!image.Contains(namesOffset, 1)) return Outside("the tag names table", namesOffset, image.size());
    if (!ScanNames(image, namesOffset, highestName, map.names)) {
      return "the tag names table at " + std::to_string(namesOffset) +
             " runs to the end of the file without ending its last name";
    }
  }
  return parsed;
}

}  // namespace

std::optional<ByteImage> ReadFileImage(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff length = in.tellg();
  if (length < 0) return std::nullopt;
  try {
    ByteImage image(static_cast<std::int64_t>(length));
    in.seekg(0);
    if (length > 0 && !in.read(reinterpret_cast<char*>(image.data()), length)) return std::nullopt;
    return image;
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // not enough memory for the whole file
  }
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path) {
  const auto image = ReadFileImage(path);
  if (!image) return std::nullopt;
  try {
    return std::vector<std::uint8_t>(image->data(), image->data() + image->size());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<Refusal> LoadMapBytes(MapSource& source, ByteImage bytes) {
  Parsed<ParsedMap> parsed;
  try {
    parsed = ParseMap(bytes);
  } catch (const std::bad_alloc&) {
    return Refusal(kMapFileUnreadable, "its tag list is larger than the memory there is");
  }
  if (auto* reason = std::get_if<std::string>(&parsed)) return Refusal(kNotAValidMapFile, *reason);
  ParsedMap& map = std::get<ParsedMap>(parsed);
  source.image = std::move(bytes);
  source.magic = map.structure.magic;
  source.tags = std::move(map.tags);
  source.names = std::move(map.names);
  source.loaded = true;
  return std::nullopt;
}

std::optional<Refusal> LoadMapImage(MapSource& source, const std::string& path) {
  // Its size field has 32 bits: a file of 4 GiB or more is no map, and is not read.
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (!error && size >= static_cast<std::uintmax_t>(kTwoTo32)) {
    return Refusal(kNotAValidMapFile, path + ": it has " + std::to_string(size) +
                                          " bytes, more than a map's 32-bit size field can hold");
  }
  auto image = ReadFileImage(path);
  if (!image) return Refusal(kMapFileUnreadable, path);
  auto refusal = LoadMapBytes(source, std::move(*image));
  if (refusal) refusal->reason = path + ": " + refusal->reason;
  return refusal;
}

std::optional<Refusal> OpenMapFile(MapSource& source, const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return Refusal(kFileDoesNotExist, path);
  return LoadMapImage(source, path);
}

std::optional<MapStructure> ReadMapStructure(const ByteImage& image, std::int64_t length) {
  try {
    auto parsed = ParseStructure(image, length);
    if (!std::holds_alternative<ParsedMap>(parsed)) return std::nullopt;
    return std::move(std::get<ParsedMap>(parsed).structure);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::vector<std::string> ListTags(const MapSource& source, std::string_view classCode) {
  std::vector<std::string> items;
  if (!source.loaded) return items;
  for (const TagEntry& tag : source.tags) {
    if (tag.classCode != classCode) continue;
    items.push_back(DisplayHex(tag.metaOffset) + " - " + UpperAscii(ReadTagName(source, tag.nameNumber)));
  }
  return items;
}

std::string ReadTagName(const MapSource& source, std::int64_t k) {
  if (k < 0 || k >= static_cast<std::int64_t>(source.names.size())) return std::string();
  const auto [start, length] = source.names[static_cast<std::size_t>(k)];
  const std::string_view name(reinterpret_cast<const char*>(source.image.data()) + start,
                              static_cast<std::size_t>(length));
  const auto backslash = name.rfind('\\');
  return std::string(backslash == std::string_view::npos ? name : name.substr(backslash + 1));
}

std::optional<std::string> ReadClassCode(const ByteImage& image, std::int64_t offset, bool reversed) {
  if (!image.Contains(offset, 4)) return std::nullopt;
  std::string code(reinterpret_cast<const char*>(image.data()) + offset, 4);
  if (reversed) std::reverse(code.begin(), code.end());
  return code;
}

}  // namespace quillmark
