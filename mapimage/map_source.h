// MapSource: one map file, read where it lies, with its map magic and its tag list.
//
// Header fields (little-endian, unsigned 32 bits): 16 index offset A, 20 index size S,
// 708 tag names offset. The index at A: +0 stored pointer of A + 32 (the class table),
// +4 class count K, +8 stored pointer of the first tag entry, +24 tag count N; the
// class table (12 bytes a row) follows the 32-byte index header, then N tag entries
// of 16 bytes: class code (four characters, reversed), tag identifier (low 16 bits:
// the name number), meta pointer, meta size. The first tag's meta begins at A + S,
// which gives the map magic: file offset = stored pointer - map magic.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <memory>

#include "mapimage/byte_range.h"
#include "mapimage/map_bytes.h"
#include "mapimage/refusal.h"

namespace quillmark {

struct TagEntry {
  std::array<char, 4> classCode{};  // as it reads: "vehi"
  std::uint32_t identifier = 0;
  std::int64_t metaOffset = 0;
  std::int64_t metaSize = 0;
  // The low 16 bits of the identifier, worked out rather than held: a map's
  // entries are held once for each staging, and 20,000 of them are 160 KB less so.
  std::int64_t nameNumber() const { return identifier & 0xFFFF; }
};

// Where a map's header, index and metas lie: the bytes no rebuild may move or clear.
struct MapStructure {
  std::int64_t magic = 0;
  ByteRange index;               // A to the end of the last tag entry
  std::vector<ByteRange> metas;  // each tag's meta that lies wholly inside the map
  std::vector<TagEntry> tags;    // the index's entries, in its order
};

// An opened map holds its tag entries once: the metas' ranges are worked out only
// where a structure is read (ReadMapStructure), for the bytes that are staged.
struct MapSource {
  std::shared_ptr<const MapBytes> bytes;  // the map where it lies
  std::int64_t magic = 0;
  std::vector<TagEntry> tags;
  // Where the tag names table lies and how many names it holds for the tags: its
  // names are read when a list needs them (each listing is one pass over it).
  std::int64_t namesOffset = 0;
  std::int64_t nameCount = 0;    // up to the highest name number a tag entry carries
  std::int64_t namesLength = 0;  // its bytes up to the end of the last of those names
  bool loaded = false;
  std::int64_t size() const { return bytes ? bytes->size() : 0; }
};

// A name piece longer than this is cut to it: no list shows more.
inline constexpr std::size_t kLongestTagName = 1024;

inline constexpr char kFileDoesNotExist[] = "File does not exist";
inline constexpr char kNotAValidMapFile[] = "Not A Valid Map File";
inline constexpr char kMapFileUnreadable[] = "The Map File Could Not Be Read";
inline constexpr char kCheckFileOrOffset[] = "Check File Loaded or Vehical Meta Offset Value";
inline constexpr char kMapFileGone[] = "The Map File Is No Longer There. Open It Again";

// Opens the file and works out its magic, tag list and names, reading only the
// header, the index and the names table. On failure the message is returned and the
// source keeps what it held.
[[nodiscard]] std::optional<Refusal> LoadMapImage(MapSource& source, const std::string& path);
// File > Open: a missing file is "File does not exist" (its reason the path), any
// other file is loaded as LoadMapImage loads it.
[[nodiscard]] std::optional<Refusal> OpenMapFile(MapSource& source, const std::string& path);
// All Done Here's open of the map file as it is now: a missing file is
// kMapFileGone; it is opened for reading only, so a file that vanished is never
// created again.
[[nodiscard]] std::variant<Refusal, std::shared_ptr<const MapBytes>> OpenToStage(const std::string& path);
// The same over bytes already open or in memory.
[[nodiscard]] std::optional<Refusal> LoadMapBytes(MapSource& source, std::shared_ptr<const MapBytes> bytes);

// The structure of the map in the first `length` bytes; no value when its magic or
// index cannot be worked out from those bytes.
[[nodiscard]] std::optional<MapStructure> ReadMapStructure(const MapBytes& bytes, std::int64_t length);
// The structure's metas: those of its tags that lie wholly within `length` bytes.
void FitMetasTo(MapStructure& structure, std::int64_t length);

// Its magic alone, where ReadMapStructure would work out a structure: the tag
// entries are checked to lie in those bytes, and not read.
[[nodiscard]] std::optional<std::int64_t> ReadMapMagic(const MapBytes& bytes, std::int64_t length);

// Names of the tag names table by their numbers, held end to end in one text; a
// number whose name was not read has "". Built in rising order of the numbers:
// Begin, the name's bytes a stretch at a time, End.
class NameTable {
 public:
  // Room for the names up to number `count` - 1, and for `bytes` of their text: a
  // table's text made by doubling would be copied on each growth and held twice
  // at the last. Room reserved beyond what is read is never touched, so never
  // resident.
  explicit NameTable(std::size_t count = 0, std::size_t bytes = 0) {
    ends_.reserve(count);
    text_.reserve(bytes);
  }
  std::string_view operator[](std::int64_t k) const;
  void Begin(std::int64_t k);
  // The name's last piece only: a backslash starts the name again.
  void Take(const std::uint8_t* bytes, std::int64_t count, bool lastPiece);
  void End() { ends_.push_back(static_cast<std::uint32_t>(text_.size())); }
  // The numbers of the whole names cut at kLongestTagName bytes, in rising order.
  const std::vector<std::int64_t>& cut() const { return cut_; }

