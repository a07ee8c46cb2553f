// The window: controls at their places (in twips, 15 to a pixel), start-up, and the
// File menu. The other handlers are in the subsystems' *_handlers.cpp files.
#include "app/form1.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMenuBar>
#include <QSettings>
#include <QStyle>
#include <algorithm>
#include <limits>
#include <type_traits>

#include "app/icon.h"
#include "quillmark_version.h"
#include "mapimage/codecs.h"

namespace quillmark {
namespace {

constexpr int kTwipsPerPixel = 15;
constexpr int kStartHeight = 3870, kStartWidth = 3765;
// Border and title bar of the outer size, which the window manager draws.
constexpr int kFrameWidthPx = 6, kFrameHeightPx = 25;

const char* const kTagClasses[] = {
    "adlg", "ant!", "bipd", "bitm", "bloc", "bsdt", "char", "clwd", "coll", "colo", "cont", "crea", "deca",
    "effe", "eqip", "foot", "garb", "gldf", "itmc", "hlmt", "hudg", "jmad", "jpt!", "lens", "ligh", "lsnd",
    "mach", "matg", "MGS2", "mode", "mulg", "nhdt", "phmo", "pmov", "pphy", "proj", "prt3", "PRTM", "sbsp",
    "scen", "scnr", "sfx+", "shad", "skin", "sncl", "snd!", "snmx", "spas", "spk!", "stem", "styl", "tdtl",
    "trak", "udlg", "ugh!", "unic", "vehc", "vehi", "vrtx", "weap", "wgit", "wgtz", "wigl"};

constexpr char kTitle[] = "Quillmark V." QUILLMARK_VERSION " - by the Quillmark contributors";
constexpr char kCreditLine[] = "By the Quillmark contributors";
constexpr char kSignSetting[] = "signWrittenMaps";

void Place(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel,
                      height / kTwipsPerPixel);
}

// One factory for every kind of control: made with its caption (for a list box,
// its prompt text, which its Tag keeps) and placed in twips.
template <typename Control>
Control* Make(QWidget* parent, const char* caption, int left, int top, int width, int height) {
  Control* control = nullptr;
  if constexpr (std::is_same_v<Control, ChoiceBox>) {
    control = new ChoiceBox(parent);
    control->setInsertPolicy(QComboBox::NoInsert);
    control->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    control->setMaxVisibleItems(20);
    SetTag(control, caption);
    control->setEditText(caption);
  } else {
    control = new Control(caption, parent);
    if constexpr (std::is_same_v<Control, QLabel>) SetTag(control, QString());
  }
  Place(control, left, top, width, height);
  return control;
}

}  // namespace

QString Tag(const QObject* control) { return control->property("Tag").toString(); }
void SetTag(QObject* control, const QString& text) { control->setProperty("Tag", text); }
QString FromMapText(const std::string& text) { return QString::fromLatin1(text.data(), static_cast<int>(text.size())); }
std::string ToMapText(const QString& text) { return text.toLatin1().toStdString(); }
QString FromPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
std::string ToPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

void ChunkNumberModel::SetCount(int count) {
  beginResetModel();
  count_ = count;
  endResetModel();
}

int ChunkNumberModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

QVariant ChunkNumberModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count_ || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  return QString::number(index.row());
}

Form1::Form1(Dialogs& dialogs, QString pluginPath, QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), pluginPath_(std::move(pluginPath)) {
  setObjectName("Form1");
  BuildControls();
  BindEvents();
  Form_Load();
}

Form1::~Form1() = default;

