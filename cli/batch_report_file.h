// The batch report as the run goes: a file, or standard output for "-".
//
// Each line is flushed as its file finishes, so that a run that is stopped
// or killed leaves every line before it whole. A fresh report is made
// under a temporary name beside its own and renamed over it before the
// first line; a resume writes the earlier report's lines into that new
// file first and adds its records after them (a later line for an input
// wins). Either way a link at the report's name is replaced, never written
// through, and nothing else is touched. Once the run ends a resumed report
// is rewritten as this run's records and the summary alone, again beside
// its name and renamed over it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace varnock::cli {

class BatchReportFile {
 public:
  // Nothing is written when `path` is empty. False, with the reason on
  // stderr, when the report cannot be made.
  bool open(const std::string& path, bool keepEarlier);
  // `line` as the next line of the report, and of the report as rewritten at the end.
  void write(const std::string& line);
  // The summary, the last line; a resumed report gives way to this run's lines.
  void finish(const std::string& summary);
  bool failed() const { return failed_; }
  bool toStandardOutput() const { return path_ == "-"; }

 private:
  bool append(const std::string& text);
  bool fail(int error);
  bool failWith(const std::string& reason);

  struct Closer {
    void operator()(std::FILE* file) const {
      if (file != stdout) std::fclose(file);
    }
  };
  std::string path_;
  std::unique_ptr<std::FILE, Closer> file_;
  bool keepEarlier_ = false;
  std::vector<std::string> lines_;  // this run's, when the earlier ones are kept
  bool failed_ = false;
};

}  // namespace varnock::cli
