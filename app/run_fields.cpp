/*
 * Reads the five fields afresh on each call into one settings object and hands it to the
 * conversion run, whose result goes back to the caller unchanged.
 */
#include "app/run_fields.h"

namespace varnock {
RunSettings readRunSettings(DialogInterface& dialog) {
  RunSettings settings;
  settings.picturePrefix = dialog.text(control::pictureField);
  settings.deltaPath = dialog.text(control::deltaField);
  settings.nameTemplate = dialog.text(control::formatField);
  settings.currentNumber = numberFieldValue(dialog.text(control::fromField));
  settings.lastNumber = numberFieldValue(dialog.text(control::toField));
  return settings;
}

int runFromFields(DialogInterface& dialog) {
  return runDeconversion(dialog, readRunSettings(dialog));
}

}  // namespace varnock