void Form1::BuildControls() {
  auto* fileMenu = menuBar()->addMenu("&File");
  OpenAction = fileMenu->addAction("&Open");
  OpenAction->setShortcut(QKeySequence::Open);
  // Remembered between runs: whether "Add" signs the map it writes for the console.
  SignAction = fileMenu->addAction("&Sign Written Maps");
  SignAction->setCheckable(true);
  SignAction->setChecked(QSettings().value(kSignSetting, false).toBool());
  fileMenu->addSeparator();
  ExitAction = fileMenu->addAction("E&xit");
  ExitAction->setShortcut(QKeySequence("Ctrl+Q"));

  // The layout was drawn for an 8-point face; a larger one would clip the captions.
  QFont small = font();
  small.setPointSizeF(8);
  setFont(small);

  auto* client = new QWidget(this);
  setCentralWidget(client);

  // The hidden converter is built first: it comes first in the tab order, so the
  // keyboard focus starts on "To dec".
  Frame5 = Make<QGroupBox>(client, "Secret", 120, 6120, 3495, 1695);
  Command3 = Make<QPushButton>(Frame5, "To dec", 1800, 1200, 1455, 375);
  Command2 = Make<QPushButton>(Frame5, "Apply Hex", 1800, 720, 1455, 375);
  Text1 = Make<QLineEdit>(Frame5, "", 120, 240, 1575, 375);
  Command1 = Make<QPushButton>(Frame5, "Apply vert", 1800, 240, 1455, 375);
  Label7 = Make<QLabel>(Frame5, "I Love you Man Marry me - Btw why are you look at this!", 120, 720, 1575, 735);
  Label7->setWordWrap(true);

  Frame1 = Make<QGroupBox>(client, "Settings", 120, 0, 3495, 3135);
  txtfile = Make<QLineEdit>(Frame1, "File", 120, 240, 3255, 375);
  txtfile->setEnabled(false);
  Frame2 = Make<QGroupBox>(Frame1, "Plugin", 120, 600, 3255, 1335);
  typetxt = Make<ChoiceBox>(Frame2, "", 120, 240, 855, 315);
  for (const char* tagClass : kTagClasses) typetxt->addItem(tagClass);
  typetxt->setCurrentIndex(typetxt->findText("vehi"));
  plugcombo = Make<ChoiceBox>(Frame2, "Template", 1080, 240, 2055, 315);
  Label8 = Make<QLabel>(Frame2, "Offset", 240, 600, 615, 255);
  chuckoffset = Make<QLineEdit>(Frame2, "", 1080, 600, 2055, 285);
  Label9 = Make<QLabel>(Frame2, "Size", 240, 960, 615, 255);
  Chucksize = Make<QLineEdit>(Frame2, "", 1080, 960, 2055, 285);
  vehiList = Make<ChoiceBox>(Frame1, "Meta Off Set", 120, 2040, 3255, 315);
  LoadMap = Make<QPushButton>(Frame1, "All Done Here", 1800, 2400, 1575, 375);

  Frame4 = Make<QGroupBox>(client, "Technical Details", 120, 3240, 3495, 1815);
  Label2 = Make<QLabel>(Frame4, "1. Points To:", 120, 240, 3255, 255);
  Label1 = Make<QLabel>(Frame4, "2. Current Chunks:", 120, 480, 3255, 255);
  Label3 = Make<QLabel>(Frame4, "3. Map Size:", 120, 720, 3255, 255);
  Label4 = Make<QLabel>(Frame4, "4. New Size:", 120, 960, 3255, 255);
  Label5 = Make<QLabel>(Frame4, "5. Head Sig:", 120, 1200, 3255, 255);
  Label6 = Make<QLabel>(Frame4, "6. Map Magic:", 120, 1440, 3255, 255);

  Frame3 = Make<QGroupBox>(client, "Chunk To Add", 3720, 0, 4815, 5055);
  Check1 = Make<QCheckBox>(Frame3, "Current Reflex", 120, 240, 1815, 255);
  Check1->setChecked(true);
  Check2 = Make<QCheckBox>(Frame3, "Other Reflex", 1560, 240, 1575, 255);
  OtherReflexCmb = Make<ChoiceBox>(Frame3, "Other Refex", 2880, 240, 1695, 315);
  OtherReflexCmb->setEnabled(false);
  Frame7 = Make<QGroupBox>(Frame3, "Added Chuck Info", 120, 600, 4575, 1695);
  chunkNumbers_ = new ChunkNumberModel(this);
  for (int i = 0; i < kRequestRows; ++i) {
    const int top = 240 + 360 * i;
    addthis[i] = Make<QCheckBox>(Frame7, "Add Chunk", 240, top, 1455, 255);
    seccom[i] = Make<ChoiceBox>(Frame7, "Chunk #", 1800, top, 1335, 315);
    seccom[i]->setModel(chunkNumbers_);
    ResetToPrompt(seccom[i]);
    threecom[i] = Make<ChoiceBox>(Frame7, "# To Add", 3240, top, 1215, 315);
    for (int n = 1; n <= 6; ++n) threecom[i]->addItem(QString::number(n));
    ResetToPrompt(threecom[i]);
  }
  Frame6 = Make<QGroupBox>(Frame3, "Chunk View", 120, 2400, 4575, 2535);
  chunkviewme = new QPlainTextEdit("00 00 00 00 00 00 00 00 00 00", Frame6);
  Place(chunkviewme, 120, 240, 4335, 1815);
  chunkviewme->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  chunkviewme->setReadOnly(true);  // its text can still be selected and copied
  chunkviewme->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  chunkviewme->setTabChangesFocus(true);
  QFont fixed("Courier New");
  fixed.setStyleHint(QFont::Monospace);
  fixed.setFixedPitch(true);
  chunkviewme->setFont(fixed);
  chunkdata = Make<ChoiceBox>(Frame6, "Chunk #", 3360, 2160, 1095, 315);
  chunkdata->setModel(chunkNumbers_);
  ResetToPrompt(chunkdata);

  Otherfilebox = Make<QGroupBox>(client, "Reflexive File", 120, 5040, 6855, 735);
  Check3 = Make<QCheckBox>(Otherfilebox, "", 120, 240, 615, 375);
  otherfile = Make<QLineEdit>(Otherfilebox, "File", 360, 240, 3255, 375);
  otherfile->setEnabled(false);
  othercombofile = Make<ChoiceBox>(Otherfilebox, "Other Refex", 3720, 240, 1815, 315);
  othercombofile->setEnabled(false);
  Command4 = Make<QPushButton>(Otherfilebox, "Open", 5640, 240, 1095, 375);
  Command4->setEnabled(false);

  AddSeat = Make<QPushButton>(client, "Add", 7080, 5160, 1455, 375);
  Closemap = Make<QCheckBox>(client, "Inject As New", 7080, 5520, 1335, 255);
  Label10 = Make<QLabel>(client, kCreditLine, 120, 5760, 3615, 255);

  // Name every control as the program always has, for tests and accessibility.
  const std::vector<std::pair<QObject*, const char*>> names = {
      {Frame1, "Frame1"}, {Frame2, "Frame2"}, {Frame3, "Frame3"}, {Frame4, "Frame4"}, {Frame5, "Frame5"},
      {Frame6, "Frame6"}, {Frame7, "Frame7"}, {Otherfilebox, "Otherfilebox"}, {txtfile, "txtfile"},
      {vehiList, "vehiList"}, {typetxt, "typetxt"}, {plugcombo, "plugcombo"}, {chuckoffset, "chuckoffset"},
      {Chucksize, "Chucksize"}, {LoadMap, "LoadMap"}, {Check1, "Check1"}, {Check2, "Check2"},
      {Check3, "Check3"}, {OtherReflexCmb, "OtherReflexCmb"}, {chunkviewme, "chunkviewme"},
      {chunkdata, "chunkdata"}, {AddSeat, "AddSeat"}, {Closemap, "Closemap"}, {otherfile, "otherfile"},
      {othercombofile, "othercombofile"}, {Command1, "Command1"}, {Command2, "Command2"},
      {Command3, "Command3"}, {Command4, "Command4"}, {Text1, "Text1"}, {Label1, "Label1"},
      {Label2, "Label2"}, {Label3, "Label3"}, {Label4, "Label4"}, {Label5, "Label5"}, {Label6, "Label6"},
      {Label7, "Label7"}, {Label8, "Label8"}, {Label9, "Label9"}, {Label10, "Label10"}};
  for (const auto& [control, name] : names) control->setObjectName(name);
  for (int i = 0; i < kRequestRows; ++i) {
    addthis[i]->setObjectName(QString("addthis%1").arg(i));
    seccom[i]->setObjectName(QString("seccom%1").arg(i));
    threecom[i]->setObjectName(QString("threecom%1").arg(i));
  }
  NameForAccessibility();
  WidenToFitCaptions();
}

