// Dialogs: the message boxes, the file-open dialog and the end of the program, behind
// one small interface so that tests can script them.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quillmark {

inline constexpr char kProgramName[] = "Quillmark";

enum class MessageIcon { None, Exclamation, Information, Program };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

struct Message {
  QString text;
  QString title;            // empty: the program's name
  QString informativeText;  // shown beneath the text; empty: none
  MessageButtons buttons = MessageButtons::Ok;
  MessageIcon icon = MessageIcon::None;
  bool systemModal = false;

  explicit Message(QString text_, QString title_ = QString(), MessageButtons buttons_ = MessageButtons::Ok,
                   MessageIcon icon_ = MessageIcon::None, bool systemModal_ = false)
      : text(std::move(text_)), title(std::move(title_)), buttons(buttons_), icon(icon_), systemModal(systemModal_) {}
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual MessageAnswer ShowMessage(const Message& message) = 0;
  // The title says what the file is opened for; the filter is pairs of description
  // and pattern separated by "|". Returns the chosen path, or the empty text when
  // the user cancels.
  virtual QString GetOpenFileName(const QString& title, const QString& filter) = 0;
  // The same for a file to write: it may not exist yet. The dialog starts at
  // `startAt` (a folder, or a file's full name); empty: where it last was.
  virtual QString GetSaveFileName(const QString& title, const QString& filter, const QString& startAt) = 0;
  // Offers the chunks 0 to count - 1 of the staged reflexive (the subject names its
  // tag and reflexive), each with a box to tick; the ticked ones in increasing
  // order, or nothing when the user cancels.
  virtual std::optional<std::vector<std::int64_t>> ChooseChunksToRemove(const QString& subject, std::int64_t count) = 0;
  // Offers the reflexives found in the tag the subject names, a line each; the
  // chosen line's number, or nothing when the user cancels.
  virtual std::optional<int> ChooseReflexive(const QString& subject, const QStringList& lines) = 0;
  // Asks for a line of text under `label`, starting with `text`; the text given, or
  // nothing when the user cancels.
  virtual std::optional<QString> AskText(const QString& title, const QString& label, const QString& text) = 0;
  // Help > About Qt.
  virtual void ShowAboutQt() = 0;
  // Closes the window and stops the program.
  virtual void EndProgram() = 0;
};

}  // namespace quillmark
