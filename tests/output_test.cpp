// The output write: the output's own file, what it refuses, and the bytes each
// kind of change writes through it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "editor/insertion.h"
#include "editor/reflexive.h"
#include "editor/removal.h"
#include "editor/sources.h"
#include "editor/staging.h"
#include "mapimage/codecs.h"
#include "output/carry_out.h"
#include "tests/support/byte_image.h"
#include "tests/support/editor_fixture.h"
#include "tests/support/little_endian.h"
#include "tests/support/map_builder.h"
#include "tests/support/temp_dir.h"

namespace quillmark {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace): the fixture is these tests' own

// The whole of `bytes` written as the output map, through the output's own file.
std::optional<Refusal> WriteOutputMap(const MapBytes& bytes, const std::string& path, const InputFiles& inputs,
                                      FileOps ops = FileOps::System()) {
  auto opened = OutputMap::Open(path, inputs, std::move(ops));
  if (auto* refusal = std::get_if<Refusal>(&opened)) return *refusal;
  OutputMap& out = std::get<OutputMap>(opened);
  if (auto refusal = out.CopyFrom(bytes, bytes.size())) return refusal;
  return out.Commit();
}

// File operations that fail: a write half way, or the flush of the folder.
FileOps FailingWrites() {
  FileOps ops = FileOps::System();
  ops.write = [](int fd, const void* bytes, std::size_t count, off_t at) -> ssize_t {
    if (count > 1) return ::pwrite(fd, bytes, count / 2, at);
    errno = ENOSPC;
    return -1;
  };
  return ops;
}

TEST(OutputFile, FailedWriteLeavesNoFileAndKeepsAnExistingOne) {
  Fixture f;
  f.Stage();
  const std::string out = OutputMapPath(f.path);
  for (const bool existing : {false, true}) {
    if (existing) testing::WriteFile(out, {1, 2, 3});
    auto prepared = PrepareInsertion(ParseInsertion(f.Request({{true, "1", "1"}})), f.copy, f.other, out,
                                     InputFiles(f.path), FailingWrites());
    ASSERT_TRUE(std::holds_alternative<PreparedChange>(prepared));
    const auto done = Commit(std::move(std::get<PreparedChange>(prepared)), false);
    ASSERT_TRUE(std::holds_alternative<Refusal>(done));
    EXPECT_EQ(std::get<Refusal>(done), Refusal(kOutputNotWritten, "No space left on device"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(std::filesystem::path(f.path).parent_path()), {}),
              existing ? 2 : 1);
    if (existing) {
      EXPECT_EQ(ReadBytes(out), (std::vector<std::uint8_t>{1, 2, 3}));
    }
  }
  EXPECT_EQ(ReadBytes(f.path), f.built.bytes);
}

// A folder that cannot be flushed after the rename: the map is there, and the
// refusal says its name may not survive a power cut.
TEST(OutputFile, AFolderThatWouldNotFlushIsReported) {
  Fixture f;
  FileOps ops = FileOps::System();
  ops.flushFolder = [](const std::string&) {
    errno = EIO;
    return false;
  };
  const std::string out = f.dir.File("out.map");
  const auto refusal = WriteOutputMap(MemoryBytes(ByteImage::FromBytes(f.built.bytes)), out, InputFiles(f.path), ops);
  EXPECT_EQ(refusal, Refusal(kOutputNotWritten, "the map was written to " + out +
                                                    ", but its name may not survive a power cut: Input/output error"));
  EXPECT_EQ(ReadBytes(out), f.built.bytes);
}

TEST(OutputFile, RefusesMissingFolderAFolderAndTheOpenedMap) {
  Fixture f;
  const MemoryBytes ten(ByteImage(10));
  EXPECT_EQ(MessageOf(WriteOutputMap(ten, f.dir.File("missing/x.map"), InputFiles(f.path))), kOutputNotWritten);
  std::filesystem::create_directory(f.dir.File("folder"));
  EXPECT_EQ(MessageOf(WriteOutputMap(ten, f.dir.File("folder"), InputFiles(f.path))), kOutputNotWritten);
  EXPECT_EQ(MessageOf(WriteOutputMap(ten, f.path, InputFiles(f.path))), kOutputIsOpenedMap);
  EXPECT_EQ(ReadBytes(f.path), f.built.bytes);
}

