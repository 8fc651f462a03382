// varnock-cli batch on a pseudo-terminal, read as a terminal would show it:
// every row that the progress line leaves fits the window, also after the
// window is made narrower during the run, and a file name holding an escape
// sequence reaches the terminal quoted, never raw.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cli_process.h"
#include "tests/support/delta_file_builder.h"
#include "tests/support/temp_dir.h"

namespace varnock::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What execve takes: the strings' own characters, then a null.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// varnock-cli with its stderr on a pseudo-terminal of `columns`, in raw
// mode so that what it writes arrives as written.
class TerminalRun {
 public:
  TerminalRun(const fs::path& workDir, const std::vector<std::string>& args, int columns) {
    winsize window{};
    window.ws_row = 24;
    window.ws_col = static_cast<unsigned short>(columns);
    std::vector<std::string> strings = args;
    strings.insert(strings.begin(), VARNOCK_CLI_PATH);
    const std::vector<char*> argv = pointersTo(strings);
    // A COLUMNS that says otherwise: the window's own size wins.
    std::vector<std::string> environment = childEnvironment();
    std::erase_if(environment, [](const std::string& s) { return s.starts_with("COLUMNS="); });
    environment.emplace_back("COLUMNS=200");
    const std::vector<char*> envp = pointersTo(environment);
    std::fflush(nullptr);
    pid_ = forkpty(&master_, nullptr, nullptr, &window);
    if (pid_ == 0) {
      termios mode{};
      if (tcgetattr(STDERR_FILENO, &mode) == 0) {
        cfmakeraw(&mode);
        tcsetattr(STDERR_FILENO, TCSANOW, &mode);
      }
      const int nothing = open("/dev/null", O_RDWR);
      if (nothing < 0 || dup2(nothing, 0) < 0 || dup2(nothing, 1) < 0 ||
          chdir(workDir.c_str()) != 0)
        _exit(126);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGWINCH}) ::signal(s, SIG_DFL);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    deadline_ = Clock::now() + std::chrono::seconds(30);
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;
  ~TerminalRun() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  bool started() const { return pid_ > 0 && master_ >= 0; }
  const std::string& output() const { return output_; }

  // Reads what comes for `quiet` after the last byte, or until `done`
  // holds, the terminal closes or the deadline passes.
  bool readUntil(const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds quiet = std::chrono::milliseconds(20000)) {
    for (;;) {
      if (done && done(output_)) return true;
      const auto now = Clock::now();
      if (now >= deadline_ || closed_) return false;
      pollfd ready{master_, POLLIN, 0};
      const auto wait =
          std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now), quiet);
      const int polled = poll(&ready, 1, static_cast<int>(wait.count()));
      if (polled == 0) return false;
      if (polled < 0) continue;
      char buffer[4096];
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got > 0)
        output_.append(buffer, static_cast<std::size_t>(got));
      else if (got < 0 && errno == EINTR)
        continue;
      else
        closed_ = true;  // EIO: every end of the terminal's other side is closed
    }
  }
  void signal(int number) { kill(pid_, number); }
  bool resize(int columns) {
    winsize window{};
    window.ws_row = 24;
    window.ws_col = static_cast<unsigned short>(columns);
    return ioctl(master_, TIOCSWINSZ, &window) == 0;
  }
  // The rest of the output, and the exit status.
  int wait() {
    readUntil(nullptr);
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
  bool closed_ = false;
  bool ended_ = false;
  Clock::time_point deadline_;
};

// The columns a row takes, counted here on their own: a character a
// column, the CJK ideographs and kana two; the terminal's escape code that
// clears the row takes none.
int columnsOf(const std::string& row) {
  int columns = 0;
  for (std::size_t at = 0; at < row.size();) {
    const auto lead = static_cast<unsigned char>(row[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t i = 1; i < length && at + i < row.size(); ++i)
      c = (c << 6) | (static_cast<unsigned char>(row[at + i]) & 0x3f);
    columns += (c >= 0x3040 && c <= 0x30ff) || (c >= 0x4e00 && c <= 0x9fff) ? 2 : 1;
    at += length;
  }
  return columns;
}

// The rows the progress line drew: what follows each "\r\x1b[K" up to the
// next "\r", when no "\n" ends it (that is a line of its own, which may wrap).
std::vector<std::string> progressRows(const std::string& output) {
  const std::string clear = "\r\x1b[K";
  std::vector<std::string> rows;
  for (std::size_t at = output.find(clear); at != std::string::npos;) {
    const std::size_t begin = at + clear.size();
    const std::size_t next = output.find('\r', begin);
    const std::string row = output.substr(begin, next == std::string::npos ? next : next - begin);
    if (row.find('\n') == std::string::npos && !row.empty()) rows.push_back(row);
    at = next == std::string::npos ? next : output.find(clear, next);
  }
  return rows;
}

std::string described(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows)
    text += "[" + std::to_string(columnsOf(row)) + "] " + row + "\n";
  return text;
}

bool showsProgress(const std::string& output) { return !progressRows(output).empty(); }

class BatchOnATerminal : public ::testing::Test {
 protected:
  // Long folders of wide characters and file names holding an escape
  // sequence (a red colour), so that the path under way never fits whole.
  void placeCollection(int files) {
    // 深い階層のフォルダ/かなり長い名前のついたフォルダ
    const std::string folder =
        "archive/\xe6\xb7\xb1\xe3\x81\x84\xe9\x9a\x8e\xe5\xb1\xa4\xe3\x81\xae\xe3\x83\x95\xe3\x82"
        "\xa9\xe3\x83\xab\xe3\x83\x80/\xe3\x81\x8b\xe3\x81\xaa\xe3\x82\x8a\xe9\x95\xb7\xe3\x81\x84"
        "\xe5\x90\x8d\xe5\x89\x8d\xe3\x81\xae\xe3\x81\xa4\xe3\x81\x84\xe3\x81\x9f\xe3\x83\x95\xe3"
        "\x82\xa9\xe3\x83\xab\xe3\x83\x80";
    fs::create_directories(work.path() / folder);
    for (int i = 0; i < files; ++i)
      writeFile(work.file(folder + "/level" + std::to_string(1000 + i) + "\x1b[31m.dlt"),
                scatteredAnimation(48, 32, 1, 30, static_cast<unsigned>(i)));
  }
  // Holds the run still for longer than the line's tick, so that a line
  // is due the moment it goes on.
  static void holdStill(TerminalRun& run) {
    run.signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    run.signal(SIGCONT);
  }
  // Batch on the collection, one file at a time, on a terminal `columns`
  // wide, once its first file is done and it has been held still, so that
  // a progress line is due; none when it did not get that far.
  std::unique_ptr<TerminalRun> startBatch(int columns) {
    auto run = std::make_unique<TerminalRun>(
        work.path(),
        std::vector<std::string>{"batch", "archive", "-r", "-o", "out", "-j", "1", "--report",
                                 "report.jsonl"},
        columns);
    if (!run->started()) return nullptr;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::error_code unknown;
    while (!(fs::file_size(work.path() / "report.jsonl", unknown) > 0 && !unknown)) {
      if (Clock::now() >= deadline) return nullptr;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    holdStill(*run);
    return run;
  }

  TempDir work;
};

TEST_F(BatchOnATerminal, EveryRowFitsTheWindowAndFollowsItsChange) {
  placeCollection(400);
  const std::unique_ptr<TerminalRun> started = startBatch(80);
  ASSERT_TRUE(started);
  TerminalRun& run = *started;
  ASSERT_TRUE(run.readUntil(showsProgress)) << run.output();

  // Narrower while the run is held still: the kernel tells it with SIGWINCH.
  run.signal(SIGSTOP);
  run.readUntil(nullptr, std::chrono::milliseconds(100));
  const std::size_t narrowed = run.output().size();
  ASSERT_TRUE(run.resize(40));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  run.signal(SIGCONT);
  // Two rows: one may have been measured just before the run was held.
  ASSERT_TRUE(run.readUntil([&](const std::string& output) {
    return progressRows(output.substr(narrowed)).size() >= 2;
  })) << run.output();
  holdStill(run);
  const int status = run.wait();
  ASSERT_EQ(status, 0) << run.output();

  const std::vector<std::string> wide = progressRows(run.output().substr(0, narrowed));
  const std::vector<std::string> narrow = progressRows(run.output().substr(narrowed));
  ASSERT_FALSE(wide.empty()) << run.output();
  ASSERT_GE(narrow.size(), 2u) << run.output();
  bool shortened = false;
  for (const std::string& row : wide) {
    EXPECT_LE(columnsOf(row), 80) << described(wide);
    shortened = shortened || row.find("\xe2\x80\xa6") != std::string::npos;
  }
  EXPECT_TRUE(shortened) << described(wide);
  for (std::size_t i = 1; i < narrow.size(); ++i)
    EXPECT_LE(columnsOf(narrow[i]), 40) << described(narrow);
  EXPECT_NE(narrow.back().find(" files  "), std::string::npos) << described(narrow);
  // The summary still comes whole, on a line of its own after the cleared row.
  EXPECT_NE(run.output().find("\r\x1b[K400 files converted, 0 damaged, 0 failed, 0 skipped; "),
            std::string::npos)
      << run.output();
}

TEST_F(BatchOnATerminal, ANameWithAnEscapeSequenceIsShownQuoted) {
  placeCollection(120);
  const std::unique_ptr<TerminalRun> started = startBatch(200);
  ASSERT_TRUE(started);
  TerminalRun& run = *started;
  const int status = run.wait();
  ASSERT_EQ(status, 0) << run.output();

  const std::vector<std::string> rows = progressRows(run.output());
  ASSERT_FALSE(rows.empty()) << run.output();
  // At 200 columns the whole path shows, its escape written out.
  bool quoted = false;
  for (const std::string& row : rows)
    quoted = quoted || row.find("'$'\\033''[31m.dlt'") != std::string::npos;
  EXPECT_TRUE(quoted) << described(rows);
  // No ESC reaches the terminal but those of the line's own "\x1b[K".
  std::string rest = run.output();
  for (std::size_t at; (at = rest.find("\x1b[K")) != std::string::npos;) rest.erase(at, 3);
  EXPECT_EQ(rest.find('\x1b'), std::string::npos) << run.output();
}

}  // namespace
}  // namespace varnock::testing
