// The window: controls at their places (in twips, 15 to a pixel), start-up, the
// File menu, and the window's reading of its controls. The other handlers are in
// app/handlers/, one file a subsystem.
#include "app/form1.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMenuBar>
#include <QSettings>
#include <QShortcut>
#include <QStyle>
#include <algorithm>
#include <limits>
#include <type_traits>

#include "app/accessibility.h"
#include "app/icon.h"
#include "app/overlap_solver.h"
#include "app/texts.h"
#include "mapimage/codecs.h"
#include "quillmark_version.h"

namespace quillmark {
namespace {

constexpr int kTwipsPerPixel = 15;
constexpr int kStartHeight = 3870, kStartWidth = 3765;
// What the outer size spends on the border, the title bar and the menu bar: the
// full size of 8700 by 6645 twips leaves the layout's client area of 8610 by 5985.
// The window manager draws the border and title bar; the menu bar is the window's.
constexpr int kBorderWidthTwips = 90, kBorderHeightTwips = 660;
constexpr int kFullClientWidthTwips = 8610, kFullClientHeightTwips = 5985;

const char* const kTagClasses[] = {
    "adlg", "ant!", "bipd", "bitm", "bloc", "bsdt", "char", "clwd", "coll", "colo", "cont", "crea", "deca",
    "effe", "eqip", "foot", "garb", "gldf", "itmc", "hlmt", "hudg", "jmad", "jpt!", "lens", "ligh", "lsnd",
    "mach", "matg", "MGS2", "mode", "mulg", "nhdt", "phmo", "pmov", "pphy", "proj", "prt3", "PRTM", "sbsp",
    "scen", "scnr", "sfx+", "shad", "skin", "sncl", "snd!", "snmx", "spas", "spk!", "stem", "styl", "tdtl",
    "trak", "udlg", "ugh!", "unic", "vehc", "vehi", "vrtx", "weap", "wgit", "wgtz", "wigl"};

constexpr char kDesignCaption[] = "designCaption";  // a label's caption as the layout draws it
constexpr char kTitle[] = "Quillmark V." QUILLMARK_VERSION " - by the Quillmark contributors";
constexpr char kCreditLine[] = "By the Quillmark contributors";
constexpr char kSignSetting[] = "signWrittenMaps";
constexpr char kDeepSetting[] = "copyNestedBlocks";
constexpr char kGoOnSetting[] = "openWrittenMap";

void Place(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel, height / kTwipsPerPixel);
}

// One factory for every kind of control: made with its name and its caption (for
// a list box, its prompt text, which its Tag keeps) and placed in twips.
template <typename Control>
Control* Make(QWidget* parent, const QString& name, const char* caption, int left, int top, int width, int height) {
  Control* control = nullptr;
  if constexpr (std::is_same_v<Control, ChoiceBox>) {
    control = new ChoiceBox(parent);
    control->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    control->setMaxVisibleItems(20);
    SetTag(control, caption);
    control->setEditText(caption);
  } else {
    control = new Control(caption, parent);
    if constexpr (std::is_same_v<Control, QLabel>) {
      SetTag(control, QString());
      control->setProperty(kDesignCaption, caption);
      control->setTextFormat(Qt::PlainText);
    }
    // A frame's caption is its name for assistive technology, which would
    // otherwise read the caption of the frame around it.
    if constexpr (std::is_same_v<Control, QGroupBox>) control->setAccessibleName(WithoutMnemonic(caption));
  }
  control->setObjectName(name);
  Place(control, left, top, width, height);
  return control;
}

// A menu's item, named as the window names it.
QAction* AddNamedAction(QMenu* menu, const char* name, const QString& text) {
  QAction* action = menu->addAction(text);
  action->setObjectName(name);
  return action;
}

}  // namespace

Form1::Form1(Dialogs& dialogs, std::string pluginPath, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), pluginPath_(std::move(pluginPath)) {
  setObjectName("Form1");
  BuildControls();
  TakeFileDropsOfTheControls();
  BindEvents();
  Form_Load();
}

Form1::~Form1() = default;

