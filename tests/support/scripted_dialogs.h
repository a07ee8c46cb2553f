// Dialogs that tests script: every message is recorded, questions are answered and
// file dialogs return paths from queues (No and cancel once they are empty).
#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include "app/dialogs.h"

namespace quillmark::testing {

class ScriptedDialogs : public Dialogs {
 public:
  std::vector<Message> shown;
  std::deque<MessageAnswer> answers;
  std::deque<QString> paths;
  bool ended = false;
  std::function<void()> beforeAnswer;  // runs when a question is answered, before the answer

  MessageAnswer ShowMessage(const Message& message) override {
    shown.push_back(message);
    if (message.buttons == MessageButtons::Ok) return MessageAnswer::Ok;
    if (beforeAnswer) beforeAnswer();
    if (answers.empty()) return MessageAnswer::No;
    const auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  QString GetOpenFileName(const QString& title, const QString& filter) override {
    openTitles.push_back(title);
    filters.push_back(filter);
    if (paths.empty()) return QString();
    QString path = paths.front();
    paths.pop_front();
    return path;
  }
  QString GetSaveFileName(const QString& title, const QString& filter, const QString& startAt) override {
    saveTitles.push_back(title);
    saveStarts.push_back(startAt);
    saveFilters.push_back(filter);
    if (savePaths.empty()) return QString();
    QString path = savePaths.front();
    savePaths.pop_front();
    return path;
  }
  std::optional<std::vector<std::int64_t>> ChooseChunksToRemove(const QString& subject, std::int64_t count) override {
    subjects.push_back(subject);
    offeredChunks.push_back(count);
    if (chunkChoices.empty()) return std::nullopt;
    auto choice = chunkChoices.front();
    chunkChoices.pop_front();
    return choice;
  }
  std::optional<int> ChooseReflexive(const QString& subject, const QStringList& lines) override {
    subjects.push_back(subject);
    offeredReflexives.push_back(lines);
    if (reflexiveChoices.empty()) return std::nullopt;
    const auto choice = reflexiveChoices.front();
    reflexiveChoices.pop_front();
    return choice;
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
};

}  // namespace quillmark::testing
