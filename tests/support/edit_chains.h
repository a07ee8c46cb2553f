// Edit chains: a map edited step by step through the cores the window and
// quillmark-cli call, as modders edit the same map again and again; what a built
// map's layout says the map holds after them; and how a finder's lists compare.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "mapimage/refusal.h"
#include "tests/support/map_builder.h"

namespace quillmark::testing {

struct EditStep {
  enum class Kind { Add, Remove, Sign };
  Kind kind = Kind::Add;
  std::string tagText;  // the target's meta offset, or the address of the chunk that holds it
  std::int64_t fieldOffset = 0;
  std::int64_t chunkSize = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> rows;  // chunk, copies
  std::vector<std::int64_t> removed;
  std::string fromTag;  // copy from this tag of the same map; empty: from the target itself
  bool injectAsNew = false;
  int tag = -1;  // the layout's tag that holds the target (-1: none, or not known)
};

// The step in the words of quillmark-cli's options.
std::string Describe(const EditStep& step);

// Opens the map at `path`, stages the step's target and writes its change to
// `output`, as quillmark-cli does; the refusal where the cores refused.
std::optional<Refusal> RunStep(const std::string& path, const EditStep& step, const std::string& output);

// A reflexive the layout placed, as a map holds it now.
struct LiveReflexive {
  int tag = 0;
  std::int64_t field = 0;  // the pointer's position in the map
  std::int64_t count = 0;
  std::int64_t block = 0;
  std::int64_t chunkSize = 0;
  bool data = false;
  std::vector<std::int64_t> key;  // its field offset, then its offset in each chunk that holds it
  std::int64_t holder = 0;        // where the struct that holds it starts: its meta, or a chunk
};

// Found from each tag's own fields through the chunks of each, with the layout's
// sizes: the truth a finder's list is judged against. Empty ones are left out.
std::vector<LiveReflexive> LiveReflexives(const std::vector<std::uint8_t>& bytes, const MapLayout& layout,
                                          const BuiltMap& built);

// A random map as the game lays them out: classes of several tags (and one of a
// single tag) that share one layout, reflexives nested up to two levels deep,
// data references padded to 4 or 16; counts differ from tag to tag.
MapLayout RandomLayout(std::uint32_t seed);

// A random step on one of the live reflexives of the map whose bytes are given.
EditStep RandomStep(std::mt19937& random, const std::vector<std::uint8_t>& bytes,
                    const std::vector<LiveReflexive>& live, const MapLayout& layout, const BuiltMap& built);

// How the finder's lists of every tag compare with the truth.
struct FinderScore {
  int live = 0;        // reflexives the finder can see: 1 to 65535 chunks, staged by some Offset
  int missed = 0;      // live and not listed
  int spurious = 0;    // listed and no live reflexive
  int dataListed = 0;  // data references listed as reflexives
  int exact = 0;       // listed with an exact size
  int wrongExact = 0;  // listed with an exact size that is not the layout's
  int wrongBound = 0;  // listed with a bound below the layout's size
  int unknown = 0;     // listed with no size
  std::vector<std::string> faults;
  FinderScore& operator+=(const FinderScore& other);
  // Wrong in a way a user acts on: an exact size or a bound that is not right, a
  // data reference or a field that is none listed.
  int wrong() const { return wrongExact + wrongBound + dataListed + spurious; }
};

// The tags a chain edited, and every other tag, scored apart; and the edited
// tags again, each asked of the finder on its own.
struct ChainScore {
  FinderScore edited;
  FinderScore others;
  FinderScore alone;
  ChainScore& operator+=(const ChainScore& other);
};

FinderScore ScoreFinder(const std::vector<std::uint8_t>& bytes, const std::vector<LiveReflexive>& live,
                        const BuiltMap& built);
ChainScore ScoreFinder(const std::vector<std::uint8_t>& bytes, const std::vector<LiveReflexive>& live,
                       const BuiltMap& built, const std::vector<bool>& edited);

// A chain of `length` random steps from the built map, through the real cores, in
// `folder`, the finder scored after every step the cores carried out.
struct ScoredStep {
  int step = 0;
  std::string description;
  ChainScore score;
};
std::vector<ScoredStep> RunScoredChain(const MapLayout& layout, const BuiltMap& built, std::uint32_t chainSeed,
                                       int length, const std::string& folder);

}  // namespace quillmark::testing
