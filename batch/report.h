// The batch report: JSON Lines, one object per input as it finishes and a
// summary at the end, for people to keep and for --resume to read back.
//
// Every line is an object with a "type": "file" for an input's record,
// "summary" for the totals, so that a reader dispatches on one key. A
// record's keys: type, input, status, size, sha256 (when read), pictures,
// frames (animations), message, text and reason (when there is one), damage
// and picture (a damaged file: how, and the picture where the data broke),
// seconds (to the millisecond), outputs, outputSizes (each output's bytes),
// outputSha256 (each output's digest, with --verify) and removed (earlier
// outputs this run took away). Strings are JSON strings; bytes of
// a file name that are not UTF-8 are written as \udcXX escapes (see
// InvalidUtf8) so that readReport names the same file again.
//
// readReport takes back the records and refuses any other line, saying
// which and why: one it cannot read, the truncated last line of a run
// killed mid-write included, is passed over, so its file is simply
// converted again.
//
// Nothing here keeps state; only readReport and canSkip touch files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/path_error.h"
#include "ui/messages.h"

namespace varnock {

enum class FileStatus {
  converted,  // every picture or the animation written
  damaged,    // the data ended inside a frame; every complete frame written
  failed,     // a message stopped the file
  skipped,    // not converted: not a delta file, or already done
};

// "converted", "damaged", "failed", "skipped".
const char* statusName(FileStatus status);

struct FileRecord {
  std::string input;       // the path as collected
  std::uint64_t size = 0;  // bytes
  std::string sha256;      // 64 lowercase hex digits; empty when not read
  FileStatus status = FileStatus::failed;
  std::int64_t pictures = 0;           // pictures written
  std::optional<std::int64_t> frames;  // an animation's frames
  std::optional<Message> message;      // written as its name and its text
  std::string reason;                  // the system's reason, when there is one
  // A damaged file: "dataEnded" (the delta data ends inside a frame) or
  // "cutShort" (the file holds less than its container declares), and the
  // picture that frame was for, or the last one written before the cut.
  std::string damage;
  std::string picture;
  double seconds = 0;                // the time the file took
  std::vector<std::string> outputs;  // every file written: each picture, or the animation
  // outputs[i]'s size as written; empty in a record of an older writer.
  std::vector<std::uint64_t> outputSizes;
  // outputs[i]'s SHA-256, when the run was asked to --verify; else empty.
  std::vector<std::string> outputSha256;
  // What an earlier run had written for this input and this run did not
  // write again (a shorter animation now), removed.
  std::vector<std::string> removed;

  bool operator==(const FileRecord&) const = default;
};

struct Summary {
  std::int64_t converted = 0, damaged = 0, failed = 0, skipped = 0;
  std::int64_t pictures = 0;
  std::uint64_t inputBytes = 0;   // the inputs' sizes
  std::uint64_t outputBytes = 0;  // bytes written
  double seconds = 0;             // the whole run, wall clock
  bool interrupted = false;       // stopped by a signal before every file was done
};

// Counts one record into the summary: its status, pictures and size.
void addToSummary(Summary& summary, const FileRecord& record);

// One JSON object and "\n".
std::string reportLine(const FileRecord& record);

// {"type": "summary", "files", the four counts, "pictures", "inputBytes",
// "outputBytes", "seconds", "interrupted"} and "\n".
std::string summaryLine(const Summary& summary);

// The record on one line (with or without its "\n"); nothing for a summary
// line, and nothing for a line that is not a whole record of ours, with the
// reason in `refusal` ("not JSON: unexpected end of input", "no \"input\"",
// "\"size\" is not a whole number of bytes"). Unknown keys are passed
// over, so that later writers may add some. A line longer than 64 MiB or
// nested more than 16 deep is refused; what the parse keeps is the
// record's own members, so that a hostile line costs memory in proportion
// to them alone.
std::optional<FileRecord> parseReportLine(std::string_view line, std::string* refusal = nullptr);

struct RefusedLine {
  std::size_t line = 0;  // counted from 1
  std::string reason;
};

struct EarlierReport {
  std::map<std::string, FileRecord> files;  // by input; a later line for an input wins
  std::size_t refusedLines = 0;             // lines that were neither a record nor a summary
  std::vector<RefusedLine> refused;         // the first 20 of them
  std::optional<PathError> error;           // the report could not be opened or read
};

EarlierReport readReport(const std::string& path);

// Whether the earlier run's record lets this run skip the file: it was
// converted, the input has the same size and SHA-256 now, it recorded at
// least one output, and every output is still a regular file within
// `plannedOutput` (this run's folder for the file's pictures, or its
// animation file) of the size recorded (when the record has sizes: an
// older writer's has none), so that a resume with another
// OUTDIR or format converts again, and so does one whose outputs were cut
// short or replaced. With `verify`, each output's SHA-256 must also be the
// one recorded (a record without them does not skip). `why`, when given,
// says what stood in the way.
bool canSkip(const FileRecord& earlier, std::uint64_t size, std::string_view sha256,
             std::string_view plannedOutput, bool verify = false, std::string* why = nullptr);

}  // namespace varnock
