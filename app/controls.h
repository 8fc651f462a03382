// The main dialog's controls, by their dialog ids (app/dialog_template
// places them).
#pragma once

namespace varnock::control {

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

}  // namespace varnock::control