// The layout was drawn for another face: a caption that would be clipped in this
// one gets the width it needs.
void Form1::WidenToFitCaptions() {
  for (QCheckBox* box : findChildren<QCheckBox*>()) {
    box->resize(std::max(box->width(), box->sizeHint().width()), box->height());
  }
  for (QPushButton* button : findChildren<QPushButton*>()) {
    const int needed = button->fontMetrics().horizontalAdvance(button->text()) +
                       2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin);
    button->resize(std::max(button->width(), needed), button->height());
  }
}

// What a sighted user reads for each control: the label beside it, its caption, or
// for the unlabelled ones a short name of what it holds.
void Form1::NameForAccessibility() {
  const std::vector<std::pair<QWidget*, const char*>> names = {
      {txtfile, "Map file"}, {typetxt, "Class"}, {plugcombo, "Template"}, {chuckoffset, "Offset"},
      {Chucksize, "Size"}, {vehiList, "Tag"}, {OtherReflexCmb, "Other tag"}, {chunkviewme, "Chunk View"},
      {chunkdata, "Chunk number to view"}, {Check3, "Copy from the other map file"}, {otherfile, "Other map file"},
      {othercombofile, "Other map tag"}, {Text1, "Number to convert"}};
  for (const auto& [control, name] : names) control->setAccessibleName(name);
  for (int i = 0; i < kRequestRows; ++i) {
    const QString row = QString(", row %1").arg(i + 1);
    addthis[i]->setAccessibleName("Add Chunk" + row);
    seccom[i]->setAccessibleName("Chunk number" + row);
    threecom[i]->setAccessibleName("Number to add" + row);
  }
}

