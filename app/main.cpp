// quillmark: the window. quillmark [MAP] opens MAP as File > Open would, once the
// window is on the screen, so that a message about it appears over the window.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "app/form1.h"
#include "app/guarded_application.h"
#include "app/qt_dialogs.h"
#include "app/window_trace.h"
#include "output/process_start.h"
#include "quillmark_version.h"

namespace {

// Runs `open` once the window has been mapped and placed, so that any message it
// shows is centred over the window and not in a corner of the screen.
void WhenShown(QWidget& window, std::function<void()> open) {
  class Waiter : public QObject {
   public:
    explicit Waiter(std::function<void()> open) : open_(std::move(open)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed() && open_) {
        QTimer::singleShot(0, [open = std::move(open_)] { open(); });
        open_ = nullptr;
      }
      return false;
    }

   private:
    std::function<void()> open_;
  };
  window.windowHandle()->installEventFilter(new Waiter(std::move(open)));
}

// The window's options; the hidden --trace, which the X session tests give.
QCommandLineOption DescribeOptions(QCommandLineParser& parser) {
  parser.setApplicationDescription("Quillmark: adds chunks to the reflexives of Halo 2 map files.");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument("MAP", "the map to open, as File > Open opens it", "[MAP]");
  QCommandLineOption trace("trace", "write what the window does to FILE (for the tests)", "FILE");
  trace.setFlags(QCommandLineOption::HiddenFromHelp);
  parser.addOption(trace);
  return trace;
}

// Whether an argument may ask for help or the version: --help, --help-all,
// --version, or short options that hold h or v (-h, -hv).
bool MayAskForHelpOrVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--") return false;
    if (argument == "--help" || argument == "--help-all" || argument == "--version") return true;
    if (argument.size() > 1 && argument[0] == '-' && argument[1] != '-' &&
        argument.find_first_of("hv") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// --help and --version print and end before the window's application is made, so
// that they work without a display. When the arguments asked for neither (a file
// named -v after --trace, say), the window starts as usual.
void PrintHelpOrVersion(int argc, char** argv) {
  QCoreApplication parsing(argc, argv);
  QCoreApplication::setApplicationName("quillmark");
  QCoreApplication::setApplicationVersion(QUILLMARK_VERSION);
  QCommandLineParser parser;
  DescribeOptions(parser);
  if (!parser.parse(quillmark::ArgumentsAsGiven(argc, argv))) return;  // the window's own parse reports it
  if (parser.isSet("help") || parser.isSet("help-all") || parser.isSet("version")) {
    parser.process(parsing);  // prints the text asked for and ends the program
  }
}

QtMessageHandler qtsOwnHandler = nullptr;

// Qt ends the program with an abort on a fatal message, such as a display it cannot
// reach: say what Qt said and end cleanly instead.
void EndCleanlyOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (qtsOwnHandler) {
      qtsOwnHandler(type, context, message);
    } else {
      std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
    }
    return;
  }
  std::fprintf(stderr, "quillmark: %s\n", message.toLocal8Bit().constData());
  std::fflush(stderr);
  std::_Exit(1);
}

// Qt ends the program with an abort when it finds no display; where plainly none
// is set, say so and end cleanly instead.
bool NoDisplayIsSet() {
  return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
         qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

int Run(int argc, char** argv) {
  if (MayAskForHelpOrVersion(argc, argv)) PrintHelpOrVersion(argc, argv);
  // A wrong option is a usage error (2), told before a display is looked for.
  QCommandLineParser parser;
  const QCommandLineOption trace = DescribeOptions(parser);
  if (!parser.parse(quillmark::ArgumentsAsGiven(argc, argv))) {
    std::fprintf(stderr, "quillmark: %s\nTry 'quillmark --help' for more.\n",
                 parser.errorText().toLocal8Bit().constData());
    return 2;
  }
  if (parser.positionalArguments().size() > 1) {
    std::fprintf(stderr, "quillmark: give at most one map\nTry 'quillmark --help' for more.\n");
    return 2;
  }
  if (NoDisplayIsSet()) {
    std::fprintf(stderr,
                 "quillmark: no display to show the window on (DISPLAY is not set); quillmark-cli "
                 "works without one\n");
    return 1;
  }
  qtsOwnHandler = qInstallMessageHandler(EndCleanlyOnFatal);
  quillmark::GuardedApplication app(argc, argv);
  QApplication::setOrganizationName("Quillmark");
  QApplication::setApplicationName("Quillmark");
  QApplication::setApplicationVersion(QUILLMARK_VERSION);

  quillmark::QtDialogs shown;
  std::unique_ptr<quillmark::WindowTrace> windowTrace;
  std::unique_ptr<quillmark::TracedDialogs> traced;
  quillmark::Dialogs* dialogs = &shown;
  if (parser.isSet(trace)) {
    windowTrace = std::make_unique<quillmark::WindowTrace>(parser.value(trace));
    traced = std::make_unique<quillmark::TracedDialogs>(shown, *windowTrace);
    dialogs = traced.get();
  }
  app.SetDialogs(dialogs);
  // The template file lies beside the program, not in the working directory.
  quillmark::Form1 window(*dialogs, quillmark::ProgramFolder() + "/plugin.xml");
  shown.SetParent(&window);
  if (windowTrace) windowTrace->Watch(window);
  window.show();
  if (!parser.positionalArguments().isEmpty()) {
    const std::string map = parser.positionalArguments().first().toLatin1().toStdString();
    WhenShown(window, [&window, map] { window.OpenAtStart(map); });
  }
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  quillmark::StartSafely();
  // Nothing may end the program with an abort: an allocation that fails before the
  // window runs (or anything else unforeseen) is a message and a clean exit.
  try {
    return Run(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "quillmark: %s: %s\n", quillmark::kUnexpectedFailure, failure.what());
  } catch (...) {
    std::fprintf(stderr, "quillmark: %s\n", quillmark::kUnexpectedFailure);
  }
  return 1;
}
