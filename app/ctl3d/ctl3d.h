// A small 3-D controls kit for the dialogs of one thread: a grey face with
// black text for the dialog, its labels and buttons, and sunken edges for
// its edit fields and frames. The program only registers, switches on the
// automatic subclassing, asks for control colours and unregisters.
#pragma once

#include <windows.h>

namespace ctl3d {

// Makes the kit's brush; the instance is the one that unregisters later.
bool registerInstance(HINSTANCE instance);

// From now on every dialog the calling thread creates gets the sunken edges.
bool autoSubclass(HINSTANCE instance);

// For a WM_CTLCOLOR* message: sets grey background and black text in `dc`
// and returns the grey brush; nullptr for controls the kit leaves alone
// (edit fields, list boxes, scroll bars, message boxes) and when it is not
// registered.
HBRUSH controlColour(UINT message, WPARAM dc, LPARAM control);

// Ends the subclassing and frees the brush.
bool unregisterInstance(HINSTANCE instance);

}  // namespace ctl3d