void Form1::BindEvents() {
  connect(OpenAction, &QAction::triggered, this, [this] { Open_Click(); });
  connect(ExitAction, &QAction::triggered, this, [this] { Exit_Click(); });
  connect(SignAction, &QAction::toggled, this, [this] { SignAction_Toggled(); });
  typetxt->SetChosenHandler([this] { typetxt_Click(); });
  plugcombo->SetChosenHandler([this] { plugcombo_Click(); });
  connect(LoadMap, &QPushButton::clicked, this, [this] { LoadMap_Click(); });
  // A check box's handler runs whenever its value changes, by the user or by code.
  connect(Check1, &QCheckBox::toggled, this, [this] { Check1_Click(); });
  connect(Check2, &QCheckBox::toggled, this, [this] { Check2_Click(); });
  connect(Check3, &QCheckBox::toggled, this, [this] { Check3_Click(); });
  OtherReflexCmb->SetChosenHandler([this] { OtherReflexCmb_Click(); });
  connect(Command4, &QPushButton::clicked, this, [this] { Command4_Click(); });
  othercombofile->SetChosenHandler([this] { othercombofile_Click(); });
  connect(AddSeat, &QPushButton::clicked, this, [this] { AddSeat_Click(); });
  chunkdata->SetChosenHandler([this] { chunkdata_Click(); });
  connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
  connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
  connect(Command3, &QPushButton::clicked, this, [this] { Command3_Click(); });
}

void Form1::SetOuterSizeTwips(int heightTwips, int widthTwips) {
  heightTwips_ = heightTwips;
  widthTwips_ = widthTwips;
  setFixedSize(widthTwips / kTwipsPerPixel - kFrameWidthPx, heightTwips / kTwipsPerPixel - kFrameHeightPx);
}

void Form1::Form_Load() {
  working_ = std::make_unique<WorkingCopy>();  // the output image, zero until staged
  setWindowTitle(kTitle);
  setWindowIcon(ProgramIcon());
  SetOuterSizeTwips(kStartHeight, kStartWidth);
  typetxt->lineEdit()->selectAll();
  LoadTemplates(typetxt->currentText());
  lastRowIndex_ = kRequestRows - 1;
  Command3->setFocus();
}

