// The one way the conversion run and the dialog logic reach the user. It
// stands in for the handful of window-system calls they need: field texts,
// enabling controls, the status line, message boxes and the message queue.
// Each front end (command line, Qt, Win32, the tests' scripted one)
// implements it; controls are named by their dialog ids.
#pragma once

#include <string>

namespace varnock {

namespace control {
inline constexpr int closeCommand = 2;  // the window's close command and Escape
inline constexpr int deltaBrowse = 101;
inline constexpr int deltaField = 102;
inline constexpr int pictureBrowse = 103;
inline constexpr int pictureField = 104;
inline constexpr int formatField = 105;
inline constexpr int fromField = 106;
inline constexpr int toField = 107;
inline constexpr int deconvButton = 108;
inline constexpr int statusLine = 109;
inline constexpr int cancelButton = 111;
}  // namespace control

// Message box styles, with the window system's own values.
enum class BoxStyle : unsigned {
  plain = 0x00,     // one OK button, no icon
  error = 0x10,     // one OK button, the error icon
  question = 0x24,  // Yes and No buttons, the question icon
};

// Message box answers, with the window system's own values.
inline constexpr int answerOk = 1;
inline constexpr int answerYes = 6;
inline constexpr int answerNo = 7;

inline constexpr const char* programCaption = "Varnock";

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // The whole text of a field or static control; callers apply any limit.
  virtual std::string text(int control) = 0;
  virtual void setText(int control, const std::string& text) = 0;
  virtual void enable(int control, bool enabled) = 0;
  // A modal box with the caption "Varnock", owned by this dialog; returns
  // the answer (answerYes only when the user said Yes).
  virtual int messageBox(const std::string& text, BoxStyle style) = 0;
  // Handles every pending event once; called between two frames of a run.
  // No dialog keyboard handling takes place here: the keys the dialog itself
  // acts on (Escape, Enter, Tab, mnemonics) do nothing, while mouse clicks
  // and the window's close command reach their handlers.
  virtual void drainMessages() = 0;
};

}  // namespace varnock
