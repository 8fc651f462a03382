#include "batch/file_conversion.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "batch/path_error.h"
#include "format/delta_loader.h"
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
                std::string animation)
      : run_(run), settings_(settings), outcome_(outcome), animation_(std::move(animation)) {}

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
  }

  RunState& run_;
  const ConversionSettings& settings_;
  FileOutcome& outcome_;
  std::string animation_;
  RunEnd how_ = RunEnd::failed;
};

bool isAnimation(BatchFormat format) {
  return format == BatchFormat::gif || format == BatchFormat::webp;
}

bool folderFailed(FileOutcome& outcome, const std::filesystem::path& folder,
                  const std::string& reason) {
  outcome.messages.push_back({Message::errorOpeningOutputFile, folder.string(), reason});
  return false;
}

// Why a link below OUTDIR is refused, beside the link's name.
constexpr const char* linkRefused = "a symbolic link, which batch does not write through";

// The folder the pictures go to, or the animation's, made when missing.
// Below `root` each folder is made on its own and none may be a link, so
// that nothing is made or written outside `root`.
bool makeFolder(const std::filesystem::path& folder, const std::string& root,
                FileOutcome& outcome) {
  if (folder.empty()) return true;
  std::error_code error;
  if (root.empty()) {
    std::filesystem::create_directories(folder, error);
    return !error || folderFailed(outcome, folder, errorReason(error));
  }
  std::filesystem::create_directories(root, error);
  if (error) return folderFailed(outcome, folder, errorReason(error));
  std::filesystem::path path = root;
  for (const std::filesystem::path& part : folder.lexically_relative(root)) {
    if (part == ".") continue;
    path /= part;
    std::filesystem::create_directory(path, error);
    if (isLink(path)) return folderFailed(outcome, path, linkRefused);
    if (error) return folderFailed(outcome, folder, errorReason(error));
  }
  return true;
}

// Whether the pictures' folder holds no link: a picture is written over in
// place, so a link at one of its names would take the write elsewhere.
bool noLinkIn(const std::filesystem::path& folder, FileOutcome& outcome) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error))
#ifdef _WIN32
    if (isLink(it->path())) return folderFailed(outcome, it->path(), linkRefused);
#else
    if (it->is_symlink(error)) return folderFailed(outcome, it->path(), linkRefused);
#endif
  return !error || folderFailed(outcome, folder, errorReason(error));
}

}  // namespace

std::string messageLine(const FileMessage& message) {
  std::string line = messageText(message.message);
  if (!message.subject.empty()) line += ": " + message.subject;
  if (!message.reason.empty()) line += ": " + message.reason;
  return line;
}

FileOutcome convertFile(const std::string& input, const std::string& output,
                        const ConversionSettings& settings) {
  FileOutcome outcome;
  const bool animation = isAnimation(settings.format);
  const std::filesystem::path target(output);
  if (!makeFolder(animation ? target.parent_path() : target, settings.outputRoot, outcome) ||
      (!animation && !settings.outputRoot.empty() && !noLinkIn(target, outcome)))
    return outcome;

  RunState run;
  run.maxPictureBytes = settings.maxPictureBytes;
  FileInterface ui(run, settings, outcome, animation ? output : std::string());
  run.mainDialog = &ui;
  RunSettings runSettings;
  runSettings.deltaPath = input;
  runSettings.currentNumber = numberFieldValue(settings.fromText);
  runSettings.lastNumber = numberFieldValue(settings.toText);
  std::optional<AnimationOutput> made;
  RunOptions options;
  if (animation) {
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
    if (!made->open(output, error)) {
      outcome.messages.push_back({Message::errorWritingAnimation, output, error});
      return outcome;
    }
    options.frameSink = &made->sink();
  } else {
    runSettings.picturePrefix = (target / "").string();
    runSettings.nameTemplate = settings.nameTemplate;
    options.pictureFormat =
        settings.format == BatchFormat::png ? PictureFormat::png : PictureFormat::bmp;
  }

  options.salvage = settings.salvage;
  const int result = runDeconversion(run, ui, runSettings, options);
  outcome.pictures = run.picturesWritten;
  if (outcome.stopped || ui.how() == RunEnd::cancelled) {
    outcome.stopped = true;
    return outcome;
  }
  // What a salvaging run says the file lacked is no failure.
  const bool failed = std::any_of(
      outcome.messages.begin(), outcome.messages.end(),
      [](const FileMessage& message) { return message.message != Message::deltaFileCutShort; });
  const bool ran = result != 0 && !failed && ui.how() != RunEnd::failed;
  if (animation) {
    std::string error;
    if (!ran || !made->finish()) return outcome;
    if (!made->commit(error)) {
      outcome.messages.push_back({Message::errorWritingAnimation, output, error});
      return outcome;
    }
    outcome.outputs.push_back(output);
    outcome.frames = made->sink().frames();
    outcome.bytesWritten = made->fileBytes();
  } else {
    // The pictures a failed run leaves count too, as they stay on disk. A
    // whole run's BMP pictures all have one size: one look tells them all.
    const bool sameSizes = ran && settings.format == BatchFormat::bmp;
    std::error_code ignored;
    for (const std::string& name : outcome.outputs) {
      const auto size = std::filesystem::file_size(name, ignored);
      if (ignored) continue;
      if (sameSizes) {
        outcome.bytesWritten = static_cast<std::int64_t>(size * outcome.outputs.size());
        break;
      }
      outcome.bytesWritten += static_cast<std::int64_t>(size);
    }
    if (!ran) return outcome;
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
  return outcome;
}

}  // namespace varnock