void Form1::BuildControls() {
  InstallAccessibility();
  auto* fileMenu = menuBar()->addMenu("&File");
  fileMenu_ = fileMenu;
  OpenAction = AddNamedAction(fileMenu, "OpenAction", "&Open");
  OpenAction->setShortcut(QKeySequence::Open);
  RecentMenu = fileMenu->addMenu("Open Re&cent");
  RecentMenu->setObjectName("RecentMenu");
  FindAction = AddNamedAction(fileMenu, "FindAction", "&Find Reflexives\u2026");
  FindAction->setEnabled(false);
  RemoveAction = AddNamedAction(fileMenu, "RemoveAction", "&Remove Chunks\u2026");
  RemoveAction->setEnabled(false);
  ApplyAction = AddNamedAction(fileMenu, "ApplyAction", "&Apply Recipe\u2026");
  ApplyAction->setEnabled(false);
  NextNameAction = AddNamedAction(fileMenu, "NextNameAction", "Write &Next Map As\u2026");
  NextNameAction->setEnabled(false);
  fileMenu->addSeparator();
  // Remembered between runs: whether a write signs the map for the console, and
  // whether the window goes on with the written map.
  SignAction = AddNamedAction(fileMenu, "SignAction", "&Sign Written Maps");
  SignAction->setCheckable(true);
  SignAction->setChecked(QSettings().value(kSignSetting, false).toBool());
  // Remembered as well: whether Add's copies take their nested blocks along.
  DeepAction = AddNamedAction(fileMenu, "DeepAction", "Copy &Nested Blocks");
  DeepAction->setCheckable(true);
  DeepAction->setChecked(QSettings().value(kDeepSetting, false).toBool());
  GoOnAction = AddNamedAction(fileMenu, "GoOnAction", "Open the &Written Map After Add");
  GoOnAction->setCheckable(true);
  GoOnAction->setChecked(QSettings().value(kGoOnSetting, false).toBool());
  // Remembered too until unticked: the recipe every write appends its step to.
  RecordAction = AddNamedAction(fileMenu, "RecordAction", "Record &Edits To\u2026");
  RecordAction->setCheckable(true);
  recipePath_ = ToPath(QSettings().value(kRecordSetting).toString());
  RecordAction->setChecked(!recipePath_.empty());
  ShowRecipe();
  fileMenu->addSeparator();
  ExitAction = AddNamedAction(fileMenu, "ExitAction", "E&xit");
  ExitAction->setShortcut(QKeySequence("Ctrl+Q"));
  BuildHelpMenu();
  setAcceptDrops(true);

  // The layout was drawn for an 8-point face; a larger one would clip the captions.
  QFont small = font();
  small.setPointSizeF(8);
  setFont(small);

  auto* client = new QWidget(this);
  setCentralWidget(client);

  Frame1 = Make<QGroupBox>(client, "Frame1", "Settings", 120, 0, 3495, 3135);
  txtfile = Make<QLineEdit>(Frame1, "txtfile", "File", 120, 240, 3255, 375);
  txtfile->setEnabled(false);
  Frame2 = Make<QGroupBox>(Frame1, "Frame2", "Plugin", 120, 600, 3255, 1335);
  typetxt = Make<ChoiceBox>(Frame2, "typetxt", "", 120, 240, 855, 315);
  for (const char* tagClass : kTagClasses) typetxt->addItem(tagClass);
  typetxt->setCurrentIndex(typetxt->findText("vehi"));
  plugcombo = Make<ChoiceBox>(Frame2, "plugcombo", "Template", 1080, 240, 2055, 315);
  Label8 = Make<QLabel>(Frame2, "Label8", "Offset", 240, 600, 615, 255);
  chuckoffset = Make<QLineEdit>(Frame2, "chuckoffset", "", 1080, 600, 2055, 285);
  Label9 = Make<QLabel>(Frame2, "Label9", "Size", 240, 960, 615, 255);
  Chucksize = Make<QLineEdit>(Frame2, "Chucksize", "", 1080, 960, 2055, 285);
  vehiList = Make<ChoiceBox>(Frame1, "vehiList", "Meta Off Set", 120, 2040, 3255, 315);
  LoadMap = Make<QPushButton>(Frame1, "LoadMap", "All &Done Here", 1800, 2400, 1575, 375);

  Frame4 = Make<QGroupBox>(client, "Frame4", "Technical Details", 120, 3240, 3495, 1815);
  Label2 = Make<QLabel>(Frame4, "Label2", "1. Points To:", 120, 240, 3255, 255);
  Label1 = Make<QLabel>(Frame4, "Label1", "2. Current Chunks:", 120, 480, 3255, 255);
  Label3 = Make<QLabel>(Frame4, "Label3", "3. Map Size:", 120, 720, 3255, 255);
  Label4 = Make<QLabel>(Frame4, "Label4", "4. New Size:", 120, 960, 3255, 255);
  Label5 = Make<QLabel>(Frame4, "Label5", "5. Head Sig:", 120, 1200, 3255, 255);
  Label6 = Make<QLabel>(Frame4, "Label6", "6. Map Magic:", 120, 1440, 3255, 255);

  Frame3 = Make<QGroupBox>(client, "Frame3", "Chunk To Add", 3720, 0, 4815, 5055);
  Check1 = Make<QCheckBox>(Frame3, "Check1", "&Current Reflex", 120, 240, 1815, 255);
  Check1->setChecked(true);
  Check2 = Make<QCheckBox>(Frame3, "Check2", "&Other Reflex", 1560, 240, 1575, 255);
  OtherReflexCmb = Make<ChoiceBox>(Frame3, "OtherReflexCmb", "Other Refex", 2880, 240, 1695, 315);
  OtherReflexCmb->setEnabled(false);
  Frame7 = Make<QGroupBox>(Frame3, "Frame7", "Added Chuck Info", 120, 600, 4575, 1695);
  chunkNumbers_ = new ChunkNumberModel(this);
  for (int i = 0; i < kRequestRows; ++i) {
    const int top = 240 + 360 * i;
    const QString row = QString::number(i);
    addthis[i] = Make<QCheckBox>(Frame7, "addthis" + row, "Add Chunk", 240, top, 1455, 255);
    seccom[i] = Make<ChoiceBox>(Frame7, "seccom" + row, "Chunk #", 1800, top, 1335, 315);
    seccom[i]->setModel(chunkNumbers_);
    ResetToPrompt(seccom[i]);
    threecom[i] = Make<ChoiceBox>(Frame7, "threecom" + row, "# To Add", 3240, top, 1215, 315);
    for (int n = 1; n <= 6; ++n) threecom[i]->addItem(QString::number(n));
    ResetToPrompt(threecom[i]);
  }
  Frame6 = Make<QGroupBox>(Frame3, "Frame6", "Chunk View", 120, 2400, 4575, 2535);
  chunkviewme = Make<QPlainTextEdit>(Frame6, "chunkviewme", "00 00 00 00 00 00 00 00 00 00", 120, 240, 4335, 1815);
  chunkviewme->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  chunkviewme->setReadOnly(true);  // its text can still be selected and copied
  chunkviewme->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  chunkviewme->setTabChangesFocus(true);
  QFont fixed("Courier New");
  fixed.setStyleHint(QFont::Monospace);
  fixed.setFixedPitch(true);
  chunkviewme->setFont(fixed);
  chunkdata = Make<ChoiceBox>(Frame6, "chunkdata", "Chunk #", 3360, 2160, 1095, 315);
  chunkdata->setModel(chunkNumbers_);
  ResetToPrompt(chunkdata);

  Otherfilebox = Make<QGroupBox>(client, "Otherfilebox", "&Reflexive File", 120, 5040, 6855, 735);
  Check3 = Make<QCheckBox>(Otherfilebox, "Check3", "", 120, 240, 615, 375);
  otherfile = Make<QLineEdit>(Otherfilebox, "otherfile", "File", 360, 240, 3255, 375);
  otherfile->setEnabled(false);
  othercombofile = Make<ChoiceBox>(Otherfilebox, "othercombofile", "Other Refex", 3720, 240, 1815, 315);
  othercombofile->setEnabled(false);
  Command4 = Make<QPushButton>(Otherfilebox, "Command4", "O&pen", 5640, 240, 1095, 375);
  Command4->setEnabled(false);

  AddSeat = Make<QPushButton>(client, "AddSeat", "&Add", 7080, 5160, 1455, 375);
  Closemap = Make<QCheckBox>(client, "Closemap", "&Inject As New", 7080, 5520, 1335, 255);
  Label10 = Make<QLabel>(client, "Label10", kCreditLine, 120, 5760, 3615, 255);

  // The converter lies below the bottom of the window at every size, as it always
  // has; hidden, it takes no keyboard focus either.
  Frame5 = Make<QGroupBox>(client, "Frame5", "Secret", 120, 6120, 3495, 1695);
  Text1 = Make<QLineEdit>(Frame5, "Text1", "", 120, 240, 1575, 375);
  Command1 = Make<QPushButton>(Frame5, "Command1", "Apply vert", 1800, 240, 1455, 375);
  Command2 = Make<QPushButton>(Frame5, "Command2", "Apply Hex", 1800, 720, 1455, 375);
  Command3 = Make<QPushButton>(Frame5, "Command3", "To dec", 1800, 1200, 1455, 375);
  Label7 =
      Make<QLabel>(Frame5, "Label7", "I Love you Man Marry me - Btw why are you look at this!", 120, 720, 1575, 735);
  Label7->setWordWrap(true);
  Frame5->hide();

  NameForAccessibility();
  FitCaptions();
}

