// varnock: the desktop program. Presets come as KEY=value arguments; the
// shell has already split the command line, so each argument is one word.
#include <QApplication>
#include <QMessageBox>
#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "app/qt/qt_main_dialog.h"
#include "app/startup.h"
#include "ui/user_interface.h"

namespace {

class QtStartup final : public varnock::StartupPlatform {
 public:
  void showUnownedError(const std::string& text) override {
    QMessageBox box(QMessageBox::Critical, varnock::programCaption, QString::fromStdString(text),
                    QMessageBox::Ok);
    box.exec();
  }
  int runMainDialog() override {
    QtMainDialog dialog;
    return dialog.exec();
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  // Beyond a file-size limit (ulimit -f) a picture's write then fails with
  // EFBIG and the dialog says so, instead of the program ending without a word.
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // Every argument is the program's, so Qt sees only the program name: it
  // would take its own options (-reverse, -style=..., -platform ...) out of
  // the list before they could be refused. Its platform and style stay
  // settable through its environment variables (QT_QPA_PLATFORM and so on).
  static char fallbackName[] = "varnock";
  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
  QApplication application(qtArgc, qtArgv);

  const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> arguments;
  const int count = varnock::argumentArray("varnock", words, arguments);
  QtStartup platform;
  return varnock::runWithArguments(count, arguments, platform);
}
