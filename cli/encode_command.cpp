// varnock-cli encode: a delta file from a key frame and further pictures.
#include <cstdio>

#include "cli/commands.h"
#include "format/delta_encoder.h"

namespace varnock::cli {

int runEncode(const EncodeOptions& options) {
  EncodeReport report;
  const bool written =
      encodeDeltaFile(options.output, options.pictures, options.elementBytes, report);
  // Warnings come out before the outcome is looked at, so a failed encoding shows them too, ahead
  // of its error.
  for (const std::string& warning : report.warnings)
    std::fprintf(stderr, "varnock-cli: warning: %s\n", warning.c_str());
  if (!written) {
    std::fprintf(stderr, "varnock-cli: %s\n", report.error.c_str());
    return exitFailed;
  }
  // --quiet holds back this summary alone; warnings and errors are printed regardless. A lone key
  // frame reports 0 frames.
  if (!options.quiet)
    std::fprintf(stderr, "%s: key frame and %d frame%s, %zu bytes of delta data\n",
                 options.output.c_str(), report.frames, report.frames == 1 ? "" : "s",
                 report.streamBytes);
  return exitOk;
}

}  // namespace varnock::cli
