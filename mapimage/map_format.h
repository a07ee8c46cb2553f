// The Halo 2 map format as this program reads and writes it: every header offset,
// the index layout, the fill and marker bytes and the sizes of growth and images.
// All multi-byte fields are little-endian, unsigned 32 bits.
#pragma once

#include <cstdint>

namespace quillmark::map_format {

// The header: the first 2048 bytes of every map.
inline constexpr std::int64_t kHeaderSize = 2048;
inline constexpr char kHeadText[] = "daeh";  // at 0: "head", reversed
inline constexpr std::int64_t kVersionField = 4;
inline constexpr std::int64_t kFileSizeField = 8;      // file size; "5. Head Sig:" shows its bytes
inline constexpr std::int64_t kIndexOffsetField = 16;  // A, file offset of the index
inline constexpr std::int64_t kIndexSizeField = 20;    // the index's size; the first meta begins at A + it
// The two sizes that cover the metas; both grow by kExpansionSize with the map,
// since the grown room lies behind the metas' chunk blocks.
inline constexpr std::int64_t kMetaSizeField = 24;          // the metas
inline constexpr std::int64_t kIndexAndMetaSizeField = 28;  // the index and the metas together
inline constexpr std::int64_t kTagNamesOffsetField = 708;   // file offset of the zero-separated tag paths
// The signature the console checks: the exclusive-or of every whole 32-bit word of
// the file from kSignedFrom on. The rebuild leaves it alone; signing sets it.
inline constexpr std::int64_t kSignatureField = 720;
inline constexpr std::int64_t kSignedFrom = 2048;
inline constexpr std::int64_t kFootTextField = 2044;  // "toof": "foot", reversed
inline constexpr char kFootText[] = "toof";

// The index at A: a 32-byte header, a table of classes, then the tag entries.
inline constexpr std::int64_t kIndexClassTablePointer = 0;  // stored pointer of A + kIndexHeaderSize
inline constexpr std::int64_t kIndexClassCount = 4;
inline constexpr std::int64_t kIndexTagTablePointer = 8;  // stored pointer of the first tag entry
inline constexpr std::int64_t kIndexTagCount = 24;
inline constexpr std::int64_t kIndexHeaderSize = 32;
inline constexpr std::int64_t kClassRowSize = 12;

// A tag entry: class code (four characters, reversed), identifier (low 16 bits: the
// name number), meta pointer (stored), meta size.
inline constexpr std::int64_t kTagEntrySize = 16;
inline constexpr std::int64_t kTagEntryIdentifier = 4;
inline constexpr std::int64_t kTagEntryMetaPointer = 8;
inline constexpr std::int64_t kTagEntryMetaSize = 12;

// A reflexive field: the count lies right before the pointer it counts, each a
// 32-bit word.
inline constexpr std::int64_t kFieldWordBytes = 4;
inline constexpr std::int64_t kReflexiveCountBefore = kFieldWordBytes;

// A map ends with a run of fill bytes; a map this program grew ends with the
// expansion marker, fill then marker byte.
inline constexpr std::uint8_t kFillByte = 0xCD;
inline constexpr std::uint8_t kMarkerByte = 0xCE;
inline constexpr std::int64_t kMarkerLength = 2;

// How much one expanding rebuild grows a map.
inline constexpr std::int64_t kExpansionSize = 65536;

// The working copy holds positions 0 to 70,000,000; a map grows only while its new
// end stays inside it.
inline constexpr std::int64_t kOutputImageSize = 70'000'001;
inline constexpr std::int64_t kLastImagePosition = kOutputImageSize - 1;

// Stored pointers and sizes have 32 bits.
inline constexpr std::int64_t kTwoTo32 = std::int64_t{1} << 32;

}  // namespace quillmark::map_format
