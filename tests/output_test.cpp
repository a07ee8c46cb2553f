// The output write: the output's own file, what it refuses, and the bytes each
// kind of change writes through it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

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
#include "output/pending_name.h"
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
  auto opened = OutputFile::Open(path, inputs, std::move(ops));
  if (auto* refusal = std::get_if<Refusal>(&opened)) return *refusal;
  OutputFile& out = std::get<OutputFile>(opened);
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
  std::function<MapLayout()> layout = [] { return VehicleMap(); };
};

class Writer : public ::testing::TestWithParam<WriterCase> {};

TEST_P(Writer, WritesThePlainComposition) {
  Fixture f(GetParam().layout());
  auto [prepared, composed] = GetParam().change(f);
  ASSERT_TRUE(std::holds_alternative<PreparedChange>(prepared)) << std::get<Refusal>(prepared).reason;
  const auto done = Commit(std::move(std::get<PreparedChange>(prepared)), GetParam().sign);
  ASSERT_TRUE(std::holds_alternative<WriteDone>(done)) << std::get<Refusal>(done).reason;
  if (GetParam().sign) composed = ComposeSigned(composed);
  EXPECT_TRUE(ReadBytes(OutputMapPath(f.path)) == composed);
}

std::pair<std::variant<Refusal, PreparedChange>, Bytes> Expand(Fixture& f, InsertionInput input, int tag,
                                                               const std::vector<Bytes>& added,
                                                               std::int64_t growth = 65536) {
  f.Stage(tag);
  input.target = f.Staging(tag);
  const auto& b = f.built.bytes;
  std::vector<Bytes> chunks =
      PresentThen(b, f.built.blockOffsets[tag][0], Get32(b, f.built.metaOffsets[tag] + kField - 4), added);
  return {PrepareInsertion(ParseInsertion(input), f.copy, f.other, OutputMapPath(f.path), InputFiles(f.path)),
          ComposeExpanding(b, f.built.metaOffsets[tag] + kField, f.built.magic, chunks, 0x800, growth)};
}

