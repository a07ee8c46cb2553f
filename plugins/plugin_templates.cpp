// Reads plugin.xml in one pass with a stream reader and keeps only the chosen
// class's templates, so that memory follows that class, not the file. A DOCTYPE is
// read like the rest of the file: internal entities expand only within the
// reader's expansion limit, and a document that declares an external entity or
// uses one it does not define is malformed, so nothing outside the file is ever
// read. Elements nested deeper than kDeepestNesting levels make it malformed too.
#include "plugins/plugin_templates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QXmlStreamReader>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <variant>

namespace quillmark {
namespace {

constexpr int kDeepestNesting = 256;

// The levels of a template in the document: plugin/<class>/struct/<child>.
constexpr int kRootLevel = 1, kClassLevel = 2, kStructLevel = 3, kChildLevel = 4;

std::string TooLong(const QXmlStreamReader& reader, const char* what) {
  return "line " + std::to_string(reader.lineNumber()) + ": " + what + " is longer than " +
         std::to_string(kLongestTemplateText) + " bytes";
}

bool IsWhitespaceOnly(const QStringView text) {
  for (QChar c : text) {
    if (!c.isSpace()) return false;
  }
  return true;
}

// The struct being read: the texts of its first three child nodes, in document
// order (an element's text is all the text inside it).
class StructReader {
 public:
  void Begin() { texts_.clear(); }
  void BeginChild() { texts_.emplace_back(); }
  // False for a text that grows past kLongestTemplateText bytes.
  bool Text(const QStringView text) {
    if (texts_.empty() || texts_.size() > 3) return true;
    texts_.back() += text.toString().toStdString();
    return texts_.back().size() <= kLongestTemplateText;
  }
  PluginTemplate End() const { return {At(0), At(1), At(2)}; }

 private:
  std::string At(std::size_t i) const { return i < texts_.size() ? texts_[i] : std::string(); }
  std::vector<std::string> texts_;
};

// The templates of one class, or the reader's reason why the document is malformed.
std::variant<std::string, std::vector<PluginTemplate>> ReadClass(QXmlStreamReader& reader, std::string_view classCode) {
  std::vector<PluginTemplate> templates;
  StructReader current;
  // Where the reader is: its depth, and whether the path so far is plugin/<class>/struct.
  int depth = 0;
  int selectedDepth = 0;  // how deep the path is one of a template's
  const QString className = QString::fromStdString(std::string(classCode));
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
        if (++depth > kDeepestNesting) return std::string("elements are nested too deeply");
        const auto name = reader.name();
        bool tooLong = name.size() > static_cast<qsizetype>(kLongestTemplateText);
        for (const auto& attribute : reader.attributes()) {
          tooLong = tooLong || attribute.qualifiedName().size() > static_cast<qsizetype>(kLongestTemplateText) ||
                    attribute.value().size() > static_cast<qsizetype>(kLongestTemplateText);
        }
        if (tooLong) return TooLong(reader, "an element's name or attribute");
        const bool onPath = selectedDepth == depth - 1 && ((depth == kRootLevel && name == u"plugin") ||
                                                           (depth == kClassLevel && name == className) ||
                                                           (depth == kStructLevel && name == u"struct"));
        if (onPath) selectedDepth = depth;
        if (onPath && depth == kStructLevel) current.Begin();
        if (selectedDepth == kStructLevel && depth == kChildLevel) current.BeginChild();
        break;
      }
      case QXmlStreamReader::EndElement:
        if (selectedDepth == kStructLevel && depth == kStructLevel) templates.push_back(current.End());
        if (selectedDepth == depth) --selectedDepth;
        --depth;
        break;
      case QXmlStreamReader::Characters:
      case QXmlStreamReader::Comment: {
        if (reader.tokenType() == QXmlStreamReader::Characters && !reader.isCDATA() &&
            IsWhitespaceOnly(reader.text())) {
          break;
        }
        if (selectedDepth != kStructLevel || depth < kStructLevel) break;
        if (depth == kStructLevel) current.BeginChild();  // a text or comment is a child node of its own
        if (!current.Text(reader.text())) return TooLong(reader, "a template's text");
        break;
      }
      default: break;
    }
  }
  if (reader.hasError()) {
    return "line " + std::to_string(reader.lineNumber()) + ": " + reader.errorString().toStdString();
  }
  return templates;
}