// The layout was drawn for another face: each caption gets the width it needs (a
// check box exactly that, so that a click beside its caption ticks nothing), and
// then no two controls may overlap.
void Form1::FitCaptions() {
  for (QCheckBox* box : findChildren<QCheckBox*>()) box->resize(box->sizeHint().width(), box->height());
  for (QPushButton* button : findChildren<QPushButton*>()) {
    button->resize(std::max(button->width(), Needed(button).width()), button->height());
  }
  for (QWidget* container : findChildren<QGroupBox*>()) SeparateSiblings(container, container->size());
  SeparateSiblings(centralWidget(), QSize(kFullClientWidthTwips, kFullClientHeightTwips) / kTwipsPerPixel);
}

// What a sighted user reads for each control: the label beside it, its caption, or
// for the unlabelled ones a short name of what it holds.
void Form1::NameForAccessibility() {
  const std::vector<std::pair<QWidget*, const char*>> names = {{txtfile, "Map file"},
                                                               {typetxt, "Class"},
                                                               {plugcombo, "Template"},
                                                               {chuckoffset, "Offset"},
                                                               {Chucksize, "Size"},
                                                               {vehiList, "Tag"},
                                                               {OtherReflexCmb, "Other tag"},
                                                               {chunkviewme, "Chunk View"},
                                                               {chunkdata, "Chunk number to view"},
                                                               {Check3, "Copy from the other map file"},
                                                               {otherfile, "Other map file"},
                                                               {othercombofile, "Other map tag"},
                                                               {Text1, "Number to convert"}};
  for (const auto& [control, name] : names) control->setAccessibleName(name);
  Label8->setBuddy(chuckoffset);
  Label9->setBuddy(Chucksize);
  for (int i = 0; i < kRequestRows; ++i) {
    const QString row = QString(", row %1").arg(i + 1);
    addthis[i]->setAccessibleName("Add Chunk" + row);
    seccom[i]->setAccessibleName("Chunk number" + row);
    threecom[i]->setAccessibleName("Number to add" + row);
  }
}

