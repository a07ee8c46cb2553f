// The template file plugin.xml: for each tag class, the reflexives known for it.
//   <plugin><vehi><struct><name>Seats</name><offset>240</offset><size>176</size></struct>...
// A struct's first three child nodes are taken by position, whatever their names:
// template name, reflexive field offset, chunk size.
#pragma once

#include "mapimage/refusal.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmark {

struct PluginTemplate {
  std::string name;
  std::string fieldOffset;  // copied into the Offset box as it stands
  std::string chunkSize;    // copied into the Size box as it stands
};

inline constexpr char kTemplateFileUnreadable[] = "The Template File Could Not Be Read";
// The bounds of what is read: a file larger than 16 MiB is refused before it is
// parsed, and so is one with a name, a text or an attribute longer than 1024 bytes.
inline constexpr std::int64_t kLargestTemplateFile = std::int64_t{16} << 20;
inline constexpr std::size_t kLongestTemplateText = 1024;
// A template file's elements have no attributes; the XML reader checks each one
// against all before it, so a file of one element with a million would take hours.
inline constexpr int kMostAttributesOfAnElement = 64;
inline constexpr char kTemplateFileMalformed[] = "The Template File Is Not Valid";

// The templates of one class, in document order, from every <plugin>/<class> element;
// a refusal, with its reason (the path first), for a file that is missing,
// unreadable or malformed. A class code that cannot be an element name selects
// nothing.
[[nodiscard]] std::variant<Refusal, std::vector<PluginTemplate>> ReadPluginTemplates(const std::string& path,
                                                                                     std::string_view classCode);
// The same for the window, which reports nothing: an empty list for any bad file.
std::vector<PluginTemplate> ReadPluginTemplatesOrEmpty(const std::string& path, std::string_view classCode);

// The first template of that name for the class, or nothing.
const PluginTemplate* FindTemplate(const std::vector<PluginTemplate>& templates, std::string_view name);

}  // namespace quillmark