// The warthog with `count` chunks.
MapLayout VehicleMapWith(std::int64_t count) {
  MapLayout layout = VehicleMap();
  layout.tags[0].reflexives[0].count = count;
  return layout;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Writer,
    ::testing::Values(
        WriterCase{"ExpandingFromTheCurrentReflexive",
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
        // The other map is longer than the staged one, and its chunks lie past the
        // staged map's end: they are read from the other map's own length.
        WriterCase{"ExpandingFromALongerOtherMap",
                   [](Fixture& f) {
                     auto layout = VehicleMap();
                     layout.tags.insert(layout.tags.begin(), {"vehi", "objects\\large", 0x8000, {{kField, kSize, 1}}});
                     const auto other = BuildMap(layout);
                     EXPECT_GT(other.blockOffsets[3][0], static_cast<std::int64_t>(f.built.bytes.size()));
                     EXPECT_EQ(LoadMapBytes(f.other, ByteImage::FromBytes(other.bytes)), std::nullopt);
                     auto request = f.Request({{true, "1", "1"}});
                     request.source = ChunkSource::OtherMap;
                     request.otherFileTicked = true;
                     request.otherFileText = NumberToHex(other.metaOffsets[3]);
                     return Expand(f, request, 0, {Chunk(other.bytes, other.blockOffsets[3][0], 1)});
                   }},
        WriterCase{"InPlace",
                   [](Fixture& f) {
                     f.Stage();
                     const Bytes grown = std::get<Bytes>(f.Add(f.Request({{true, "1", "1"}})));
                     testing::WriteFile(f.path, grown);
                     f.Stage();
                     const std::int64_t block = static_cast<std::int64_t>(grown.size()) - 65536;
                     const auto c0 = Chunk(grown, block, 0);
                     return std::make_pair(PrepareInsertion(ParseInsertion(f.Request({{true, "0", "2"}})), f.copy,
                                                            f.other, OutputMapPath(f.path), InputFiles(f.path)),
                                           ComposeInPlace(grown, f.built.metaOffsets[0] + kField, block, {c0, c0}));
                   }},
        WriterCase{"Removal",
                   [](Fixture& f) {
                     f.Stage();
                     return std::make_pair(PrepareRemoval({f.Staging(0), {ChunkToRemove::Of(1), ChunkToRemove::Of(2)}},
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
                   },
                   false, LastChunkEndingInFillBytes},
        // 32767 copies of 44 bytes are more than one piece the writer repeats,
        // and the last piece holds fewer copies: 23 growths take the block.
        WriterCase{"CopiesOfMoreThanOnePiece",
                   [](Fixture& f) {
                     const auto c0 = Chunk(f.built.bytes, f.built.blockOffsets[0][0], 0);
                     return Expand(f, f.Request({{true, "0", "32767"}}), 0, std::vector<Bytes>(32767, c0),
                                   std::int64_t{23} * 65536);
                   }},
        // The chunks behind the first of 24,000 move down by more than one
        // piece the writer copies at a time.
        WriterCase{"RemovingTheFirstOfMoreThanOnePiece",
                   [](Fixture& f) {
                     f.Stage();
                     return std::make_pair(PrepareRemoval({f.Staging(0), {ChunkToRemove::Of(0)}}, f.copy,
                                                          OutputMapPath(f.path), InputFiles(f.path)),
                                           ComposeRemoval(f.built.bytes, f.built.metaOffsets[0] + kField,
                                                          f.built.blockOffsets[0][0], kSize, {0}));
                   },
                   false, [] { return VehicleMapWith(24000); }}),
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

// A map signed is copied first, and the copy's index must still give the magic of
// the map that was opened: a file changed in place since into a map of another
// magic, or into bytes that are no map, is refused, and nothing is written.
TEST(Writer, ASignedCopyOfAMapChangedSinceItWasOpenedIsRefused) {
  for (const bool noMap : {false, true}) {
    Fixture f;
    MapSource map;
    ASSERT_EQ(OpenMapFile(map, f.path), std::nullopt);
    MapLayout other = VehicleMap();
    other.magic += 0x1000;
    Bytes changed = BuildMap(other).bytes;
    if (noMap) Put32(changed, 16, static_cast<std::int64_t>(changed.size()));  // the index lies past the end
    changed.resize(f.built.bytes.size());
    {  // in place: the opened descriptor sees the new bytes
      std::fstream file(f.path, std::ios::in | std::ios::out | std::ios::binary);
      file.write(reinterpret_cast<const char*>(changed.data()), static_cast<std::streamsize>(changed.size()));
    }
    const auto prepared = PrepareCopy(map, OutputMapPath(f.path), InputFiles(f.path));
    ASSERT_TRUE(std::holds_alternative<Refusal>(prepared)) << noMap;
    EXPECT_EQ(std::get<Refusal>(prepared), Refusal(kMapFileChanged, "it is no longer the map that was opened"));
    EXPECT_FALSE(std::filesystem::exists(OutputMapPath(f.path)));
  }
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

// Something put at the output's name after the question, while the map was
// flushed: the name's rules hold on what it holds when the map is named, with the
// answer the question had (quillmark-cli without --force replaces nothing). What
// may not be replaced is refused and left as it is; a link is written through,
// and a regular file is replaced keeping its own mode, as if it had been there
// before.
struct NamingFaultCase {
  const char* name;
  friend void PrintTo(const NamingFaultCase& c, std::ostream* os) { *os << c.name; }
  std::function<void(const testing::TempDir&, const std::string& out, const std::string& map)> plant;
  const char* refusal;  // none: the map is written, where `written` says
  std::function<std::string(const testing::TempDir&, const std::string& out)> written = nullptr;
  ExistingOutput existing = ExistingOutput::Replace;
  std::function<void(const std::string& out)> atTheQuestion = nullptr;  // what the name holds then
};

// A file of three bytes at the name, of the mode given.
void PutAFile(const std::string& out, mode_t mode) {
  testing::WriteFile(out + ".new", {1, 2, 3});
  ::chmod((out + ".new").c_str(), mode);
  std::filesystem::rename(out + ".new", out);  // never the inode of a file that was there
}

mode_t ModeOf(const std::string& path) {
  struct stat file {};
  EXPECT_EQ(::stat(path.c_str(), &file), 0);
  return file.st_mode & 07777;
}

// Each case on a folder with unnamed files and on one without (FAT, a network
// share), where the map is made under a temporary name and renamed.
class NamingFault : public ::testing::TestWithParam<std::tuple<NamingFaultCase, bool>> {
 protected:
  const NamingFaultCase& Case() const { return std::get<0>(GetParam()); }
  bool UnnamedFiles() const { return std::get<1>(GetParam()); }
};

TEST_P(NamingFault, IsCheckedWhenTheMapIsNamed) {
  Fixture f;
  ASSERT_EQ(f.Stage().refusal, std::nullopt);
  const std::string out = OutputMapPath(f.path);
  if (Case().atTheQuestion) Case().atTheQuestion(out);
  FileOps ops = FileOps::System();
  if (!UnnamedFiles()) {
    ops.openUnnamed = [](const std::string&) {
      errno = EOPNOTSUPP;
      return -1;
    };
  }
  ops.beforeNaming = [&] { Case().plant(f.dir, out, f.path); };
  auto prepared = PrepareInsertion(ParseInsertion(f.Request({{true, "1", "1"}})), f.copy, f.other, out,
                                   InputFiles(f.path), ops, Case().existing);
  ASSERT_TRUE(std::holds_alternative<PreparedChange>(prepared)) << std::get<Refusal>(prepared).reason;
  const auto done = [&] {
    PreparedChange change = std::move(std::get<PreparedChange>(prepared));  // dropped, as the callers drop it
    return Commit(std::move(change), false);
  }();
  EXPECT_EQ(ReadBytes(f.path), f.built.bytes);
  for (const auto& entry : std::filesystem::directory_iterator(f.dir.File(""))) {
    EXPECT_NE(entry.path().filename().string().rfind(".qm", 0), 0u) << entry.path();
  }
  if (Case().refusal) {
    ASSERT_TRUE(std::holds_alternative<Refusal>(done));
    EXPECT_EQ(std::get<Refusal>(done).message, Case().refusal) << std::get<Refusal>(done).reason;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(out))) {
      EXPECT_EQ(ReadBytes(out), (std::vector<std::uint8_t>{1, 2, 3}));
    }
    return;
  }
  ASSERT_TRUE(std::holds_alternative<WriteDone>(done)) << std::get<Refusal>(done).reason;
  const std::string written = Case().written(f.dir, out);
  EXPECT_EQ(ReadBytes(written).size(), f.built.bytes.size() + 65536);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NamingFault,
    ::testing::Combine(
        ::testing::Values(
            NamingFaultCase{"AFifo", [](auto&, auto& out, auto&) { ::mkfifo(out.c_str(), 0600); }, kOutputNotWritten},
            NamingFaultCase{"AFolder", [](auto&, auto& out, auto&) { std::filesystem::create_directory(out); },
                            kOutputNotWritten},
            NamingFaultCase{"ADanglingLink",
                            [](auto& d, auto& out, auto&) { std::filesystem::create_symlink(d.File("gone.map"), out); },
                            kOutputNotWritten},
            NamingFaultCase{"ALinkToTheOpenedMap",
                            [](auto&, auto& out, auto& map) { std::filesystem::create_symlink(map, out); },
                            kOutputIsOpenedMap},
            NamingFaultCase{"ALinkToAFile",
                            [](auto& d, auto& out, auto&) {
                              testing::WriteFile(d.File("elsewhere.map"), {1, 2, 3});
                              std::filesystem::create_symlink(d.File("elsewhere.map"), out);
                            },
                            nullptr, [](auto& d, auto&) { return d.File("elsewhere.map"); }},
            NamingFaultCase{"AFile",
                            [](auto&, auto& out, auto&) {
                              testing::WriteFile(out, {1, 2, 3});
                              ::chmod(out.c_str(), 0600);
                            },
                            nullptr,
                            [](auto&, auto& out) {
                              EXPECT_EQ(ModeOf(out), 0600u);
                              return out;
                            }},
            NamingFaultCase{"AFileWhereTheAnswerWasToReplaceNothing",
                            [](auto&, auto& out, auto&) { PutAFile(out, 0644); }, kOutputExists, nullptr,
                            ExistingOutput::Refuse},
            NamingFaultCase{"AnotherFileInPlaceOfTheOneReplaced", [](auto&, auto& out, auto&) { PutAFile(out, 0600); },
                            nullptr,
                            [](auto&, auto& out) {
                              EXPECT_EQ(ModeOf(out), 0600u);
                              return out;
                            },
                            ExistingOutput::Replace, [](const std::string& out) { PutAFile(out, 0644); }}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "" : "WithoutUnnamedFiles");
    });

// A file that was there at the question and is gone when the map is named: the
// map takes the free name.
TEST(OutputFile, AReplacedFileThatWentMeanwhileLeavesTheNameFree) {
  Fixture f;
  const std::string out = f.dir.File("out.map");
  testing::WriteFile(out, {1, 2, 3});
  FileOps ops = FileOps::System();
  ops.beforeNaming = [&] { std::filesystem::remove(out); };
  EXPECT_EQ(WriteOutputMap(MemoryBytes(ByteImage::FromBytes(f.built.bytes)), out, InputFiles(f.path), ops),
            std::nullopt);
  EXPECT_EQ(ReadBytes(out), f.built.bytes);
}

// The replaced file's mode is the output's before the flush, so that the flushed
// file already has it.
TEST(OutputFile, TheModeIsSetBeforeTheFlush) {
  Fixture f;
  const std::string out = f.dir.File("out.map");
  testing::WriteFile(out, {1, 2, 3});
  ::chmod(out.c_str(), 0640);
  FileOps ops = FileOps::System();
  mode_t atTheFlush = 0;
  ops.flushFile = [&](int fd, FlushOf what) {
    struct stat file {};
    if (::fstat(fd, &file) == 0 && atTheFlush == 0) atTheFlush = file.st_mode & 07777;
    EXPECT_EQ(what, FlushOf::DataAndMetadata);
    return ::fsync(fd) == 0;
  };
  ASSERT_EQ(WriteOutputMap(MemoryBytes(ByteImage::FromBytes(f.built.bytes)), out, InputFiles(f.path), ops),
            std::nullopt);
  EXPECT_EQ(atTheFlush, 0640u);
}

// A new output's mode comes with the file as it is made, so its bytes alone are
// flushed (fdatasync); one that replaces a file took that file's mode since, and
// is flushed whole (the row above).
TEST(OutputFile, ANewOutputFlushesItsDataAlone) {
  Fixture f;
  const std::string out = f.dir.File("new.map");
  FileOps ops = FileOps::System();
  std::vector<FlushOf> flushes;
  ops.flushFile = [&](int fd, FlushOf what) {
    flushes.push_back(what);
    return ::fdatasync(fd) == 0;
  };
  ASSERT_EQ(WriteOutputMap(MemoryBytes(ByteImage::FromBytes(f.built.bytes)), out, InputFiles(f.path), ops),
            std::nullopt);
  EXPECT_EQ(flushes, std::vector<FlushOf>{FlushOf::Data});
  struct stat file {};
  ASSERT_EQ(::stat(out.c_str(), &file), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(file.st_mode & 07777, 0666u & ~mask);
}

// A flush that fails: nothing is named, and nothing is left.
TEST(OutputFile, AFailedFlushLeavesNoOutput) {
  Fixture f;
  const std::string out = f.dir.File("out.map");
  FileOps ops = FileOps::System();
  ops.flushFile = [](int, FlushOf) {
    errno = EIO;
    return false;
  };
  EXPECT_EQ(WriteOutputMap(MemoryBytes(ByteImage::FromBytes(f.built.bytes)), out, InputFiles(f.path), ops),
            Refusal(kOutputNotWritten, "Input/output error"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir.File("")), {}), 1);
}

// The kernel may copy fewer bytes a call than asked: the copy goes on to the end.
TEST(OutputFile, ShortKernelCopiesAreFollowedToTheEnd) {
  Fixture f;
  ASSERT_GT(f.built.bytes.size(), 4096u);
  const std::string out = f.dir.File("out.map");
  FileOps ops = FileOps::System();
  ops.copy = [](int in, loff_t* from, int to, loff_t* at, std::size_t count) {
    return ::copy_file_range(in, from, to, at, std::min<std::size_t>(count, 4096), 0);
  };
  auto opened = FileBytes::Open(f.path, "unreadable");
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<FileBytes>>(opened));
  EXPECT_EQ(WriteOutputMap(*std::get<std::shared_ptr<FileBytes>>(opened), out, InputFiles(f.path), ops), std::nullopt);
  EXPECT_EQ(ReadBytes(out), f.built.bytes);
}

// Where the file system hides identity, as an overlay mount does between its
// upper and lower folders, a file with the opened map's length, modification
// time and bytes is taken for the opened map. A copy with another time is not.
TEST(OutputFile, AFileOfTheOpenedMapsTimeAndBytesIsTakenForIt) {
  Fixture f;
  const std::string twin = f.dir.Write("twin.map", f.built.bytes);
  struct stat opened {};
  ASSERT_EQ(::stat(f.path.c_str(), &opened), 0);
  const struct timespec times[2] = {opened.st_atim, opened.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, twin.c_str(), times, 0), 0);
  const MemoryBytes ten(ByteImage(10));
  EXPECT_EQ(MessageOf(WriteOutputMap(ten, twin, InputFiles(f.path))), kOutputIsOpenedMap);
  EXPECT_EQ(ReadBytes(twin), f.built.bytes);
  const struct timespec later[2] = {opened.st_atim, {opened.st_mtim.tv_sec + 1, opened.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, twin.c_str(), later, 0), 0);
  EXPECT_EQ(WriteOutputMap(ten, twin, InputFiles(f.path)), std::nullopt);
}

// The same through a real overlay mount, where this machine lets the test make one.
TEST(OutputFile, TheOpenedMapThroughAnOverlayIsRefused) {
  Fixture f;
  for (const char* folder : {"lower", "upper", "work", "merged"}) std::filesystem::create_directory(f.dir.File(folder));
  testing::WriteFile(f.dir.File("lower/a.map"), f.built.bytes);
  const std::string options =
      "lowerdir=" + f.dir.File("lower") + ",upperdir=" + f.dir.File("upper") + ",workdir=" + f.dir.File("work");
  if (::mount("overlay", f.dir.File("merged").c_str(), "overlay", 0, options.c_str()) != 0) {
    GTEST_SKIP() << "no overlay mount here: " << std::strerror(errno);
  }
  const std::string opened = f.dir.File("merged/a.map");
  const auto refusal = WriteOutputMap(MemoryBytes(ByteImage(10)), f.dir.File("lower/a.map"), InputFiles(opened));
  ::umount2(f.dir.File("merged").c_str(), MNT_DETACH);
  EXPECT_EQ(MessageOf(refusal), kOutputIsOpenedMap);
  EXPECT_EQ(ReadBytes(f.dir.File("lower/a.map")), f.built.bytes);
}

// The temporary name of a writer that is gone (a kill no handler saw) is removed by
// the next write to the folder; a live writer's, or another machine's, is not.
TEST(OutputFile, TemporariesOfWritersThatAreGoneAreRemoved) {
  Fixture f;
  const std::string folder = f.dir.File("");
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string left = TemporaryName(folder.substr(0, folder.size() - 1));
    const int fd = ::open(left.c_str(), O_CREAT | O_WRONLY, 0600);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string live = TemporaryName(folder.substr(0, folder.size() - 1));
  testing::WriteFile(live, {1});
  // Another machine's, of a process number that is gone here too.
  const std::string host = std::filesystem::path(live).filename().string().substr(4, 8);
  const std::string another =
      ".qm-" + std::string(host == "00000000" ? "11111111" : "00000000") + "-" + std::to_string(child) + "-abcdef";
  testing::WriteFile(f.dir.File(another), {1});
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 4);
  EXPECT_EQ(WriteOutputMap(MemoryBytes(ByteImage::FromBytes(f.built.bytes)), f.dir.File("out.map"), InputFiles(f.path)),
            std::nullopt);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::vector<std::string> kept = {another, std::filesystem::path(live).filename().string(), "a.map", "out.map"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names, kept);
}

