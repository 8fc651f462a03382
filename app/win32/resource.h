// Resource ids of varnock.exe, shared by varnock.rc and the C++ sources.
#pragma once

#define IDD_MAIN 100

#define IDC_DELTA_BROWSE 101
#define IDC_DELTA_FIELD 102
#define IDC_PICTURE_BROWSE 103
#define IDC_PICTURE_FIELD 104
#define IDC_FORMAT_FIELD 105
#define IDC_FROM_FIELD 106
#define IDC_TO_FIELD 107
#define IDC_DECONV 108
#define IDC_STATUS 109
// "Cancel" stops a run; the close command is IDCANCEL (2), which has no control.
#define IDC_STOP 111

// Labels and the frame have no id of their own.
#define IDC_NONE 65535