// Each event runs its handler under the handler's name, which an observer (the
// trace of the tests on a real X server) hears of once it has run.
void Form1::BindEvents() {
  const auto bind = [this](const char* name, void (Form1::*handler)()) {
    return [this, name, handler] {
      (this->*handler)();
      if (handlerObserver_) handlerObserver_(name);
      CloseIfWanted();
    };
  };
  connect(OpenAction, &QAction::triggered, this, bind("Open_Click", &Form1::Open_Click));
  connect(ExitAction, &QAction::triggered, this, bind("Exit_Click", &Form1::Exit_Click));
  connect(AboutAction, &QAction::triggered, this, bind("AboutAction_Click", &Form1::AboutAction_Click));
  connect(AboutQtAction, &QAction::triggered, this, bind("AboutQtAction_Click", &Form1::AboutQtAction_Click));
  connect(RecentMenu, &QMenu::aboutToShow, this, bind("RecentMenu_Show", &Form1::RecentMenu_Show));
  connect(SignAction, &QAction::toggled, this, bind("SignAction_Toggled", &Form1::SignAction_Toggled));
  connect(DeepAction, &QAction::toggled, this, bind("DeepAction_Toggled", &Form1::DeepAction_Toggled));
  connect(GoOnAction, &QAction::toggled, this, bind("GoOnAction_Toggled", &Form1::GoOnAction_Toggled));
  connect(RemoveAction, &QAction::triggered, this, bind("RemoveAction_Click", &Form1::RemoveAction_Click));
  connect(ApplyAction, &QAction::triggered, this, bind("ApplyAction_Click", &Form1::ApplyAction_Click));
  connect(NextNameAction, &QAction::triggered, this, bind("NextNameAction_Click", &Form1::NextNameAction_Click));
  connect(RecordAction, &QAction::triggered, this, bind("RecordAction_Toggled", &Form1::RecordAction_Toggled));
  connect(FindAction, &QAction::triggered, this, bind("FindAction_Click", &Form1::FindAction_Click));
  connect(vehiList, &QComboBox::editTextChanged, this, [this] { UpdateFindAction(); });
  // Offset and Size typed over no longer come from the template.
  for (QLineEdit* box : {chuckoffset, Chucksize}) {
    connect(box, &QLineEdit::textEdited, this, [this] { chosenTemplate_.reset(); });
  }
  typetxt->SetChosenHandler(bind("typetxt_Click", &Form1::typetxt_Click));
  plugcombo->SetChosenHandler(bind("plugcombo_Click", &Form1::plugcombo_Click));
  connect(LoadMap, &QPushButton::clicked, this, bind("LoadMap_Click", &Form1::LoadMap_Click));
  // A check box's handler runs whenever its value changes, by the user or by code.
  connect(Check1, &QCheckBox::toggled, this, bind("Check1_Click", &Form1::Check1_Click));
  connect(Check2, &QCheckBox::toggled, this, bind("Check2_Click", &Form1::Check2_Click));
  connect(Check3, &QCheckBox::toggled, this, bind("Check3_Click", &Form1::Check3_Click));
  OtherReflexCmb->SetChosenHandler(bind("OtherReflexCmb_Click", &Form1::OtherReflexCmb_Click));
  connect(Command4, &QPushButton::clicked, this, bind("Command4_Click", &Form1::Command4_Click));
  othercombofile->SetChosenHandler(bind("othercombofile_Click", &Form1::othercombofile_Click));
  connect(AddSeat, &QPushButton::clicked, this, bind("AddSeat_Click", &Form1::AddSeat_Click));
  // Add from wherever the focus is, without some twenty Tabs: Ctrl+Return, while
  // Add is in view and enabled (a shortcut of the button itself would take the
  // place of its mnemonic).
  for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(keys, AddSeat);
    connect(shortcut, &QShortcut::activated, AddSeat, &QPushButton::click);
  }
  chunkdata->SetChosenHandler(bind("chunkdata_Click", &Form1::chunkdata_Click));
  connect(Command1, &QPushButton::clicked, this, bind("Command1_Click", &Form1::Command1_Click));
  connect(Command2, &QPushButton::clicked, this, bind("Command2_Click", &Form1::Command2_Click));
  connect(Command3, &QPushButton::clicked, this, bind("Command3_Click", &Form1::Command3_Click));
}

