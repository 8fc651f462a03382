// Where varnock-cli batch stands, for its progress line on a terminal and
// for the summary at its end. The line is written over in place ("\r",
// then the escape code that clears the row), so it must never be wider
// than the terminal: a line that wraps leaves a row behind at every
// update. It is cut to the terminal's width, which is read again after
// every SIGWINCH, and the name of the file under way is quoted as ls
// quotes it and shortened in its middle.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "batch/report.h"

namespace varnock::cli {

class BatchProgress {
 public:
  // `totalBytes`: the sizes of the inputs that are to be converted, which
  // the time left is estimated from. `terminal`: stderr shows the line.
  BatchProgress(std::size_t totalFiles, std::uint64_t totalBytes, bool quiet, bool terminal);
  ~BatchProgress();
  BatchProgress(const BatchProgress&) = delete;
  BatchProgress& operator=(const BatchProgress&) = delete;

  // One file done: its record into the summary, its input's bytes into the estimate.
  void count(const FileRecord& record, std::uint64_t inputBytes);
  Summary& summary() { return summary_; }
  double seconds() const;

  // A line of its own (given ready to print), above the progress line.
  void say(const std::string& line);
  // The progress line; `working` is the raw path of the file under way,
  // shown quoted, or empty.
  void show(const std::string& working);
  void clear();

 private:
  int columns();

  std::size_t totalFiles_;
  std::uint64_t totalBytes_;
  bool quiet_;
  bool terminal_;
  std::chrono::steady_clock::time_point started_;
  std::size_t filesDone_ = 0;
  std::uint64_t bytesDone_ = 0;
  Summary summary_;
  bool shown_ = false;
  int columns_ = 0;  // 0 until read
  bool watchingResize_ = false;
};

// What the line is made of, apart for its tests.

// The columns a terminal gives `text` (UTF-8): most characters one, East
// Asian wide ones and emoji two, combining marks and zero-width ones none;
// a byte that is not UTF-8 counts as one.
int displayColumns(std::string_view text);

// The progress line for a terminal `columns` wide: `counts`, then two
// spaces and `working` quoted, in fewer columns than the terminal has (a
// row filled to its last column wraps on some terminals). The name gives
// way first, shortened in its middle with "…"; when even the counts do not
// fit, they are cut at the width.
std::string fitProgressLine(std::string_view counts, std::string_view working, int columns);

// "N s left" from the bytes done so far in `seconds`: empty until a file
// is done and when every file is; never 0 while files remain.
std::string timeLeft(std::size_t filesDone, std::size_t totalFiles, std::uint64_t bytesDone,
                     std::uint64_t totalBytes, double seconds);

// The width of the terminal on stderr: its window size, else COLUMNS,
// else 80.
int terminalColumns();

}  // namespace varnock::cli
