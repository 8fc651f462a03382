/*
 * Answers what the dialog's logic asks, by control id, with calls on a real window, and feeds that
 * logic the window's messages. The procedure keeps one MainDialogWindow per dialog and passes it
 * with each message to mainDialogProc, which calls back through DialogInterface. Those calls can
 * send further messages, so the procedure may be entered again before an outer call returns.
 */
#include "app/win32/main_dialog_window.h"

#include <commdlg.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/ctl3d/ctl3d.h"
#include "app/main_dialog.h"
#include "app/win32/resource.h"
#include "run/process_state.h"

namespace varnock::win32 {
namespace {

// The template's ids are those the dialog logic uses.
static_assert(IDC_DELTA_BROWSE == control::deltaBrowse && IDC_DELTA_FIELD == control::deltaField &&
              IDC_PICTURE_BROWSE == control::pictureBrowse &&
              IDC_PICTURE_FIELD == control::pictureField &&
              IDC_FORMAT_FIELD == control::formatField && IDC_FROM_FIELD == control::fromField &&
              IDC_TO_FIELD == control::toField && IDC_DECONV == control::deconvButton &&
              IDC_STATUS == control::statusLine && IDC_STOP == control::cancelButton &&
              IDCANCEL == control::closeCommand);
// The request without the fields Windows 2000 added (OPENFILENAME_SIZE_VERSION_400A):
// every version of the open-file dialog takes it.
constexpr DWORD openRequestSize =
    offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(OPENFILENAMEA::lpTemplateName);
// With 4-byte pointers the fields up to lpTemplateName take 76 bytes; a build with wider pointers
// stops here.
static_assert(openRequestSize == 76);

class MainDialogWindow final : public DialogInterface {
 public:
  explicit MainDialogWindow(HWND window) : window_(window) {}
  MainDialogWindow(const MainDialogWindow&) = delete;
  MainDialogWindow& operator=(const MainDialogWindow&) = delete;

  std::string text(int id) override {
    const HWND control = item(id);
    const int length = GetWindowTextLengthA(control);
    // One character more than the text, for the terminator that GetWindowTextA writes. The resize
    // then keeps only the characters copied: "abc" needs a buffer of 4 and ends with length 3.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    text.resize(static_cast<std::size_t>(GetWindowTextA(control, text.data(), length + 1)));
    return text;
  }
  void setText(int id, const std::string& text) override { SetWindowTextA(item(id), text.c_str()); }
  void enable(int id, bool enabled) override { EnableWindow(item(id), enabled); }
  int messageBox(const std::string& text, BoxStyle style) override {
    return MessageBoxA(window_, text.c_str(), programCaption, static_cast<UINT>(style));
  }
  // Every queued message of the thread, with no dialog keyboard handling.
  void drainMessages() override {
    MSG message;
    // The null window takes in messages for all windows of this thread, so handlers of this same
    // dialog can run inside the loop.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }

  int textLength(int id) override { return GetWindowTextLengthA(item(id)); }
  // The limit holds for what the user enters, not for text put in by setText.
  void limitText(int id, int chars) override {
    SendMessageA(item(id), EM_LIMITTEXT, static_cast<WPARAM>(chars), 0);
  }
  void selectAll(int id) override { SendMessageA(item(id), EM_SETSEL, 0, -1); }
  void setFocus(int id) override {
    settingFocus_ = true;  // the field losing the focus notifies inside SetFocus
    SetFocus(item(id));
    settingFocus_ = false;
  }
  // Asked while an edit field's EN_KILLFOCUS is handled, when the window
  // system has already given the focus to its new window, if any.
  FocusLoss focusLoss() override {
    // Tested first, because during SetFocus the new focus may be another control of the dialog and
    // would pass for the user's own move.
    if (settingFocus_) return FocusLoss::bySetFocus;
    // GetFocus knows only this thread's windows. On null, the active window tells whether the
    // dialog merely has no focused control or another program has taken over.
    const HWND now = GetFocus();
    if (!now)
      return GetActiveWindow() == window_ ? FocusLoss::toControl : FocusLoss::toOtherProgram;
    if (now == window_ || IsChild(window_, now)) return FocusLoss::toControl;
    return FocusLoss::toOwnWindow;
  }
  std::optional<std::string> openFileDialog(const BrowseRequest& request) override {
    std::string filters;  // description NUL pattern NUL ..., closed by an empty string
    for (const FileFilter& filter : request.filters) {
      filters += filter.description;
      filters += '\0';
      filters += filter.pattern;
      filters += '\0';
    }
    filters += '\0';
    // The zeroed buffer also means that the dialog opens with no file name proposed.
    std::vector<char> file(request.fileBufferChars, '\0');

    OPENFILENAMEA open{};
    open.lStructSize = openRequestSize;
    open.hwndOwner = window_;
    open.lpstrFilter = filters.c_str();
    open.nFilterIndex = static_cast<DWORD>(request.filterIndex);
    open.lpstrFile = file.data();
    open.nMaxFile = static_cast<DWORD>(file.size());
    open.lpstrTitle = request.title.c_str();
    open.Flags = request.flags;
    // Cancelling and a failure of the dialog, such as a path too long for the buffer, both end
    // here without a name.
    if (!GetOpenFileNameA(&open)) return std::nullopt;
    return std::string(file.data());
  }
  // EndDialog only marks the dialog to close, so the window still exists when this returns to the
  // logic.
  void endDialog(int result) override { EndDialog(window_, result); }
  std::intptr_t kitControlColour(unsigned message, std::uintptr_t wParam,
                                 std::intptr_t lParam) override {
    return reinterpret_cast<std::intptr_t>(ctl3d::controlColour(message, wParam, lParam));
  }
  std::intptr_t defaultControlColour(unsigned message, std::uintptr_t wParam,
                                     std::intptr_t lParam) override {
    return DefMDIChildProcA(window_, message, wParam, lParam);
  }

 private:
  HWND item(int id) const { return GetDlgItem(window_, id); }

  // Not owned; the window outlives this object, which is freed during the window's last message.
  HWND window_;
  bool settingFocus_ = false;
};

}  // namespace

INT_PTR CALLBACK mainDialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* dialog = reinterpret_cast<MainDialogWindow*>(GetWindowLongPtrA(window, DWLP_USER));
  if (message == WM_INITDIALOG) {
    auto made = std::make_unique<MainDialogWindow>(window);
    dialog = made.get();
    // Stored before the logic sees WM_INITDIALOG, so that messages sent by its own calls during
    // set-up already find the object.
    SetWindowLongPtrA(window, DWLP_USER, reinterpret_cast<LONG_PTR>(made.release()));
  }
  // Nothing before WM_INITDIALOG concerns the dialog's logic.
  if (!dialog) return FALSE;
  const INT_PTR result = mainDialogProc(*dialog, message, wParam, lParam);
  // WM_NCDESTROY is the last message a window gets, and the object goes only after the logic has
  // handled it. The pointer is cleared first, so nothing can reach the freed object through the
  // window.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(window, DWLP_USER, 0);
    std::unique_ptr<MainDialogWindow> owned(dialog);
  }
  return result;
}

}  // namespace varnock::win32
