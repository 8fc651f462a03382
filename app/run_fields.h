// The conversion run as the dialog starts it: its settings read from the
// five fields, in the order and with the limits the dialog gives them.
#pragma once

#include "app/dialog_interface.h"
#include "run/deconversion_run.h"
#include "run/process_state.h"

namespace varnock {

// What the name fields let a user type: the names and their terminator.
inline constexpr int nameFieldLimit = static_cast<int>(maxNameChars) + 1;
// What the number fields let a user type.
inline constexpr int numberFieldLimit = 8;

// The picture, delta file, template, From and To fields, in that order.
RunSettings readRunSettings(DialogInterface& dialog);

// "Deco&nv": the run with the fields' settings, BMP pictures on the run's
// thread. The run's result (run/deconversion_run.h).
int runFromFields(DialogInterface& dialog);

}  // namespace varnock
