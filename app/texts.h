// The window's texts: what a control keeps in its Tag, and the conversions between
// the Qt strings of the controls and the bytes and texts of the cores.
#pragma once

#include <QObject>
#include <QString>

#include <string>

namespace quillmark {

// The text kept in a control's Tag (a label's value, a combo box's prompt text).
QString Tag(const QObject* control);
void SetTag(QObject* control, const QString& text);

// Texts of the map and of the boxes are Latin-1, one byte a character; paths are
// bytes in the system's file name encoding; messages, reasons and template names
// are UTF-8 text.
QString FromMapText(const std::string& text);
std::string ToMapText(const QString& text);
QString FromPath(const std::string& path);
std::string ToPath(const QString& path);
QString FromText(const std::string& text);
std::string ToText(const QString& text);

// A file name chosen in a save dialog, with ".suffix" where its last part has no
// suffix, so that the dialogs' filters show the file again.
QString WithSuffix(const QString& name, const QString& suffix);

// A caption as it reads: its mnemonic's "&" taken out, "&&" a plain "&".
QString WithoutMnemonic(const QString& caption);

}  // namespace quillmark