// Outputs that must not be written: the inputs by any name, and anything that is
// not a regular file. Each is refused, and everything stays as it was.
struct BadOutputCase {
  const char* name;
  friend void PrintTo(const BadOutputCase& c, std::ostream* os) { *os << c.name; }
  std::function<std::string(const testing::TempDir&, const std::string& map)> output;  // made in the folder
  const char* message;
};

class BadOutput : public ::testing::TestWithParam<BadOutputCase> {};

TEST_P(BadOutput, IsRefusedAndLeavesEverythingAsItWas) {
  Fixture f;
  const std::string other = f.dir.Write("other.map", f.built.bytes);
  const std::string plugin = f.dir.Write("plugin.xml", {'<', 'p', '/', '>'});
  const std::string output = GetParam().output(f.dir, f.path);
  std::vector<std::string> before;
  for (const auto& entry : std::filesystem::directory_iterator(f.dir.File(""))) before.push_back(entry.path().string());
  const auto refusal = WriteOutputMap(MemoryBytes(ByteImage(10)), output, InputFiles(f.path, {other, plugin}));
  EXPECT_EQ(MessageOf(refusal), GetParam().message);
  std::vector<std::string> after;
  for (const auto& entry : std::filesystem::directory_iterator(f.dir.File(""))) after.push_back(entry.path().string());
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  EXPECT_EQ(ReadBytes(f.path), f.built.bytes);
  EXPECT_EQ(ReadBytes(other), f.built.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadOutput,
    ::testing::Values(
        BadOutputCase{"OpenedMapByAnotherSpelling",
                      [](auto& d, auto&) {
                        std::filesystem::create_directory(d.File("sub"));
                        return d.File("sub/..//./a.map");
                      },
                      kOutputIsOpenedMap},
        BadOutputCase{"OpenedMapThroughASymlink",
                      [](auto& d, auto& map) {
                        std::filesystem::create_symlink(map, d.File("link.map"));
                        return d.File("link.map");
                      },
                      kOutputIsOpenedMap},
        BadOutputCase{"OpenedMapThroughAHardLink",
                      [](auto& d, auto& map) {
                        std::filesystem::create_hard_link(map, d.File("hard.map"));
                        return d.File("hard.map");
                      },
                      kOutputIsOpenedMap},
        BadOutputCase{"TheOtherMap", [](auto& d, auto&) { return d.File("other.map"); }, kOutputIsAnInput},
        BadOutputCase{"TheTemplateFile", [](auto& d, auto&) { return d.File("plugin.xml"); }, kOutputIsAnInput},
        BadOutputCase{"AFolder",
                      [](auto& d, auto&) {
                        std::filesystem::create_directory(d.File("folder"));
                        return d.File("folder");
                      },
                      kOutputNotWritten},
        BadOutputCase{"AFifo",
                      [](auto& d, auto&) {
                        ::mkfifo(d.File("fifo").c_str(), 0600);
                        return d.File("fifo");
                      },
                      kOutputNotWritten},
        BadOutputCase{"ADevice", [](auto&, auto&) { return std::string("/dev/null"); }, kOutputNotWritten},
        BadOutputCase{"AMissingFolder", [](auto& d, auto&) { return d.File("missing/x.map"); }, kOutputNotWritten},
        BadOutputCase{"ADanglingLink",
                      [](auto& d, auto&) {
                        std::filesystem::create_symlink(d.File("gone.map"), d.File("dangling.map"));
                        return d.File("dangling.map");
                      },
                      kOutputNotWritten},
        BadOutputCase{"ALinkToAFolder",
                      [](auto& d, auto&) {
                        std::filesystem::create_directory(d.File("folder"));
                        std::filesystem::create_symlink(d.File("folder"), d.File("to-folder.map"));
                        return d.File("to-folder.map");
                      },
                      kOutputNotWritten},
        BadOutputCase{"ALinkToALinkToTheOtherMap",
                      [](auto& d, auto&) {
                        std::filesystem::create_symlink(d.File("other.map"), d.File("first.map"));
                        std::filesystem::create_symlink(d.File("first.map"), d.File("second.map"));
                        return d.File("second.map");
                      },
                      kOutputIsAnInput}),
    [](const auto& info) { return std::string(info.param.name); });

// The staged map with copies written in place behind its K present chunks, and the
// count set to K + N.
Bytes ComposeInPlace(const Bytes& before, std::int64_t field, std::int64_t block, const std::vector<Bytes>& added) {
  Bytes out = before;
  const std::int64_t count = Get32(before, field - 4);
  std::int64_t at = block + count * kSize;
  for (const Bytes& chunk : added) {
    std::copy(chunk.begin(), chunk.end(), out.begin() + at);
    at += kSize;
  }
  Put32(out, field - 4, count + static_cast<std::int64_t>(added.size()));
  return out;
}

// The map with its signature stored: the exclusive-or of its whole words from 2048.
Bytes ComposeSigned(Bytes bytes) {
  std::uint32_t signature = 0;
  for (std::size_t at = 2048; at + 4 <= bytes.size(); at += 4)
    signature ^= static_cast<std::uint32_t>(Get32(bytes, static_cast<std::int64_t>(at)));
  Put32(bytes, 720, signature);
  return bytes;
}

// What each kind of change writes through the output's own file, against the plain
// composition of the staged bytes made here.
struct WriterCase {
  const char* name;
  friend void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }
  // Prepares the change in the fixture; gives the composition it must write.
  std::function<std::pair<std::variant<Refusal, PreparedChange>, Bytes>(Fixture&)> change;
  bool sign = false;
};