// The first element with more than kMostAttributesOfAnElement attributes, by its
// line: a pass over the bytes that counts the '=' of each start tag outside its
// quoted values, skipping comments, CDATA, declarations and instructions, which
// the stream reader then never has to read.
std::optional<int> ElementWithTooManyAttributes(const QByteArray& bytes) {
  int line = 1;
  const char* at = bytes.constData();
  const char* const end = at + bytes.size();
  const auto skipPast = [&](const char* marker) {
    const std::size_t length = std::strlen(marker);
    for (; at < end; ++at) {
      if (*at == '\n') ++line;
      if (static_cast<std::size_t>(end - at) >= length && std::memcmp(at, marker, length) == 0) {
        at += length;
        return;
      }
    }
  };
  while (at < end) {
    const char c = *at++;
    if (c == '\n') ++line;
    if (c != '<' || at >= end) continue;
    if (end - at >= 3 && std::memcmp(at, "!--", 3) == 0) {
      skipPast("-->");
    } else if (end - at >= 8 && std::memcmp(at, "![CDATA[", 8) == 0) {
      skipPast("]]>");
    } else if (*at == '?') {
      skipPast("?>");
    } else if (*at == '!') {
      skipPast(">");
    } else if (*at != '/') {
      const int tagLine = line;
      int attributes = 0;
      char quote = 0;
      for (; at < end && (quote != 0 || *at != '>'); ++at) {
        if (*at == '\n') ++line;
        if (quote != 0) {
          if (*at == quote) quote = 0;
        } else if (*at == '"' || *at == '\'') {
          quote = *at;
        } else if (*at == '=' && ++attributes > kMostAttributesOfAnElement) {
          return tagLine;
        }
      }
    }
  }
  return std::nullopt;
}

std::variant<Refusal, std::vector<PluginTemplate>> Read(QXmlStreamReader& reader, std::string_view classCode) {
  try {
    auto read = ReadClass(reader, classCode);
    if (auto* reason = std::get_if<std::string>(&read)) return Refusal(kTemplateFileMalformed, *reason);
    return std::move(std::get<std::vector<PluginTemplate>>(read));
  } catch (const std::bad_alloc&) {
    return Refusal(kTemplateFileUnreadable, "its templates for the class are more than the memory there is");
  }
}

}  // namespace

std::variant<Refusal, std::vector<PluginTemplate>> ReadPluginTemplates(const std::string& path,
                                                                       std::string_view classCode) {
  // Opened by the bytes of its name, which need not be text in the locale.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Refusal(kTemplateFileUnreadable, path + ": " + std::strerror(errno));
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return Refusal(kTemplateFileUnreadable, path + ": not a regular file");
  }
  // Real template files have a few kilobytes: a larger one is not parsed at all.
  if (status.st_size > kLargestTemplateFile) {
    ::close(fd);
    return Refusal(kTemplateFileUnreadable, path + ": it has " + std::to_string(status.st_size) +
                                                " bytes; a template file may have at most " +
                                                std::to_string(kLargestTemplateFile));
  }
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return Refusal(kTemplateFileUnreadable, path);
  }
  {
    // Held only for the count: the reader then streams the file, so that the bytes
    // and the reader's own text of them are never in memory together.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return Refusal(kTemplateFileUnreadable, path + ": it cannot be read");
    if (const auto line = ElementWithTooManyAttributes(bytes)) {
      return Refusal(kTemplateFileMalformed, path + ": line " + std::to_string(*line) + ": an element has more than " +
                                                 std::to_string(kMostAttributesOfAnElement) + " attributes");
    }
  }
  if (!file.seek(0)) return Refusal(kTemplateFileUnreadable, path + ": it cannot be read");
  QXmlStreamReader reader(&file);
  auto read = Read(reader, classCode);
  if (auto* refusal = std::get_if<Refusal>(&read)) refusal->reason = path + ": " + refusal->reason;
  return read;
}

std::vector<PluginTemplate> ReadPluginTemplatesOrEmpty(const std::string& path, std::string_view classCode) {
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
