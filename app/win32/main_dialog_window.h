// The main dialog on Win32: a DialogInterface over the dialog's window, and
// the dialog procedure that hands every message to varnock::mainDialogProc.
#pragma once

#include <windows.h>

namespace varnock::win32 {

// For DialogBoxParamA with template 100. Makes the window's interface object
// at WM_INITDIALOG, keeps it in DWLP_USER and frees it at WM_NCDESTROY.
INT_PTR CALLBACK mainDialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace varnock::win32
