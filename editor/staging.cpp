// "All Done Here" without the window.
#include "editor/staging.h"

#include <array>

#include "editor/reflexive.h"
#include "editor/target_checks.h"
#include "finder/finder.h"
#include "mapimage/codecs.h"
#include "mapimage/map_format.h"

namespace quillmark {
namespace reason {

// Stages a map: the texts are parsed and checked, the bytes go into a fresh working copy, their
// structure is read, the target is tied to its tag, and its reflexive is read and checked for
// placement. The caller's copy is replaced after all of that has passed, so each step may fail
// without undoing anything. The later functions read from a copy or a map without staging by
// texts: one repeats a staging over copied bytes, one reads a count, one lists a tag's reflexives.
std::string NoMapOpen() { return "no map is open: open one with File > Open"; }
std::string NoTagChosen() { return "no tag is chosen: choose one from the tag list, or type its meta offset"; }
std::string NoOffsetPart(std::string_view tagText) {
  return "the tag " + Quoted(tagText) + " has no meta offset before \" - \": choose a tag from the list";
}
std::string NotStaged() { return "the map is not staged yet: click All Done Here"; }
// Ranges are half-open, so the last position shown is end - 1: a range {1016, 1024} reads "1016 to
// 1023".
std::string FieldsOutsideTheTag(const ByteRange& fields, const ByteRange& meta) {
  return "the reflexive's count and pointer (" + DecimalText(fields.begin) + " to " + DecimalText(fields.end - 1) +
         ") lie outside the tag's meta (" + DecimalText(meta.begin) + " to " + DecimalText(meta.end - 1) +
         ") and in no chunk of its reflexives: check the Offset, or find the tag's reflexives with Find Reflexives";
}
std::string TagOfAnotherClass(const std::string& tag, const std::string& classCode, const TemplateChoice& choice) {
  return "the tag " + tag + " is of class " + classCode + ", and the template " + choice.name + " is for class " +
         choice.classCode + ": choose a " + choice.classCode + " tag, or a template of class " + classCode;
}

}  // namespace reason

std::shared_ptr<const MapBytes> WorkingCopy::ViewedBytes() const {
  return std::make_shared<ZeroExtendedBytes>(bytes, kOutputImageSize);
}

// The size is tested before any member is assigned, which is what leaves the copy untouched on a
// refusal. A map of exactly kOutputImageSize bytes is still accepted.
std::optional<Refusal> LoadWorkingCopy(WorkingCopy& copy, std::shared_ptr<const MapBytes> bytes) {
  const std::int64_t size = bytes->size();
  if (size > kOutputImageSize) return Refusal(kMapFileTooLarge, "it has " + std::to_string(size) + " bytes");
  // This takes a second reference before the next line moves the pointer away; both members then
  // share one object.
  copy.file = bytes;
  copy.bytes = std::move(bytes);
  copy.length = size;
  return std::nullopt;
}

namespace {

// Stage has already refused a wholly empty text, so an empty one here means that cutting it to its
// offset part left nothing. The reason therefore quotes the uncut text.
std::optional<Refusal> CheckStagingInput(const TargetTexts& target, const ParsedTarget& parsed) {
  if (!target.mapOpened) return Refusal(kNoFileLoaded, reason::NoMapOpen());
  if (parsed.texts.tagText.empty()) return Refusal(kNoOffset, reason::NoOffsetPart(target.tagText));
  return std::nullopt;
}

// Every pointer of the map is read with the magic worked out when it was opened.
std::optional<Refusal> CheckSameMagic(const std::optional<MapStructure>& structure, const TargetTexts& target) {
  if (!structure) return Refusal(kMapFileChanged, target.mapPath + " is no longer a map that can be read");
  // A target without a magic is refused too, so code that runs after this check can dereference
  // the target's magic.
  if (!target.magic || structure->magic != *target.magic) {
    return Refusal(kMapFileChanged, "its map magic is " + DisplayHex(structure->magic) + " now, not " +
                                        (target.magic ? DisplayHex(*target.magic) : std::string("known")));
  }
  return std::nullopt;
}

// The four characters have no terminating zero, so the length is passed along with the pointer.
std::string ClassText(const std::array<char, 4>& code) { return std::string(code.data(), code.size()); }

// The count and pointer lie in the tag's meta, or in a chunk of one of its
// reflexives as the finder lists them: otherwise they belong to another tag, or
// to none.
std::optional<Refusal> CheckFieldsInTheTag(const MapBytes& bytes, const MapStructure& structure, std::size_t tag,
                                           const ByteRange& fields) {
  const TagEntry& entry = structure.tags[tag];
  const ByteRange meta{entry.metaOffset, entry.metaOffset + entry.metaSize};
  // The plain case comes first and saves running the finder. Both ends are tested, so the pair
  // must fit whole: with meta {1000, 1100}, fields {1092, 1100} pass and {1096, 1104} do not.
  if (fields.begin >= meta.begin && fields.end <= meta.end) return std::nullopt;
  QUILLMARK_TRY(found, FindReflexivesOfTag(MapView::Of(bytes, structure), tag));
  for (const FoundReflexive& reflexive : found) {
    // Without a chunk size the block has no known end, so such a reflexive cannot vouch for the
    // fields.
    if (!reflexive.chunkSize) continue;
    const std::int64_t end = reflexive.blockOffset + *reflexive.BlockBytes();
    // The fields are held against the whole block of one reflexive, from its first chunk to the
    // end of its last.
    if (fields.begin >= reflexive.blockOffset && fields.end <= end) return std::nullopt;
  }
  return Refusal(kCheckFileOrOffset, reason::FieldsOutsideTheTag(fields, meta));
}

// Where the tag text names a tag the index lists, the reflexive is that tag's: of
// the template's class, and with its count and pointer in the tag. A text that
// names no listed tag is an address (such as a chunk's, for a nested reflexive).
std::optional<Refusal> CheckBoundToTheTag(const MapBytes& bytes, const MapStructure& structure,
                                          const ParsedTarget& target) {
  // Past this line both the meta offset and the field offset hold values, which the dereferences
  // below depend on.
  if (auto refusal = target.TagOrOffsetRefused(kCheckFileOrOffset)) return refusal;
  const auto tag = TagAt(structure.tags, *target.metaOffset.value);
  // An address the index does not list skips both the class test and the test of where the fields
  // lie.
  if (!tag) return std::nullopt;
  const TagEntry& entry = structure.tags[*tag];
  const auto& chosen = target.texts.fromTemplate;
  // The class is compared only when the target came from a template, and all four characters must
  // match exactly.
  if (chosen && ClassText(entry.classCode) != chosen->classCode) {
    return Refusal(kCheckFileOrOffset,
                   reason::TagOfAnotherClass(DisplayHex(entry.metaOffset), ClassText(entry.classCode), *chosen));
  }
  // The field offset points at the pointer, with the count just before it. A tag at 1000 with
  // field offset 20 gives field 1020, and the range runs from 1016 up to 1024.
  const std::int64_t field = *target.metaOffset.value + *target.fieldOffset.value;
  return CheckFieldsInTheTag(bytes, structure, *tag, {field - map_format::kReflexiveCountBefore, field + 4});
}

// The target reflexive read from the bytes just loaded into the working copy,
// whose structure is read from them unless it is known.
StagingOutcome StageLoadedMap(WorkingCopy& copy, const ParsedTarget& target, MapStructure* known) {
  StagingOutcome outcome;
  // A known structure is moved out of the caller's object at this point, so it is gone even if a
  // later check refuses the staging. Without one, the structure is read from the loaded bytes.
  auto structure = known ? std::optional<MapStructure>(std::move(*known)) : ReadMapStructure(*copy.bytes, copy.length);
  if (auto refusal = CheckSameMagic(structure, target.texts)) {
    outcome.refusal = *refusal;
    return outcome;
  }
  if (auto refusal = CheckBoundToTheTag(*copy.bytes, *structure, target)) {
    outcome.refusal = *refusal;
    return outcome;
  }
  auto named = ReadNamedReflexive(*copy.bytes, copy.length, target, *target.texts.magic, kCheckFileOrOffset);
  if (auto* refusal = std::get_if<Refusal>(&named)) {
    outcome.refusal = *refusal;
    return outcome;
  }
  const ReflexiveRead& read = std::get<ReflexiveRead>(named);
  // The block offset is recorded before the fault is looked at, so a refused outcome can still
  // show it.
  outcome.blockOffset = read.blockOffset;
  if (!read.ok()) {
    outcome.refusal = Refusal(kCheckFileOrOffset, read.fault);
    return outcome;
  }
  // The members are filled by position, so this list must keep the order in which StagedTarget
  // declares them. Block offset and count may be dereferenced because the read was ok, and the
  // structure is moved because nothing below uses the local one.
  StagedTarget staged{target.texts.mapPath,   copy.length,         *target.metaOffset.value, *target.fieldOffset.value,
                      target.chunkSize.value, *target.texts.magic, *read.blockOffset,        *read.count,
                      std::move(*structure)};
  // What every change of the target refuses is refused as it is staged: a tag text
  // that is no tag (the list's prompt, a typed word) reads the header.
  if (auto refusal = CheckStagedPlacement(staged, target.chunkSizeForChecks())) {
    outcome.refusal = *refusal;
    return outcome;
  }
  outcome.count = read.count;
  // The target is attached only once no check is left that could refuse it.
  copy.staged = std::move(staged);
  return outcome;
}

StagingOutcome Refused(Refusal refusal) {
  StagingOutcome outcome;
  outcome.refusal = std::move(refusal);
  return outcome;
}

// The window's order: the empty text first, then its offset part written back,
// then the checks and the load. The map is staged afresh; a refused staging
// leaves what was staged before as it was.
template <typename Load>
StagingOutcome Stage(WorkingCopy& copy, const TargetTexts& target, const Load& load, MapStructure* known = nullptr) {
  // This early return leaves listText unset, since there was no text to cut. The other path
  // through the function sets it, whether the staging succeeds or is refused.
  if (target.tagText.empty()) return Refused(Refusal(kCheckFileOrOffset, reason::NoTagChosen()));
  const ParsedTarget parsed = ParseTarget(target);
  StagingOutcome outcome;
  WorkingCopy fresh;
  // The chain stops at the first refusal: a map is not loaded for bad input, and not examined if
  // loading failed.
  if (auto refusal = CheckStagingInput(target, parsed)) {
    outcome = Refused(*refusal);
  } else if (auto refused = load(fresh)) {
    outcome = Refused(*refused);
  } else {
    outcome = StageLoadedMap(fresh, parsed, known);
  }
  // Everything so far was done on the fresh copy, so this move is the single point where the
  // caller's copy changes.
  if (!outcome.refusal) copy = std::move(fresh);
  outcome.listText = parsed.texts.tagText;
  return outcome;
}

}  // namespace

StagingOutcome StageMap(WorkingCopy& copy, const TargetTexts& target, const MapOpener& openMap) {
  return Stage(copy, target, [&](WorkingCopy& fresh) -> std::optional<Refusal> {
    // The opener runs inside the load step, so no file is opened when the input checks have
    // refused.
    QUILLMARK_TRY(opened, openMap(target.mapPath));
    return LoadWorkingCopy(fresh, std::move(opened));
  });
}

StagingOutcome StageMap(WorkingCopy& copy, const TargetTexts& target, std::shared_ptr<const MapBytes> mapBytes) {
  // Capturing by reference is enough, because Stage calls the load before it returns.
  return Stage(copy, target, [&](WorkingCopy& fresh) { return LoadWorkingCopy(fresh, mapBytes); });
}

StagingOutcome StageMap(WorkingCopy& copy, const TargetTexts& target, std::shared_ptr<const MapBytes> mapBytes,
                        MapStructure&& known) {
  // The structure is handed on by address and moved from only if the input checks and the load
  // pass; an earlier refusal leaves it with the caller.
  return Stage(
      copy, target, [&](WorkingCopy& fresh) { return LoadWorkingCopy(fresh, mapBytes); }, &known);
}

std::variant<Refusal, WorkingCopy> StageAgainOn(std::shared_ptr<const MapBytes> copyBytes, const StagedTarget& staged) {
  WorkingCopy copy;
  copy.bytes = std::move(copyBytes);
  // The length is asked through the member, because the parameter was emptied by the move above.
  // The copy's file member stays empty, so CheckStagedTarget does not look at the disk for a copy
  // made here.
  copy.length = copy.bytes->size();
  if (copy.length != staged.length) {
    return Refusal(kMapFileChanged,
                   "it has " + std::to_string(copy.length) + " bytes now, not " + std::to_string(staged.length));
  }
  auto structure = ReadMapStructure(*copy.bytes, copy.length);
  // The null test must stay in front, and the reason below tells the two cases apart in the same
  // way.
  if (!structure || structure->magic != staged.magic) {
    return Refusal(kMapFileChanged, structure ? "its map magic is " + DisplayHex(structure->magic) + " now, not " +
                                                    DisplayHex(staged.magic)
                                              : "it is no longer a map that can be read");
  }
  // A target may have been staged without a valid chunk size; 1 then takes its place for this
  // read.
  const ReflexiveRead read = ReadReflexive(*copy.bytes, copy.length, staged.metaOffset, staged.fieldOffset,
                                           staged.chunkSize.value_or(1), staged.magic);
  // ok() goes first because the comparisons after it dereference the block offset and count.
  if (!read.ok() || *read.blockOffset != staged.blockOffset || *read.count != staged.count) {
    return Refusal(kMapFileChanged, "the reflexive's pointer or count is not what was staged");
  }
  // The copy's own structure, not a second one of the staged map's beside it.
  copy.staged =
      StagedTarget{staged.path,  staged.length,      staged.metaOffset, staged.fieldOffset,   staged.chunkSize,
                   staged.magic, staged.blockOffset, staged.count,      std::move(*structure)};
  return copy;
}

WorkingCount ReadWorkingCount(const WorkingCopy& copy, const TargetTexts& texts, const char* message) {
  const ParsedTarget target = ParseTarget(texts);
  // The checks run in the order in which their values are needed, ending with the bytes that the
  // read dereferences. A copy that holds bytes is enough here; its staged target is not consulted,
  // and the magic comes from the texts.
  const auto count = [&]() -> std::variant<Refusal, std::int64_t> {
    if (target.texts.tagText.empty()) return Refusal(message, reason::NoTagChosen());
    if (!texts.magic) return Refusal(message, reason::NoMapOpen());
    if (!copy.bytes) return Refusal(message, reason::NotStaged());
    return ReadReflexiveCount(*copy.bytes, copy.length, target, *texts.magic, message);
  };
  // The cut tag text is returned beside the count even when the count is a refusal, so the caller
  // can write it back either way.
  return {count(), target.texts.tagText};
}

std::variant<Refusal, std::vector<FoundReflexive>> FindTagReflexives(const MapSource& map, const std::string& tagText) {
  const std::string offsetPart = OffsetPart(tagText);
  const auto metaOffset = HexToOffset(offsetPart);
  if (!metaOffset) return Refusal(kCheckFileOrOffset, reason::TagIsNoOffset(offsetPart));
  // The offset has to match a listed tag's meta; an address that merely parses as hexadecimal is
  // refused below.
  const auto tag = TagAt(map.tags, *metaOffset);
  if (!tag) {
    return Refusal(kCheckFileOrOffset, "no tag of the map's index has its meta at " + DisplayHex(*metaOffset) +
                                           ": choose a tag from the tag list");
  }
  const TagEntry& entry = map.tags[*tag];
  // A negative size is ruled out before the range is asked about, and missing bytes before they
  // are dereferenced. The finder then starts from a tag whose meta lies wholly in the map.
  if (entry.metaSize < 0 || !map.bytes || !map.bytes->Contains(entry.metaOffset, entry.metaSize)) {
    return Refusal(kCheckFileOrOffset,
                   "the tag's meta, " + DecimalText(entry.metaSize) + " bytes from " + DecimalText(entry.metaOffset) +
                       ", runs past the end of the map, which has " + DecimalText(map.size()) + " bytes");
  }
  return FindReflexivesOfTag(MapView::Of(map), *tag);
}

}  // namespace quillmark
