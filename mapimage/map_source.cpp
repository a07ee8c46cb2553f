// Loading a map file: every position the header and the index name is checked
// against the image before it is read, so a malformed file is refused whole.
#include "mapimage/map_source.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <utility>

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

std::optional<std::int64_t> MapMagic(const BoundedReader& map) {
  const auto a = map.UInt32(kIndexOffsetField);
  const auto s = map.UInt32(kIndexSizeField);
  if (!a || !s) return std::nullopt;
  const auto p = map.UInt32(*a + kIndexClassTablePointer);
  const auto tagIndexPointer = map.UInt32(*a + kIndexTagTablePointer);
  if (!p || !tagIndexPointer) return std::nullopt;
  const std::int64_t primaryMagic = *p - (*a + kIndexHeaderSize);
  const std::int64_t firstEntry = *tagIndexPointer - primaryMagic;
  const auto firstMetaPointer = map.UInt32(firstEntry + kTagEntryMetaPointer);
  if (!firstMetaPointer) return std::nullopt;
  return *firstMetaPointer - (*a + *s);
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
std::optional<ParsedMap> ParseStructure(const ByteImage& image, std::int64_t length) {
  const BoundedReader map(image, length);
  ParsedMap parsed;
  const auto magic = MapMagic(map);
  const auto a = map.UInt32(kIndexOffsetField);
  if (!magic || !a) return std::nullopt;
  const auto classCount = map.UInt32(*a + kIndexClassCount);
  const auto tagCount = map.UInt32(*a + kIndexTagCount);
  if (!classCount || !tagCount) return std::nullopt;
  const std::int64_t firstEntry = *a + kIndexHeaderSize + kClassRowSize * *classCount;
  if (!map.Contains(firstEntry, kTagEntrySize * *tagCount)) return std::nullopt;
  parsed.structure = {*magic, {*a, firstEntry + kTagEntrySize * *tagCount}, {}};

  parsed.tags.reserve(static_cast<std::size_t>(*tagCount));
  for (std::int64_t j = 0; j < *tagCount; ++j) {
    const std::int64_t e = firstEntry + kTagEntrySize * j;
    TagEntry tag;
    tag.classCode = *ReadClassCode(image, e, true);
    tag.identifier = *image.ReadUInt32(e + kTagEntryIdentifier);
    tag.metaOffset = *image.ReadUInt32(e + kTagEntryMetaPointer) - *magic;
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

std::optional<ParsedMap> ParseMap(const ByteImage& image) {
  auto parsed = ParseStructure(image, image.size());
  const auto namesOffset = image.ReadUInt32(kTagNamesOffsetField);
  if (!parsed || !namesOffset) return std::nullopt;
  std::int64_t highestName = -1;
  for (const TagEntry& tag : parsed->tags) highestName = std::max(highestName, tag.nameNumber);
  if (highestName >= 0) {
    if (!image.Contains(*namesOffset, 1)) return std::nullopt;
    if (!ScanNames(image, *namesOffset, highestName, parsed->names)) return std::nullopt;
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
  std::optional<ParsedMap> parsed;
  try {
    parsed = ParseMap(bytes);
  } catch (const std::bad_alloc&) {
    return Refusal(kMapFileUnreadable);  // a tag list too large for the memory there is
  }
  if (!parsed) return Refusal(kNotAValidMapFile);
  source.image = std::move(bytes);
  source.magic = parsed->structure.magic;
  source.tags = std::move(parsed->tags);
  source.names = std::move(parsed->names);
  source.loaded = true;
  return std::nullopt;
}

std::optional<Refusal> LoadMapImage(MapSource& source, const std::string& path) {
  // Its size field has 32 bits: a file of 4 GiB or more is no map, and is not read.
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (!error && size >= static_cast<std::uintmax_t>(kTwoTo32)) return Refusal(kNotAValidMapFile);
  auto image = ReadFileImage(path);
  if (!image) return Refusal(kMapFileUnreadable);
  return LoadMapBytes(source, std::move(*image));
}

std::optional<Refusal> OpenMapFile(MapSource& source, const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return Refusal(kFileDoesNotExist, path);
  return LoadMapImage(source, path);
}

std::optional<MapStructure> ReadMapStructure(const ByteImage& image, std::int64_t length) {
  try {
    auto parsed = ParseStructure(image, length);
    if (!parsed) return std::nullopt;
    return std::move(parsed->structure);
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
