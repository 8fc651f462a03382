// The one way the conversion run reaches the user: the status line, the
// controls a run disables, message boxes and the message queue. Each front
// end (command line, the page, and through app/dialog_interface.h the Qt,
// Win32 and the tests' scripted dialogs) implements it.
#pragma once

#include <string>

#include "ui/box_style.h"
#include "ui/messages.h"

namespace varnock {

// Message box answers, with the window system's own values.
inline constexpr int answerOk = 1;
inline constexpr int answerYes = 6;
inline constexpr int answerNo = 7;

inline constexpr const char* programCaption = "Varnock";

// How a conversion run ended, as the command line and the web page need to
// know it; the status line says "End of deconversion" in every case.
enum class RunEnd {
  dataUsedUp,        // every frame of the stream was written
  lastNumberPassed,  // the last picture number was reached
  cancelled,         // "Cancel" or the close command was confirmed
  dataEnded,         // the stream ran out, or broke its limits, inside a frame
  failed,            // a message said why: settings, loading or writing
};

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // The status line's text: the name of the picture being made, empty, or
  // "End of deconversion".
  virtual void showStatus(const std::string& text) { (void)text; }
  // The run's input controls (the five fields, the two browse buttons,
  // "Deco&nv") and "Cancel", all to one state; then "Cancel" alone.
  virtual void enableRunControls(bool enabled) { (void)enabled; }
  virtual void enableCancel(bool enabled) { (void)enabled; }
  // A modal box with the caption "Varnock", owned by this dialog; returns
  // the answer (answerYes only when the user said Yes).
  virtual int messageBox(const std::string& text, BoxStyle style) = 0;
  // A message of the table in its box; `reason` is its cause as the
  // operating system gave it ("No space left on device"), or empty. The
  // dialogs show the system's own text alone.
  virtual int report(Message message, const std::string& reason) {
    (void)reason;
    const MessageInfo& info = messageInfo(message);
    return messageBox(info.text, info.style);
  }
  // A message of the table with no reason: a question's answer, or answerOk.
  int showMessage(Message message) { return report(message, {}); }
  // Handles every pending event once; called between two frames of a run.
  // No dialog keyboard handling takes place here: the keys the dialog itself
  // acts on (Escape, Enter, Tab, mnemonics) do nothing, while mouse clicks
  // and the window's close command reach their handlers.
  virtual void drainMessages() = 0;

  // What a run does, as it happens, beside the status texts it sets. Front
  // ends that show only the status line need none of them.
  virtual void keyFrameWritten(const std::string& name) { (void)name; }
  // A picture's name is composed and its frame is about to be decoded.
  virtual void pictureStarting(const std::string& name) { (void)name; }
  virtual void pictureWritten(const std::string& name) { (void)name; }
  virtual void runEnded(RunEnd how) { (void)how; }
};

}  // namespace varnock
