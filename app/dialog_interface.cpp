/*
 * Enables or disables the run's controls together through the front end's own enable().
 */
#include "app/dialog_interface.h"

namespace varnock {
namespace {

// cancelButton is among them, so an enableCancel() that differs must follow enableRunControls().
constexpr int runControls[] = {
    control::pictureField, control::deltaField,   control::formatField,
    control::fromField,    control::toField,      control::pictureBrowse,
    control::deltaBrowse,  control::deconvButton, control::cancelButton,
};

}  // namespace

void DialogInterface::enableRunControls(bool enabled) {
  for (int id : runControls) enable(id, enabled);
}

}  // namespace varnock