// Which left temporary names the next write removes: a gone writer's of this
// machine only, a regular file no writer holds locked. A writer whose process this
// one cannot see (another process namespace: its number looks gone) holds its
// file locked, and keeps it.
struct LeftName {
  const char* name;
  // The entry's name: HOST is this machine's part, OTHER another machine's, PID
  // the number of a process that is gone.
  const char* entry;
  enum Kind { File, Folder, Fifo, LockedFile } kind;
  bool removed;
};

std::string Filled(std::string pattern, const std::string& host, pid_t gone) {
  const std::pair<std::string, std::string> parts[] = {
      {"HOST", host}, {"OTHER", host == "00000000" ? "11111111" : "00000000"}, {"PID", std::to_string(gone)}};
  for (const auto& [part, value] : parts) {
    if (const auto at = pattern.find(part); at != std::string::npos) pattern.replace(at, part.size(), value);
  }
  return pattern;
}

void PrintTo(const LeftName& row, std::ostream* out) { *out << row.name; }

class LeftTemporaries : public ::testing::TestWithParam<LeftName> {};

pid_t AGoneProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST_P(LeftTemporaries, AreRemovedOnlyWhereTheirWriterIsGone) {
  const LeftName& row = GetParam();
  Fixture f;
  const std::string folder = f.dir.File("x").substr(0, f.dir.File("x").size() - 2);
  const std::string mine = std::filesystem::path(TemporaryName(folder)).filename();  // .qm-HOST-PID-xxxxxx
  const std::string host = mine.substr(4, mine.find('-', 4) - 4);
  const std::string path = folder + "/" + Filled(row.entry, host, AGoneProcess());
  int locked[2] = {-1, -1}, done[2] = {-1, -1};  // the holder's word that it holds the lock; the test's that it may go
  pid_t holder = -1;
  switch (row.kind) {
    case LeftName::File: testing::WriteFile(path, {1}); break;
    case LeftName::Folder: ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); break;
    case LeftName::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case LeftName::LockedFile: {
      testing::WriteFile(path, {1});
      ASSERT_EQ(::pipe(locked), 0);
      ASSERT_EQ(::pipe(done), 0);
      holder = ::fork();
      if (holder == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        char word = 0;
        const bool ok =
            fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::write(locked[1], "l", 1) == 1 && ::read(done[0], &word, 1) == 1;
        ::_exit(ok ? 0 : 1);
      }
      char word = 0;
      ASSERT_EQ(::read(locked[0], &word, 1), 1);
      break;
    }
  }
  EXPECT_EQ(WriteOutputMap(MemoryBytes(ByteImage::FromBytes(f.built.bytes)), f.dir.File("out.map"), InputFiles(f.path)),
            std::nullopt);
  EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(path)), row.removed);
  if (holder > 0) {
    EXPECT_EQ(::write(done[1], "d", 1), 1);
    ::waitpid(holder, nullptr, 0);
    for (const int fd : {locked[0], locked[1], done[0], done[1]}) ::close(fd);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LeftTemporaries,
    ::testing::Values(LeftName{"AGoneWritersFile", ".qm-HOST-PID-abcdef", LeftName::File, true},
                      LeftName{"AnotherMachinesFile", ".qm-OTHER-PID-abcdef", LeftName::File, false},
                      LeftName{"AMachineThatOnlyBeginsAsThisOne", ".qm-HOST0-PID-abc", LeftName::File, false},
                      LeftName{"AMachineWhoseNameRunsOnIntoTheProcess", ".qm-HOST0PID-abc", LeftName::File, false},
                      LeftName{"NoDashAfterTheProcess", ".qm-HOST-PIDabc", LeftName::File, false},
                      LeftName{"AFolderOfThatName", ".qm-HOST-PID-abcdef", LeftName::Folder, false},
                      LeftName{"AFifoOfThatName", ".qm-HOST-PID-abcdef", LeftName::Fifo, false},
                      LeftName{"ALockedFileOfANumberThisProcessCannotSee", ".qm-HOST-PID-abcdef", LeftName::LockedFile,
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

// The temporary name removed by another program between the flush and the naming:
// the write says so, and the output it would replace is as it was.
TEST(OutputFile, ATemporaryNameTakenMeanwhileIsSaidAndKeepsTheOutput) {
  Fixture f;
  const std::string output = f.dir.File("out.map");
  testing::WriteFile(output, {7, 7});
  FileOps ops = FileOps::System();
  ops.openUnnamed = [](const std::string&) {
    errno = EOPNOTSUPP;
    return -1;
  };
  ops.beforeNaming = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(f.dir.File(""))) {
      if (entry.path().filename().string().rfind(".qm-", 0) == 0) std::filesystem::remove(entry.path());
    }
  };
  const auto refusal =
      WriteOutputMap(MemoryBytes(ByteImage::FromBytes(f.built.bytes)), output, InputFiles(f.path), ops);
  ASSERT_TRUE(refusal);
  EXPECT_NE(refusal->reason.find("was removed by another program before it could be named"), std::string::npos)
      << refusal->reason;
  EXPECT_EQ(ReadBytes(output), (std::vector<std::uint8_t>{7, 7}));
}

// A file put at the name in the moment between its last check and the rename of a
// named output (no unnamed files): replaced, keeping its mode, as one found by the
// check is.
TEST(OutputFile, WithoutUnnamedFilesAFileThatTakesTheNameJustBeforeTheRenameIsReplaced) {
  Fixture f;
  const std::string output = f.dir.File("out.map");
  FileOps ops = FileOps::System();
  ops.openUnnamed = [](const std::string&) {
    errno = EOPNOTSUPP;
    return -1;
  };
  bool planted = false;
  ops.beforeRenaming = [&] {
    if (!std::exchange(planted, true)) PutAFile(output, 0600);
  };
  EXPECT_EQ(WriteOutputMap(MemoryBytes(ByteImage::FromBytes(f.built.bytes)), output, InputFiles(f.path), ops),
            std::nullopt);
  EXPECT_TRUE(planted);
  EXPECT_EQ(ReadBytes(output), f.built.bytes);
  EXPECT_EQ(ModeOf(output), 0600u);
}

// A file system without unnamed files (FAT, a network share), as the unnamed open
// failing shows it: the map is made under a temporary name, which a kill no
// handler sees leaves behind, and which the next write removes.
TEST(OutputFile, WithoutUnnamedFilesAKilledWriteIsCleanedUpByTheNext) {
  Fixture f;
  FileOps ops = FileOps::System();
  ops.openUnnamed = [](const std::string&) {
    errno = EOPNOTSUPP;
    return -1;
  };
  const std::string out = f.dir.File("out.map");
  const pid_t child = ::fork();
  if (child == 0) {
    FileOps killed = ops;
    killed.beforeNaming = [] { ::raise(SIGKILL); };
    (void)WriteOutputMap(MemoryBytes(ByteImage::FromBytes(f.built.bytes)), out, InputFiles(f.path), killed);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir.File("")), {}), 2);  // the map and one left
  EXPECT_EQ(WriteOutputMap(MemoryBytes(ByteImage::FromBytes(f.built.bytes)), out, InputFiles(f.path), ops),
            std::nullopt);
  EXPECT_EQ(ReadBytes(out), f.built.bytes);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir.File("")), {}), 2);  // the map and the output
}

