#include "batch/file_conversion.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "batch/path_error.h"
#include "format/delta_loader.h"
#include "resio/output_folder.h"
#include "resio/replacing_file.h"
#include "run/animation_output.h"
#include "run/deconversion_run.h"
#include "run/run_state.h"

namespace varnock {
namespace {

// The file's run as its front end: messages are kept, not shown; the
// pictures' names are kept as they are written; a stop request is "Cancel".
class FileInterface : public UserInterface {
 public:
  FileInterface(RunState& run, const ConversionSettings& settings, FileOutcome& outcome,
                std::string animation, const OutputFolder* folder)
      : run_(run),
        settings_(settings),
        outcome_(outcome),
        animation_(std::move(animation)),
        folder_(folder) {}

  // The run names every message it shows (report); a box by text alone
  // comes only from the dialogs.
  int messageBox(const std::string&, BoxStyle style) override {
    return style == BoxStyle::question ? answerNo : answerOk;
  }
  int report(Message message, const std::string& reason) override {
    const MessageInfo& info = messageInfo(message);
    if (info.style == BoxStyle::question) return answerNo;
    const std::string* subject = messageSubject(run_, message);
    if (info.subject == MessageSubject::animation) subject = &animation_;
    // The pictures' folder could not be made when the first was written:
    // the message is about the folder.
    if (message == Message::errorOpeningOutputFile && folder_ && folder_->openFailure())
      subject = &folder_->openFailure()->path;
    outcome_.messages.push_back({message, subject ? *subject : std::string(), reason});
    return answerOk;
  }
  void drainMessages() override {
    if (!run_.conversionActive || !settings_.stopRequested || !settings_.stopRequested()) return;
    outcome_.stopped = true;
    run_.conversionActive = 0;
  }
  void keyFrameWritten(const std::string& name) override { written(name); }
  void pictureWritten(const std::string& name) override { written(name); }
  void runEnded(RunEnd how) override { how_ = how; }

  RunEnd how() const { return how_; }

 private:
  void written(const std::string& name) {
    if (animation_.empty()) outcome_.outputs.push_back(name);
    if (settings_.afterPicture) settings_.afterPicture(name);
  }

