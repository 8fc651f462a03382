// The main dialog's logic, written once for every front end: opening, the
// enabling rule of "Deco&nv", the numeric check of From and To, browsing,
// the confirmations, and the routing of the dialog's messages.
#pragma once

#include <cstdint>

#include "app/dialog_interface.h"

namespace varnock {

// Message and notification codes, with the window system's own values.
namespace dialogMessage {
inline constexpr unsigned destroy = 0x0002;
inline constexpr unsigned initDialog = 0x0110;
inline constexpr unsigned command = 0x0111;
inline constexpr unsigned controlColourFirst = 0x0132;  // message boxes
inline constexpr unsigned controlColourLast = 0x0138;   // static controls
}  // namespace dialogMessage

namespace notification {
inline constexpr int clicked = 0;
inline constexpr int comboKillFocus = 4;
inline constexpr int editKillFocus = 0x0200;
}  // namespace notification

inline constexpr std::intptr_t handled = 1;     // TRUE
inline constexpr std::intptr_t notHandled = 0;  // FALSE

// The dialog procedure, as the Win32 front end hands it the window system's
// messages (the Qt and test front ends call the functions below directly):
// WM_INITDIALOG stores the dialog as process.mainDialog
// and opens it, WM_DESTROY clears it again; WM_COMMAND goes to
// dispatchCommand; control-colour messages get the 3-D kit's brush or the
// default colours; everything else FALSE.
std::intptr_t mainDialogProc(DialogInterface& dialog, unsigned message, std::uintptr_t wParam,
                             std::intptr_t lParam);

// What the two window-system messages above do, for front ends that call
// the logic directly: opening stores the dialog as process.mainDialog and
// initialises it; forgetting clears process.mainDialog when the dialog goes.
void openMainDialog(DialogInterface& dialog);
void forgetMainDialog(DialogInterface& dialog);

void initMainDialog(DialogInterface& dialog);
// "Deco&nv" is enabled exactly when none of the five fields is empty.
void updateDeconvButton(DialogInterface& dialog);
void checkNumericField(DialogInterface& dialog, int control);
void browseForFile(DialogInterface& dialog, int id);
void confirmCancel(DialogInterface& dialog);
void confirmClose(DialogInterface& dialog);
std::intptr_t dispatchCommand(DialogInterface& dialog, int notificationCode, int id);

// Whether a field losing the focus this way counts as the user leaving it,
// for the enabling rule and the numeric check alike.
bool leavesTheField(FocusLoss loss);

// The open-file request of each browse button: 103 the picture, any other the delta file.
BrowseRequest browseRequestFor(int id);

}  // namespace varnock
