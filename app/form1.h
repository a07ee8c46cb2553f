// Form1: the one window. It owns every control (named as the program has always
// named them), the two map sources and the working copy, and binds each event to
// its handler. The handlers live in app/handlers/, one file a subsystem; they read
// the controls into plain values, call the cores and show the results.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/busy_work.h"
#include "app/choice_box.h"
#include "app/chunk_number_model.h"
#include "app/dialogs.h"
#include "app/texts.h"
#include "editor/insertion.h"
#include "editor/rebuild.h"
#include "editor/staging.h"
#include "mapimage/map_source.h"
#include "output/carry_out.h"
#include "plugins/plugin_templates.h"
#include "recipes/recipe.h"

namespace quillmark {

// The setting that remembers the recipe edits are recorded in, until unticked.
inline constexpr char kRecordSetting[] = "recordEditsTo";
// The maps opened last, the latest first, as File > Open Recent offers them.
inline constexpr char kRecentSetting[] = "recentMaps";
inline constexpr int kRecentMaps = 8;

// The request rows of "Chunk To Add": Add Chunk, Chunk # and # To Add.
inline constexpr int kRequestRows = 4;

class Form1 : public QMainWindow {
 public:
  Form1(Dialogs& dialogs, std::string pluginPath, QWidget* parent = nullptr);
  ~Form1() override;

  // The map named on the command line, opened as File > Open opens a chosen one.
  void OpenAtStart(const std::string& path);
  // Offers the chunk numbers 0 to count - 1 in the four Chunk # lists and the
  // viewer's; the benchmarks fill them for more chunks than a fixture map holds.
  void FillChunkLists(std::int64_t count);

  // Seams: what the tests and the window's trace look at or put in from outside.
  // Everything else they reach as a user does, through the controls and the menu
  // items, each found by its name (its objectName: the member's name below).

