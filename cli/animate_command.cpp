// varnock-cli animate: the conversion run of `convert`, with its frames
// handed to an animation writer instead of being written as pictures, into
// one GIF or WebP file made under a temporary name and renamed at the end.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/command_line_interface.h"
#include "cli/commands.h"
#include "cli/stop_signals.h"
#include "animation/animation_plan.h"
#include "run/animation_output.h"
#include "run/animation_sink.h"
#include "run/deconversion_run.h"
#include "format/delta_decoder.h"
#include "animation/gif_animation.h"
#include "run/picture_pool.h"
#include "run/process_state.h"
#include "animation/webp_animation.h"
#include "run/run_decoders.h"

namespace varnock::cli {
namespace {

enum class Format { gif, webp };

std::string lowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// --format, else the output's extension; a dry run without either plans a GIF.
std::optional<Format> chooseFormat(const AnimateOptions& options) {
  std::string name = options.format;
  if (name.empty()) {
    if (options.output.empty() && options.dryRun) return Format::gif;
    const auto dot = options.output.rfind('.');
    const auto slash = options.output.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
      return std::nullopt;
    name = lowerCase(options.output.substr(dot + 1));
  }
  if (name == "gif") return Format::gif;
  if (name == "webp") return Format::webp;
  return std::nullopt;
}

std::string seconds(std::int64_t units, std::int64_t unitsPerSecond) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(units) / unitsPerSecond);
  return text;
}

std::string loopsText(int loops) {
  if (loops == 0) return "looping forever";
  return loops == 1 ? "played once" : "played " + std::to_string(loops) + " times";
}

// One line of the dry run: which pictures a frame shows and stays for, for
// how long, and the rectangle it covers in the file.
void printPlannedFrame(const PlannedFrame& frame, std::int64_t unitsPerSecond, std::int32_t from) {
  const std::int64_t first = from + frame.firstPicture;
  const std::int64_t last = from + frame.endPicture - 1;
  const std::string pictures =
      first == last ? "picture " + std::to_string(first)
                    : "pictures " + std::to_string(first) + " to " + std::to_string(last);
  std::printf("frame %" PRId64 ": %s, %" PRId64 " ms, %dx%d at %d,%d\n", frame.number,
              pictures.c_str(), frame.delay * 1000 / unitsPerSecond, frame.rect.width,
              frame.rect.height, frame.rect.x, frame.rect.y);
}

}  // namespace

int runAnimate(const AnimateOptions& options) {
  const std::optional<Format> format = chooseFormat(options);
  if (!format) {
    std::fprintf(stderr,
                 options.format.empty() && options.output.empty()
                     ? "varnock-cli: animate: -o OUT.gif or OUT.webp is required\n"
                     : "varnock-cli: animate: cannot tell the format from the name %s: end it in "
                       ".gif or .webp, or give --format gif|webp\n",
                 options.output.c_str());
    return exitUsage;
  }
  const bool gif = *format == Format::gif;
  if (!(gif ? gifAnimationsAvailable() : webpAnimationsAvailable())) {
    std::fprintf(stderr, "varnock-cli: %s animations are not available in this build\n",
                 gif ? "GIF" : "WebP");
    return exitFailed;
  }
  const std::optional<FrameTiming> timing =
      options.delayMs ? timingForDelay(options.delayMs)
                      : timingForFps(options.fps.empty() ? "10" : options.fps);
  if (!timing) {
    std::fprintf(stderr, "varnock-cli: animate: no such timing: --fps %s --delay-ms %" PRId64 "\n",
                 options.fps.c_str(), options.delayMs);
    return exitUsage;
  }
  AnimationCanvas canvas;
  canvas.scale = options.scale;
  canvas.loops = options.loops;
  canvas.timing = *timing;
  canvas.maxFileBytes = options.maxOutputMiB << 20;
  canvas.maxCoderBytes = options.maxMemoryMiB << 20;

  RunState run;
  CommandLineInterface ui(options.quiet, isatty(STDERR_FILENO) != 0, run);
  // The pictures have no files: progress and messages name them by number.
  const RunSettings settings =
      runSettingsFor(applyInputOptions(options, run, ui), "picture ", "%d", options);
  ui.nameAnimationFile(options.output);

  // A stop signal lets the frame being decoded finish, then the file is
  // given up. Said before the file exists: a signal that came between the
  // two would end the program at once, without its message.
  stopBetweenFramesWhileReplacing(true);
  const std::int32_t from = settings.currentNumber;
  std::int64_t unitsPerSecond = 0;
  AnimationOutput output(
      {.format = gif ? AnimationFormat::gif : AnimationFormat::webp,
       .canvas = canvas,
       .coderJobs = options.jobs,
       .dryRun = options.dryRun,
       .planned =
           [&](const PlannedFrame& frame) { printPlannedFrame(frame, unitsPerSecond, from); }},
      run);
  std::string error;
  if (!output.open(options.output, error)) {
    std::fprintf(stderr, "varnock-cli: %s\n", error.c_str());
    return exitFailed;
  }
  unitsPerSecond = output.unitsPerSecond();
  const AnimationSink& frames = output.sink();
  // Said on a dry run too: the delays it prints are those of the file.
  if (frames.slowedFrom())
    std::fprintf(stderr, "varnock-cli: warning: %s\n", frames.slowedTimingNotice().c_str());
  int result = 0;
  bool finished = false;
  {
    MessageOwner owner(&ui, run);
    result = runDeconversion(run, ui, settings,
                             {.frameSink = &output.sink(), .salvage = options.salvage});
    ui.finishProgress();
    const bool ran = result != 0 && !ui.errorShown() && !ui.cancelled();
    finished = ran && output.finish();
  }

  const std::string pictures = plural(frames.pictures(), "picture");
  if (ui.cancelled() || stopSignal()) {
    std::fprintf(stderr, "varnock-cli: cancelled after %s; no animation written\n",
                 pictures.c_str());
    return exitStatusForSignal(stopSignal());
  }
  if (!finished) {
    std::fprintf(stderr, options.dryRun ? "varnock-cli: the animation could not be made\n"
                                        : "varnock-cli: no animation written\n");
    return exitFailed;
  }
  if (!output.commit(error)) {
    std::fprintf(stderr, "varnock-cli: %s\n", error.c_str());
    return exitFailed;
  }

  const AnimationCanvas& made = frames.canvas();
  const std::string length =
      seconds(made.timing.at(frames.pictures(), unitsPerSecond), unitsPerSecond);
  const std::string summary = pictures + " in " + plural(frames.frames(), "frame") + ", " +
                              std::to_string(made.scaledWidth()) + "x" +
                              std::to_string(made.scaledHeight()) + " " + output.formatName() +
                              ", " + length + ", " + loopsText(made.loops);
  if (options.dryRun)
    std::printf("%s, %" PRId64 " bytes; nothing written\n", summary.c_str(), output.fileBytes());
  else if (!options.quiet)
    std::fprintf(stderr, "%s: %s, %" PRId64 " bytes\n", options.output.c_str(), summary.c_str(),
                 output.fileBytes());
  if (result == streamEnded) {
    std::fprintf(stderr,
                 "varnock-cli: the delta data ends inside the frame for %s; the animation holds "
                 "the %s before it\n",
                 run.runSettings.outputName.c_str(), pictures.c_str());
    return exitDataEnded;
  }
  if (ui.cutShown()) {
    std::fprintf(stderr, "varnock-cli: the file is cut short; the animation holds %s\n",
                 pictures.c_str());
    return exitDataEnded;
  }
  return exitOk;
}

}  // namespace varnock::cli
