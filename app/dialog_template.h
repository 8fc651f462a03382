// Dialog template 100, the main dialog's fifteen controls in tab order, as
// data: the Win32 program has it as a resource (app/win32/varnock.rc), the
// other front ends build their windows from this table.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace varnock {

// Window styles, with the window system's own values.
namespace windowStyle {
inline constexpr std::uint32_t tabStop = 0x00010000;        // WS_TABSTOP
inline constexpr std::uint32_t defaultPushButton = 0x0001;  // BS_DEFPUSHBUTTON
inline constexpr std::uint32_t rightText = 0x0002;          // SS_RIGHT
inline constexpr std::uint32_t greyFrame = 0x0008;          // SS_GRAYFRAME
}  // namespace windowStyle

inline constexpr int noControlId = 65535;  // labels and the frame

struct TemplateControl {
  int id;
  const char* className;  // "BUTTON", "EDIT" or "STATIC"
  const char* text;
  std::uint32_t style;
  int x, y, width, height;  // dialog units

  bool isTabStop() const { return (style & windowStyle::tabStop) != 0; }
};

struct DialogTemplate {
  const char* caption;
  int x, y, width, height;  // dialog units
  std::array<TemplateControl, 15> controls;
};

extern const DialogTemplate mainDialogTemplate;

// The control that gets the focus when the dialog opens, as the window
// system picks it: the first tab stop of the template that `canFocus`
// (enabled and shown); 0 when there is none.
int firstTabStop(const std::function<bool(int id)>& canFocus);

}  // namespace varnock