  // The staged target and its map, as the window holds them.
  const WorkingCopy& Working() const { return *working_; }
  // How the window's writes reach the disk; tests slow the flush down with it.
  void UseFileOps(FileOps ops) { fileOps_ = std::move(ops); }
  // A write or a scan runs: the controls that could change it are disabled.
  bool Busy() const { return busy_; }
  // Hears the name of each handler once it has run (the window's trace).
  void ObserveHandlers(std::function<void(const char*)> observer) { handlerObserver_ = std::move(observer); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Controls, named as the window has always named them; each carries its name as
  // its objectName too ("seccom0" to "seccom3" for the rows).
  QGroupBox *Frame1, *Frame2, *Frame3, *Frame4, *Frame5, *Frame6, *Frame7, *Otherfilebox;
  QLineEdit *txtfile, *chuckoffset, *Chucksize, *otherfile, *Text1;
  ChoiceBox *vehiList, *typetxt, *plugcombo, *OtherReflexCmb, *othercombofile, *chunkdata;
  std::array<ChoiceBox*, kRequestRows> seccom{}, threecom{};
  std::array<QCheckBox*, kRequestRows> addthis{};
  QCheckBox *Check1, *Check2, *Check3, *Closemap;
  QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9, *Label10;
  QPushButton *LoadMap, *AddSeat, *Command1, *Command2, *Command3, *Command4;
  QPlainTextEdit* chunkviewme;
  QAction *OpenAction, *FindAction, *RemoveAction, *ApplyAction, *NextNameAction, *SignAction, *DeepAction, *GoOnAction,
      *RecordAction, *ExitAction;
  QAction *AboutAction, *AboutQtAction;
  QMenu* RecentMenu;

  // Handlers, bound to their events in BindEvents.
  void Form_Load();
  void Open_Click();
  void Exit_Click();
  void AboutAction_Click();
  void AboutQtAction_Click();
  // File > Open Recent: the maps still there, the latest first, and Clear.
  void RecentMenu_Show();
  void OpenRecent(const std::string& path);
  // A map dropped on the window opens as File > Open opens a chosen one.
  void OpenDropped(const QList<QUrl>& urls);
  void SignAction_Toggled();
  void DeepAction_Toggled();
  void GoOnAction_Toggled();
  void RemoveAction_Click();
  void ApplyAction_Click();
  // The recipe at `path` applied to the open map, as Apply Recipe... applies a chosen one.
  void ApplyRecipeFile(const std::string& path);
  // File > Write Next Map As...: the name the next write takes, once.
  void NextNameAction_Click();
  void RecordAction_Toggled();
  void FindAction_Click();
  void typetxt_Click();
  void plugcombo_Click();
  void LoadMap_Click();
  void Check1_Click();
  void Check2_Click();
  void Check3_Click();
  void OtherReflexCmb_Click();
  void Command4_Click();
  void othercombofile_Click();
  void AddSeat_Click();
  void chunkdata_Click();
  void Command1_Click();
  void Command2_Click();
  void Command3_Click();

  // The window's making.
  void BuildControls();
  void BuildHelpMenu();
  void TakeFileDropsOfTheControls();
  // The opened map's name before the program's caption.
  void ShowTitle();
  void RememberOpened(const std::string& path);
  void SetBusy(bool busy);
  void CloseIfWanted();
  // While a write or a scan runs, what asks to open a map is told so, and how to
  // ask `again` once it has ended; nothing is opened. True when it was refused.
  bool RefusedWhileBusy(const QString& again);
  // The work's result, the window kept responsive and locked while it runs.
  template <typename Work>
  auto WhileBusy(Work&& work) -> decltype(work()) {
    std::optional<decltype(work())> result;
    SetBusy(true);
    try {
      RunWhileBusy([&] { result.emplace(work()); });
    } catch (...) {
      SetBusy(false);
      throw;
    }
    SetBusy(false);
    return std::move(*result);
  }
  void BindEvents();
  void SetOuterSizeTwips(int heightTwips, int widthTwips);

  // Helpers the handlers share.
  // The file-open dialog and the load of the chosen map, with their messages; the
  // chosen path is left in `path`.
  std::optional<MapSource> ChooseAndLoadMap(std::string& path, const QString& title);
  std::optional<MapSource> LoadChosenMap(const std::string& path);
  void ShowOpenedMap(const std::string& path, MapSource loaded);
  void NameForAccessibility();
  void FitCaptions();
  // The refusal's message in a box of the program's name, its reason beneath it.
  void ShowRefusal(const Refusal& refusal);
  bool MapOpened() const;
  std::optional<std::int64_t> MapMagic() const;
  ChunkSource FirstTickedSource() const;
  // The target as the window's controls name it: the map, the tag list, Offset, Size.
  TargetTexts TargetOfWindow() const;
  // The same with the tag chosen in another list (the other sources).
  TargetTexts TargetOfWindowFor(const QComboBox* tagList) const;
  void LoadTemplates(const QString& classCode);
  void FillTagList(QComboBox* box, const std::variant<Refusal, TagList>& listed);
  void ResetToPrompt(QComboBox* box);
  void ShowReflexiveDetails(const StagingOutcome& outcome);
  // FillChunkLists for a count that may have been refused, which the window then reports.
  void OfferChunksOrRefuse(const std::variant<Refusal, std::int64_t>& count);
  // What opening another map leaves of a staging: nothing; the labels and lists
  // as they were before the first.
  void EndStaging();
  // Asks before a change is written, writes it and reports it; the fatal path for
  // a write that fails after the question.
  // While edits are recorded, the step goes into the recipe as the map is written,
  // before it is named.
  // The change is prepared for an output's name, so that a refused folder can give
  // way to another.
  void WriteConfirmed(const std::function<std::variant<Refusal, PreparedChange>(const std::string&)>& prepare,
                      const std::function<QString(const Edits&)>& change,
                      std::optional<PendingStep> step = std::nullopt);
  std::optional<std::string> ElsewhereThan(const Refusal& refusal, const std::string& outputPath);
  std::optional<std::string> ChooseMapToWrite(const QString& title, const QString& folder,
                                              const std::string& offeredPath);
  // The step a change makes in the recipe while edits are recorded: none when they
  // are not; refused (and shown) for a change a recipe cannot name.
  std::variant<Refusal, std::optional<PendingStep>> StepToRecord(
      const std::function<std::variant<Refusal, RecipeStep>()>& record, bool fromOtherMap = false);
  void StepRecorded();
  void ShowRecipe();
  InputFiles Inputs() const;
  QString ListedTag(const QString& tagText) const;
  // `staged`: a target was staged before the write, and is staged again in the
  // written map.
  void AfterWrite(const std::string& outputPath, bool staged);
  // "Remove Chunks..." works on a staged target only.
  void UpdateStagedActions();
  // "Find Reflexives..." works on a tag of the open map; "Apply Recipe..." and
  // "Write Next Map As..." on the open map.
  void UpdateFindAction();
  // The converter's result in its box, or its refusal.
  void ShowConversion(const std::variant<Refusal, std::string>& converted);

  Dialogs& dialogs_;
  std::string pluginPath_;      // bytes of the template file's name
  std::string mapPath_;         // the opened map, as the bytes of its name; empty: none
  std::string otherMapPath_;    // the map of the "Reflexive File" frame
  std::string recipePath_;      // the recipe edits are recorded in; empty: none
  std::string nextOutputPath_;  // the name the next write takes; empty: the opened map's with ".map"
  MapSource primary_;           // the opened map
  MapSource other_;             // the map of the "Reflexive File" frame
  std::unique_ptr<WorkingCopy> working_;
  std::vector<PluginTemplate> templates_;
  std::string templatesClass_;  // the class the listed templates were read for
  // The template that filled Offset and Size, until they are typed over or
  // filled otherwise; staging holds the tag to its class.
  std::optional<TemplateChoice> chosenTemplate_;
  ChunkNumberModel* chunkNumbers_ = nullptr;
  std::function<void(const char*)> handlerObserver_;
  FileOps fileOps_ = FileOps::System();
  bool busy_ = false;
  bool closeWanted_ = false;  // asked for during a write
  bool writing_ = false;      // the busy work is a write
  QMenu* fileMenu_ = nullptr;
  std::vector<std::pair<QAction*, bool>> enabledBeforeBusy_;
  int lastRowIndex_ = 0;
};

}  // namespace quillmark
