// What the main dialog's logic needs of a window system: the controls by
// their ids (field texts, enabling), text lengths and limits, selection and
// focus, the open-file dialog, ending the dialog, and the control colours.
// What the run asks of its user interface (the status line, the run's
// controls) is said here in control ids, once for every dialog front end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/controls.h"
#include "ui/user_interface.h"

namespace varnock {

// One entry of an open-file dialog's filter list.
struct FileFilter {
  std::string description;
  std::string pattern;  // wildcards separated by ";"
};

// Open-file request flags, with the window system's own values.
namespace browseFlag {
inline constexpr std::uint32_t hideReadOnly = 0x0004;
inline constexpr std::uint32_t fileMustExist = 0x1000;
inline constexpr std::uint32_t noReadOnlyReturn = 0x8000;
}  // namespace browseFlag

// Everything an open-file dialog is asked with; the dialog starts with an
// empty file name and the first filter selected.
struct BrowseRequest {
  std::string title;
  std::vector<FileFilter> filters;
  int filterIndex = 1;
  std::size_t fileBufferChars = 260;
  std::uint32_t flags = 0;

  bool mustExist() const { return (flags & browseFlag::fileMustExist) != 0; }
  // A chosen file that is read-only is refused while the dialog stays open.
  bool refusesReadOnly() const { return (flags & browseFlag::noReadOnlyReturn) != 0; }
};

// Where the keyboard focus went when a field lost it, as the window system
// saw it. Each front end reports every loss with its kind; which of them
// count as leaving the field is the dialog logic's decision.
enum class FocusLoss {
  toControl,       // another control of the dialog, or none (the field was disabled)
  toOwnWindow,     // a window of this program: a message box, the open-file dialog
  toOtherProgram,  // the dialog stopped being the active window for another program's
  toPopup,         // a pop-up menu, such as the field's own, which gives it back
  bySetFocus,      // the dialog's own setFocus moved it
};

class DialogInterface : public UserInterface {
 public:
  // The whole text of a field or static control; callers apply any limit.
  virtual std::string text(int control) = 0;
  virtual void setText(int control, const std::string& text) = 0;
  virtual void enable(int control, bool enabled) = 0;

  void showStatus(const std::string& status) final { setText(control::statusLine, status); }
  void enableRunControls(bool enabled) final;
  void enableCancel(bool enabled) final { enable(control::cancelButton, enabled); }

  // The kind of the focus loss whose kill-focus notification is being handled.
  virtual FocusLoss focusLoss() = 0;
  virtual int textLength(int control) { return static_cast<int>(text(control).size()); }
  // Bounds what the user can type or paste to `chars` bytes of the text as
  // the file system gets it (the unit the run counts names in); text set by
  // the program is placed whole.
  virtual void limitText(int control, int chars) = 0;
  virtual void selectAll(int control) = 0;
  virtual void setFocus(int control) = 0;
  // The chosen file's full path, or none when the user cancelled.
  virtual std::optional<std::string> openFileDialog(const BrowseRequest& request) = 0;
  // Ends the dialog with `result` once the current message has been handled.
  virtual void endDialog(int result) = 0;
  // The 3-D kit's colour routine: a brush, or 0 where the kit is not active.
  virtual std::intptr_t kitControlColour(unsigned, std::uintptr_t, std::intptr_t) { return 0; }
  // The window system's default colours for a control-colour message.
  virtual std::intptr_t defaultControlColour(unsigned, std::uintptr_t, std::intptr_t) { return 0; }
};

}  // namespace varnock
