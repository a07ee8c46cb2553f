// The fixture map builder and the demo map.
#include "tests/support/map_builder.h"

#include "mapimage/map_format.h"
#include "tests/support/little_endian.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmark::testing {
namespace {

using namespace map_format;

// Builds whole map images in memory from a layout, supplies the layouts the tests and the demo
// use, and sets up files and folders with special limits. BuildMap first gives every part a file
// offset and only then allocates zeroed bytes and writes into them; both passes must walk nested
// reflexives in the same order, because the second takes their blocks from a plain list.
// LargeMapLayout builds once to measure, and HostileMap builds a regular map and then overwrites
// pointers in it. The folder classes at the end undo in their destructors what their constructors
// managed to set up.
constexpr std::int64_t kNamesStart = kHeaderSize;  // the names table follows the header
// The reflexive number a nested reflexive's chunk bytes are made with: past any
// tag's own.
constexpr int kNestedChunkBytes = 1000;

// Writes no terminator: the text ends properly only because the buffer starts as zeros and the
// caller leaves a byte free after it.
void PutText(std::vector<std::uint8_t>& bytes, std::int64_t at, const std::string& text) {
  std::copy(text.begin(), text.end(), bytes.begin() + at);
}

// For values that are not negative. With an alignment of 16, 33 becomes 48 and 32 stays 32.
std::int64_t AlignUp(std::int64_t value, std::int64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

// The sum is cut to its low eight bits. Tag 1, reflexive 0, chunk 2, byte 5 gives 37 + 0 + 58 + 5
// + 1 = 101. As 29 is odd, the first 256 chunks of a reflexive all differ at any given byte, so a
// misplaced chunk shows up.
std::uint8_t DefaultChunkByte(int t, int r, std::int64_t k, std::int64_t i) {
  return static_cast<std::uint8_t>(t * 37 + r * 11 + k * 29 + i + 1);
}

// Keeps positions as file offsets throughout and adds a magic only when one is stored as a
// pointer. The returned offsets let tests find metas, blocks and fields without parsing the bytes.
BuiltMap BuildMap(const MapLayout& layout) {
  BuiltMap built;
  built.magic = layout.magic;
  const auto chunkByte = layout.chunkByte ? layout.chunkByte : DefaultChunkByte;

  // One row per distinct class, in order of first appearance: two vehicles and a weapon make two
  // rows.
  std::vector<std::string> classes;
  for (const auto& tag : layout.tags) {
    if (std::find(classes.begin(), classes.end(), tag.classCode) == classes.end()) classes.push_back(tag.classCode);
  }
  // Each path takes one byte more for its terminating zero, and the loop that writes the names
  // advances by the same step.
  std::int64_t namesSize = 0;
  for (const auto& tag : layout.tags) namesSize += static_cast<std::int64_t>(tag.path.size()) + 1;

  const std::int64_t indexOffset = AlignUp(kNamesStart + namesSize, 16);
  const std::int64_t classCount = static_cast<std::int64_t>(classes.size());
  const std::int64_t tagCount = static_cast<std::int64_t>(layout.tags.size());
  const std::int64_t firstEntry = indexOffset + kIndexHeaderSize + kClassRowSize * classCount;
  const std::int64_t indexSize = AlignUp(kIndexHeaderSize + kClassRowSize * classCount + kTagEntrySize * tagCount, 16);

  std::int64_t position = indexOffset + indexSize;
  // Each reflexive's block, then the blocks of the reflexives in its chunks, chunk
  // by chunk, depth first: the order of the game's metas. A reflexive that shares
  // another's block takes no room of its own.
  std::vector<std::vector<std::int64_t>> nestedBlocks(layout.tags.size());
  const auto placeBlock = [&](const ReflexiveLayout& reflexive) {
    const std::int64_t block = position;
    position += reflexive.count * reflexive.chunkSize + reflexive.padding;
    return block;
  };
  // The lambda calls itself, which a plain auto variable could not do, hence the std::function. A
  // block is listed before those nested in its own chunks.
  std::function<void(const ReflexiveLayout&, std::vector<std::int64_t>&)> placeNested =
      [&](const ReflexiveLayout& reflexive, std::vector<std::int64_t>& blocks) {
        for (std::int64_t k = 0; k < reflexive.count; ++k) {
          for (const auto& inner : reflexive.nested) {
            if (inner.sharesBlockOf >= 0) continue;
            blocks.push_back(placeBlock(inner));
            placeNested(inner, blocks);
          }
        }
      };
  const auto placeBlocks = [&](std::size_t t) {
    const auto& reflexives = layout.tags[t].reflexives;
    std::vector<std::int64_t> blocks(reflexives.size(), 0);
    for (std::size_t r = 0; r < reflexives.size(); ++r) {
      if (reflexives[r].sharesBlockOf >= 0) continue;
      blocks[r] = placeBlock(reflexives[r]);
      if (!layout.nestedBlocksLast) placeNested(reflexives[r], nestedBlocks[t]);
    }
    // All of the tag's own blocks come first here and the nested ones after them. The list of
    // nested blocks has the same order either way, so the writing pass need not know which was
    // chosen.
    if (layout.nestedBlocksLast) {
      for (const auto& reflexive : reflexives) {
        if (reflexive.sharesBlockOf < 0) placeNested(reflexive, nestedBlocks[t]);
      }
    }
    for (std::size_t r = 0; r < reflexives.size(); ++r) {
      // Resolved once all the real blocks have places, so a reflexive may share with a later one.
      // If the one it names is itself a sharer, that one must come earlier, or its block is still
      // 0 here.
      if (reflexives[r].sharesBlockOf >= 0) blocks[r] = blocks[static_cast<std::size_t>(reflexives[r].sharesBlockOf)];
    }
    built.blockOffsets.push_back(blocks);
  };
  std::vector<std::int64_t> metaSizes;
  for (std::size_t t = 0; t < layout.tags.size(); ++t) {
    built.metaOffsets.push_back(position);
    position += layout.tags[t].metaSize;
    if (layout.blocksInMetas) placeBlocks(t);
    // When the blocks lie in the metas, the position has moved past them, so the size stored in
    // the tag's entry covers them as well as the main struct.
    metaSizes.push_back(position - built.metaOffsets.back());
  }
  // The padding follows the last meta, and so comes before the blocks when these are kept outside
  // the metas.
  position += layout.padding;
  if (!layout.blocksInMetas) {
    for (std::size_t t = 0; t < layout.tags.size(); ++t) placeBlocks(t);
  }
  const std::int64_t fileSize = position + layout.trailingFill;

  std::vector<std::uint8_t>& bytes = built.bytes;
  // Gaps, name terminators and fields that are not written below all rely on these zeros.
  bytes.assign(static_cast<std::size_t>(fileSize), 0);
  PutText(bytes, 0, kHeadText);
  Put32(bytes, kVersionField, 8);
  Put32(bytes, kFileSizeField, fileSize);
  Put32(bytes, kIndexOffsetField, indexOffset);
  Put32(bytes, kIndexSizeField, indexSize);
  Put32(bytes, kTagNamesOffsetField, kNamesStart);
  PutText(bytes, kFootTextField, kFootText);

  std::int64_t nameAt = kNamesStart;
  for (const auto& tag : layout.tags) {
    PutText(bytes, nameAt, tag.path);
    nameAt += static_cast<std::int64_t>(tag.path.size()) + 1;
  }

  // The index's own table pointers use indexMagic, while the pointers to metas and blocks use the
  // layout's magic.
  Put32(bytes, indexOffset + kIndexClassTablePointer, indexOffset + kIndexHeaderSize + layout.indexMagic);
  Put32(bytes, indexOffset + kIndexClassCount, classCount);
  Put32(bytes, indexOffset + kIndexTagTablePointer, firstEntry + layout.indexMagic);
  Put32(bytes, indexOffset + kIndexTagCount, tagCount);
  for (std::int64_t c = 0; c < classCount; ++c) {
    std::string code = classes[static_cast<std::size_t>(c)];
    // Class codes are stored back to front, so "vehi" is written as "ihev".
    std::reverse(code.begin(), code.end());
    PutText(bytes, indexOffset + kIndexHeaderSize + kClassRowSize * c, code);
  }
  for (std::int64_t j = 0; j < tagCount; ++j) {
    const auto& tag = layout.tags[static_cast<std::size_t>(j)];
    const std::int64_t e = firstEntry + kTagEntrySize * j;
    std::string code = tag.classCode;
    std::reverse(code.begin(), code.end());
    PutText(bytes, e, code);
    // The tag's number goes into both halves: tag 1 gets 0xE0010001.
    Put32(bytes, e + kTagEntryIdentifier, (0xE000 + j) << 16 | j);
    Put32(bytes, e + kTagEntryMetaPointer, built.metaOffsets[static_cast<std::size_t>(j)] + layout.magic);
    Put32(bytes, e + kTagEntryMetaSize, metaSizes[static_cast<std::size_t>(j)]);
  }

  // The main structs' filler, then the chunks' bytes, then the fields of the
  // reflexives in them on top.
  if (layout.structByte) {
    for (std::size_t t = 0; t < layout.tags.size(); ++t) {
      for (std::int64_t i = 0; i < layout.tags[t].metaSize; ++i) {
        bytes[static_cast<std::size_t>(built.metaOffsets[t] + i)] = layout.structByte(static_cast<int>(t), i);
      }
    }
  }
  for (std::size_t t = 0; t < layout.tags.size(); ++t) {
    const auto& tag = layout.tags[t];
    // Counts through the tag's nested blocks in the order placeNested listed them. Any change to
    // the walk here needs the same change there, or the fields would point at each other's blocks.
    std::size_t nextNested = 0;
    std::function<void(const ReflexiveLayout&, std::int64_t, std::int64_t, int, const std::vector<std::int64_t>&, int)>
        place = [&](const ReflexiveLayout& reflexive, std::int64_t field, std::int64_t block, int r,
                    const std::vector<std::int64_t>& key, int depth) {
          Put32(bytes, field - kReflexiveCountBefore, reflexive.count);
          // An empty reflexive stores a zero pointer, though the record below still keeps the
          // offset it was given.
          Put32(bytes, field, reflexive.count > 0 ? block + layout.magic : 0);
          // A nested reflexive is recorded once for each chunk that holds it. The key lists the
          // field offsets from the main struct inward, so such records share a key and differ in
          // their field.
          built.fields.push_back(
              {static_cast<int>(t), field, block, reflexive.count, reflexive.chunkSize, reflexive.data, depth, key});
          // Returning here also keeps nextNested in step, since no nested blocks were listed for a
          // sharer.
          if (reflexive.sharesBlockOf >= 0) return;  // its bytes are the other's
          // All the chunk bytes are filled before any nested field is written, because those
          // fields lie inside the chunks and the filler would wipe them.
          for (std::int64_t k = 0; k < reflexive.count; ++k) {
            for (std::int64_t i = 0; i < reflexive.chunkSize; ++i) {
              bytes[static_cast<std::size_t>(block + k * reflexive.chunkSize + i)] =
                  chunkByte(static_cast<int>(t), r, k, i);
            }
          }
          for (std::int64_t k = 0; k < reflexive.count; ++k) {
            // Taken depth first, as they were placed; one that shares names an earlier one.
            std::vector<std::int64_t> blocks(reflexive.nested.size(), 0);
            std::vector<int> numbers(reflexive.nested.size(), 0);
            for (std::size_t n = 0; n < reflexive.nested.size(); ++n) {
              const auto& inner = reflexive.nested[n];
              if (inner.sharesBlockOf >= 0) {
                blocks[n] = blocks[static_cast<std::size_t>(inner.sharesBlockOf)];
                numbers[n] = numbers[static_cast<std::size_t>(inner.sharesBlockOf)];
              } else {
                numbers[n] = static_cast<int>(nextNested);
                blocks[n] = nestedBlocks[t][nextNested++];
              }
              auto innerKey = key;
              innerKey.push_back(inner.fieldOffset);
              // Each nested reflexive's chunks have bytes of their own, as the game's differ.
              place(inner, block + k * reflexive.chunkSize + inner.fieldOffset, blocks[n],
                    kNestedChunkBytes + numbers[n], innerKey, depth + 1);
            }
          }
        };
    for (std::size_t r = 0; r < tag.reflexives.size(); ++r) {
      const auto& reflexive = tag.reflexives[r];
      place(reflexive, built.metaOffsets[t] + reflexive.fieldOffset, built.blockOffsets[t][r], static_cast<int>(r),
            {reflexive.fieldOffset}, 0);
    }
  }
  std::fill(bytes.end() - layout.trailingFill, bytes.end(), kFillByte);
  built.indexOffset = indexOffset;
  return built;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream failed through the write, so this one test covers both.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Needs at least one tag, as the first one gets the chunks. The padding makes up the difference to
// the wanted size, and a size below the unpadded one gives the unpadded map.
MapLayout LargeMapLayout(int tags, bool allVehi, std::int64_t size, std::int64_t chunks) {
  MapLayout layout;
  layout.tags.reserve(static_cast<std::size_t>(tags));
  for (int t = 0; t < tags; ++t) {
    // Unless all are vehicles, every tenth tag is one, and the others are weapons at odd numbers
    // and scenery codes at even ones: 0 is "vehi", 1 "weap", 2 "scen".
    const bool vehi = allVehi || t % 10 == 0;
    layout.tags.push_back({vehi ? "vehi" : (t % 2 ? "weap" : "scen"),
                           "objects\\things\\set_" + std::to_string(t / 100) + "\\tag_" + std::to_string(t),
                           0x200,
                           {}});
  }
  layout.tags[0].reflexives = {{0xF0, 0x2C, chunks}};
  if (tags > 1) layout.tags[1].reflexives = {{0xF0, 0x2C, 4}};
  const auto unpadded = static_cast<std::int64_t>(BuildMap(layout).bytes.size());
  layout.padding = std::max<std::int64_t>(0, size - unpadded);
  return layout;
}

// Starts from a regular map in which the first tag has a meta of metaSize bytes and the others 16,
// then rewrites fields so that the pointers form the requested shape.
BuiltMap HostileMap(HostileShape shape, int tags, std::int64_t metaSize) {
  MapLayout layout;
  for (int t = 0; t < tags; ++t)
    layout.tags.push_back({"vehi", "objects\\t" + std::to_string(t), t == 0 ? metaSize : 16, {}});
  BuiltMap built = BuildMap(layout);
  const std::int64_t meta = built.metaOffsets[0];
  switch (shape) {
    case HostileShape::SharedMeta: {
      const std::int64_t firstEntry = built.indexOffset + kIndexHeaderSize + kClassRowSize;  // one class
      for (int t = 0; t < tags; ++t) {
        // Every entry now claims the first tag's whole meta, so the sizes in the index add up to
        // tags times metaSize while the file holds those bytes once.
        Put32(built.bytes, firstEntry + kTagEntrySize * t + kTagEntryMetaPointer, meta + built.magic);
        Put32(built.bytes, firstEntry + kTagEntrySize * t + kTagEntryMetaSize, metaSize);
      }
      break;
    }
    case HostileShape::Chain:
      // Each link is a count of 1 and a pointer to the next 12 bytes, which hold the next link, so
      // the depth grows with the meta. The bound keeps the target inside it: 48 bytes give links
      // at 0, 12 and 24, and the last points to 36.
      for (std::int64_t at = 0; at + 24 <= metaSize; at += 12) {
        Put32(built.bytes, meta + at + 4, 1);
        Put32(built.bytes, meta + at + 8, meta + at + 12 + built.magic);
      }
      break;
    case HostileShape::Wide: {
      // Half the meta, rounded down to whole eight-byte pairs of count and pointer. With 64 bytes,
      // the pairs at 0, 8, 16 and 24 point to 32, 40, 48 and 56, so there are many side by side
      // instead of one deep chain.
      const std::int64_t half = metaSize / 16 * 8;
      for (std::int64_t at = 0; at + 8 <= half; at += 8) {
        Put32(built.bytes, meta + at, 1);
        Put32(built.bytes, meta + at + 4, meta + half + at + built.magic);
      }
      break;
    }
  }
  return built;
}

// The vehicle and weapon offsets and chunk sizes must agree with DemoPluginXml, which gives them
// in decimal: 0xF0 and 0xB0 are its 240 and 176.
MapLayout DemoMapLayout() {
  MapLayout layout;
  const std::vector<ReflexiveLayout> vehicle = {{0xF0, 0xB0, 4}, {0x138, 0x20, 2}};
  layout.tags = {
      {"vehi", "objects\\vehicles\\warthog\\warthog", 0x200, vehicle},
      {"vehi", "objects\\vehicles\\ghost\\ghost", 0x200, {{0xF0, 0xB0, 2}, {0x138, 0x20, 3}}},
      {"weap", "objects\\weapons\\rifle\\battle_rifle\\battle_rifle", 0x100, {{0x40, 0x2C, 3}}},
      {"vehi", "objects\\vehicles\\scorpion\\scorpion", 0x200, {{0xF0, 0xB0, 6}, {0x138, 0x20, 1}}},
      {"scnr", "scenarios\\multi\\lockout\\lockout", 0x80, {}},
  };
  layout.blocksInMetas = true;
  return layout;
}

// Three vehicles of one layout: at 0x20 a reflexive of 0x30-byte chunks that holds
// two more (at 0x10, of 0x14 bytes, and at 0x20, of 8), at 0x40 one of 0x18 bytes.
// 40000 zero bytes follow the metas, so that a chunk moved past them lies beyond
// Offset's reach from its meta.
MapLayout NestedVehiclesLayout() {
  const auto vehicle = [](const char* path, std::int64_t outer, std::int64_t first, std::int64_t second,
                          std::int64_t other) {
    TagLayout tag{"vehi", path, 0x80, {}};
    // Each outer chunk gets nested blocks of its own, so the first vehicle, with three outer
    // chunks, has six of them.
    tag.reflexives.push_back({0x20, 0x30, outer, {{0x10, 0x14, first}, {0x20, 8, second}}});
    tag.reflexives.push_back({0x40, 0x18, other});
    return tag;
  };
  MapLayout layout;
  layout.tags = {vehicle("objects\\a", 3, 2, 1, 2), vehicle("objects\\b", 2, 1, 2, 1),
                 vehicle("objects\\c", 1, 3, 1, 4)};
  layout.blocksInMetas = true;
  layout.padding = 40000;
  return layout;
}

std::string DemoPluginXml() {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<plugin>
  <vehi>
    <struct><name>Seats</name><offset>240</offset><size>176</size></struct>
    <struct><name>Weapons</name><offset>312</offset><size>32</size></struct>
  </vehi>
  <weap>
    <struct><name>Barrels</name><offset>64</offset><size>44</size></struct>
  </weap>
</plugin>
)";
}

}  // namespace quillmark::testing

#include "tests/support/temp_dir.h"

namespace quillmark::testing {

// The file is opened at its end so that the position gives its size. One that cannot be opened
// yields no bytes, just as an empty file does.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg())));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

}  // namespace quillmark::testing

namespace quillmark::testing {

// Mounting needs root; for other users the constructor returns before it touches the folder. The
// path is put in single quotes for the shell, so it must not contain one.
SmallFileSystem::SmallFileSystem(std::string folder, int kilobytes) : folder_(std::move(folder)) {
  if (::geteuid() != 0) return;
  std::filesystem::create_directories(folder_);
  mounted_ =
      std::system(
          ("mount -t tmpfs -o size=" + std::to_string(kilobytes) + "k tmpfs '" + folder_ + "' 2>/dev/null").c_str()) ==
      0;
}

namespace {

// A shell command, and whether it succeeded.
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

// Detached lazily: a map the test still holds open there would make a plain
// umount fail, and leave the mount behind after the test.
SmallFileSystem::~SmallFileSystem() {
  if (mounted_) Run("umount -l '" + folder_ + "'");
}

// Root is not held back by permission bits, so for root the folder is bound onto itself and made
// read-only as a mount. Other users get the mode change instead.
ReadOnlyFolder::ReadOnlyFolder(std::string folder) : folder_(std::move(folder)) {
  if (::geteuid() == 0) {
    const std::string quoted = "'" + folder_ + "'";
    mounted_ = Run("mount --bind " + quoted + " " + quoted + " 2>/dev/null");
    // The bind and the read-only flag take two commands. If the second fails, the bind is undone,
    // so that mounted_ is true only for a folder that really refuses writes.
    if (mounted_ && !Run("mount -o remount,ro,bind " + quoted + " 2>/dev/null")) {
      Run("umount " + quoted);
      mounted_ = false;
    }
    return;
  }
  changedMode_ = ::chmod(folder_.c_str(), 0555) == 0;
}

ReadOnlyFolder::~ReadOnlyFolder() {
  if (mounted_) Run("umount -l '" + folder_ + "'");
  // The mode becomes 0755 whatever it was before. Without write permission an ordinary user could
  // not delete the folder's files, so this must run before the folder is cleaned up.
  if (changedMode_) ::chmod(folder_.c_str(), 0755);
}

}  // namespace quillmark::testing
