/*
 * Holds the one process-wide record and sends messages to the dialog, or to standard error while
 * none is set. A message is counted before it is shown.
 */
#include "delta/process_state.h"

#include <cstdio>
#include <cstring>

#include "resio/tvconv.h"

namespace varnock {

ProcessState process;

void resetProcessState() {
  // Assigning a fresh record also frees the current frame and the delta bytes.
  process = ProcessState{};
  nativeByteOrder = 1;
}

void showError(const std::string& text, BoxStyle style, const std::string& reason) {
  ++process.errorsShown;
  if (process.mainDialog) {
    process.mainDialog->reportError(text, style, reason);
  } else if (reason.empty()) {
    std::fprintf(stderr, "%s: %s\n", programCaption, text.c_str());
  } else {
    std::fprintf(stderr, "%s: %s: %s\n", programCaption, text.c_str(), reason.c_str());
  }
}

void showSystemError(const std::string& text, int error) {
  showError(text, BoxStyle::error, error ? std::strerror(error) : std::string());
}

}  // namespace varnock
