// The conversions between the controls' QStrings and the cores' texts: a map's
// texts and the command line's arguments keep one Latin-1 character a byte, file
// names go through the system's encoding, messages are UTF-8 (or, where they
// quote bytes that are none, those bytes).
#include "app/texts.h"

#include <QFile>
#include <QUtf8StringView>
#include <QVariant>

namespace quillmark {

QString Tag(const QObject* control) { return control->property("Tag").toString(); }
void SetTag(QObject* control, const QString& text) { control->setProperty("Tag", text); }
QString FromMapText(const std::string& text) { return QString::fromLatin1(text.data(), static_cast<int>(text.size())); }
std::string ToMapText(const QString& text) { return text.toLatin1().toStdString(); }
QString FromPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
std::string ToPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
// A reason may quote what the user typed, which the boxes hand on as Latin-1 bytes:
// text that is no UTF-8 is read as those bytes.
QString FromText(const std::string& text) {
  if (!QUtf8StringView(text.data(), static_cast<qsizetype>(text.size())).isValidUtf8()) return FromMapText(text);
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}
std::string ToText(const QString& text) { return text.toUtf8().toStdString(); }
QString WithSuffix(const QString& name, const QString& suffix) {
  const QString last = name.mid(name.lastIndexOf('/') + 1);
  const qsizetype dot = last.lastIndexOf('.');
  // A dot that starts the name (".walk") or ends it ("walk.") makes no suffix.
  if (dot > 0 && dot + 1 < last.size()) return name;
  return name + (name.endsWith('.') ? "" : ".") + suffix;
}
QString WithoutMnemonic(const QString& caption) {
  QString shown;
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    shown += caption[i];
  }
  return shown;
}

}  // namespace quillmark
