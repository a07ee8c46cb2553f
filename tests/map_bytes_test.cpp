// Every MapBytes read the same way: one table of reads over each kind of bytes,
// all made over the same sixteen bytes, and what each says once its file is cut
// short.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "mapimage/map_bytes.h"
#include "output/output_file.h"
#include "recipes/replay.h"
#include "tests/support/byte_image.h"
#include "tests/support/temp_dir.h"

namespace quillmark {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The bytes every implementation is made over: a0 a1 ... af, none of them zero,
// so a zero read is always one that lies past them.
const std::vector<std::uint8_t> kBytes = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                          0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
// The size the zero-extended bytes give them.
constexpr std::int64_t kExtendedSize = 24;
// Where the file is cut, and what the bytes over it then say.
constexpr std::int64_t kCutTo = 10;
constexpr char kCutShort[] = "it was cut short to 10 bytes since it was opened with 16";

// One kind of bytes over kBytes, and for those read from a file, the cut that
// shortens that file.
struct Made {
  std::shared_ptr<const MapBytes> bytes;
  std::function<bool(std::int64_t length)> cutShort;  // empty for bytes in memory
  std::shared_ptr<void> keep;                         // what must live as long as the bytes
};

struct Implementation {
  const char* name;
  bool extended;  // reads zeros from the end of kBytes up to kExtendedSize
  std::function<Made(const testing::TempDir&)> make;
};

std::shared_ptr<const MapBytes> Memory() { return std::make_shared<MemoryBytes>(ByteImage::FromBytes(kBytes)); }

Made File(const testing::TempDir& dir) {
  const std::string path = dir.Write("bytes.map", kBytes);
  auto opened = FileBytes::Open(path, "unreadable");
  if (auto* refusal = std::get_if<Refusal>(&opened)) ADD_FAILURE() << refusal->message << ": " << refusal->reason;
  auto* file = std::get_if<std::shared_ptr<FileBytes>>(&opened);
  return {file ? *file : nullptr, [path](std::int64_t length) { return ::truncate(path.c_str(), length) == 0; }, {}};
}

Made ZeroExtended(Made inner) {
  inner.bytes = std::make_shared<ZeroExtendedBytes>(inner.bytes, kExtendedSize);
  return inner;
}

// The output's own file, its bytes copied in by the kernel, read as the checks of
// a change read it.
Made Output(const testing::TempDir& dir) {
  auto opened = OutputFile::Open(dir.File("out.map"), InputFiles(dir.File("in.map")));
  if (auto* refusal = std::get_if<Refusal>(&opened)) {
    ADD_FAILURE() << refusal->message << ": " << refusal->reason;
    return {};
  }
  auto output = std::make_shared<OutputFile>(std::move(std::get<OutputFile>(opened)));
  const MemoryBytes source(ByteImage::FromBytes(kBytes));
  if (auto refusal = output->CopyFrom(source, source.size())) ADD_FAILURE() << refusal->message;
  auto bytes = output->Bytes();
  if (auto* refusal = std::get_if<Refusal>(&bytes)) {
    ADD_FAILURE() << refusal->message << ": " << refusal->reason;
    return {};
  }
  auto read = std::get<std::shared_ptr<const MapBytes>>(bytes);
  // The reader's descriptor shares the output's open file, which may be written.
  const int fd = read->descriptor();
  return {read, [fd](std::int64_t length) { return ::ftruncate(fd, length) == 0; }, output};
}

// A dry run's map before its first step: the pieces over the opened file.
Made Edited(Made base) {
  EditedMap edited(base.bytes);
  auto bytes = edited.Bytes();
  if (auto* refusal = std::get_if<Refusal>(&bytes)) ADD_FAILURE() << refusal->message;
  base.bytes = std::get<std::shared_ptr<const MapBytes>>(bytes);
  return base;
}

const Implementation kImplementations[] = {
    {"FileBytes", false, File},
    {"MemoryBytes", false,
     [](const testing::TempDir&) {
       return Made{Memory(), {}, {}};
     }},
    {"ZeroExtendedFile", true, [](const testing::TempDir& dir) { return ZeroExtended(File(dir)); }},
    {"ZeroExtendedMemory", true,
     [](const testing::TempDir&) {
       return ZeroExtended(Made{Memory(), {}, {}});
     }},
    {"EditedMapOfAFile", false, [](const testing::TempDir& dir) { return Edited(File(dir)); }},
    {"EditedMapInMemory", false,
     [](const testing::TempDir&) {
       return Edited(Made{Memory(), {}, {}});
     }},
    {"OutputMapBytes", false, Output},
};

enum class Width { Bytes, UInt16, UInt32 };

// One read: the bytes read as hexadecimal pairs ("a0 a1"), a 16- or 32-bit value
// as 0x and its digits, nullptr for a refused read. `plain` is what bytes of
// sixteen give, `extended` what those bytes extended with zeros to 24 give.
struct Read {
  const char* name;
  Width width;
  std::int64_t position;
  std::int64_t count;  // of Bytes; a value's width otherwise
  const char* plain;
  const char* extended;
};

const Read kReads[] = {
    {"FirstByte", Width::Bytes, 0, 1, "a0", "a0"},
    {"LastByte", Width::Bytes, 15, 1, "af", "af"},
    {"ByteAtTheEnd", Width::Bytes, 16, 1, nullptr, "00"},
    {"NothingAtTheEnd", Width::Bytes, 16, 0, "", ""},
    {"NothingAfterTheEnd", Width::Bytes, 17, 0, nullptr, ""},
    {"NegativePosition", Width::Bytes, -1, 1, nullptr, nullptr},
    {"NegativeCount", Width::Bytes, 0, -1, nullptr, nullptr},
    {"AcrossTheStart", Width::Bytes, -2, 4, nullptr, nullptr},
    {"CountPastInt64Max", Width::Bytes, 8, kMax - 4, nullptr, nullptr},
    {"LargestCount", Width::Bytes, 1, kMax, nullptr, nullptr},
    {"PositionInt64Max", Width::Bytes, kMax, 1, nullptr, nullptr},
    {"AllSixteen", Width::Bytes, 0, 16, "a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af",
     "a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af"},
    {"OneMoreThanSixteen", Width::Bytes, 0, 17, nullptr, "a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af 00"},
    {"AcrossTheEnd", Width::Bytes, 14, 4, nullptr, "ae af 00 00"},
    {"LastExtendedByte", Width::Bytes, 23, 1, nullptr, "00"},
    {"ByteAtTheExtendedEnd", Width::Bytes, 24, 1, nullptr, nullptr},
    {"UInt32AtZero", Width::UInt32, 0, 4, "0xa3a2a1a0", "0xa3a2a1a0"},
    {"UInt32AtSizeMinus4", Width::UInt32, 12, 4, "0xafaeadac", "0xafaeadac"},
    {"UInt32AtSizeMinus3", Width::UInt32, 13, 4, nullptr, "0x00afaead"},
    {"UInt32AtExtendedSizeMinus4", Width::UInt32, 20, 4, nullptr, "0x00000000"},
    {"UInt32AtExtendedSizeMinus3", Width::UInt32, 21, 4, nullptr, nullptr},
    {"UInt32AtNegative", Width::UInt32, -2, 4, nullptr, nullptr},
    {"UInt32PastInt64Max", Width::UInt32, kMax - 3, 4, nullptr, nullptr},
    {"UInt16AtSizeMinus2", Width::UInt16, 14, 2, "0xafae", "0xafae"},
    {"UInt16AtSizeMinus1", Width::UInt16, 15, 2, nullptr, "0x00af"},
};

std::string Hex(std::int64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

// The read as the table writes it; "refused" for none.
std::string ReadAsText(const MapBytes& bytes, const Read& read) {
  switch (read.width) {
    case Width::UInt16: {
      const auto value = bytes.ReadUInt16(read.position);
      return value ? Hex(*value, 4) : "refused";
    }
    case Width::UInt32: {
      const auto value = bytes.ReadUInt32(read.position);
      return value ? Hex(*value, 8) : "refused";
    }
    case Width::Bytes: break;
  }
  // Room for every read the table lets through, and marked bytes after it that a
  // read may not touch.
  std::vector<std::uint8_t> out(32, 0x55);
  if (!bytes.Read(read.position, read.count, out.data())) return "refused";
  std::string text;
  for (std::int64_t i = 0; i < read.count; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02x", out[static_cast<std::size_t>(i)]);
    text += (i > 0 ? " " : "") + std::string(pair);
  }
  for (std::size_t i = static_cast<std::size_t>(read.count); i < out.size(); ++i) {
    if (out[i] != 0x55) return text + " and bytes past its count";
  }
  return text;
}

class EveryMapBytes : public ::testing::TestWithParam<std::tuple<Implementation, Read>> {
 protected:
  testing::TempDir dir_;
};

TEST_P(EveryMapBytes, ReadsWhatTheTableSays) {
  const auto& [implementation, read] = GetParam();
  const Made made = implementation.make(dir_);
  ASSERT_NE(made.bytes, nullptr);
  const MapBytes& bytes = *made.bytes;
  EXPECT_EQ(bytes.size(), implementation.extended ? kExtendedSize : static_cast<std::int64_t>(kBytes.size()));
  const char* expected = implementation.extended ? read.extended : read.plain;
  EXPECT_EQ(ReadAsText(bytes, read), expected ? expected : "refused");
  EXPECT_EQ(bytes.Contains(read.position, read.count), expected != nullptr);
  if (read.width == Width::Bytes) {
    // The whole-vector read agrees with the read into a buffer.
    EXPECT_EQ(bytes.ReadBytes(read.position, read.count).has_value(), expected != nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, EveryMapBytes,
                         ::testing::Combine(::testing::ValuesIn(kImplementations), ::testing::ValuesIn(kReads)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

class EveryMapBytesWhyUnread : public ::testing::TestWithParam<Implementation> {
 protected:
  testing::TempDir dir_;
};

// A read refused for where it lies is the caller's to explain, even after another
// file's read failed for a reason of its own; a read of bytes that a file cut
// short no longer has says so, with both lengths.
TEST_P(EveryMapBytesWhyUnread, SaysWhyAReadFailed) {
  const Made made = GetParam().make(dir_);
  ASSERT_NE(made.bytes, nullptr);
  const MapBytes& bytes = *made.bytes;
  std::uint8_t out[32];
  const FileBytes folder(::open(dir_.File("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), 16, true);
  EXPECT_FALSE(folder.Read(0, 1, out));
  EXPECT_EQ(folder.WhyUnread("otherwise"), std::strerror(EISDIR));
  EXPECT_FALSE(bytes.Read(bytes.size(), 1, out));
  EXPECT_EQ(bytes.WhyUnread("otherwise"), "otherwise");
  if (!made.cutShort) return;
  ASSERT_TRUE(made.cutShort(kCutTo));
  EXPECT_TRUE(bytes.Read(0, kCutTo, out));
  EXPECT_FALSE(bytes.Read(0, 16, out));
  EXPECT_EQ(bytes.WhyUnread("otherwise"), kCutShort);
  EXPECT_FALSE(bytes.Read(kCutTo, 1, out));
  EXPECT_EQ(bytes.WhyUnread("otherwise"), kCutShort);
  EXPECT_EQ(bytes.size(), GetParam().extended ? kExtendedSize : static_cast<std::int64_t>(kBytes.size()));
}

INSTANTIATE_TEST_SUITE_P(Reasons, EveryMapBytesWhyUnread, ::testing::ValuesIn(kImplementations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmark
