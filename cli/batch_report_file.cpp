#include "cli/batch_report_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/shell_quote.h"
#include "resio/replacing_file.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace varnock::cli {
namespace {

// The report, made again at its name: `earlier` first, renamed over
// whatever stood there (a link included, which is replaced, not followed).
bool remake(const std::string& path, const std::string& earlier, std::string& error) {
  ReplacingFile made;
  if (!made.open(path, error)) return false;
  if (!earlier.empty() &&
      std::fwrite(earlier.data(), 1, earlier.size(), made.stream()) != earlier.size()) {
    error = std::strerror(errno);
    return false;
  }
  return made.commit(error);
}

// The report just made, opened to add lines: a link put at its name since
// is refused rather than followed.
std::FILE* openForAdding(const std::string& path, int& error) {
#ifdef _WIN32
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (!file) error = errno;
  return file;
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = fd < 0 ? errno : EINVAL;
    if (fd >= 0) close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "a");
  if (!file) {
    error = errno;
    close(fd);
  }
  return file;
#endif
}

// The earlier report's bytes, ending in a line end when it has any.
bool readEarlier(const std::string& path, std::string& text, int& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error = errno;
    return errno == ENOENT;  // no report yet: nothing to keep
  }
  char piece[64 * 1024];
  std::size_t read;
  while ((read = std::fread(piece, 1, sizeof piece, file)) > 0) text.append(piece, read);
  const bool ok = !std::ferror(file);
  error = errno;
  std::fclose(file);
  // A run killed mid-line left its last line without an end: ours start on a line of their own.
  if (!text.empty() && text.back() != '\n') text += '\n';
  return ok;
}

}  // namespace

bool BatchReportFile::open(const std::string& path, bool keepEarlier) {
  path_ = path;
  if (path.empty()) return true;
  if (toStandardOutput()) {
    file_.reset(stdout);
    return true;
  }
  // Beside the pictures, say, in a folder the batch has not made yet.
  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
  std::string earlier;
  int error = 0;
  if (keepEarlier && !readEarlier(path, earlier, error)) return fail(error);
  keepEarlier_ = keepEarlier;
  std::string reason;
  if (!remake(path, earlier, reason)) return failWith(reason);
  file_.reset(openForAdding(path, error));
  return file_ ? true : fail(error);
}

bool BatchReportFile::append(const std::string& text) {
  if (std::fputs(text.c_str(), file_.get()) < 0 || std::fflush(file_.get()) != 0)
    return fail(errno);
  return true;
}

void BatchReportFile::write(const std::string& line) {
  if (!file_ || failed_) return;
  if (keepEarlier_) lines_.push_back(line);
  append(line);
}

void BatchReportFile::finish(const std::string& summary) {
  write(summary);
  if (!file_ || failed_ || !keepEarlier_) return;
  file_.reset();
  std::string all;
  for (const std::string& line : lines_) all += line;
  std::string reason;
  if (!remake(path_, all, reason)) failWith(reason);
}

bool BatchReportFile::fail(int error) { return failWith(std::strerror(error ? error : EIO)); }

bool BatchReportFile::failWith(const std::string& reason) {
  failed_ = true;
  std::fprintf(stderr, "varnock-cli: cannot write the report %s: %s\n", shellQuoted(path_).c_str(),
               visibleText(reason).c_str());
  return false;
}

}  // namespace varnock::cli
