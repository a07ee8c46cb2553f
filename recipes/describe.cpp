// The words of a recipe and of its steps' effects.
#include "recipes/describe.h"

#include <QString>
#include <QStringDecoder>

#include "recipes/fingerprint.h"

namespace quillmark {
namespace {

// A name of the map as UTF-8 text: its bytes where they are UTF-8, else a
// character a byte.
std::string NameText(const std::string& bytes) {
  // Stateless makes a sequence cut short at the end count as an error, where a stateful decoder
  // would wait for more bytes.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  // The decoder knows its error only after decode has run. Valid UTF-8 goes back untouched; a lone
  // byte 0xE9 is no UTF-8, so it is read as Latin-1 and returned as the two bytes C3 A9.
  if (!utf8.hasError()) return bytes;
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8().toStdString();
}

// Only exactly 1 takes the singular, so zero reads as "0 copies".
std::string Plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Rows keep the recipe's order, and a repeated chunk is listed again: rows (0, 2) and (3, 1) give
// "2 copies of chunk 0, 1 copy of chunk 3".
std::string RowsInWords(const RecipeStep& step) {
  if (step.rows.empty()) return "no rows";
  std::string text;
  for (const auto& [chunk, copies] : step.rows) {
    text += (text.empty() ? "" : ", ") + Plural(copies, "copy", "copies") + " of chunk " + std::to_string(chunk);
  }
  return text;
}

std::string ChunksInWords(const std::vector<std::int64_t>& chunks) {
  std::string text = chunks.size() == 1 ? "chunk " : "chunks ";
  for (std::size_t i = 0; i < chunks.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(chunks[i]);
  // With an empty list the text built so far is a bare "chunks ", so it is dropped for "no chunk".
  return chunks.empty() ? "no chunk" : text;
}

std::string SourceInWords(const Recipe& recipe, const RecipeSource& source) {
  switch (source.kind) {
    case RecipeSource::Kind::Current: return "from the same reflexive";
    case RecipeSource::Kind::Tag: return "from tag " + TagInWords(source.tag);
    case RecipeSource::Kind::Map: {
      std::string text = "from tag " + TagInWords(source.tag) + " of the other map " + EscapedName(source.map);
      // The lookup compares the name's raw bytes, not the escaped form shown. A map the recipe
      // gives no fingerprint for is still named, just without size and hash.
      if (const MapFingerprint* print = OtherMapNamed(recipe, source.map)) text += " (" + FingerprintText(*print) + ")";
      return text;
    }
  }
  return std::string();
}

// A recorded growth tells what happened and wins over injectAsNew, which is only a wish for how to
// apply the step. A grew of 0 is a record too, so the test is for presence and not for the value.
std::string GrowthInWords(const RecipeStep& step) {
  if (step.grew) {
    return *step.grew == 0 ? "worked in place"
                           : "grew the map by " + Plural(*step.grew, "step", "steps") + " of 65536 bytes";
  }
  return step.injectAsNew ? "with Inject As New" : "in place where there is room, else growing the map";
}

// The index counts from 0 and StepName shows it from 1. Rows, source, nested blocks and growth are
// described for an add step only, and the chunk list for a remove step only.
std::string StepInWords(const Recipe& recipe, std::size_t index, const RecipeStep& step) {
  const bool add = step.operation == RecipeStep::Operation::Add;
  std::string text = "  " + StepName(index, step) + ": " + (add ? "add to " : "remove from ") + TagInWords(step.tag) +
                     ", field " + std::to_string(step.fieldOffset) + ", chunks of " + std::to_string(step.chunkSize) +
                     " bytes";
  if (step.countBefore) text += ", " + Plural(*step.countBefore, "chunk", "chunks") + " before it";
  if (add) {
    text += "; " + RowsInWords(step) + " " + SourceInWords(recipe, step.source) +
            (step.deep ? ", each copy with its nested blocks" : "") + "; " + GrowthInWords(step);
  } else {
    text += "; " + ChunksInWords(step.chunks);
  }
  if (step.sign) text += "; then signs the map";
  return text;
}

// A text of the user's lines, each indented.
void AddIndented(std::vector<std::string>& lines, const std::string& text) {
  std::size_t start = 0;
  // The test is <= because a text ending in a newline leaves start at its size, where substr still
  // gives an empty last line. The break ends the loop: "a\nb" gives "  a" and "  b", and an empty
  // text gives one line of two spaces.
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back("  " + text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace

// Both parts go through NameText one by one, so a name that is not UTF-8 does not change how the
// class is shown.
std::string TagInWords(const RecipeTag& tag) { return NameText(tag.classCode) + " " + NameText(tag.name); }

std::vector<std::string> DescribeRecipe(const Recipe& recipe) {
  std::vector<std::string> lines;
  lines.push_back("Recipe: " + (recipe.title.empty() ? std::string("(no title)") : recipe.title));
  if (!recipe.note.empty()) {
    lines.push_back("Note:");
    AddIndented(lines, recipe.note);
  }
  lines.push_back("Recorded by: " + (recipe.recordedBy.empty() ? std::string("unknown") : recipe.recordedBy) +
                  " (recipe version " + std::to_string(recipe.version) + ")");
  lines.push_back("Recorded on: " + (recipe.recordingMap ? EscapedName(recipe.recordingMap->name) + ", " +
                                                               FingerprintText(*recipe.recordingMap)
                                                         : std::string("unknown")));
  lines.push_back("Result: " + (recipe.result ? FingerprintText(*recipe.result) : std::string("unknown")));
  if (!recipe.otherMaps.empty()) {
    lines.push_back("Other maps:");
    for (const MapFingerprint& map : recipe.otherMaps) {
      lines.push_back("  " + EscapedName(map.name) + ": " + FingerprintText(map));
    }
  }
  lines.push_back(recipe.steps.empty() ? "Steps: none" : "Steps:");
  for (std::size_t i = 0; i < recipe.steps.size(); ++i) lines.push_back(StepInWords(recipe, i, recipe.steps[i]));
  // The options are worked out once for the whole recipe and joined on one line, which is left out
  // when no step needs another map.
  const auto withMaps = WithMapsInWords(recipe);
  if (!withMaps.empty()) {
    std::string needs = "apply needs:";
    for (const std::string& option : withMaps) needs += " " + option;
    lines.push_back(needs);
  }
  for (const std::string& warning : recipe.warnings) lines.push_back("warning: " + warning);
  return lines;
}

// The counts come from the effect as it was worked out for this map, not from the recipe's
// countBefore.
std::string EffectInWords(const StepEffect& effect) {
  const bool add = effect.operation == RecipeStep::Operation::Add;
  return effect.name + ": " + (add ? "add to " : "remove from ") + TagInWords(effect.tag) + " at " +
         std::to_string(effect.fieldOffset) + ", " + std::to_string(effect.countBefore) + " -> " +
         std::to_string(effect.countAfter) + " chunks";
}

std::vector<std::string> NotesInWords(const StepEffect& effect) {
  std::vector<std::string> lines;
  for (const std::string& note : effect.notes) lines.push_back("  note: " + note);
  return lines;
}

std::vector<std::string> WithMapsInWords(const Recipe& recipe) {
  std::vector<std::string> options;
  for (const std::string& name : OtherMapsOf(recipe)) {
    // Name and "=FILE" are quoted together, so that the shell passes them as one argument. FILE
    // stands for the path the user fills in. An escaped name holds a backslash, which is not a
    // plain character, so it comes out in single quotes.
    options.push_back("--with-map " + ShellWord(EscapedName(name) + "=FILE"));
  }
  return options;
}

std::string ShellWord(const std::string& text) {
  // The plain characters are a list of what is let through, so anything unlisted, such as a space,
  // a backslash or a byte past ASCII, leads to quotes. An empty text needs them as well, or the
  // word would vanish from the command line.
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789._-+/=:,@%") == std::string::npos;
  if (plain) return text;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped quote
  // and opens it again: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace quillmark
