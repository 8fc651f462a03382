/*
 * Carries a conversion run's progress, messages and stop requests between a RunState and the
 * terminal, and prepares the settings and input path that commands start from. Calls announcing
 * pictures pass through showName, which either redraws one line or prints one name per line.
 * Messages clear that line first and leave a flag behind, and a pending stop signal becomes a
 * cleared run_.conversionActive. Once the run is over, a command reads those flags to choose its
 * exit status.
 */
#include "cli/command_line_interface.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cli/stop_signals.h"
#include "format/delta_decoder.h"
#include "run/process_state.h"
#include "run/deconversion_run.h"
#include "run/run_decoders.h"

namespace varnock::cli {
namespace {

// How many pictures the loaded stream gives at most: the key frame and its
// complete frames, up to the last number. -1 when that cannot be told.
std::int64_t picturesToCome(const RunState& run) {
  std::int32_t frameStart = 0;
  const std::int64_t frames = countCompleteFrames(run, frameStart);
  if (frames < 0) return -1;
  const RunSettings& settings = run.runSettings;
  // currentNumber is already past the key frame's number.
  const std::int64_t numbersLeft = std::int64_t{settings.lastNumber} - settings.currentNumber + 1;
  // With the key frame at 0, currentNumber is 1, so a lastNumber of 4 leaves 4 - 1 + 1 = 4
  // numbers; 10 complete frames then give 1 + min(10, 4) = 5 pictures. The max keeps the count at
  // 1 when lastNumber lies below the key frame's number.
  return 1 + std::max<std::int64_t>(0, std::min(frames, numbersLeft));
}

constexpr auto refreshInterval = std::chrono::milliseconds(200);

}  // namespace

CommandLineInterface::CommandLineInterface(bool quiet, bool terminal, RunState& run)
    : run_(run), quiet_(quiet), terminal_(terminal), started_(std::chrono::steady_clock::now()) {}

CommandLineInterface::~CommandLineInterface() = default;

// The status line never shows the key frame's name: it is named here, as
// each later picture is when its frame is about to be decoded.
void CommandLineInterface::keyFrameWritten(const std::string& name) {
  total_ = picturesToCome(run_);
  showName(name, true);
}

void CommandLineInterface::pictureStarting(const std::string& name) { showName(name, false); }

void CommandLineInterface::showName(const std::string& name, bool force) {
  if (quiet_ || name.empty()) return;
  if (terminal_)
    showProgress(name, force);
  else
    std::fprintf(stderr, "%s\n", name.c_str());
}

void CommandLineInterface::showProgress(const std::string& name, bool force) {
  const auto now = std::chrono::steady_clock::now();
  // A forced call also sets lastShown_, so pictures starting within the next 200 ms are left off
  // the line.
  if (!force && now - lastShown_ < refreshInterval) return;
  lastShown_ = now;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  const int written = run_.picturesWritten;
  std::string count = std::to_string(written);
  if (total_ >= 0) count += "/" + std::to_string(total_);
  std::fprintf(stderr, "\r\033[K%s pictures  %.0f/s  %.1f s  %s", count.c_str(),
               seconds > 0 ? written / seconds : 0.0, seconds, name.c_str());
  std::fflush(stderr);
  progressShown_ = true;
}

void CommandLineInterface::finishProgress() {
  // The flag makes repeated calls harmless and keeps the escape code out of output that never had
  // a progress line.
  if (!progressShown_) return;
  std::fprintf(stderr, "\r\033[K");
  progressShown_ = false;
}

int CommandLineInterface::messageBox(const std::string& text, BoxStyle style) {
  // Nobody is there to ask, so a question is answered no without printing it or counting it as an
  // error.
  if (style == BoxStyle::question) return answerNo;
  finishProgress();
  errorShown_ = true;
  std::fprintf(stderr, "varnock-cli: %s\n", text.c_str());
  return answerOk;
}

int CommandLineInterface::report(Message message, const std::string& reason) {
  const MessageInfo& info = messageInfo(message);
  if (info.style == BoxStyle::question) return answerNo;
  finishProgress();
  (message == Message::deltaFileCutShort ? cutShown_ : errorShown_) = true;
  std::string line = std::string("varnock-cli: ") + info.text;
  const std::string* subject = messageSubject(run_, message);
  // A name given through nameDeltaFile replaces the path, so piped input reads "standard input"
  // instead of "/dev/stdin".
  if (info.subject == MessageSubject::deltaFile && !deltaName_.empty()) subject = &deltaName_;
  if (info.subject == MessageSubject::animation) subject = &animationName_;
  if (subject && !subject->empty()) line += ": " + *subject;
  if (!reason.empty()) line += ": " + reason;
  std::fprintf(stderr, "%s\n", line.c_str());
  return answerOk;
}

void CommandLineInterface::runEnded(RunEnd how) {
  ending_ = how;
  // Cancelled before any frame: a signal gave up the read of a pipe.
  if (how == RunEnd::cancelled && !cancelledBy_) cancelledBy_ = stopSignal();
}

void CommandLineInterface::drainMessages() {
  // Only the first signal seen during an active run is recorded here; one that arrives after
  // conversionActive was cleared does not turn a finished run into a cancelled one.
  const int signal = stopSignal();
  if (!signal || cancelledBy_ || !run_.conversionActive) return;
  // As a confirmed "Cancel": the frame of this pass is still finished.
  cancelledBy_ = signal;
  run_.conversionActive = 0;
}

std::int64_t pictureLimit(const InputOptions& options) {
  return std::min(options.maxPictureMiB << 20, formatPixelAreaLimit);
}

std::string applyInputOptions(const InputOptions& options, RunState& run,
                              CommandLineInterface& ui) {
  run.maxPictureBytes = pictureLimit(options);
  return inputPath(options, ui);
}

std::string inputPath(const InputOptions& options, CommandLineInterface& ui) {
  if (options.deltaFile != "-") return options.deltaFile;
  ui.nameDeltaFile("standard input");
#ifdef _WIN32
  return "CONIN$";
#else
  return "/dev/stdin";
#endif
}

RunSettings runSettingsFor(std::string deltaPath, std::string prefix, std::string nameTemplate,
                           const PictureNumbers& numbers) {
  RunSettings settings;
  settings.picturePrefix = std::move(prefix);
  settings.deltaPath = std::move(deltaPath);
  settings.nameTemplate = std::move(nameTemplate);
  settings.currentNumber = numberFieldValue(numbers.fromText);
  settings.lastNumber = numberFieldValue(numbers.toText);
  return settings;
}

std::string plural(std::int64_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

bool standardOutputWritten() {
  // Clearing errno keeps an old error from being blamed. ferror also catches a write that failed
  // earlier although this flush succeeds; errno may then be 0, and the line ends without a reason.
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  const int error = errno;
  std::fprintf(stderr, "varnock-cli: Error writing standard output%s%s\n", error ? ": " : "",
               error ? std::strerror(error) : "");
  return false;
}

}  // namespace varnock::cli
