// varnock-cli batch: every delta file of a collection converted as convert
// or animate would convert it alone, several at once, each file's result in
// a JSON Lines report that a later run can resume from.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "animation/frame_timing.h"
#include "animation/gif_animation.h"
#include "animation/webp_animation.h"
#include "batch/batch_runner.h"
#include "batch/collection.h"
#include "batch/report.h"
#include "batch/sha256.h"
#include "cli/batch_progress.h"
#include "cli/command_line_interface.h"
#include "cli/commands.h"
#include "cli/stop_signals.h"
#include "format/frame_image.h"
#include "pictures/name_template.h"
#include "pictures/png_picture.h"
#include "resio/replacing_file.h"
#include "run/deconversion_run.h"

namespace varnock::cli {
namespace {

std::optional<BatchFormat> formatNamed(const std::string& name) {
  if (name == "bmp") return BatchFormat::bmp;
  if (name == "png") return BatchFormat::png;
  if (name == "gif") return BatchFormat::gif;
  if (name == "webp") return BatchFormat::webp;
  return std::nullopt;
}

// What this build cannot make, said as convert and animate say it.
const char* unavailable(BatchFormat format) {
  switch (format) {
    case BatchFormat::png:
      return pngPicturesAvailable() ? nullptr : "PNG pictures are";
    case BatchFormat::gif:
      return gifAnimationsAvailable() ? nullptr : "GIF animations are";
    case BatchFormat::webp:
      return webpAnimationsAvailable() ? nullptr : "WebP animations are";
    case BatchFormat::bmp:
      break;
  }
  return nullptr;
}

OutputKind outputKind(BatchFormat format) {
  switch (format) {
    case BatchFormat::gif:
      return OutputKind::gif;
    case BatchFormat::webp:
      return OutputKind::webp;
    case BatchFormat::bmp:
    case BatchFormat::png:
      break;
  }
  return OutputKind::pictures;
}

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// The report, one line per file as it finishes, each flushed at once: a
// run that is stopped or dies leaves every line before it whole.
// The report as the run goes. A resume keeps the earlier report and adds
// its records after it (a later line for an input wins), so that a run
// killed outright, which cannot write anything more, still leaves every
// earlier record; once the run ends, the report is rewritten as this run's
// records and the summary alone, under a temporary name and renamed over it.
class ReportFile {
 public:
  bool open(const std::string& path, bool keepEarlier) {
    if (path.empty()) return true;
    path_ = path;
    // Beside the pictures, say, in a folder the batch has not made yet.
    std::error_code ignored;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
    // Only a regular file can be kept and then replaced.
    std::error_code unknown;
    keepEarlier_ = keepEarlier && std::filesystem::is_regular_file(path, unknown);
    file_.reset(std::fopen(path.c_str(), keepEarlier_ ? "a+" : "w"));
    if (!file_) return fail();
    if (keepEarlier_ && std::fseek(file_.get(), -1, SEEK_END) == 0) {
      // A run killed mid-line left its last line without an end: ours start on a line of their own.
      const bool ended = std::fgetc(file_.get()) == '\n';
      std::fseek(file_.get(), 0, SEEK_END);
      if (!ended) write("\n", false);
    }
    return !failed_;
  }
  // `line` as the next line of the report, and of the report as rewritten at the end.
  void write(const std::string& line, bool kept = true) {
    if (!file_ || failed_) return;
    if (keepEarlier_ && kept) lines_.push_back(line);
    if (std::fputs(line.c_str(), file_.get()) < 0 || std::fflush(file_.get()) != 0) fail();
  }
  // The summary, the last line; the earlier report gives way to this run's.
  void finish(const std::string& summary) {
    write(summary);
    if (!file_ || failed_ || !keepEarlier_) return;
    file_.reset();
    ReplacingFile rewritten;
    std::string error;
    if (!rewritten.open(path_, error)) {
      failWith(error);
      return;
    }
    for (const std::string& line : lines_)
      if (std::fputs(line.c_str(), rewritten.stream()) < 0) {
        rewritten.abandon();
        failWith(systemReason(errno));
        return;
      }
    if (!rewritten.commit(error)) failWith(error);
  }
  bool failed() const { return failed_; }

