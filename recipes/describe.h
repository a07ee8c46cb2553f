// A recipe in words, for a person to read before trusting it: what
// `quillmark-cli recipe show` prints and the window's Apply Recipe… shows before
// its question, and each step's effect as a dry run, `apply --check` and the
// question give it. Every line is UTF-8: a name of the map is shown as its bytes
// where they are UTF-8, else a character a byte (ISO 8859-1); an other map's name
// as --with-map takes it (recipes/recipe.h, EscapedName).
#pragma once

#include <string>
#include <vector>

#include "recipes/recipe.h"
#include "recipes/replay.h"

namespace quillmark {

// "vehi objects\vehicles\warthog\warthog"
std::string TagInWords(const RecipeTag& tag);

// The recipe's title, note, recording and steps, a line each (a note's own lines
// indented), then the --with-map names apply needs and the keys passed over.
std::vector<std::string> DescribeRecipe(const Recipe& recipe);

// "step 1 (Seats): add to vehi objects\vehicles\warthog\warthog at 240, 4 -> 6 chunks"
std::string EffectInWords(const StepEffect& effect);

// "  note: the recording had 4 chunks before this step; this map has 6", a line each.
std::vector<std::string> NotesInWords(const StepEffect& effect);

// The recipe's steps a map needs from other maps, as --with-map asks for them:
// "--with-map shared.map=FILE", "--with-map 'caf\u00e9.map=FILE'".
std::vector<std::string> WithMapsInWords(const Recipe& recipe);

// The text as one word of a shell: as it is where that is one, else in single quotes.
std::string ShellWord(const std::string& text);

}  // namespace quillmark
