// Everything the dialogs and their conversion run keep process-wide, in one
// place, so that a reader finds it here and tests, fuzzers and benchmarks
// reset it with one call, resetProcessState(). Nothing below the run sees
// it: the format, the writers and libvarnock take their state as objects.
//
// In the record `process` below: the command-line presets, the delta file's
// header blocks, the frame being rebuilt, the delta stream, the run's
// settings and options (picture format, writer threads, frame sink),
// conversionActive and runInProgress, the dialog that owns the message
// boxes and whether it is ending, the count of pictures written, the
// picture size limit and, during a run that uses them, the pool of the
// picture writer threads (the only process-wide state touched off the
// run's thread: see run/picture_pool.h).
//
// Kept by the lower layers, which cannot see this record, and reset by the
// same call:
// - nativeByteOrder (resio/tvconv.h), the typed readers' byte-order flag;
// - the resio diagnostic sink (resio/diagnostics.h), none by default;
// - the write routine's test seam (tevrin/my_fwrite.h, failWritesAfterItems).
//
// Kept by the command line alone: the stop signal received
// (cli/stop_signals.h), cleared when its handlers are installed, and the
// descriptor it writes to, which a pipe read waits on (set once through
// setReadStopDescriptor, format/delta_loader.h; none in the dialogs).
//
// Not reset, because they belong to a moment rather than a state: the
// picture writer's stream buffer for the run's thread (run/frame_output.cpp;
// each picture writer thread has its own) and the name of a
// temporary result file being written (resio/replacing_file.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "run/run_state.h"
#include "ui/user_interface.h"

namespace varnock {

// One command-line preset of a dialog field, filled by start-up (app/startup);
// the main dialog (app/main_dialog) knows which field each entry fills.
struct ArgumentPreset {
  int given = 0;                     // nonzero: the dialog puts `value` into its field
  const char* key = "";              // what an argument must begin with, before "="
  std::optional<std::string> value;  // the default, or what an argument gave
};

// DELTA (none), PICTURE (none), FORMAT "%03d.PIC", FROM "0", TO "1000000".
std::array<ArgumentPreset, 5> initialPresetTable();

// The dialogs' record: their presets and their one run's state.
struct ProcessState : RunState {
  // The dialog's presets from the command line, in table order.
  std::array<ArgumentPreset, 5> presetTable = initialPresetTable();
  // Set when the dialog has been told to end or is destroyed: from then on
  // the focus that its fields lose is not the user leaving them.
  bool mainDialogEnding = false;
};

extern ProcessState process;

// Makes `owner` the dialog that owns the message boxes of `run` while it
// lives, and gives the one before back at its end, however the scope is left.
class MessageOwner {
 public:
  explicit MessageOwner(UserInterface* owner, RunState& run = process)
      : run_(run), previous_(run.mainDialog) {
    run_.mainDialog = owner;
  }
  ~MessageOwner() { run_.mainDialog = previous_; }
  MessageOwner(const MessageOwner&) = delete;
  MessageOwner& operator=(const MessageOwner&) = delete;

 private:
  RunState& run_;
  UserInterface* previous_;
};

// Back to the state at program start, the lower layers' state included.
void resetProcessState();

// A message of the table in a modal box owned by `run`'s mainDialog, with
// the caption "Varnock"; without a dialog it goes to standard error.
// `reason` is the cause as the system gave it, for the front ends that show
// it (the command line).
void showError(RunState& run, Message message, const std::string& reason = {});
// The same with the description of `error` (an errno value, 0 for none) as the reason.
void showSystemError(RunState& run, Message message, int error);
// Both for the dialogs' run, `process`.
void showError(Message message, const std::string& reason = {});
void showSystemError(Message message, int error);

}  // namespace varnock