 private:
  bool fail() { return failWith(systemReason(errno)); }
  bool failWith(const std::string& reason) {
    failed_ = true;
    std::fprintf(stderr, "varnock-cli: cannot write the report %s: %s\n", path_.c_str(),
                 reason.c_str());
    return false;
  }
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::string path_;
  std::unique_ptr<std::FILE, Closer> file_;
  bool keepEarlier_ = false;
  std::vector<std::string> lines_;  // this run's, when the earlier ones are kept
  bool failed_ = false;
};

// Why a file was skipped, for its line and its record.
const char* skipReason(SkipReason reason) {
  switch (reason) {
    case SkipReason::notRegularFile:
      return "not a regular file";
    case SkipReason::linkedFolder:
      return "a link to a folder, not followed";
    case SkipReason::notDeltaFile:
      break;
  }
  return "not a delta file";
}

FileRecord recordOf(const std::string& input, const FinishedFile& file) {
  FileRecord record;
  record.input = input;
  record.size = file.size;
  record.sha256 = file.sha256;
  record.status = file.outcome.status;
  record.pictures = file.outcome.pictures;
  if (file.outcome.frames != 0) record.frames = file.outcome.frames;
  if (!file.outcome.messages.empty()) {
    record.message = file.outcome.messages.front().message;
    record.reason = file.outcome.messages.front().reason;
  }
  record.seconds = file.seconds;
  record.outputs = file.outcome.outputs;
  return record;
}

// One line for a file that is done, when lines are shown per file.
std::string fileLine(const FileRecord& record, const FileOutcome& outcome) {
  std::string line = record.input + ": " + statusName(record.status);
  if (record.frames)
    line += ", " + plural(record.pictures, "picture") + " in " + plural(*record.frames, "frame");
  else if (record.status != FileStatus::skipped)
    line += ", " + plural(record.pictures, "picture");
  if (record.status == FileStatus::damaged && !outcome.brokenPicture.empty())
    line += " (the delta data ends inside the frame for " + outcome.brokenPicture + ")";
  else if (record.status == FileStatus::damaged && outcome.cutShort)
    line += " (the file is cut short; the last picture is " + outcome.lastPicture + ")";
  return line;
}

// Whether the earlier record's pictures are the ones this run asks for: the
// names the template gives from 0 on in `folder`, in the format asked for
// (the first picture's signature), so that a resume with another -f or
// --format converts again.
bool picturesAsAsked(const FileRecord& earlier, const std::string& folder,
                     const NameTemplate& nameTemplate, BatchFormat format) {
  const std::string prefix = (std::filesystem::path(folder) / "").string();
  for (std::size_t n = 0; n < earlier.outputs.size(); ++n)
    if (earlier.outputs[n] != prefix + applyNameTemplate(nameTemplate, static_cast<int>(n)))
      return false;
  std::FILE* first =
      earlier.outputs.empty() ? nullptr : std::fopen(earlier.outputs[0].c_str(), "rb");
  if (!first) return false;
  char head[4] = {};
  const std::size_t read = std::fread(head, 1, sizeof head, first);
  std::fclose(first);
  const std::string signature(head, read);
  return format == BatchFormat::png ? signature == "\x89PNG" : signature.starts_with("BM");
}

// The file whose output is `path` or holds it (a picture's folder), if any;
// the names are compared made absolute and lexically normal, ignoring ASCII
// case as the collisions are (links are not looked into).
std::optional<std::size_t> outputHolding(const OutputPlan& plan, const std::string& path) {
  if (path.empty()) return std::nullopt;
  const auto folded = [](const std::filesystem::path& name) {
    std::error_code unknown;
    std::string text = std::filesystem::absolute(name, unknown).lexically_normal().generic_string();
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  };
  const std::string report = folded(path);
  for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
    if (plan.outputs[i].empty()) continue;
    const std::string output = folded(plan.outputs[i]);
    if (report == output || report.starts_with(output + "/")) return i;
  }
  return std::nullopt;
}

}  // namespace

