// varnock-cli batch: every delta file of a collection converted as convert
// or animate would convert it alone, several at once, each file's result in
// a JSON Lines report that a later run can resume from.
//
// Everything that can be refused is refused before anything is written: the
// options, then per file the names that would lead out of OUTDIR and the
// outputs two files would share (those files alone; the others go on).
// `--dry-run` takes the same steps and prints what the run would do.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "animation/frame_timing.h"
#include "animation/gif_animation.h"
#include "animation/webp_animation.h"
#include "batch/batch_runner.h"
#include "batch/collection.h"
#include "batch/file_list.h"
#include "batch/file_preview.h"
#include "batch/report.h"
#include "batch/resume_check.h"
#include "batch/sha256.h"
#include "cli/batch_progress.h"
#include "cli/batch_report_file.h"
#include "cli/command_line_interface.h"
#include "cli/commands.h"
#include "cli/shell_quote.h"
#include "cli/stop_signals.h"
#include "format/frame_image.h"
#include "pictures/name_template.h"
#include "pictures/png_picture.h"
#include "resio/replacing_file.h"
#include "run/deconversion_run.h"

namespace varnock::cli {
namespace {

namespace fs = std::filesystem;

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

bool isAnimation(BatchFormat format) {
  return format == BatchFormat::gif || format == BatchFormat::webp;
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

// A name as the messages show it: quoted as the shell would need it, so
// that no byte of a file's name reaches the terminal as a control.
std::string shown(const std::string& name) { return shellQuoted(name); }

void usageError(const std::string& what) {
  std::fprintf(stderr, "varnock-cli: batch: %s\n", what.c_str());
}

// The options checked against each other, and what they come to.
struct Setup {
  BatchFormat format = BatchFormat::bmp;
  bool animations = false;
  std::string nameTemplate;
  std::optional<NameTemplate> parsedTemplate;  // pictures only
  FrameTiming timing;
};

// The options as a whole; an exit status when they are refused.
std::optional<int> refusedOptions(const BatchOptions& options, Setup& setup) {
  const std::optional<BatchFormat> format = formatNamed(options.format);
  if (!format) {
    usageError("no such format: " + options.format + " (bmp, png, gif or webp)");
    return exitUsage;
  }
  setup.format = *format;
  setup.animations = isAnimation(*format);
  if (const char* what = unavailable(*format)) {
    std::fprintf(stderr, "varnock-cli: %s not available in this build\n", what);
    return exitFailed;
  }
  if (options.resume && (options.report.empty() || options.report == "-")) {
    usageError("--resume needs --report FILE, the earlier run's");
    return exitUsage;
  }
  if (options.verify && (options.report.empty() || options.report == "-")) {
    usageError("--verify needs --report FILE, where the outputs' digests are kept");
    return exitUsage;
  }
  if (!setup.animations &&
      (options.scale != 1 || options.loops != 0 || options.delayMs != 0 || !options.fps.empty())) {
    usageError("--fps, --delay-ms, --loop and --scale are for animations (--format gif or webp)");
    return exitUsage;
  }
  if (!options.filesFrom.empty()) {
    std::error_code unknown;
    if (options.inputs.size() != 1 || !fs::is_directory(options.inputs[0], unknown)) {
      usageError("--files-from takes one INPUT, the folder its paths are below");
      return exitUsage;
    }
  }
  for (const auto* globs : {&options.include, &options.exclude})
    for (const std::string& glob : *globs)
      if (const std::optional<std::string> why = invalidGlob(glob)) {
        usageError("no such glob: " + shown(glob) + ": " + *why);
        return exitUsage;
      }
  setup.nameTemplate = !options.nameTemplate.empty() ? options.nameTemplate
                       : *format == BatchFormat::png ? "%03d.png"
                                                     : "%03d.PIC";
  if (!setup.animations) {
    // Each file's pictures go into its own folder: a template naming a
    // folder would put them beside another file's, or outside OUTDIR.
    if (setup.nameTemplate.find('/') != std::string::npos
#ifdef _WIN32
        || setup.nameTemplate.find_first_of("\\:") != std::string::npos
#endif
    ) {
      usageError("the name template may not name a folder: " + setup.nameTemplate +
                 " (each file's pictures go into a folder of its own)");
      return exitUsage;
    }
    // Refused once, before anything is written, as convert refuses it.
    const Message refused = setup.nameTemplate.size() > maxNameChars ? Message::nameTemplateTooLong
                                                                     : Message::invalidNameTemplate;
    if (refused == Message::invalidNameTemplate)
      setup.parsedTemplate = parseNameTemplate(setup.nameTemplate);
    if (!setup.parsedTemplate) {
      std::fprintf(stderr, "varnock-cli: %s: %s\n", messageText(refused),
                   setup.nameTemplate.c_str());
      return exitFailed;
    }
  }
  const std::optional<FrameTiming> timing =
      options.delayMs ? timingForDelay(options.delayMs)
                      : timingForFps(options.fps.empty() ? "10" : options.fps);
  if (!timing) {
    usageError("no such timing: --fps " + options.fps);
    return exitUsage;
  }
  setup.timing = *timing;
  return std::nullopt;
}

// The inputs: the INPUTs walked, or the --files-from list below the one INPUT.
std::optional<Collection> collect(const BatchOptions& options) {
  const Selection selection{options.include, options.exclude};
  if (options.filesFrom.empty())
    return collectDeltaFiles(options.inputs, options.recursive, options.outDir, selection);
  std::FILE* from = options.filesFrom == "-" ? stdin : std::fopen(options.filesFrom.c_str(), "rb");
  if (!from) {
    std::fprintf(stderr, "varnock-cli: batch: cannot read the list %s: %s\n",
                 shown(options.filesFrom).c_str(), systemReason(errno).c_str());
    return std::nullopt;
  }
  const FileList list = readFileList(from, options.nulSeparated);
  if (from != stdin) std::fclose(from);
  if (list.error) {
    std::fprintf(stderr, "varnock-cli: batch: cannot read the list %s: %s\n",
                 shown(options.filesFrom).c_str(), visibleText(*list.error).c_str());
    return std::nullopt;
  }
  return collectListedFiles(options.inputs[0], list.paths, options.recursive, options.outDir,
                            selection);
}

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

// The files whose outputs another file's would write over: for each, the
// others it shares an output with, and the output.
struct Clash {
  std::string output;
  std::set<std::size_t> others;
};

std::map<std::size_t, Clash> clashesOf(const OutputPlan& plan) {
  std::map<std::size_t, Clash> clashes;
  for (const OutputCollision& collision : plan.collisions)
    for (std::size_t file : collision.files) {
      Clash& clash = clashes[file];
      if (clash.output.empty()) clash.output = collision.output;
      for (std::size_t other : collision.files)
        if (other != file) clash.others.insert(other);
    }
  return clashes;
}

// The file whose output is `path` or holds it (a picture's folder), if any;
// the names are compared made absolute and lexically normal, and ignoring
// case as the clashes are where the file system folds it (links are not
// looked into).
std::optional<std::size_t> outputHolding(const OutputPlan& plan, const std::string& path,
                                         bool foldCase) {
  const auto folded = [&](const fs::path& name) {
    std::error_code unknown;
    const std::string text = fs::absolute(name, unknown).lexically_normal().generic_string();
    return foldCase ? foldedName(text) : text;
  };
  const std::string report = folded(path);
  for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
    if (plan.outputs[i].empty()) continue;
    const std::string output = folded(plan.outputs[i]);
    if (report == output || report.starts_with(output + "/")) return i;
  }
  return std::nullopt;
}

// Whether the report would lose or destroy something: written over an
// input, or among a file's outputs (a picture would overwrite it, or the
// animation replace it). The reason, when so.
std::optional<std::string> reportRefused(const std::string& report, const Collection& collection,
                                         const OutputPlan& plan, bool foldCase) {
  if (report.empty() || report == "-") return std::nullopt;
  std::error_code unknown;
  const fs::path normal = fs::absolute(report, unknown).lexically_normal();
  for (const DeltaSource& file : collection.files) {
    std::error_code missing;
    if (fs::absolute(file.path, unknown).lexically_normal() == normal ||
        fs::equivalent(file.path, report, missing))
      return "the report " + shown(report) + " is the input " + shown(file.path);
  }
  if (const std::optional<std::size_t> file = outputHolding(plan, report, foldCase))
    return "the report " + shown(report) + " would be among the outputs of " +
           shown(collection.files[*file].path) + " (" + shown(plan.outputs[*file]) + ")";
  return std::nullopt;
}

// A failed input's record: it was not converted, and why.
FileRecord failedRecord(const std::string& input, std::string reason) {
  FileRecord record;
  record.input = input;
  record.reason = std::move(reason);
  return record;
}

FileRecord recordOf(const std::string& input, const FinishedFile& file) {
  const FileOutcome& outcome = file.outcome;
  FileRecord record;
  record.input = input;
  record.size = file.size;
  record.sha256 = file.sha256;
  record.status = outcome.status;
  record.pictures = outcome.pictures;
  if (outcome.frames != 0) record.frames = outcome.frames;
  if (!outcome.messages.empty()) {
    record.message = outcome.messages.front().message;
    record.reason = outcome.messages.front().reason;
  }
  if (outcome.status == FileStatus::damaged) {
    if (!outcome.brokenPicture.empty()) {
      record.damage = "dataEnded";
      record.picture = outcome.brokenPicture;
      if (record.reason.empty())
        record.reason = "the delta data ends inside the frame for " + outcome.brokenPicture;
    } else if (outcome.cutShort) {
      record.damage = "cutShort";
      record.picture = outcome.lastPicture;
    }
  }
  record.seconds = file.seconds;
  record.outputs = outcome.outputs;
  record.outputSizes = file.outputSizes;
  record.outputSha256 = file.outputSha256;
  record.removed = outcome.removed;
  return record;
}

// One line for a file that is done, when lines are shown per file.
std::string fileLine(const FileRecord& record, const FileOutcome& outcome) {
  std::string line = shown(record.input) + ": " + statusName(record.status);
  if (record.frames)
    line += ", " + plural(record.pictures, "picture") + " in " + plural(*record.frames, "frame");
  else if (record.status != FileStatus::skipped)
    line += ", " + plural(record.pictures, "picture");
  if (record.damage == "dataEnded")
    line += " (the delta data ends inside the frame for " + shown(record.picture) + ")";
  else if (record.damage == "cutShort")
    line += " (the file is cut short; the last picture is " + shown(record.picture) + ")";
  if (!outcome.removed.empty())
    line += "; " + plural(static_cast<std::int64_t>(outcome.removed.size()), "earlier output") +
            " removed";
  return line;
}

// "TEXT: SUBJECT: REASON" with the subject quoted as names are.
std::string shownMessage(const FileMessage& message) {
  std::string line = messageText(message.message);
  if (!message.subject.empty()) line += ": " + shown(message.subject);
  if (!message.reason.empty()) line += ": " + visibleText(message.reason);
  return line;
}

// What a dry run found out about one file.
struct Foreseen {
  bool skip = false;  // --resume would skip it
  std::string why;    // why it would be converted again, on a resume
  FilePreview preview;
};

// The dry run's plan on standard output, the lines it has so far then a
// line for each file it looked at; its exit status is the one the run
// would have as far as the plan can tell.
int printPlan(std::vector<std::string>& lines, const std::vector<BatchTask>& tasks,
              const std::vector<Foreseen>& foreseen, const std::vector<bool>& reached,
              const Setup& setup, std::int32_t firstNumber, std::int32_t lastNumber,
              std::size_t refused, bool failures) {
  std::int64_t toConvert = 0, toSkip = 0;
  bool damaged = false;
  for (std::size_t i = 0; i < tasks.size() && reached[i]; ++i) {
    const Foreseen& seen = foreseen[i];
    const std::string input = shown(tasks[i].input);
    const std::string output = shown(tasks[i].output);
    if (seen.skip) {
      ++toSkip;
      lines.push_back("skip " + input + ": converted already into " + output);
      continue;
    }
    ++toConvert;
    std::string line = "convert " + input + " -> " + output;
    if (const FilePreview& preview = seen.preview; preview.failure) {
      line += ": would fail, " + std::string(messageText(*preview.failure));
      if (!preview.reason.empty()) line += ": " + visibleText(preview.reason);
      failures = true;
    } else {
      const std::int64_t pictures = picturesToWrite(preview, firstNumber, lastNumber);
      line += ": " + plural(pictures, "picture");
      if (!setup.animations) {
        line += ", " + shown(applyNameTemplate(*setup.parsedTemplate, firstNumber));
        if (pictures > 1)
          line += " to " +
                  shown(applyNameTemplate(*setup.parsedTemplate,
                                          static_cast<std::int32_t>(firstNumber + pictures - 1)));
      }
      if (wouldBeDamaged(preview, firstNumber, lastNumber)) {
        line += " (damaged: the data ends inside a frame or is cut short)";
        damaged = true;
      }
    }
    if (!seen.why.empty()) line += " [not skipped: " + seen.why + "]";
    lines.push_back(line);
  }
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  std::fprintf(stderr,
               "varnock-cli: dry run: %s to convert, %" PRId64
               " to skip, %zu refused; nothing "
               "written\n",
               plural(toConvert, "file").c_str(), toSkip, refused);
  if (failures || refused) return exitFailed;
  return damaged ? exitDataEnded : exitOk;
}

}  // namespace

int runBatch(const BatchOptions& options) {
  Setup setup;
  if (const std::optional<int> refused = refusedOptions(options, setup)) return *refused;
  const std::int32_t firstNumber = numberFieldValue(options.fromText);
  const std::int32_t lastNumber = numberFieldValue(options.toText);
  const OutputsAsked asked{.format = setup.format,
                           .pictureNames = setup.parsedTemplate ? &*setup.parsedTemplate : nullptr,
                           .firstNumber = firstNumber};

  // Everything is refused that can be before anything is written.
  const std::optional<Collection> found = collect(options);
  if (!found) return exitFailed;
  const Collection& collection = *found;
  PlanRules rules;
  rules.kind = outputKind(setup.format);
  rules.keepExtension = options.keepExtension;
  rules.foldCase = outputFoldsCase(options.outDir);
  rules.pictureNames = setup.parsedTemplate ? &*setup.parsedTemplate : nullptr;
  const OutputPlan plan = planOutputs(collection.files, options.outDir, rules);
  const std::map<std::size_t, Clash> clashes = clashesOf(plan);
  // The files that clash only because their names lose their extensions:
  // the messages tell of the option that keeps them apart.
  std::optional<std::map<std::size_t, Clash>> stillClashing;
  if (!clashes.empty() && !options.keepExtension) {
    PlanRules whole = rules;
    whole.keepExtension = true;
    stillClashing = clashesOf(planOutputs(collection.files, options.outDir, whole));
  }
  if (const std::optional<std::string> why =
          reportRefused(options.report, collection, plan, rules.foldCase)) {
    usageError(*why);
    usageError("nothing written; give the report another name");
    return exitUsage;
  }
  // Refused before anything is written: a report without digests could
  // not be resumed from.
  if (!options.report.empty() && options.report != "-")
    if (const std::optional<std::string> why = sha256Unavailable()) {
      usageError("the report needs each input's " + *why);
      return exitFailed;
    }
  EarlierReport earlier;
  if (options.resume) {
    earlier = readReport(options.report);
    // No report yet: nothing to resume from, so everything is converted.
    if (earlier.error && access(options.report.c_str(), F_OK) == 0) {
      std::fprintf(stderr, "varnock-cli: cannot read the report %s: %s\n",
                   shown(options.report).c_str(), visibleText(earlier.error->reason).c_str());
      return exitFailed;
    }
    // Their files are converted again, as if never recorded.
    for (const RefusedLine& line : earlier.refused)
      std::fprintf(stderr, "varnock-cli: warning: %s:%zu: passed over: %s\n",
                   shown(options.report).c_str(), line.line, visibleText(line.reason).c_str());
    if (earlier.refusedLines > earlier.refused.size())
      std::fprintf(stderr, "varnock-cli: warning: %s: %zu more lines passed over\n",
                   shown(options.report).c_str(), earlier.refusedLines - earlier.refused.size());
  }
  BatchReportFile report;
  if (!options.dryRun && !report.open(options.report, options.resume)) return exitFailed;
  // What goes to standard output: the report, the plan, or the summary.
  const bool reportOnStdout = report.toStandardOutput() && !options.dryRun;

  const bool terminal = isatty(STDERR_FILENO) != 0;
  // The bytes of the files to convert, which the time left is estimated
  // from; a file refused up front takes no time, and counts none.
  std::vector<std::uint64_t> inputBytes(collection.files.size());
  std::uint64_t totalBytes = 0;
  for (std::size_t i = 0; i < collection.files.size(); ++i) {
    if (plan.outputs[i].empty() || clashes.contains(i)) continue;
    std::error_code unknown;
    const auto size = fs::file_size(collection.files[i].path, unknown);
    inputBytes[i] = unknown ? 0 : size;
    totalBytes += inputBytes[i];
  }
  const std::size_t inputs =
      collection.files.size() + collection.skipped.size() + collection.failed.size();
  BatchProgress progress(inputs, totalBytes, options.quiet, terminal);
  const bool linePerFile = !options.quiet && !terminal && !options.dryRun;
  // The plan, on standard output in a dry run: a line per input.
  std::vector<std::string> planLines;
  const auto finishRecord = [&](const FileRecord& record, std::uint64_t bytes) {
    report.write(reportLine(record));
    progress.count(record, bytes);
  };
  for (const PathError& failed : collection.failed) {
    const std::string line = std::string(messageText(Message::cannotOpenDeltaFile)) + ": " +
                             shown(failed.path) + ": " + visibleText(failed.reason);
    if (options.dryRun)
      planLines.push_back("fail " + shown(failed.path) + ": " + line);
    else
      progress.say("varnock-cli: " + line);
    FileRecord record = failedRecord(failed.path, failed.reason);
    record.message = Message::cannotOpenDeltaFile;
    finishRecord(record, 0);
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
      if (const auto size = fs::file_size(skipped.path, unknown); !unknown) record.size = size;
    if (options.dryRun)
      planLines.push_back("pass over " + shown(skipped.path) + ": " + record.reason);
    if (linePerFile) progress.say(shown(skipped.path) + ": skipped, " + record.reason);
    finishRecord(record, 0);
  }

  std::vector<BatchTask> tasks;
  std::vector<std::size_t> fileOf;  // tasks[i] is collection.files[fileOf[i]]
  for (std::size_t i = 0; i < collection.files.size(); ++i) {
    const std::string& input = collection.files[i].path;
    std::string refusal;
    if (plan.outputs[i].empty()) {
      refusal = "its name would lead out of " + shown(options.outDir);
    } else if (const auto clash = clashes.find(i); clash != clashes.end()) {
      std::string others;
      for (std::size_t other : clash->second.others)
        others += (others.empty() ? "" : ", ") + shown(collection.files[other].path);
      refusal = "its output " + shown(plan.outputs[i]) + " clashes with that of " + others;
      if (stillClashing && !stillClashing->contains(i))
        refusal += " (--keep-extension keeps them apart)";
    }
    if (!refusal.empty()) {
      if (options.dryRun)
        planLines.push_back("refuse " + shown(input) + ": " + refusal);
      else
        progress.say("varnock-cli: batch: " + shown(input) + ": refused, " + refusal);
      finishRecord(failedRecord(input, refusal), inputBytes[i]);
      continue;
    }
    BatchTask task;
    task.input = input;
    task.output = plan.outputs[i];
    if (const auto record = earlier.files.find(input); record != earlier.files.end())
      task.earlierOutputs = staleCandidates(record->second, asked);
    tasks.push_back(std::move(task));
    fileOf.push_back(i);
  }

  ConversionSettings settings;
  settings.format = setup.format;
  settings.nameTemplate = setup.nameTemplate;
  settings.fromText = options.fromText;
  settings.toText = options.toText;
  settings.maxPictureBytes =
      pictureLimit({.deltaFile = {}, .maxPictureMiB = options.maxPictureMiB});
  settings.salvage = options.salvage;
  settings.canvas.timing = setup.timing;
  settings.canvas.loops = options.loops;
  settings.canvas.scale = options.scale;
  settings.canvas.maxFileBytes = std::int64_t{4096} << 20;  // animate's defaults
  settings.canvas.maxCoderBytes = std::int64_t{1024} << 20;
  settings.stopRequested = [] { return stopSignal() != 0; };
  settings.outputRoot = options.outDir;
  stopBetweenFramesWhileReplacing(setup.animations);

  std::int64_t resumed = 0;
  std::int64_t digestFailures = 0;
  std::vector<bool> reached(tasks.size());
  std::vector<Foreseen> foreseen(options.dryRun ? tasks.size() : 0);
  BatchHooks hooks;
  hooks.before = [&](const BatchTask& task, FinishedFile& file) {
    Foreseen* seen = options.dryRun ? &foreseen[file.task] : nullptr;
    if (seen) {
      seen->preview = previewFile(task.input, settings.maxPictureBytes, options.salvage);
      if (!options.resume) return false;
    } else if (options.report.empty()) {
      // The size and SHA-256 are for the report alone: without one, the file is not read twice.
      return true;
    }
    const FileDigest digest = sha256File(task.input, settings.stopRequested);
    file.size = digest.size;
    file.sha256 = digest.sha256;
    if (digest.error) file.digestError = digest.error->reason;
    const auto found = earlier.files.find(task.input);
    std::string why = "not in the report";
    const bool skip =
        found != earlier.files.end() && digest.sha256.size() == 64 &&
        canSkip(found->second, digest.size, digest.sha256, task.output, options.verify, &why) &&
        outputsAsAsked(found->second, task.output, asked);
    if (seen) {
      seen->skip = skip;
      seen->why = options.resume ? why : std::string();
      return false;
    }
    return !skip;
  };
  // What a resume checks before it skips: each output's size, and with
  // --verify its digest, taken while the file's outputs are fresh.
  hooks.after = [&](const BatchTask&, FinishedFile& file) {
    const FileOutcome& outcome = file.outcome;
    if (options.report.empty() || outcome.outputs.empty()) return;
    // A whole run's BMP pictures all have one size: one look tells them all.
    const bool sameSizes = setup.format == BatchFormat::bmp &&
                           outcome.status == FileStatus::converted && !options.verify;
    for (const std::string& output : outcome.outputs) {
      if (sameSizes && !file.outputSizes.empty()) {
        file.outputSizes.push_back(file.outputSizes.front());
        continue;
      }
      if (options.verify) {
        const FileDigest digest = sha256File(output, settings.stopRequested);
        file.outputSizes.push_back(digest.size);
        file.outputSha256.push_back(digest.sha256);
        continue;
      }
      std::error_code unknown;
      const auto size = fs::file_size(output, unknown);
      file.outputSizes.push_back(unknown ? 0 : size);
    }
  };
  hooks.finished = [&](FinishedFile&& file) {
    const BatchTask& task = tasks[file.task];
    const std::uint64_t bytes = inputBytes[fileOf[file.task]];
    reached[file.task] = true;
    if (options.dryRun) {
      // Only for the progress line: a dry run writes no record.
      FileRecord looked;
      looked.status = FileStatus::skipped;
      progress.count(looked, bytes);
      return;
    }
    if (file.skipped) {
      // Converted by an earlier run: its record stands as it was, and what
      // a killed run left half-written of it goes.
      ++resumed;
      if (setup.animations) {
        std::vector<PathError> failures;
        for (const std::string& partial : removeStalePartials(task.output, failures))
          if (linePerFile) progress.say(shown(partial) + ": removed, left by a run that stopped");
        for (const PathError& failure : failures)
          progress.say("varnock-cli: batch: cannot remove " + shown(failure.path) + ": " +
                       failure.reason);
      }
      if (linePerFile) progress.say(shown(task.input) + ": converted already");
      finishRecord(earlier.files.at(task.input), bytes);
      return;
    }
    // A file a stop ended is not reported: a resume converts it again.
    if (file.outcome.stopped) return;
    for (const FileMessage& message : file.outcome.messages)
      progress.say("varnock-cli: " + shownMessage(message));
    for (const PathError& failure : file.outcome.removeFailures)
      progress.say("varnock-cli: batch: cannot remove the earlier output " + shown(failure.path) +
                   ": " + visibleText(failure.reason));
    // A file that could not be read failed with its own message; one that
    // converted all the same goes without a digest, and a resume converts
    // it again.
    if (!file.digestError.empty() && file.outcome.status != FileStatus::failed) {
      progress.say("varnock-cli: batch: " + shown(task.input) + ": " +
                   visibleText(file.digestError) +
                   " (its record has no digest; a resume converts it again)");
      ++digestFailures;
    }
    const FileRecord record = recordOf(task.input, file);
    if (linePerFile) progress.say(fileLine(record, file.outcome));
    Summary& summary = progress.summary();
    summary.outputBytes += static_cast<std::uint64_t>(file.outcome.bytesWritten);
    finishRecord(record, bytes);
  };
  hooks.tick = [&](std::size_t started) {
    progress.show(started == 0 ? std::string() : tasks[started - 1].input);
  };
  convertFiles(tasks, settings, options.jobs > 0 ? options.jobs : usableProcessors(), hooks);
  progress.clear();
  const int signal = stopSignal();

  if (options.dryRun) {
    const int status =
        printPlan(planLines, tasks, foreseen, reached, setup, firstNumber, lastNumber,
                  collection.files.size() - tasks.size(), !collection.failed.empty());
    return signal ? exitStatusForSignal(signal) : status;
  }

  // A stopped resume keeps the earlier records of the files it never
  // reached, so that the next resume does not convert them again; that
  // one checks them as this one would have.
  if (signal)
    for (std::size_t i = 0; i < tasks.size(); ++i)
      if (const auto found = earlier.files.find(tasks[i].input);
          !reached[i] && found != earlier.files.end())
        finishRecord(found->second, 0);

  Summary& summary = progress.summary();
  summary.seconds = progress.seconds();
  summary.interrupted = signal != 0;
  const std::string summaryText = summaryLine(summary);
  report.finish(summaryText);
  if (options.summaryJson && !reportOnStdout) {
    std::fputs(summaryText.c_str(), stdout);
    std::fflush(stdout);
  }
  if (!options.quiet || summary.failed != 0 || summary.damaged != 0 || signal) {
    std::string line = plural(summary.converted, "file") + " converted";
    if (resumed) line += " (" + std::to_string(resumed) + " already before)";
    char took[32];
    std::snprintf(took, sizeof took, "%.1f s", summary.seconds);
    char written[32];
    std::snprintf(written, sizeof written, "%.1f MB",
                  static_cast<double>(summary.outputBytes) / 1e6);
    line += ", " + std::to_string(summary.damaged) + " damaged, " + std::to_string(summary.failed) +
            " failed, " + std::to_string(summary.skipped) + " skipped; " +
            plural(summary.pictures, "picture") + ", " + written + " in " + took;
    std::fprintf(stderr, "%s%s\n", signal ? "varnock-cli: stopped: " : "", line.c_str());
  }
  if (signal) return exitStatusForSignal(signal);
  if (summary.failed != 0 || digestFailures != 0 || report.failed()) return exitFailed;
  return summary.damaged != 0 ? exitDataEnded : exitOk;
}

}  // namespace varnock::cli
