#include "delta/process_state.h"

#include <cstdio>

#include "resio/tvconv.h"

namespace varnock {

ProcessState process;

void resetProcessState() {
  process = ProcessState{};
  nativeByteOrder = 1;
}

void showError(const std::string& text, BoxStyle style) {
  ++process.errorsShown;
  if (process.mainDialog) {
    process.mainDialog->messageBox(text, style);
  } else {
    std::fprintf(stderr, "%s: %s\n", programCaption, text.c_str());
  }
}

}  // namespace varnock