  RunState& run_;
  const ConversionSettings& settings_;
  FileOutcome& outcome_;
  std::string animation_;
  const OutputFolder* folder_;
  RunEnd how_ = RunEnd::failed;
};

bool isAnimation(BatchFormat format) {
  return format == BatchFormat::gif || format == BatchFormat::webp;
}

void folderFailed(FileOutcome& outcome, const FolderFailure& failure) {
  outcome.messages.push_back(
      {Message::errorOpeningOutputFile, failure.path, outputFailureReason(failure.error)});
}

// The run of one file into `folder`: everything but the removals.
void convertInto(const std::string& input, const std::string& output, OutputFolder& folder,
                 const ConversionSettings& settings, FileOutcome& outcome) {
  const bool animation = isAnimation(settings.format);
  RunState run;
  run.maxPictureBytes = settings.maxPictureBytes;
  FileInterface ui(run, settings, outcome, animation ? output : std::string(), &folder);
  run.mainDialog = &ui;
  RunSettings runSettings;
  runSettings.deltaPath = input;
  runSettings.currentNumber = numberFieldValue(settings.fromText);
  runSettings.lastNumber = numberFieldValue(settings.toText);
  std::optional<AnimationOutput> made;
  RunOptions options;
  // A collection's names are held to the system's limit alone, and an input
  // swapped for a FIFO or a device must not hang its thread.
  options.nameLimit = noNameLimit;
  options.regularInputOnly = true;
  if (animation) {
    FolderFailure failure;
    if (!folder.open(failure)) return folderFailed(outcome, failure);
    std::vector<PathFailure> failures;
    for (std::string& removed : removeStalePartials(folder, folder.nameIn(output), failures))
      outcome.removed.push_back(std::move(removed));
    for (PathFailure& failed : failures)
      outcome.removeFailures.push_back({std::move(failed.path), std::move(failed.reason)});
    // The pictures have no files: messages name them by number, as animate's do.
    runSettings.picturePrefix = "picture ";
    runSettings.nameTemplate = "%d";
    AnimationRequest request;
    request.format =
        settings.format == BatchFormat::gif ? AnimationFormat::gif : AnimationFormat::webp;
    request.canvas = settings.canvas;
    // One coding thread a file: the batch's threads are its files.
    request.coderJobs = 1;
    made.emplace(request, run);
    std::string error;
    if (!made->open(output, error, &folder)) {
      outcome.messages.push_back({Message::errorWritingAnimation, output, error});
      return;
    }
    options.frameSink = &made->sink();
  } else {
    runSettings.picturePrefix = folder.prefix();
    runSettings.nameTemplate = settings.nameTemplate;
    options.pictureFormat =
        settings.format == BatchFormat::png ? PictureFormat::png : PictureFormat::bmp;
    options.pictureFolder = &folder;
  }

  options.salvage = settings.salvage;
  const int result = runDeconversion(run, ui, runSettings, options);
  outcome.pictures = run.picturesWritten;
  if (outcome.stopped || ui.how() == RunEnd::cancelled) {
    outcome.stopped = true;
    return;
  }
  // What a salvaging run says the file lacked is no failure.
  const bool failed = std::any_of(
      outcome.messages.begin(), outcome.messages.end(),
      [](const FileMessage& message) { return message.message != Message::deltaFileCutShort; });
  const bool ran = result != 0 && !failed && ui.how() != RunEnd::failed;
  if (animation) {
    std::string error;
    if (!ran || !made->finish()) return;
    if (!made->commit(error)) {
      outcome.messages.push_back({Message::errorWritingAnimation, output, error});
      return;
    }
    outcome.outputs.push_back(output);
    outcome.frames = made->sink().frames();
    outcome.bytesWritten = made->fileBytes();
  } else {
    // The pictures a failed run leaves count too, as they stay on disk. A
    // whole run's BMP pictures all have one size: one look tells them all.
    const bool sameSizes = ran && settings.format == BatchFormat::bmp;
    for (const std::string& name : outcome.outputs) {
      const std::int64_t size = folder.fileSize(folder.nameIn(name));
      if (size < 0) continue;
      if (sameSizes) {
        outcome.bytesWritten = size * static_cast<std::int64_t>(outcome.outputs.size());
        break;
      }
      outcome.bytesWritten += size;
    }
    if (!ran) return;
  }
  const DeltaCut& cut = run.deltaStream.cut;
  if (cut.cutShort()) {
    // Without salvage the run loads such a file without a word: the record says it all the same.
    if (outcome.messages.empty())
      outcome.messages.push_back({Message::deltaFileCutShort, input, deltaCutReason(cut)});
    outcome.cutShort = true;
    outcome.lastPicture = run.runSettings.outputName;
  }
  if (ui.how() == RunEnd::dataEnded) {
    outcome.status = FileStatus::damaged;
    outcome.brokenPicture = run.runSettings.outputName;
  } else {
    outcome.status = cut.cutShort() ? FileStatus::damaged : FileStatus::converted;
  }
}

// The earlier outputs this run did not make again, removed when they are
// this file's: a plain name in its folder, its animation's name for an
// animation, and a regular file. Whatever else the list names stays.
void removeEarlier(const std::vector<std::string>& earlierOutputs, const std::string& output,
                   bool animation, const OutputFolder& folder, FileOutcome& outcome) {
  if (earlierOutputs.empty() || !folder.isOpen()) return;
  const std::unordered_set<std::string> made(outcome.outputs.begin(), outcome.outputs.end());
  const std::string animationName = animation ? folder.nameIn(output) : std::string();
  for (const std::string& earlier : earlierOutputs) {
    if (made.count(earlier)) continue;
    const std::string name = folder.nameIn(earlier);
    if (name.empty() || (animation && name != animationName)) continue;
    const int error = folder.removeFile(name);
    if (error == 0)
      outcome.removed.push_back(earlier);
    else if (error > 0 && error != ENOENT)
      outcome.removeFailures.push_back({earlier, outputFailureReason(error)});
  }
}

}  // namespace

std::string messageLine(const FileMessage& message) {
  std::string line = messageText(message.message);
  if (!message.subject.empty()) line += ": " + message.subject;
  if (!message.reason.empty()) line += ": " + message.reason;
  return line;
}

FileOutcome convertFile(const std::string& input, const std::string& output,
                        const ConversionSettings& settings,
                        const std::vector<std::string>& earlierOutputs) {
  FileOutcome outcome;
  const bool animation = isAnimation(settings.format);
  const std::filesystem::path target(output);
  std::filesystem::path folderPath = animation ? target.parent_path() : target;
  std::string root = settings.outputRoot;
  std::string below;
  if (root.empty()) {
    root = folderPath.empty() ? "." : folderPath.string();
  } else {
    const std::filesystem::path relative = folderPath.lexically_normal().lexically_relative(
        std::filesystem::path(root).lexically_normal());
    if (relative.empty() || *relative.begin() == "..") {
      outcome.messages.push_back(
          {Message::errorOpeningOutputFile, folderPath.string(), outputFailureReason(EXDEV)});
      return outcome;
    }
    below = relative.generic_string();
  }
  std::optional<OutputFolder> made;
  if (settings.outputRootFolder)
    made.emplace(*settings.outputRootFolder, below);
  else
    made.emplace(root, below);
  OutputFolder& folder = *made;
  // The output's own name must be the one the folder's names start with.
  if (animation && folder.nameIn(output).empty()) {
    outcome.messages.push_back(
        {Message::errorWritingAnimation, output, outputFailureReason(EINVAL)});
    return outcome;
  }
  // A link in the pictures' folder fails the file at its first picture,
  // before any is written.
  if (!animation && !settings.outputRoot.empty()) folder.refuseLinksInside();
  convertInto(input, output, folder, settings, outcome);
  // Only a pictures folder is this file's alone: an animation's is shared.
  if (outcome.outputs.empty() && !animation)
    folder.removeMadeIfEmpty();
  else if (!outcome.stopped && outcome.status != FileStatus::failed)
    removeEarlier(earlierOutputs, output, animation, folder, outcome);
  return outcome;
}

std::vector<std::string> removeStalePartials(const std::string& target,
                                             std::vector<PathError>& failures) {
  std::vector<PathFailure> failed;
  std::vector<std::string> removed = varnock::removeStalePartials(target, failed);
  for (PathFailure& failure : failed)
    failures.push_back({std::move(failure.path), std::move(failure.reason)});
  return removed;
}

}  // namespace varnock