// The frames and controls that lie beyond the start-up size come into view, and
// into the keyboard's reach, only with the full size.
void Form1::SetOuterSizeTwips(int heightTwips, int widthTwips) {
  setFixedSize((widthTwips - kBorderWidthTwips) / kTwipsPerPixel,
               (heightTwips - kBorderHeightTwips) / kTwipsPerPixel + menuBar()->sizeHint().height());
  const bool full = heightTwips > kStartHeight;
  for (QWidget* control : std::initializer_list<QWidget*>{Frame3, Frame4, Otherfilebox, AddSeat, Closemap, Label10}) {
    control->setVisible(full);
  }
}

void Form1::Form_Load() {
  working_ = std::make_unique<WorkingCopy>();  // nothing staged yet
  ShowTitle();
  setWindowIcon(ProgramIcon());
  SetOuterSizeTwips(kStartHeight, kStartWidth);
  typetxt->lineEdit()->selectAll();
  LoadTemplates(typetxt->currentText());
  lastRowIndex_ = kRequestRows - 1;
  typetxt->setFocus();
}

// The dialog's choice as the bytes of a file name; a name that the system's file
// name encoding cannot hold names no file.
std::optional<MapSource> Form1::ChooseAndLoadMap(std::string& path, const QString& title) {
  const QString chosen = dialogs_.GetOpenFileName(title, "Map Files (*.map)|*.map");
  if (chosen.isEmpty()) return std::nullopt;
  path = ToPath(chosen);
  if (FromPath(path) != chosen) {
    ShowRefusal(
        Refusal(kFileDoesNotExist, ToText(chosen) + ": this name cannot be written in the system's file names"));
    return std::nullopt;
  }
  return LoadChosenMap(path);
}

