// The conversion run behind "Deco&nv": read the five fields, load the delta
// file, write the key frame and then every following frame as the next
// numbered picture, draining the message queue between frames so that
// "Cancel" and the close command keep working.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui/user_interface.h"

namespace varnock {

// Field texts longer than this are refused, as is a longer composed name.
inline constexpr std::size_t maxNameChars = 259;
// What the name fields let a user type: the names and their terminator.
inline constexpr int nameFieldLimit = static_cast<int>(maxNameChars) + 1;
// Only this many leading characters of the From and To fields count; the
// dialog's numeric check reads as many.
inline constexpr std::size_t numberFieldChars = 9;
// What the number fields let a user type.
inline constexpr int numberFieldLimit = 8;

// The result of the last load, write or decode step: nonzero when it
// succeeded, 0 when it failed (always reported), -2 when the stream ran out
// or broke inside the frame being decoded. 0 when the settings were refused.
int runDeconversion(UserInterface& dialog);

// Fills process.runSettings from the picture, delta file, template, From and
// To fields, in that order.
void readRunSettings(UserInterface& dialog);

// The eight input controls and Cancel, all to the same state.
void enableRunControls(UserInterface& dialog, bool enable);

// The value of a From or To field text: its first 9 characters read as
// atol reads them (blanks, a sign, digits up to the first other character).
std::int32_t numberFieldValue(std::string_view text);

}  // namespace varnock