int runBatch(const BatchOptions& options) {
  const std::optional<BatchFormat> format = formatNamed(options.format);
  if (!format) {
    std::fprintf(stderr, "varnock-cli: batch: no such format: %s (bmp, png, gif or webp)\n",
                 options.format.c_str());
    return exitUsage;
  }
  if (const char* what = unavailable(*format)) {
    std::fprintf(stderr, "varnock-cli: %s not available in this build\n", what);
    return exitFailed;
  }
  if (options.resume && options.report.empty()) {
    std::fprintf(stderr, "varnock-cli: batch: --resume needs --report FILE, the earlier run's\n");
    return exitUsage;
  }
  const bool animations = *format == BatchFormat::gif || *format == BatchFormat::webp;
  const std::string nameTemplate = !options.nameTemplate.empty() ? options.nameTemplate
                                   : *format == BatchFormat::png ? "%03d.png"
                                                                 : "%03d.PIC";
  std::optional<NameTemplate> parsedTemplate;
  if (!animations) {
    // Each file's pictures go into its own folder: a template naming a
    // folder would put them beside another file's, or outside OUTDIR.
    if (nameTemplate.find('/') != std::string::npos
#ifdef _WIN32
        || nameTemplate.find_first_of("\\:") != std::string::npos
#endif
    ) {
      std::fprintf(stderr,
                   "varnock-cli: batch: the name template may not name a folder: %s (each "
                   "file's pictures go into a folder of its own)\n",
                   nameTemplate.c_str());
      return exitUsage;
    }
    // Refused once, before anything is written, as convert refuses it.
    const Message refused = nameTemplate.size() > maxNameChars ? Message::nameTemplateTooLong
                                                               : Message::invalidNameTemplate;
    if (refused == Message::invalidNameTemplate) parsedTemplate = parseNameTemplate(nameTemplate);
    if (!parsedTemplate) {
      std::fprintf(stderr, "varnock-cli: %s: %s\n", messageText(refused), nameTemplate.c_str());
      return exitFailed;
    }
  }
  const std::optional<FrameTiming> timing = timingForFps(options.fps.empty() ? "10" : options.fps);
  if (!timing) {
    std::fprintf(stderr, "varnock-cli: batch: no such timing: --fps %s\n", options.fps.c_str());
    return exitUsage;
  }

  // Everything is refused that can be before anything is written.
  const Collection collection =
      collectDeltaFiles(options.inputs, options.recursive, options.outDir);
  const OutputPlan plan = planOutputs(collection.files, options.outDir, outputKind(*format));
  if (!plan.collisions.empty()) {
    for (const OutputCollision& collision : plan.collisions) {
      std::string inputs;
      for (std::size_t file : collision.files)
        inputs += (inputs.empty() ? "" : ", ") + collection.files[file].path;
      std::fprintf(stderr, "varnock-cli: batch: %s would %s write %s\n", inputs.c_str(),
                   collision.files.size() == 2 ? "both" : "all", collision.output.c_str());
    }
    std::fprintf(stderr,
                 "varnock-cli: batch: nothing written; rename the inputs or convert them "
                 "into separate folders\n");
    return exitFailed;
  }
  // A report among a file's outputs would be written over by a picture, or
  // replaced by the animation, and lost.
  if (const std::optional<std::size_t> file = outputHolding(plan, options.report)) {
    std::fprintf(stderr,
                 "varnock-cli: batch: the report %s would be among the outputs of %s (%s)\n"
                 "varnock-cli: batch: nothing written; give the report another name\n",
                 options.report.c_str(), collection.files[*file].path.c_str(),
                 plan.outputs[*file].c_str());
    return exitFailed;
  }
  // Refused before anything is written: a report without digests could
  // not be resumed from.
  if (!options.report.empty())
    if (const std::optional<std::string> why = sha256Unavailable()) {
      std::fprintf(stderr, "varnock-cli: batch: the report needs each input's %s\n", why->c_str());
      return exitFailed;
    }
  EarlierReport earlier;
  if (options.resume) {
    earlier = readReport(options.report);
    // No report yet: nothing to resume from, so everything is converted.
    if (earlier.error && access(options.report.c_str(), F_OK) == 0) {
      std::fprintf(stderr, "varnock-cli: cannot read the report %s: %s\n", options.report.c_str(),
                   earlier.error->reason.c_str());
      return exitFailed;
    }
    // Their files are converted again, as if never recorded.
    for (const RefusedLine& line : earlier.refused)
      std::fprintf(stderr, "varnock-cli: warning: %s:%zu: passed over: %s\n",
                   options.report.c_str(), line.line, line.reason.c_str());
    if (earlier.refusedLines > earlier.refused.size())
      std::fprintf(stderr, "varnock-cli: warning: %s: %zu more lines passed over\n",
                   options.report.c_str(), earlier.refusedLines - earlier.refused.size());
  }
  ReportFile report;
  if (!report.open(options.report, options.resume)) return exitFailed;

  const bool terminal = isatty(STDERR_FILENO) != 0;
  const std::size_t inputs =
      collection.files.size() + collection.skipped.size() + collection.failed.size();
  // The sizes of the inputs to convert, which the time left is estimated
  // from; a file refused up front takes no time and counts for nothing.
  std::vector<std::uint64_t> fileBytes(collection.files.size());
  std::uint64_t totalBytes = 0;
  for (std::size_t i = 0; i < collection.files.size(); ++i) {
    std::error_code unknown;
    const std::uintmax_t size = std::filesystem::file_size(collection.files[i].path, unknown);
    if (plan.outputs[i].empty() || unknown) continue;
    fileBytes[i] = size;
    totalBytes += size;
  }
  BatchProgress progress(inputs, totalBytes, options.quiet, terminal);
  const bool linePerFile = !options.quiet && !terminal;
  const auto finishRecord = [&](const FileRecord& record, std::uint64_t inputBytes = 0) {
    report.write(reportLine(record));
    progress.count(record, inputBytes);
  };
  for (const PathError& failed : collection.failed) {
    progress.say("varnock-cli: " + std::string(messageText(Message::cannotOpenDeltaFile)) + ": " +
                 failed.path + ": " + failed.reason);
    FileRecord record;
    record.input = failed.path;
    record.message = Message::cannotOpenDeltaFile;
    record.reason = failed.reason;
    finishRecord(record);
  }
  for (const SkippedFile& skipped : collection.skipped) {
    FileRecord record;
    record.input = skipped.path;
    record.status = FileStatus::skipped;
    record.reason = skipReason(skipped.reason);
    // Its size, for the report to account for every byte of the collection;
    // a file that is not converted is not read, so it has no SHA-256.
    std::error_code unknown;
    if (skipped.reason == SkipReason::notDeltaFile)
      if (const auto size = std::filesystem::file_size(skipped.path, unknown); !unknown)
        record.size = size;
    if (linePerFile) progress.say(skipped.path + ": skipped, " + record.reason);
    finishRecord(record);
  }

  std::vector<BatchTask> tasks;
  std::vector<std::uint64_t> taskBytes;
  for (std::size_t i = 0; i < collection.files.size(); ++i) {
    if (plan.outputs[i].empty()) {
      // A name that could lead out of the output folder.
      progress.say("varnock-cli: batch: " + collection.files[i].path +
                   ": refused, its name would lead out of " + options.outDir);
      FileRecord record;
      record.input = collection.files[i].path;
      record.reason = "its name would lead out of the output folder";
      finishRecord(record);
      continue;
    }
    tasks.push_back({collection.files[i].path, plan.outputs[i]});
    taskBytes.push_back(fileBytes[i]);
  }

  ConversionSettings settings;
  settings.format = *format;
  settings.nameTemplate = nameTemplate;
  settings.maxPictureBytes =
      pictureLimit({.deltaFile = {}, .maxPictureMiB = options.maxPictureMiB});
  settings.salvage = options.salvage;
  settings.canvas.timing = *timing;
  settings.canvas.maxFileBytes = std::int64_t{4096} << 20;  // animate's defaults
  settings.canvas.maxCoderBytes = std::int64_t{1024} << 20;
  settings.stopRequested = [] { return stopSignal() != 0; };
  settings.outputRoot = options.outDir;
  stopBetweenFramesWhileReplacing(animations);

  std::int64_t resumed = 0;
  std::int64_t digestFailures = 0;
  std::vector<bool> reached(tasks.size());
  BatchHooks hooks;
  hooks.before = [&](const BatchTask& task, FinishedFile& file) {
    // The size and SHA-256 are for the report alone: without one, the file is not read twice.
    if (options.report.empty()) return true;
    const FileDigest digest = sha256File(task.input);
    file.size = digest.size;
    file.sha256 = digest.sha256;
    if (digest.error) file.digestError = digest.error->reason;
    const auto found = earlier.files.find(task.input);
    return !(found != earlier.files.end() && digest.sha256.size() == 64 &&
             canSkip(found->second, digest.size, digest.sha256, task.output) &&
             (animations || picturesAsAsked(found->second, task.output, *parsedTemplate, *format)));
  };
  hooks.finished = [&](FinishedFile&& file) {
    const BatchTask& task = tasks[file.task];
    reached[file.task] = true;
    if (file.skipped) {
      // Converted by an earlier run: its record stands as it was.
      ++resumed;
      if (linePerFile) progress.say(task.input + ": converted already");
      finishRecord(earlier.files.at(task.input), taskBytes[file.task]);
      return;
    }
    // A file a stop ended is not reported: a resume converts it again.
    if (file.outcome.stopped) return;
    for (const FileMessage& message : file.outcome.messages)
      progress.say("varnock-cli: " + messageLine(message));
    // A file that could not be read failed with its own message; one that
    // converted all the same goes without a digest, and a resume converts
    // it again.
    if (!file.digestError.empty() && file.outcome.status != FileStatus::failed) {
      progress.say("varnock-cli: batch: " + task.input + ": " + file.digestError +
                   " (its record has no digest; a resume converts it again)");
      ++digestFailures;
    }
    const FileRecord record = recordOf(task.input, file);
    if (linePerFile) progress.say(fileLine(record, file.outcome));
    Summary& summary = progress.summary();
    summary.outputBytes += static_cast<std::uint64_t>(file.outcome.bytesWritten);
    finishRecord(record, taskBytes[file.task]);
  };
  hooks.tick = [&](std::size_t started) {
    progress.show(started == 0 ? std::string() : tasks[started - 1].input);
  };
  convertFiles(tasks, settings, options.jobs > 0 ? options.jobs : usableProcessors(), hooks);
  progress.clear();

  const int signal = stopSignal();
  // A stopped resume keeps the earlier records of the files it never
  // reached, so that the next resume does not convert them again; that
  // one checks them as this one would have.
  if (signal)
    for (std::size_t i = 0; i < tasks.size(); ++i)
      if (const auto found = earlier.files.find(tasks[i].input);
          !reached[i] && found != earlier.files.end())
        finishRecord(found->second);

  Summary& summary = progress.summary();
  summary.seconds = progress.seconds();
  summary.interrupted = signal != 0;
  report.finish(summaryLine(summary));
  if (!options.quiet || summary.failed != 0 || summary.damaged != 0 || signal) {
    std::string line = plural(summary.converted, "file") + " converted";
    if (resumed) line += " (" + std::to_string(resumed) + " already before)";
    char took[32];
    std::snprintf(took, sizeof took, "%.1f s", summary.seconds);
    line += ", " + std::to_string(summary.damaged) + " damaged, " + std::to_string(summary.failed) +
            " failed, " + std::to_string(summary.skipped) + " skipped; " +
            plural(summary.pictures, "picture") + ", " + megabytes(summary.outputBytes) + " in " +
            took;
    std::fprintf(stderr, "%s%s\n", signal ? "varnock-cli: stopped: " : "", line.c_str());
  }
  if (signal) return exitStatusForSignal(signal);
  if (summary.failed != 0 || digestFailures != 0 || report.failed()) return exitFailed;
  return summary.damaged != 0 ? exitDataEnded : exitOk;
}

}  // namespace varnock::cli