std::optional<MapSource> Form1::LoadChosenMap(const std::string& path) {
  MapSource loaded;
  if (auto refusal = OpenMapFile(loaded, path)) {
    ShowRefusal(*refusal);  // the map open before stays open, whole
    return std::nullopt;
  }
  return loaded;
}

void Form1::Open_Click() {
  if (RefusedWhileBusy("use File > Open again")) return;
  std::string path;
  auto loaded = ChooseAndLoadMap(path, "Open a Map");
  if (loaded) ShowOpenedMap(path, std::move(*loaded));
}

void Form1::OpenAtStart(const std::string& path) {
  auto loaded = LoadChosenMap(path);
  if (loaded) ShowOpenedMap(path, std::move(*loaded));
}

void Form1::ShowOpenedMap(const std::string& path, MapSource loaded) {
  EndStaging();
  primary_ = std::move(loaded);
  mapPath_ = path;
  ShowTitle();
  RememberOpened(path);
  txtfile->setText(FromPath(path));
  txtfile->setToolTip(Qt::convertFromPlainText(FromPath(path)));
  Label3->setText("3. Map Size:" + QString::number(primary_.size()));
  Label6->setText("6. Map Magic:" + FromMapText(DisplayHex(primary_.magic)));
  SetTag(Label6, QString::number(primary_.magic));
  FillTagList(vehiList, ListTags(primary_, ToMapText(typetxt->currentText())));
  UpdateFindAction();
  // The other map stays, as do the rows; a source box ticked for a frame that
  // holds no map would only be refused.
  if (Check3->isChecked() && !other_.loaded) Check3->setChecked(false);
}

void Form1::EndStaging() {
  *working_ = WorkingCopy();
  for (QLabel* label : {Label1, Label2, Label4, Label5}) label->setText(label->property(kDesignCaption).toString());
  SetTag(Label2, QString());
  FillChunkLists(0);
  UpdateStagedActions();
}

void Form1::Exit_Click() { dialogs_.EndProgram(); }

// Nothing the window shows is ever unsaved: the title has no mark for it.
void Form1::ShowTitle() {
  if (mapPath_.empty()) {
    setWindowTitle(kTitle);
  } else {
    setWindowTitle(QFileInfo(FromPath(mapPath_)).fileName() + " \u2014 " + kTitle);
  }
}

void Form1::SetBusy(bool busy) {
  busy_ = busy;
  if (busy) {
    enabledBeforeBusy_.clear();
    // Open stays at hand, to say that it waits (RefusedWhileBusy).
    for (QAction* action : fileMenu_->actions()) {
      if (action == OpenAction) continue;
      enabledBeforeBusy_.emplace_back(action, action->isEnabled());
      action->setEnabled(false);
    }
    enabledBeforeBusy_.emplace_back(nullptr, centralWidget()->isEnabled());
    centralWidget()->setEnabled(false);
    return;
  }
  for (const auto& [action, enabled] : enabledBeforeBusy_) {
    if (action) {
      action->setEnabled(enabled);
    } else {
      centralWidget()->setEnabled(enabled);
    }
  }
  enabledBeforeBusy_.clear();
}

