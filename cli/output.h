// What quillmark-cli prints, in one place: each command's facts as text lines or
// as one JSON value on stdout, and a refusal's message and reason on stderr.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "editor/reflexive_finder.h"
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

void PrintInfo(const InfoFacts& facts);
void PrintTags(const std::vector<std::string>& items);
void PrintRoom(const RoomFacts& facts);
void PrintReflexives(const std::vector<FoundReflexive>& found, bool json);
void PrintAdded(const std::string& output, std::int64_t size, bool expanded);
void PrintRemoved(const std::string& output, std::int64_t size, std::size_t removed);
void PrintSigned(const std::string& output, std::optional<std::uint32_t> signature);
// A chunk as the Chunk View shows it, its lines ended as a shell's are.
void PrintDump(const std::string& viewText);

// The stored word as eight upper-case hexadecimal digits.
std::string SignatureText(std::uint32_t signature);

// message: reason, on stderr, in the tool's words; the exit code of a refusal.
int PrintRefusal(const Refusal& refusal);

}  // namespace quillmark::cli
