// The conversion run behind "Deco&nv" and varnock-cli convert and animate:
// with the settings its front end gives, load the delta file, write the key
// frame and then every following frame as the next numbered picture,
// draining the message queue between frames so that "Cancel" and the close
// command keep working.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "run/process_state.h"
#include "ui/user_interface.h"

namespace varnock {

// Only this many leading characters of a From or To text count; the
// dialog's numeric check reads as many.
inline constexpr std::size_t numberFieldChars = 9;

// The value of a From or To text: its first 9 characters read as atol
// reads them (blanks, a sign, digits up to the first other character).
std::int32_t numberFieldValue(std::string_view text);

// Runs with `settings` (copied to runSettings, which numbers the pictures
// as they are made) and `options` (to runOptions). The
// result of the last load, write or decode step: nonzero when it
// succeeded, 0 when it failed (always reported), -2 when the stream ran out
// or broke inside the frame being decoded. 0 when the settings were refused.
// On `run`, a state of its own; any number of runs on distinct states and
// front ends may go on at once, in any threads. The form without a state
// runs on the dialogs' `process`.
int runDeconversion(RunState& run, UserInterface& dialog, const RunSettings& settings,
                    const RunOptions& options = {});
int runDeconversion(UserInterface& dialog, const RunSettings& settings,
                    const RunOptions& options = {});

}  // namespace varnock