class Writer : public ::testing::TestWithParam<WriterCase> {};

TEST_P(Writer, WritesThePlainComposition) {
  Fixture f(GetParam().name == std::string("AFillThatTouchesChunkBytes") ? LastChunkEndingInFillBytes() : VehicleMap());
  auto [prepared, composed] = GetParam().change(f);
  ASSERT_TRUE(std::holds_alternative<PreparedChange>(prepared)) << std::get<Refusal>(prepared).reason;
  const auto done = Commit(std::move(std::get<PreparedChange>(prepared)), GetParam().sign);
  ASSERT_TRUE(std::holds_alternative<WriteDone>(done)) << std::get<Refusal>(done).reason;
  if (GetParam().sign) composed = ComposeSigned(composed);
  EXPECT_TRUE(ReadBytes(OutputMapPath(f.path)) == composed);
}

std::pair<std::variant<Refusal, PreparedChange>, Bytes> Expand(Fixture& f, InsertionInput input, int tag,
                                                               const std::vector<Bytes>& added) {
  f.Stage(tag);
  input.target = f.Staging(tag);
  const auto& b = f.built.bytes;
  std::vector<Bytes> chunks =
      PresentThen(b, f.built.blockOffsets[tag][0], Get32(b, f.built.metaOffsets[tag] + kField - 4), added);
  return {PrepareInsertion(ParseInsertion(input), f.copy, f.other, OutputMapPath(f.path), InputFiles(f.path)),
          ComposeExpanding(b, f.built.metaOffsets[tag] + kField, f.built.magic, chunks, 0x800, 65536)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Writer,
    ::testing::Values(WriterCase{"ExpandingFromTheCurrentReflexive",
                                 [](Fixture& f) {
                                   const auto& b = f.built.bytes;
                                   const auto c1 = Chunk(b, f.built.blockOffsets[0][0], 1);
                                   return Expand(f, f.Request({{true, "1", "3"}}), 0, {c1, c1, c1});
                                 }},
                      WriterCase{"ExpandingFromAnotherTag",
                                 [](Fixture& f) {
                                   auto request = f.Request({{true, "2", "2"}});
                                   FromTag(request, f.built, 1);
                                   const auto c2 = Chunk(f.built.bytes, f.built.blockOffsets[1][0], 2);
                                   return Expand(f, request, 0, {c2, c2});
                                 }},
                      WriterCase{"ExpandingFromAnotherMap",
                                 [](Fixture& f) {
                                   auto layout = VehicleMap();
                                   layout.magic = 0x12340000;
                                   layout.chunkByte = [](int t, int, std::int64_t k, std::int64_t i) {
                                     return static_cast<std::uint8_t>(0x90 + t + 5 * k + i);
                                   };
                                   const auto other = BuildMap(layout);
                                   EXPECT_EQ(LoadMapBytes(f.other, ByteImage::FromBytes(other.bytes)), std::nullopt);
                                   auto request = f.Request({{true, "1", "2"}});
                                   request.source = ChunkSource::OtherMap;
                                   request.otherFileTicked = true;
                                   request.otherFileText = NumberToHex(other.metaOffsets[2]);
                                   const auto c1 = Chunk(other.bytes, other.blockOffsets[2][0], 1);
                                   return Expand(f, request, 0, {c1, c1});
                                 }},
                      WriterCase{"InPlace",
                                 [](Fixture& f) {
                                   f.Stage();
                                   const Bytes grown = std::get<Bytes>(f.Add(f.Request({{true, "1", "1"}})));
                                   testing::WriteFile(f.path, grown);
                                   f.Stage();
                                   const std::int64_t block = static_cast<std::int64_t>(grown.size()) - 65536;
                                   const auto c0 = Chunk(grown, block, 0);
                                   return std::make_pair(
                                       PrepareInsertion(ParseInsertion(f.Request({{true, "0", "2"}})), f.copy, f.other,
                                                        OutputMapPath(f.path), InputFiles(f.path)),
                                       ComposeInPlace(grown, f.built.metaOffsets[0] + kField, block, {c0, c0}));
                                 }},
                      WriterCase{"Removal",
                                 [](Fixture& f) {
                                   f.Stage();
                                   return std::make_pair(
                                       PrepareRemoval({f.Staging(0), {ChunkToRemove::Of(1), ChunkToRemove::Of(2)}},
                                                      f.copy, OutputMapPath(f.path), InputFiles(f.path)),
                                       ComposeRemoval(f.built.bytes, f.built.metaOffsets[0] + kField,
                                                      f.built.blockOffsets[0][0], kSize, {1, 2}));
                                 }},
                      WriterCase{"Signed",
                                 [](Fixture& f) {
                                   const auto c0 = Chunk(f.built.bytes, f.built.blockOffsets[0][0], 0);
                                   return Expand(f, f.Request({{true, "0", "1"}}), 0, {c0});
                                 },
                                 true},
                      // The rifle's last chunk ends in 0xCD bytes right before the fill.
                      WriterCase{"AFillThatTouchesChunkBytes",
                                 [](Fixture& f) {
                                   const auto c1 = Chunk(f.built.bytes, f.built.blockOffsets[2][0], 1);
                                   return Expand(f, f.Request({{true, "1", "2"}}), 2, {c1, c1});
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// A map that changes on disk after it was staged never mixes into the output: a
// change of what was staged is refused; a change of other bytes is the output's,
// as the checks saw it in the output's own copy.
TEST(Writer, AMapChangedOnDiskIsRefusedOrWrittenAsChecked) {
  Fixture f;
  ASSERT_EQ(f.Stage().refusal, std::nullopt);
  const std::int64_t field = f.built.metaOffsets[0] + kField;
  auto changed = f.built.bytes;
  Put32(changed, field - 4, 3);
  {  // in place: the staged descriptor sees the new bytes
    std::fstream file(f.path, std::ios::in | std::ios::out | std::ios::binary);
    file.write(reinterpret_cast<const char*>(changed.data()), static_cast<std::streamsize>(changed.size()));
  }
  const auto refused = f.Add(f.Request({{true, "1", "1"}}));
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused), kMapFileChanged);
  EXPECT_FALSE(std::filesystem::exists(OutputMapPath(f.path)));

  ASSERT_EQ(f.Stage().refusal, std::nullopt);  // staged with the count of 3
  auto chunkChanged = changed;
  chunkChanged[f.built.blockOffsets[0][0] + kSize + 5] ^= 0xFF;  // a byte of chunk 1
  {
    std::fstream file(f.path, std::ios::in | std::ios::out | std::ios::binary);
    file.write(reinterpret_cast<const char*>(chunkChanged.data()), static_cast<std::streamsize>(chunkChanged.size()));
  }
  const auto written = f.Add(f.Request({{true, "1", "1"}}));
  ASSERT_TRUE(std::holds_alternative<Bytes>(written)) << std::get<std::string>(written);
  const auto c1 = Chunk(chunkChanged, f.built.blockOffsets[0][0], 1);
  EXPECT_TRUE(std::get<Bytes>(written) ==
              ComposeExpanding(chunkChanged, field, f.built.magic,
                               PresentThen(chunkChanged, f.built.blockOffsets[0][0], 3, {c1}), 0x800, 65536));
}

// A link is written through: the file it names is replaced, and the link stays.
TEST(OutputFile, ALinkIsWrittenThrough) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.File("elsewhere"));
  const std::string named = dir.Write("elsewhere/real.map", {9, 9});
  std::filesystem::create_symlink(named, dir.File("link.map"));
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  ASSERT_EQ(
      WriteOutputMap(MemoryBytes(ByteImage::FromBytes(bytes)), dir.File("link.map"), InputFiles(dir.File("a.map"))),
      std::nullopt);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.map")));
  EXPECT_EQ(ReadBytes(named), bytes);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("elsewhere")), {}), 1);
}