void Form1::SignAction_Toggled() { QSettings().setValue(kSignSetting, SignAction->isChecked()); }

void Form1::DeepAction_Toggled() { QSettings().setValue(kDeepSetting, DeepAction->isChecked()); }

void Form1::GoOnAction_Toggled() { QSettings().setValue(kGoOnSetting, GoOnAction->isChecked()); }

void Form1::UpdateStagedActions() { RemoveAction->setEnabled(working_->staged.has_value()); }

void Form1::UpdateFindAction() {
  const QString tag = vehiList->currentText();
  FindAction->setEnabled(MapOpened() && !tag.isEmpty() && tag != Tag(vehiList));
  ApplyAction->setEnabled(MapOpened());
  NextNameAction->setEnabled(MapOpened());
}

// A missing file keeps the title and icon it has always had.
void Form1::ShowRefusal(const Refusal& refusal) {
  Message message(FromText(refusal.message));
  message.informativeText = FromText(refusal.reason);
  if (refusal.message == kFileDoesNotExist) {
    message.title = "File not Found";
    message.icon = MessageIcon::Exclamation;
  }
  dialogs_.ShowMessage(message);
}

bool Form1::MapOpened() const { return !mapPath_.empty(); }

std::optional<std::int64_t> Form1::MapMagic() const {
  return primary_.loaded ? std::optional<std::int64_t>(primary_.magic) : std::nullopt;
}

ChunkSource Form1::FirstTickedSource() const {
  if (Check1->isChecked()) return ChunkSource::CurrentReflexive;
  if (Check2->isChecked()) return ChunkSource::OtherTag;
  if (Check3->isChecked()) return ChunkSource::OtherMap;
  return ChunkSource::None;
}

TargetTexts Form1::TargetOfWindow() const {
  return {MapOpened(),
          mapPath_,
          ToMapText(vehiList->currentText()),
          ToMapText(chuckoffset->text()),
          ToMapText(Chucksize->text()),
          MapMagic(),
          chosenTemplate_};
}

TargetTexts Form1::TargetOfWindowFor(const QComboBox* tagList) const {
  TargetTexts texts = TargetOfWindow();
  texts.tagText = ToMapText(tagList->currentText());
  return texts;
}

void Form1::ResetToPrompt(QComboBox* box) {
  box->setCurrentIndex(-1);
  box->setEditText(Tag(box));
}

// The list's items, "1A2B40 - CRATE": the meta offset and the name upper-cased.
void Form1::FillTagList(QComboBox* box, const std::variant<Refusal, TagList>& listed) {
  box->clear();
  if (const auto* refusal = std::get_if<Refusal>(&listed)) {
    ResetToPrompt(box);
    ShowRefusal(*refusal);
    return;
  }
  const auto& tags = std::get<TagList>(listed);
  QStringList texts;
  texts.reserve(static_cast<int>(tags.size()));
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const quillmark::ListedTag tag = tags[i];
    texts << FromMapText(DisplayHex(tag.metaOffset) + " - " + UpperAscii(tag.name));
  }
  box->addItems(texts);
  ResetToPrompt(box);
}

void Form1::OfferChunksOrRefuse(const std::variant<Refusal, std::int64_t>& count) {
  if (const auto* refusal = std::get_if<Refusal>(&count)) {
    ShowRefusal(*refusal);
  } else {
    FillChunkLists(std::get<std::int64_t>(count));
  }
}

void Form1::FillChunkLists(std::int64_t count) {
  // A list holds at most INT_MAX items; only a chunk block of over 2 GiB has more.
  chunkNumbers_->SetCount(static_cast<int>(std::min<std::int64_t>(count, std::numeric_limits<int>::max())));
  for (int i = 0; i <= lastRowIndex_; ++i) ResetToPrompt(seccom[i]);
  ResetToPrompt(chunkdata);
}

}  // namespace quillmark
