// The template file plugin.xml: for each tag class, the reflexives known for it.
//   <plugin><vehi><struct><name>Seats</name><offset>240</offset><size>176</size></struct>...
// A struct's first three child nodes are taken by position, whatever their names:
// template name, reflexive field offset, chunk size.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmark {

struct PluginTemplate {
  std::string name;
  std::string fieldOffset;  // copied into the Offset box as it stands
  std::string chunkSize;    // copied into the Size box as it stands
};

// The templates of one class, in document order, from every <plugin>/<class> element.
// A missing, unreadable or malformed file, a document with a DTD, or a class code
// that cannot be an element name gives an empty list.
std::vector<PluginTemplate> LoadPluginTemplates(const std::string& path, std::string_view classCode);
std::vector<PluginTemplate> ParsePluginTemplates(const std::string& xml, std::string_view classCode);

// The first template of that name for the class, or nothing.
const PluginTemplate* FindTemplate(const std::vector<PluginTemplate>& templates, std::string_view name);

}  // namespace quillmark