// A replaced file keeps its mode, and its owner and group where the process may
// set them; a new one gets the usual mode.
TEST(OutputFile, AReplacedFileKeepsItsModeAndOwner) {
  testing::TempDir dir;
  const std::string out = dir.Write("out.map", {7});
  ::chmod(out.c_str(), 0600);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(out.c_str(), 4321, 4322), 0);
  }
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  ASSERT_EQ(WriteOutputMap(MemoryBytes(ByteImage::FromBytes(bytes)), out, InputFiles(dir.File("a.map"))), std::nullopt);
  struct stat written {};
  ASSERT_EQ(::stat(out.c_str(), &written), 0);
  EXPECT_EQ(written.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(written.st_uid, 4321u);
    EXPECT_EQ(written.st_gid, 4322u);
  }
  EXPECT_EQ(ReadBytes(out), bytes);
  const mode_t mask = ::umask(022);
  ASSERT_EQ(
      WriteOutputMap(MemoryBytes(ByteImage::FromBytes(bytes)), dir.File("new.map"), InputFiles(dir.File("a.map"))),
      std::nullopt);
  ::umask(mask);
  ASSERT_EQ(::stat(dir.File("new.map").c_str(), &written), 0);
  EXPECT_EQ(written.st_mode & 07777, 0644u);
}

TEST(OutputFile, TakesNamesUpToTheFileSystemsLimit) {
  testing::TempDir dir;
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
  for (const std::size_t length : {249u, 255u}) {
    const std::string out = dir.File(std::string(length - 4, 'm') + ".map");
    ASSERT_EQ(WriteOutputMap(MemoryBytes(ByteImage::FromBytes(bytes)), out, InputFiles(dir.File("opened.map"))),
              std::nullopt)
        << length;
    EXPECT_EQ(ReadBytes(out), bytes);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("")), {}), 2);
}

TEST(OutputFile, WritesEveryByteOfAMapLongerThanOneWriteSlice) {
  testing::TempDir dir;
  std::vector<std::uint8_t> bytes((std::size_t{17} << 20) + 5);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 20));
  const std::string out = dir.File("big.map");
  ASSERT_EQ(WriteOutputMap(MemoryBytes(ByteImage::FromBytes(bytes)), out, InputFiles(dir.File("opened.map"))),
            std::nullopt);
  EXPECT_TRUE(ReadBytes(out) == bytes);
}

// A count, or the refusal's message and reason as one text.

}  // namespace
}  // namespace quillmark
