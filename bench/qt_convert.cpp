// The Qt dialog's conversion, for timing: builds the dialog of `varnock`,
// fills it from the same presets, presses "Deco&nv" once the dialog is up and
// closes it when the run has ended. Run it with QT_QPA_PLATFORM=offscreen.
//
//   varnock-bench-qt DELTA=... PICTURE=... FORMAT=... FROM=... TO=...
//
// Exit status 0 when the run wrote at least one picture; an error box of
// the run would wait for an answer, so the caller should set a time limit.
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "app/qt/qt_main_dialog.h"
#include "app/startup.h"
#include "run/process_state.h"

namespace {

class DrivenStartup final : public varnock::StartupPlatform {
 public:
  void showUnownedError(const std::string& text) override {
    std::fprintf(stderr, "varnock-bench-qt: %s\n", text.c_str());
  }
  int runMainDialog() override {
    QtMainDialog dialog;
    QTimer::singleShot(0, &dialog, [&dialog] {
      auto* deconv = qobject_cast<QPushButton*>(dialog.control(varnock::control::deconvButton));
      if (deconv) deconv->click();  // returns when the run has ended
      dialog.done(0);
    });
    return dialog.exec();
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  std::vector<std::string> arguments{"orvo.exe"};
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  DrivenStartup platform;
  varnock::runWithArguments(static_cast<int>(arguments.size()), arguments, platform);
  if (varnock::process.picturesWritten == 0) {
    std::fprintf(stderr, "varnock-bench-qt: no picture written\n");
    return 1;
  }
  return 0;
}
