// The text and the JSON of recipes on the command line; the words are the cores'
// (recipes/describe.h), so that the window says the same.
#include "cli/recipe_output.h"

#include <iostream>

#include "cli/json.h"
#include "recipes/describe.h"
#include "recipes/fingerprint.h"

namespace quillmark::cli {
namespace {

// Writes apply results, check answers and whole recipes to standard output, as one JSON object or
// as plain lines, depending on the json flag. In the JSON form the Print functions open the object
// and hand the writer to small helpers, each of which writes one value where the writer stands, so
// the caller must write the key first, except inside an array. In the text form the wording comes
// from the recipes code, and the strings it returns go through Printable. Warnings are kept apart,
// on standard error.
void TagMembers(Json& out, const RecipeTag& tag) {
  out.BeginObject();
  Name(out, "class", tag.classCode);
  Name(out, "name", tag.name);
  if (tag.meta) Meta(out, *tag.meta);
  out.EndObject();
}

void Texts(Json& out, const std::vector<std::string>& texts) {
  out.BeginArray();
  for (const std::string& text : texts) out.Text(text);
  out.EndArray();
}

// An absent fingerprint still writes a value, null, because the caller has already written the
// key. Callers pass named as false where the name is already given beside it or is not part of the
// answer.
void Fingerprint(Json& out, const std::optional<MapFingerprint>& print, bool named) {
  if (!print) {
    out.Null();
    return;
  }
  out.BeginObject();
  if (named) Name(out, "name", print->name);
  out.Key("size").Number(print->size);
  out.Key("sha256").Text(print->sha256);
  out.EndObject();
}

// The members depend on the kind: current has the kind alone, tag adds the tag, and map adds the
// map's name, the tag and the fingerprint. A reader of the JSON must look at kind first.
void SourceMembers(Json& out, const Recipe& recipe, const RecipeSource& source) {
  out.BeginObject();
  switch (source.kind) {
    case RecipeSource::Kind::Current: out.Key("kind").Text("current"); break;
    case RecipeSource::Kind::Tag:
      out.Key("kind").Text("tag");
      out.Key("tag");
      TagMembers(out, source.tag);
      break;
    case RecipeSource::Kind::Map: {
      out.Key("kind").Text("map");
      Name(out, "map", source.map);
      // The same name in the escaped form that PrintRecipe lists under withMaps, so the two can be
      // matched as they stand.
      out.Key("withMap").Text(EscapedName(source.map));
      out.Key("tag");
      TagMembers(out, source.tag);
      // The step holds only the map's name; the fingerprint is looked up in the recipe, which is
      // why the recipe is passed down to here. With no entry of that name the pointer is null and
      // the member becomes null.
      const MapFingerprint* print = OtherMapNamed(recipe, source.map);
      out.Key("mapFingerprint");
      Fingerprint(out, print ? std::optional<MapFingerprint>(*print) : std::nullopt, false);
      break;
    }
  }
  out.EndObject();
}

void StepMembers(Json& out, const Recipe& recipe, std::size_t index, const RecipeStep& step) {
  const bool add = step.operation == RecipeStep::Operation::Add;
  out.BeginObject();
  // Steps count from 1 in the output: index 0 is written as step 1.
  out.Key("step").Number(static_cast<std::int64_t>(index + 1));
  out.Key("operation").Text(add ? "add" : "remove");
  out.Key("title").Text(step.title);
  out.Key("tag");
  TagMembers(out, step.tag);
  out.Key("fieldOffset").Number(step.fieldOffset);
  out.Key("chunkSize").Number(step.chunkSize);
  NumberOrNull(out, "countBefore", step.countBefore);
  // An add step has rows, source, grew and deep; a remove step has chunks instead. The members
  // outside this branch are common to both.
  if (add) {
    out.Key("rows").BeginArray();
    for (const auto& [chunk, copies] : step.rows) {
      out.BeginObject();
      out.Key("chunk").Number(chunk);
      out.Key("copies").Number(copies);
      out.EndObject();
    }
    out.EndArray();
    out.Key("source");
    SourceMembers(out, recipe, step.source);
    NumberOrNull(out, "grew", step.grew);
    // injectAsNew is written only when no growth is recorded, so a reader must expect the key to
    // be missing beside a grew that has a value.
    if (!step.grew) out.Key("injectAsNew").Bool(step.injectAsNew);
    out.Key("deep").Bool(step.deep);
  } else {
    out.Key("chunks").BeginArray();
    for (const std::int64_t chunk : step.chunks) out.Number(chunk);
    out.EndArray();
  }
  out.Key("sign").Bool(step.sign);
  out.EndObject();
}

// The step number comes from the position in the list, not from the effect, so the list must start
// at the recipe's first step and keep its order.
void EffectMembers(Json& out, const StepEffect& effect, std::size_t index) {
  out.BeginObject();
  out.Key("step").Number(static_cast<std::int64_t>(index + 1));
  Name(out, "name", effect.name);
  out.Key("operation").Text(effect.operation == RecipeStep::Operation::Add ? "add" : "remove");
  out.Key("tag");
  TagMembers(out, effect.tag);
  out.Key("fieldOffset").Number(effect.fieldOffset);
  out.Key("countBefore").Number(effect.countBefore);
  out.Key("countAfter").Number(effect.countAfter);
  out.Key("sizeBefore").Number(effect.sizeBefore);
  // The key is plain size, although the value is the size after the step; sizeBefore is its
  // counterpart.
  out.Key("size").Number(effect.sizeAfter);
  out.Key("notes");
  Texts(out, effect.notes);
  out.EndObject();
}

void PrintEffects(const std::vector<StepEffect>& effects) {
  for (const StepEffect& effect : effects) {
    std::cout << Printable(EffectInWords(effect)) << ", size " << effect.sizeBefore << " -> " << effect.sizeAfter
              << "\n";
    for (const std::string& note : NotesInWords(effect)) std::cout << Printable(note) << "\n";
  }
}

}  // namespace

// The JSON has the same layout for a dry run and a real write. The text differs: the effects come
// first in both, then either what would be written or what was.
void PrintApplied(const WriteFacts& write, const std::vector<StepEffect>& effects, bool json) {
  if (json) {
    PrintJson([&](Json& out) {
      out.BeginObject();
      WriteMembers(out, write);
      out.Key("steps").BeginArray();
      for (std::size_t i = 0; i < effects.size(); ++i) EffectMembers(out, effects[i], i);
      out.EndArray();
      out.EndObject();
    });
    return;
  }
  PrintEffects(effects);
  // A dry run ends here with the planned size and whether the map would be signed; the signature
  // itself is printed only after a real write.
  if (!write.written) {
    std::cout << "would write: " << Printable(write.output) << "\nreplaces a file: " << YesOrNo(write.replaced)
              << "\nsize: " << write.sizeBefore << " -> " << write.size << " bytes\nsigned: " << YesOrNo(write.isSigned)
              << "\n";
    return;
  }
  std::cout << "wrote " << Printable(write.output) << ": " << write.size << " bytes, " << effects.size() << " step"
            << (effects.size() == 1 ? "" : "s")
            << (write.signature ? ", signature " + SignatureText(*write.signature) : "")
            << (write.replaced ? ", replaced" : "") << "\n";
}

void PrintCheck(const CheckFacts& facts, bool json) {
  if (json) {
    PrintJson([&](Json& out) {
      out.BeginObject();
      // False in two different cases, a refusal and a map that already holds the result, so a
      // reader needs alreadyApplied and refusal to tell them apart.
      out.Key("fits").Bool(!facts.alreadyApplied && !facts.refusal);
      out.Key("alreadyApplied").Bool(facts.alreadyApplied);
      out.Key("steps").BeginArray();
      // Fewer members than EffectMembers writes: the title, the tag, the count before and the
      // notes, without the sizes or the count after.
      for (std::size_t i = 0; i < facts.effects.size(); ++i) {
        const StepEffect& effect = facts.effects[i];
        out.BeginObject();
        out.Key("step").Number(static_cast<std::int64_t>(i + 1));
        out.Key("title").Text(effect.title);
        out.Key("tag");
        TagMembers(out, effect.tag);
        out.Key("countBefore").Number(effect.countBefore);
        out.Key("notes");
        Texts(out, effect.notes);
        out.EndObject();
      }
      out.EndArray();
      // The key is written in either case, with null for no refusal, so readers can test its value
      // rather than its presence.
      out.Key("refusal");
      if (facts.refusal) {
        RefusalMembers(out, *facts.refusal);
      } else {
        out.Null();
      }
      out.EndObject();
    });
    return;
  }
  // The text stops here without listing effects, whereas the JSON lists whatever effects the facts
  // hold.
  if (facts.alreadyApplied) {
    std::cout << "already applied: the map is the recipe's recorded result\n";
    return;
  }
  PrintEffects(facts.effects);
  std::cout << (facts.refusal ? "does not fit: step " + std::to_string(facts.refusal->step.value_or(0)) + " is refused"
                              : std::string("fits: every step can be carried out"))
            << "\n";
}

void PrintRecipe(const Recipe& recipe, bool json) {
  if (!json) {
    for (const std::string& line : DescribeRecipe(recipe)) std::cout << Printable(line) << "\n";
    return;
  }
  PrintJson([&](Json& out) {
    out.BeginObject();
    out.Key("title").Text(recipe.title);
    out.Key("note").Text(recipe.note);
    out.Key("version").Number(recipe.version);
    out.Key("recordedBy").Text(recipe.recordedBy);
    out.Key("recordingMap");
    // The recording map and the other maps are written with their names; the result is written by
    // size and hash alone.
    Fingerprint(out, recipe.recordingMap, true);
    out.Key("result");
    Fingerprint(out, recipe.result, false);
    out.Key("otherMaps").BeginArray();
    for (const MapFingerprint& map : recipe.otherMaps) Fingerprint(out, map, true);
    out.EndArray();
    out.Key("steps").BeginArray();
    // The whole recipe goes along with each step so that a source in another map can find its
    // fingerprint there.
    for (std::size_t i = 0; i < recipe.steps.size(); ++i) StepMembers(out, recipe, i, recipe.steps[i]);
    out.EndArray();
    out.Key("withMaps").BeginArray();
    for (const std::string& name : OtherMapsOf(recipe)) out.Text(EscapedName(name));
    out.EndArray();
    out.Key("warnings");
    Texts(out, recipe.warnings);
    out.EndObject();
  });
}

// Standard error keeps these lines out of what the other functions print through std::cout, so a
// warning cannot end up in the middle of that text. An empty list prints nothing.
void PrintWarnings(const Recipe& recipe) {
  for (const std::string& warning : recipe.warnings)
    std::cerr << "quillmark-cli: warning: " << Printable(warning) << "\n";
}

}  // namespace quillmark::cli
