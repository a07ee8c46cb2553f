// Reads plugin.xml with a stream reader into a small node tree. Documents with a
// DTD are refused outright, so no entity (internal or external) is ever expanded
// and nothing outside the file is loaded.
#include "plugins/plugin_templates.h"

#include <QFile>
#include <QXmlStreamReader>
#include <memory>

#include "mapimage/map_source.h"

namespace quillmark {
namespace {

struct Node {
  bool isElement = false;
  std::string name;   // element name
  std::string text;   // text of a text, CDATA or comment node
  std::vector<std::unique_ptr<Node>> children;
};

std::string TextContent(const Node& node) {
  if (!node.isElement) return node.text;
  std::string text;
  for (const auto& child : node.children) text += TextContent(*child);
  return text;
}

bool IsWhitespaceOnly(const QStringView text) {
  for (QChar c : text) {
    if (!c.isSpace()) return false;
  }
  return true;
}

std::unique_ptr<Node> ParseDocument(const QByteArray& xml) {
  QXmlStreamReader reader(xml);
  auto document = std::make_unique<Node>();
  document->isElement = true;
  std::vector<Node*> open{document.get()};
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::DTD:
      case QXmlStreamReader::EntityReference:
        return nullptr;
      case QXmlStreamReader::StartElement: {
        auto element = std::make_unique<Node>();
        element->isElement = true;
        element->name = reader.name().toString().toStdString();
        Node* raw = element.get();
        open.back()->children.push_back(std::move(element));
        open.push_back(raw);
        break;
      }
      case QXmlStreamReader::EndElement:
        open.pop_back();
        break;
      case QXmlStreamReader::Characters:
      case QXmlStreamReader::Comment: {
        if (reader.tokenType() == QXmlStreamReader::Characters && !reader.isCDATA() &&
            IsWhitespaceOnly(reader.text())) {
          break;
        }
        if (open.size() < 2) break;  // outside the root element
        auto text = std::make_unique<Node>();
        text->text = reader.text().toString().toStdString();
        open.back()->children.push_back(std::move(text));
        break;
      }
      default:
        break;
    }
  }
  if (reader.hasError()) return nullptr;
  return document;
}

std::vector<const Node*> ChildElements(const Node& node, std::string_view name) {
  std::vector<const Node*> found;
  for (const auto& child : node.children) {
    if (child->isElement && child->name == name) found.push_back(child.get());
  }
  return found;
}

std::string ChildText(const Node& node, std::size_t position) {
  return position < node.children.size() ? TextContent(*node.children[position]) : std::string();
}

}  // namespace

std::vector<PluginTemplate> ParsePluginTemplates(const std::string& xml, std::string_view classCode) {
  std::vector<PluginTemplate> templates;
  // A class code that cannot be an element name (ant!, snd!) never equals a parsed
  // element's name, so it selects nothing.
  const auto document = ParseDocument(QByteArray::fromStdString(xml));
  if (!document) return templates;
  for (const Node* root : ChildElements(*document, "plugin")) {
    for (const Node* classElement : ChildElements(*root, classCode)) {
      for (const Node* structElement : ChildElements(*classElement, "struct")) {
        templates.push_back({ChildText(*structElement, 0), ChildText(*structElement, 1), ChildText(*structElement, 2)});
      }
    }
  }
  return templates;
}

std::vector<PluginTemplate> LoadPluginTemplates(const std::string& path, std::string_view classCode) {
  const auto bytes = ReadWholeFile(path);
  if (!bytes) return {};
  return ParsePluginTemplates(std::string(bytes->begin(), bytes->end()), classCode);
}

const PluginTemplate* FindTemplate(const std::vector<PluginTemplate>& templates, std::string_view name) {
  for (const auto& t : templates) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

}  // namespace quillmark
