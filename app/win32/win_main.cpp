// varnock.exe: start-up on Win32. The C runtime's start-up code hands over
// the command tail (the command line after the program name and the blanks
// that follow it), which the portable start-up splits and matches.
#include <windows.h>

#include <string>
#include <vector>

#include "app/ctl3d/ctl3d.h"
#include "app/startup.h"
#include "app/win32/main_dialog_window.h"
#include "app/win32/resource.h"
#include "ui/user_interface.h"

namespace {

class Win32Startup final : public varnock::StartupPlatform {
 public:
  explicit Win32Startup(HINSTANCE instance) : instance_(instance) {}

  void showUnownedError(const std::string& text) override {
    MessageBoxA(nullptr, text.c_str(), varnock::programCaption, MB_ICONERROR);
  }
  int runMainDialog() override {
    return static_cast<int>(DialogBoxParamA(instance_, MAKEINTRESOURCEA(IDD_MAIN), nullptr,
                                            varnock::win32::mainDialogProcedure, 0));
  }

 private:
  HINSTANCE instance_;  // the dialog template is a resource of this instance
};

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandTail, int) {
  // The kit's results do not matter: without it the dialog keeps the plain look.
  ctl3d::registerInstance(instance);
  ctl3d::autoSubclass(instance);
  Win32Startup platform(instance);
  std::vector<std::string> arguments;
  const int count = varnock::splitArguments(commandTail, arguments);
  const int result = varnock::runWithArguments(count, arguments, platform);
  ctl3d::unregisterInstance(instance);
  return result;
}
