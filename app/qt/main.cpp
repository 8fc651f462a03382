// varnock: the desktop program. Presets come as KEY=value arguments; the
// shell has already split the command line, so each argument is one word.
#include <QApplication>
#include <QMessageBox>
#include <string>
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
  QApplication application(argc, argv);
  // The start-up logic expects the program name it has always had in front.
  std::vector<std::string> arguments{"orvo.exe"};
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  QtStartup platform;
  return varnock::runWithArguments(static_cast<int>(arguments.size()), arguments, platform);
}
