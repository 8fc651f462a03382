// varnock-cli convert: the dialog's conversion run, with the command's
// arguments as its settings.
#include <cstdio>

#include "cli/command_line_interface.h"
#include "cli/commands.h"
#include "cli/stop_signals.h"
#include "cli/console.h"
#include "run/deconversion_run.h"
#include "run/picture_pool.h"
#include "pictures/png_picture.h"
#include "run/process_state.h"

namespace varnock::cli {

int runConvert(const ConvertOptions& options) {
  if (options.png && !pngPicturesAvailable()) {
    std::fprintf(stderr, "varnock-cli: PNG pictures are not available in this build\n");
    return exitFailed;
  }
  RunState run;
  CommandLineInterface ui(options.quiet, stderrShowsProgressLine(), run);
  const RunSettings settings = runSettingsFor(applyInputOptions(options, run, ui), options.prefix,
                                              options.nameTemplate, options);
  const RunOptions runOptions{
      .pictureFormat = options.png ? PictureFormat::png : PictureFormat::bmp,
      .pictureJobs = options.jobs > 0 ? options.jobs : defaultPictureJobs(),
      .salvage = options.salvage};
  {
    MessageOwner owner(&ui, run);
    runDeconversion(run, ui, settings, runOptions);
  }
  ui.finishProgress();
  const int written = run.picturesWritten;
  const char* plural = written == 1 ? "" : "s";
  if (ui.cancelled()) {
    std::fprintf(stderr, "varnock-cli: cancelled; %d picture%s written\n", written, plural);
    return exitStatusForSignal(ui.cancelledBy());
  }
  // Pictures may have been written after an error (a key frame cut short
  // is still written, zero-filled): a run that showed one never succeeds.
  if (ui.ending() == RunEnd::failed || ui.errorShown()) {
    // The writer threads may have finished later pictures too: not "before".
    const int later = run.picturesWrittenAfterFailure;
    const int before = written - later;
    if (before != 0)
      std::fprintf(stderr, "varnock-cli: %d picture%s written before the error\n", before,
                   before == 1 ? "" : "s");
    if (later != 0)
      std::fprintf(stderr,
                   "varnock-cli: %d later picture%s finished by the writer threads as well\n",
                   later, later == 1 ? "" : "s");
    return exitFailed;
  }
  if (ui.ending() == RunEnd::dataEnded) {
    std::fprintf(stderr,
                 "varnock-cli: the delta data ends inside the frame for %s; %d picture%s written\n",
                 run.runSettings.outputName.c_str(), written, plural);
    return exitDataEnded;
  }
  // "Deltafile cut short" said what the file lacked; every picture before the cut is written.
  if (ui.cutShown()) {
    std::fprintf(stderr, "varnock-cli: the file is cut short; %d picture%s written, the last %s\n",
                 written, plural, run.runSettings.outputName.c_str());
    return exitDataEnded;
  }
  if (!options.quiet)
    std::fprintf(stderr, "%d picture%s written, the last %s\n", written, plural,
                 run.runSettings.outputName.c_str());
  return exitOk;
}

}  // namespace varnock::cli