 private:
  std::string text_;
  std::vector<std::uint32_t> ends_;  // where name k ends in text_; it begins where k - 1 ends
  std::size_t begin_ = 0;            // of the name being built
  std::vector<std::int64_t> cut_;
};

// A tag of a list: its place in the index, where its meta lies, and its name's last
// piece as the names table holds it (a list shows it upper-cased); its full name
// where the list was asked for full names, else "". The names are views into the
// list they come from.
struct ListedTag {
  std::size_t index = 0;
  std::int64_t metaOffset = 0;
  std::string_view name;
  std::string_view fullName;
};

// One class's tags, in the index's order, each name read once: its last piece
// alone, or its full name with the last piece found in it. It lists the entries of
// the map it was made from, which must outlive it.
class TagList {
 public:
  TagList() = default;
  // `names` holds last pieces, or with `fullNames` full names; `longPieces` the last
  // pieces of the full names that were cut, by name number.
  TagList(const std::vector<TagEntry>& tags, std::vector<std::uint32_t> listed, NameTable names, bool fullNames,
          std::map<std::int64_t, std::string> longPieces)
      : tags_(&tags),
        listed_(std::move(listed)),
        names_(std::move(names)),
        fullNames_(fullNames),
        longPieces_(std::move(longPieces)) {}
  std::size_t size() const { return listed_.size(); }
  ListedTag operator[](std::size_t i) const;

 private:
  const std::vector<TagEntry>* tags_ = nullptr;
  std::vector<std::uint32_t> listed_;  // their places in the index
  NameTable names_;
  bool fullNames_ = false;
  std::map<std::int64_t, std::string> longPieces_;
};

enum class TagNames { LastPieces, AndFullNames };

// The tags of one class, in tag index order; the window and the command line make
// their own texts of them. The list refers to `source`'s entries. The class comparison distinguishes upper and lower
// case. A names table that cannot be read now (the file was cut short since it was opened) is refused, not listed
// short.
[[nodiscard]] std::variant<Refusal, TagList> ListTags(const MapSource& source, std::string_view classCode,
                                                      TagNames names = TagNames::LastPieces);

// The last backslash-separated piece of name k; a number beyond the table gives "".
[[nodiscard]] std::variant<Refusal, std::string> ReadTagName(const MapSource& source, std::int64_t k);

// The full name of every tag of the index, in its order, as the names table holds
// it ("objects\\vehicles\\warthog\\warthog"), in one pass; a refusal where the
// table cannot be read now.
[[nodiscard]] std::variant<Refusal, std::vector<std::string>> ReadFullTagNames(const MapSource& source);

// The meta offset of the one tag of class `classCode` whose full name is
// `fullName` (`fullNames` as ReadFullTagNames gives them). Where there is no such
// tag, or more than one, the reason instead: `where` ("the map") has none, or has
// several, which `reader` ("a recipe") cannot tell apart.
[[nodiscard]] std::variant<std::string, std::int64_t> FindTagByName(const MapSource& source,
                                                                    const std::vector<std::string>& fullNames,
                                                                    std::string_view classCode,
                                                                    std::string_view fullName, const std::string& where,
                                                                    const std::string& reader);

// Four bytes as characters; reversed joins them from offset + 3 down to offset.
std::optional<std::string> ReadClassCode(const MapBytes& bytes, std::int64_t offset, bool reversed);

}  // namespace quillmark
