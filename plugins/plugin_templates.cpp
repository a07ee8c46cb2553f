// Reads plugin.xml with a stream reader into a small node tree. A DOCTYPE is read
// like the rest of the file: internal entities expand only within the reader's
// expansion limit, and a document that declares an external entity or uses one it
// does not define is malformed, so nothing outside the file is ever read. The tree is at most kDeepestNesting levels deep, so walking and
// freeing it cannot exhaust the stack.
#include "plugins/plugin_templates.h"

#include <QFile>
#include <QXmlStreamReader>
#include <memory>
#include <variant>

#include "mapimage/map_source.h"

namespace quillmark {
namespace {

constexpr std::size_t kDeepestNesting = 256;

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

// The document's tree, or the reader's reason why the document is malformed.
std::variant<std::string, std::unique_ptr<Node>> ParseDocument(const QByteArray& xml) {
  QXmlStreamReader reader(xml);
  auto document = std::make_unique<Node>();
  document->isElement = true;
  std::vector<Node*> open{document.get()};
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::DTD:
        // The reader would leave an external entity out without a word: a file
        // that declares one cannot be read as its author meant.
        for (const auto& entity : reader.entityDeclarations()) {
          if (!entity.systemId().isEmpty() || !entity.publicId().isEmpty()) {
            return "the external entity " + entity.name().toString().toStdString() + " is not read";
          }
        }
        break;
      case QXmlStreamReader::EntityReference:
        return "the entity " + reader.name().toString().toStdString() + " is not defined in the file";
      case QXmlStreamReader::StartElement: {
        if (open.size() > kDeepestNesting) return std::string("elements are nested too deeply");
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
  if (reader.hasError()) {
    return "line " + std::to_string(reader.lineNumber()) + ": " + reader.errorString().toStdString();
  }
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

std::variant<Refusal, std::vector<PluginTemplate>> ReadTemplates(const std::string& xml,
                                                                 std::string_view classCode) {
  std::vector<PluginTemplate> templates;
  // A class code that cannot be an element name (ant!, snd!) never equals a parsed
  // element's name, so it selects nothing.
  auto parsed = ParseDocument(QByteArray::fromStdString(xml));
  if (const auto* reason = std::get_if<std::string>(&parsed)) return Refusal(kTemplateFileMalformed, *reason);
  const Node& document = *std::get<std::unique_ptr<Node>>(parsed);
  for (const Node* root : ChildElements(document, "plugin")) {
    for (const Node* classElement : ChildElements(*root, classCode)) {
      for (const Node* structElement : ChildElements(*classElement, "struct")) {
        templates.push_back({ChildText(*structElement, 0), ChildText(*structElement, 1), ChildText(*structElement, 2)});
      }
    }
  }
  return templates;
}

std::vector<PluginTemplate> ParsePluginTemplates(const std::string& xml, std::string_view classCode) {
  auto read = ReadTemplates(xml, classCode);
  if (auto* templates = std::get_if<std::vector<PluginTemplate>>(&read)) return std::move(*templates);
  return {};
}

std::variant<Refusal, std::vector<PluginTemplate>> ReadPluginTemplates(const std::string& path,
                                                                       std::string_view classCode) {
  const auto bytes = ReadWholeFile(path);
  if (!bytes) return Refusal(kTemplateFileUnreadable, path);
  return ReadTemplates(std::string(bytes->begin(), bytes->end()), classCode);
}

std::vector<PluginTemplate> LoadPluginTemplates(const std::string& path, std::string_view classCode) {
  auto read = ReadPluginTemplates(path, classCode);
  if (auto* templates = std::get_if<std::vector<PluginTemplate>>(&read)) return std::move(*templates);
  return {};
}

const PluginTemplate* FindTemplate(const std::vector<PluginTemplate>& templates, std::string_view name) {
  for (const auto& t : templates) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

}  // namespace quillmark
