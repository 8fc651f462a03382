#include "run/deconversion_run.h"

#include <optional>
#include <string>

#include "format/delta_decoder.h"
#include "format/delta_loader.h"
#include "format/frame_image.h"
#include "pictures/name_template.h"
#include "run/picture_pool.h"
#include "run/process_state.h"
#include "run/frame_output.h"
#include "run/run_decoders.h"
#include "run/run_load.h"

namespace varnock {
namespace {

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Refuses what cannot be used as it stands, before anything is loaded.
std::optional<NameTemplate> checkRunSettings(RunState& run) {
  const RunSettings& settings = run.runSettings;
  const std::size_t limit = run.runOptions.nameLimit;
  const std::optional<Message> tooLong =
      settings.picturePrefix.size() > limit  ? Message::pictureNameTooLong
      : settings.deltaPath.size() > limit    ? Message::deltaFileNameTooLong
      : settings.nameTemplate.size() > limit ? Message::nameTemplateTooLong
                                             : std::optional<Message>();
  if (tooLong) {
    showError(run, *tooLong);
    return std::nullopt;
  }
  auto nameTemplate = parseNameTemplate(settings.nameTemplate);
  if (!nameTemplate) showError(run, Message::invalidNameTemplate);
  return nameTemplate;
}

// Names the next picture and uses up its number.
bool composeOutputName(RunState& run, const NameTemplate& nameTemplate) {
  RunSettings& settings = run.runSettings;
  settings.outputName =
      settings.picturePrefix + applyNameTemplate(nameTemplate, settings.currentNumber);
  ++settings.currentNumber;
  if (settings.outputName.size() > run.runOptions.nameLimit) {
    showError(run, Message::outputNameTooLong);
    return false;
  }
  return true;
}

// The result of the run's last step, and how the run ended.
struct RunOutcome {
  int result;
  RunEnd how;
};

RunOutcome convertFrames(RunState& run, UserInterface& dialog, const NameTemplate& nameTemplate) {
  constexpr RunOutcome failed{0, RunEnd::failed};
  RunSettings& settings = run.runSettings;
  const int loaded = loadDeltaFile(run);
  // A pipe read given up for a stop ends the run as a confirmed "Cancel" would.
  if (loaded == loadStopped) {
    run.conversionActive = 0;
    return {0, RunEnd::cancelled};
  }
  if (loaded != 1) return failed;
  if (!composeOutputName(run, nameTemplate)) return failed;
  int result = writeFrame(run);
  if (!result) return failed;
  dialog.keyFrameWritten(settings.outputName);
  dialog.showStatus("");
  startPictureWriters(run);

  const DeltaStream& stream = run.deltaStream;
  // Known once the header is read, so decided here, before any frame: going
  // on would use up numbers and show names without ever writing a picture,
  // and where the message came would depend on From and To.
  const RunDecoder decode = runDecoderFor(run.deltaHeader.elementWidth());
  if (!decode && stream.position < stream.size) {
    showError(run, Message::unsupportedElementWidth);
    return failed;
  }
  for (;;) {
    // The stream reads clear the flag when they run out inside a frame.
    if (!run.conversionActive)
      return {result, result == streamEnded ? RunEnd::dataEnded : RunEnd::cancelled};
    if (stream.position >= stream.size) {
      run.conversionActive = 0;
      return {result, RunEnd::dataUsedUp};
    }
    dialog.drainMessages();
    // Whatever ran in the pump, the frame must still be there to decode into.
    if (!run.currentFrame) return {result, RunEnd::cancelled};
    if (settings.lastNumber < settings.currentNumber) {
      run.conversionActive = 0;
      return {result, RunEnd::lastNumberPassed};
    }
    if (!composeOutputName(run, nameTemplate)) return failed;
    dialog.showStatus(settings.outputName);
    dialog.pictureStarting(settings.outputName);
    result = decode(run);
    if (result == frameNotWritten) return failed;
    if (result == frameWritten) dialog.pictureWritten(settings.outputName);
  }
}

}  // namespace

std::int32_t numberFieldValue(std::string_view text) {
  text = text.substr(0, numberFieldChars);
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int32_t value = 0;  // at most 9 digits: always fits
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

int runDeconversion(UserInterface& dialog, const RunSettings& settings, const RunOptions& options) {
  return runDeconversion(process, dialog, settings, options);
}

int runDeconversion(RunState& run, UserInterface& dialog, const RunSettings& settings,
                    const RunOptions& options) {
  // A second run started from inside the first one's pump would load over
  // the frame and stream that the first is decoding, and release them.
  if (run.runInProgress) return 0;
  run.runInProgress = true;
  run.runSettings = settings;
  run.runOptions = options;
  dialog.enableRunControls(false);
  run.conversionActive = 1;
  run.picturesWritten = 0;
  run.picturesWrittenAfterFailure = 0;
  dialog.enableCancel(true);

  RunOutcome outcome{0, RunEnd::failed};
  if (auto nameTemplate = checkRunSettings(run))
    outcome = convertFrames(run, dialog, *nameTemplate);
  // Pictures still with the writer threads are finished first.
  if (!finishPictureWriters(run)) outcome = {0, RunEnd::failed};
  // Every frame before the cut is written: now what the file lacked.
  const DeltaCut& cut = run.deltaStream.cut;
  if (run.runOptions.salvage && outcome.how != RunEnd::failed && outcome.how != RunEnd::cancelled &&
      cut.cutShort())
    showError(run, Message::deltaFileCutShort, deltaCutReason(cut));

  run.currentFrame.reset();
  // Not owned: it may end with its front end's call.
  run.runOptions.frameSink = nullptr;
  run.conversionActive = 0;
  dialog.showStatus("End of deconversion");
  dialog.enableRunControls(true);
  dialog.enableCancel(false);
  dialog.runEnded(outcome.how);
  run.runInProgress = false;
  return outcome.result;
}

}  // namespace varnock
