/*
 * Keeps the dialogs' process-wide run record, restores it together with the lower layers' state,
 * and shows a run's failures in its dialog or on standard error. The overloads without a run pass
 * `process` on, so one function decides where a message goes.
 */
#include "run/process_state.h"

#include <cstdio>
#include <cstring>

#include "run/picture_pool.h"
#include "resio/diagnostics.h"
#include "resio/tvconv.h"
#include "tevrin/my_fwrite.h"

namespace varnock {

std::array<ArgumentPreset, 5> initialPresetTable() {
  return {{
      {0, "DELTA", std::nullopt},
      {0, "PICTURE", std::nullopt},
      {1, "FORMAT", "%03d.PIC"},
      {1, "FROM", "0"},
      {1, "TO", "1000000"},
  }};
}

ProcessState process;

void resetProcessState() {
  // The writer threads read the delta data: they end before it goes.
  process.picturePool.reset();
  // Member-wise assignment replaces deltaStream before picturePool, so the pool has to be gone
  // already. mainDialog becomes null here too, which sends later messages to standard error.
  process = ProcessState{};
  nativeByteOrder = 1;
  setResioDiagnosticSink(nullptr);
  failWritesAfterItems(-1);
}

void showError(RunState& run, Message message, const std::string& reason) {
  if (run.mainDialog) {
    run.mainDialog->report(message, reason);
  } else if (reason.empty()) {
    std::fprintf(stderr, "%s: %s\n", programCaption, messageText(message));
  } else {
    std::fprintf(stderr, "%s: %s: %s\n", programCaption, messageText(message), reason.c_str());
  }
}

void showSystemError(RunState& run, Message message, int error) {
  showError(run, message, systemReason(error));
}

void showError(Message message, const std::string& reason) { showError(process, message, reason); }

void showSystemError(Message message, int error) { showSystemError(process, message, error); }

}  // namespace varnock
