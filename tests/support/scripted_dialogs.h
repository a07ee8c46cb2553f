// Dialogs that tests script: every message is recorded, questions are answered and
// file dialogs return paths from queues (No and cancel once they are empty).
#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "app/dialogs.h"

namespace quillmark::testing {

// The next scripted answer, or `none` once the script has run out.
template <typename Answer, typename None>
Answer Next(std::deque<Answer>& script, None none) {
  if (script.empty()) return Answer(none);
  Answer next = script.front();
  script.pop_front();
  return next;
}

class ScriptedDialogs : public Dialogs {
 public:
  std::vector<Message> shown;
  std::deque<MessageAnswer> answers;
  std::deque<QString> paths;
  bool ended = false;
  std::function<void()> beforeAnswer;             // runs when a question is answered, before the answer
  std::function<void(const Message&)> whenShown;  // runs as each message is shown

  MessageAnswer ShowMessage(const Message& message) override {
    shown.push_back(message);
    if (whenShown) whenShown(message);
    if (message.buttons == MessageButtons::Ok) return MessageAnswer::Ok;
    if (beforeAnswer) beforeAnswer();
    return Next(answers, MessageAnswer::No);
  }
  QString GetOpenFileName(const QString& title, const QString& filter) override {
    openTitles.push_back(title);
    filters.push_back(filter);
    return Next(paths, QString());
  }
  QString GetSaveFileName(const QString& title, const QString& filter, const QString& startAt) override {
    saveTitles.push_back(title);
    saveStarts.push_back(startAt);
    saveFilters.push_back(filter);
    return Next(savePaths, QString());
  }
  std::optional<std::vector<std::int64_t>> ChooseChunksToRemove(const QString& subject, std::int64_t count) override {
    subjects.push_back(subject);
    offeredChunks.push_back(count);
    return Next(chunkChoices, std::nullopt);
  }
  std::optional<int> ChooseReflexive(const QString& subject, const QStringList& lines) override {
    subjects.push_back(subject);
    offeredReflexives.push_back(lines);
    return Next(reflexiveChoices, std::nullopt);
  }
  std::optional<QString> AskText(const QString& title, const QString& label, const QString& text) override {
    askedTexts.push_back({title, label, text});
    const QString answer = Next(textAnswers, QString());
    if (answer.isNull()) return std::nullopt;
    return answer;
  }
  void ShowAboutQt() override { ++aboutQtShown; }
  void EndProgram() override { ended = true; }

  std::vector<QString> Texts() const {
    std::vector<QString> texts;
    for (const auto& m : shown) texts.push_back(m.text);
    return texts;
  }
  std::vector<QString> filters;
  std::vector<QString> openTitles;
  std::vector<QString> saveTitles;
  std::vector<QString> saveStarts;  // where each save dialog started
  std::vector<QString> subjects;    // what the removal and finder dialogs named
  int aboutQtShown = 0;
  std::deque<QString> savePaths;  // answers of the save dialog
  std::vector<QString> saveFilters;
  std::deque<std::optional<std::vector<std::int64_t>>> chunkChoices;  // answers of the removal dialog
  std::vector<std::int64_t> offeredChunks;
  std::deque<std::optional<int>> reflexiveChoices;  // answers of the finder's dialog
  std::vector<QStringList> offeredReflexives;
  struct AskedText {
    QString title, label, text;
  };
  std::vector<AskedText> askedTexts;
  std::deque<QString> textAnswers;  // answers of AskText; a null text, or none left, cancels
};

}  // namespace quillmark::testing
