#include "app/main_dialog.h"

#include <array>

#include "app/run_fields.h"
#include "app/startup.h"
#include "run/deconversion_run.h"
#include "run/process_state.h"

namespace varnock {
namespace {

// The field each entry of process.presetTable fills, in table order.
constexpr std::array<int, 5> presetFields = {control::deltaField, control::pictureField,
                                             control::formatField, control::fromField,
                                             control::toField};

constexpr int fieldsInRuleOrder[] = {control::pictureField, control::deltaField,
                                     control::formatField, control::fromField, control::toField};

bool isKillFocus(int code) {
  return code == notification::editKillFocus || code == notification::comboKillFocus;
}

// A kill-focus notification that stands for the user leaving the field.
bool userLeft(DialogInterface& dialog, int code) {
  return isKillFocus(code) && !process.mainDialogEnding && leavesTheField(dialog.focusLoss());
}

}  // namespace

BrowseRequest browseRequestFor(int id) {
  BrowseRequest request;
  if (id == control::pictureBrowse) {
    request.title = "Define picture file";
    request.filters = {{"Bitmap files", "*.BMP;*.DIB;*.RLE"},
                       {"IFF files", "*.IFF"},
                       {"Targa files", "*.TGA"},
                       {"PCX files", "*.PCX"},
                       {"GIF files", "*.GIF"},
                       {"Other files", "*.*"}};
    request.flags = browseFlag::hideReadOnly;
  } else {
    request.title = "Define delta file";
    request.filters = {{"Delta files", "*.DLT"}, {"Other files", "*.*"}};
    request.flags =
        browseFlag::hideReadOnly | browseFlag::fileMustExist | browseFlag::noReadOnlyReturn;
  }
  return request;
}

void initMainDialog(DialogInterface& dialog) {
  dialog.limitText(control::pictureField, nameFieldLimit);
  dialog.limitText(control::deltaField, nameFieldLimit);
  dialog.limitText(control::formatField, nameFieldLimit);
  dialog.limitText(control::fromField, numberFieldLimit);
  dialog.limitText(control::toField, numberFieldLimit);
  for (std::size_t i = 0; i < presetFields.size(); ++i) {
    const ArgumentPreset& preset = process.presetTable[i];
    if (preset.given) dialog.setText(presetFields[i], preset.value.value_or(""));
  }
  updateDeconvButton(dialog);
  dialog.enable(control::cancelButton, false);
}

void updateDeconvButton(DialogInterface& dialog) {
  bool allFilled = true;
  for (int field : fieldsInRuleOrder) {
    if (dialog.textLength(field) == 0) {
      allFilled = false;
      break;
    }
  }
  dialog.enable(control::deconvButton, allFilled);
}

void checkNumericField(DialogInterface& dialog, int control) {
  // The check reads what the run reads of a number field.
  const std::string text = dialog.text(control).substr(0, numberFieldChars);
  for (char c : text) {
    if (c < '0' || c > '9') {
      dialog.showMessage(Message::invalidNumericValue);
      dialog.selectAll(control);
      dialog.setFocus(control);
      return;
    }
  }
}

void browseForFile(DialogInterface& dialog, int id) {
  const std::optional<std::string> chosen = dialog.openFileDialog(browseRequestFor(id));
  if (!chosen) return;
  dialog.setText(id == control::pictureBrowse ? control::pictureField : control::deltaField,
                 *chosen);
  updateDeconvButton(dialog);
}

namespace {
bool userConfirmsCancel(DialogInterface& dialog) {
  return dialog.showMessage(Message::confirmCancel) == answerYes;
}
}  // namespace

void confirmCancel(DialogInterface& dialog) {
  if (!process.conversionActive) return;
  if (!userConfirmsCancel(dialog)) return;
  process.conversionActive = 0;
  dialog.setText(control::statusLine, "Cancelled");
}

void confirmClose(DialogInterface& dialog) {
  if (process.conversionActive) {
    if (!userConfirmsCancel(dialog)) return;
    process.conversionActive = 0;
  }
  // Ending moves the focus out of the fields (the window system gives it to
  // the dialog itself, or hides the dialog). A check then would show its box
  // over a dialog that is going away and move the focus back into it, which
  // loses it again: a loop, over values that will never be used.
  process.mainDialogEnding = true;
  dialog.endDialog(0);
}

// The window system notifies every focus loss. Counted are a move to another
// control and the user leaving for another program: either way the field is
// left with its text as it is. Not counted: the dialog's own move back into a
// field that failed its check, which takes the focus from the field the user
// went to (counted, two failing fields would hand the message and the focus
// back and forth for ever); a window of this program, a message box or the
// open-file dialog, that borrows the focus and gives it back when it closes;
// and a pop-up menu, which gives it back too. Once the dialog is ending
// nothing counts (see confirmClose).
bool leavesTheField(FocusLoss loss) {
  switch (loss) {
    case FocusLoss::toControl:
    case FocusLoss::toOtherProgram:
      return true;
    case FocusLoss::toOwnWindow:
    case FocusLoss::toPopup:
    case FocusLoss::bySetFocus:
      return false;
  }
  return false;
}

std::intptr_t dispatchCommand(DialogInterface& dialog, int notificationCode, int id) {
  const bool left = userLeft(dialog, notificationCode);
  if (left) updateDeconvButton(dialog);
  switch (id) {
    case control::closeCommand:
      confirmClose(dialog);
      return handled;
    case control::deltaBrowse:
    case control::pictureBrowse:
      browseForFile(dialog, id);
      return handled;
    case control::fromField:
    case control::toField:
      if (left && notificationCode == notification::editKillFocus) checkNumericField(dialog, id);
      return handled;
    case control::deconvButton:
      (void)runFromFields(dialog);
      return handled;
    case control::cancelButton:
      confirmCancel(dialog);
      return handled;
    default:
      return notHandled;
  }
}

void openMainDialog(DialogInterface& dialog) {
  process.mainDialog = &dialog;
  process.mainDialogEnding = false;
  initMainDialog(dialog);
}

void forgetMainDialog(DialogInterface& dialog) {
  // No message box may be owned by a dialog that is gone.
  if (process.mainDialog == &dialog) process.mainDialog = nullptr;
  process.mainDialogEnding = true;  // its fields lose the focus as they go
}

std::intptr_t mainDialogProc(DialogInterface& dialog, unsigned message, std::uintptr_t wParam,
                             std::intptr_t lParam) {
  if (message == dialogMessage::initDialog) {
    openMainDialog(dialog);
    return handled;
  }
  if (message == dialogMessage::destroy) {
    forgetMainDialog(dialog);
    return notHandled;
  }
  if (message == dialogMessage::command) {
    const int code = static_cast<int>((wParam >> 16) & 0xFFFF);
    const int id = static_cast<int>(wParam & 0xFFFF);
    return dispatchCommand(dialog, code, id);
  }
  if (message >= dialogMessage::controlColourFirst && message <= dialogMessage::controlColourLast) {
    if (const std::intptr_t brush = dialog.kitControlColour(message, wParam, lParam)) return brush;
    return dialog.defaultControlColour(message, wParam, lParam);
  }
  return notHandled;
}

}  // namespace varnock