std::optional<MapSource> Form1::ChooseAndLoadMap(QString& path) {
  path = dialogs_.GetOpenFileName("Map Files (*.map)|*.map");
  return LoadChosenMap(path);
}

std::optional<MapSource> Form1::LoadChosenMap(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  if (!QFileInfo::exists(path)) {
    dialogs_.ShowMessage({"File does not exist", "File not Found", MessageButtons::Ok, MessageIcon::Exclamation});
    return std::nullopt;
  }
  MapSource loaded;
  if (auto refusal = LoadMapImage(loaded, ToPath(path))) {
    ShowRefusal(*refusal);  // the map open before stays open, whole
    return std::nullopt;
  }
  return loaded;
}

void Form1::Open_Click() {
  QString path;
  auto loaded = ChooseAndLoadMap(path);
  if (loaded) ShowOpenedMap(path, std::move(*loaded));
}

void Form1::OpenAtStart(const QString& path) {
  auto loaded = LoadChosenMap(path);
  if (loaded) ShowOpenedMap(path, std::move(*loaded));
}

void Form1::ShowOpenedMap(const QString& path, MapSource loaded) {
  {
  primary_ = std::move(loaded);
  txtfile->setText(path);
  Label3->setText("3. Map Size:" + QString::number(primary_.image.size()));
  Label6->setText("6. Map Magic:" + FromMapText(DisplayHex(primary_.magic)));
  SetTag(Label6, QString::number(primary_.magic));
  FillTagList(vehiList, ListTags(primary_, ToMapText(typetxt->currentText())));
  }
}

void Form1::Exit_Click() { dialogs_.EndProgram(); }

void Form1::SignAction_Toggled() { QSettings().setValue(kSignSetting, SignAction->isChecked()); }

void Form1::ShowRefusal(const Refusal& refusal) {
  Message message(FromMapText(refusal.message));
  message.informativeText = FromMapText(refusal.reason);
  dialogs_.ShowMessage(message);
}

bool Form1::MapOpened() const { return txtfile->text() != "File"; }

std::optional<std::int64_t> Form1::MapMagic() const {
  return primary_.loaded ? std::optional<std::int64_t>(primary_.magic) : std::nullopt;
}

ChunkSource Form1::FirstTickedSource() const {
  if (Check1->isChecked()) return ChunkSource::CurrentReflexive;
  if (Check2->isChecked()) return ChunkSource::OtherTag;
  if (Check3->isChecked()) return ChunkSource::OtherMap;
  return ChunkSource::None;
}

ReflexiveTexts Form1::ReflexiveTextsOf(const QComboBox* tagList) const {
  return {ToMapText(tagList->currentText()), ToMapText(chuckoffset->text()), ToMapText(Chucksize->text())};
}

void Form1::ResetToPrompt(QComboBox* box) {
  box->setCurrentIndex(-1);
  box->setEditText(Tag(box));
}

void Form1::FillTagList(QComboBox* box, const std::vector<std::string>& items) {
  box->clear();
  QStringList texts;
  texts.reserve(static_cast<int>(items.size()));
  for (const auto& item : items) texts << FromMapText(item);
  box->addItems(texts);
  ResetToPrompt(box);
}

void Form1::OfferChunksOrRefuse(std::optional<std::int64_t> count, const char* message) {
  if (count) {
    FillChunkLists(*count);
  } else {
    ShowRefusal(Refusal(message));
  }
}

void Form1::FillChunkLists(std::int64_t count) {
  // A list holds at most INT_MAX items; only a chunk block of over 2 GiB has more.
  chunkNumbers_->SetCount(static_cast<int>(std::min<std::int64_t>(count, std::numeric_limits<int>::max())));
  for (int i = 0; i <= lastRowIndex_; ++i) ResetToPrompt(seccom[i]);
  ResetToPrompt(chunkdata);
}

}  // namespace quillmark