// Every signal that would end the program removes the temporary name first, and
// ends it as the signal would have; one the program ignores stays ignored, and one
// it handles itself stays its own.
struct EndingSignalCase {
  const char* name;
  friend void PrintTo(const EndingSignalCase& c, std::ostream* os) { *os << c.name; }
  int signal;
  void (*before)(int signal) = nullptr;  // the program's own disposition, where it has one
};

class EndingSignal : public ::testing::TestWithParam<EndingSignalCase> {};

extern "C" void OwnHandler(int) {}

TEST_P(EndingSignal, RemovesThePendingNameFirst) {
  testing::TempDir dir;
  const std::string name = TemporaryName(dir.File("").substr(0, dir.File("").size() - 1));
  const pid_t child = ::fork();
  if (child == 0) {
    if (GetParam().before) GetParam().before(GetParam().signal);
    PendingName pending;
    const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd < 0 || !pending.Set(name)) ::_exit(2);
    ::raise(GetParam().signal);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (GetParam().before) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(std::filesystem::exists(name));
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().signal) << status;
    EXPECT_FALSE(std::filesystem::exists(name));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndingSignal,
    ::testing::Values(EndingSignalCase{"INT", SIGINT}, EndingSignalCase{"TERM", SIGTERM},
                      EndingSignalCase{"HUP", SIGHUP}, EndingSignalCase{"QUIT", SIGQUIT},
                      EndingSignalCase{"USR1", SIGUSR1}, EndingSignalCase{"USR2", SIGUSR2},
                      EndingSignalCase{"ALRM", SIGALRM}, EndingSignalCase{"VTALRM", SIGVTALRM},
                      EndingSignalCase{"PROF", SIGPROF}, EndingSignalCase{"XCPU", SIGXCPU},
                      EndingSignalCase{"PIPE", SIGPIPE}, EndingSignalCase{"RealTime", SIGRTMIN + 3},
                      EndingSignalCase{"IgnoredStaysIgnored", SIGUSR1, [](int s) { std::signal(s, SIG_IGN); }},
                      EndingSignalCase{"OwnHandlerStays", SIGUSR2, [](int s) { std::signal(s, OwnHandler); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmark
