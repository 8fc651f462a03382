#include "cli/batch_progress.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#endif

#include "cli/shell_quote.h"

namespace varnock::cli {
namespace {

#ifdef _WIN32
// A console keeps its own code page, which need not be UTF-8.
constexpr std::string_view ellipsis = "...";
#else
constexpr std::string_view ellipsis = "\u2026";
#endif

#ifndef _WIN32
// Set by SIGWINCH, read by the thread that shows the line. Set at first,
// so that the first line reads the width.
std::atomic<bool> resized{true};
static_assert(std::atomic<bool>::is_always_lock_free);
struct sigaction beforeUs {};

extern "C" void onResize(int) { resized.store(true, std::memory_order_relaxed); }
#endif

struct Range {
  char32_t first, last;
};

// Shown on no column of their own: combining marks, zero-width and
// direction marks, variation selectors, tags, Hangul's medial and final
// jamo.
constexpr Range zeroWidth[] = {
    {0x0300, 0x036f}, {0x0483, 0x0489}, {0x0591, 0x05bd}, {0x0610, 0x061a},
    {0x064b, 0x065f}, {0x1160, 0x11ff}, {0x1ab0, 0x1aff}, {0x1dc0, 0x1dff},
    {0x200b, 0x200f}, {0x202a, 0x202e}, {0x2060, 0x2064}, {0x20d0, 0x20ff},
    {0xfe00, 0xfe0f}, {0xfe20, 0xfe2f}, {0xfeff, 0xfeff}, {0xe0000, 0xe0fff},
};

// Two columns: East Asian wide and full-width characters and the emoji
// shown as pictures. Where unsure, a character is counted wide: a line a
// column short is better than one that wraps.
constexpr Range wide[] = {
    {0x1100, 0x115f},   {0x231a, 0x231b},   {0x2329, 0x232a},   {0x23e9, 0x23f3},
    {0x25fd, 0x25fe},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267f, 0x267f},
    {0x2693, 0x2693},   {0x26a1, 0x26a1},   {0x26aa, 0x26ab},   {0x26bd, 0x26be},
    {0x26c4, 0x26c5},   {0x26ce, 0x26ce},   {0x26d4, 0x26d4},   {0x26ea, 0x26ea},
    {0x26f2, 0x26fd},   {0x2705, 0x2705},   {0x270a, 0x270b},   {0x2728, 0x2728},
    {0x274c, 0x274c},   {0x274e, 0x274e},   {0x2753, 0x2757},   {0x2795, 0x2797},
    {0x27b0, 0x27b0},   {0x27bf, 0x27bf},   {0x2b1b, 0x2b1c},   {0x2b50, 0x2b50},
    {0x2b55, 0x2b55},   {0x2e80, 0x303e},   {0x3041, 0x33ff},   {0x3400, 0x4dbf},
    {0x4e00, 0x9fff},   {0xa000, 0xa4cf},   {0xa960, 0xa97f},   {0xac00, 0xd7a3},
    {0xf900, 0xfaff},   {0xfe10, 0xfe19},   {0xfe30, 0xfe6f},   {0xff00, 0xff60},
    {0xffe0, 0xffe6},   {0x16fe0, 0x16fe4}, {0x17000, 0x18aff}, {0x1b000, 0x1b2ff},
    {0x1f000, 0x1faff}, {0x20000, 0x2fffd}, {0x30000, 0x3fffd},
};

template <std::size_t N>
bool within(const Range (&ranges)[N], char32_t c) {
  return std::any_of(std::begin(ranges), std::end(ranges),
                     [c](const Range& range) { return c >= range.first && c <= range.last; });
}

int characterColumns(char32_t c) {
  if (within(zeroWidth, c)) return 0;
  return within(wide, c) ? 2 : 1;
}

// A character with the zero-width ones after it, which are never parted
// from it; a byte that is not UTF-8 stands alone.
struct Cluster {
  std::size_t begin, end;
  int columns;
};

std::vector<Cluster> clustersOf(std::string_view text) {
  std::vector<Cluster> clusters;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Character character = firstUtf8Character(text.substr(at));
    const std::size_t length = character.length == 0 ? 1 : character.length;
    const int columns = character.length == 0 ? 1 : characterColumns(character.codePoint);
    if (columns == 0 && !clusters.empty())
      clusters.back().end = at + length;
    else
      clusters.push_back({at, at + length, columns});
    at += length;
  }
  return clusters;
}

// The front of `text` in at most `columns`.
std::string_view frontIn(std::string_view text, int columns) {
  std::size_t end = 0;
  for (const Cluster& cluster : clustersOf(text)) {
    if (cluster.columns > columns) break;
    columns -= cluster.columns;
    end = cluster.end;
  }
  return text.substr(0, end);
}

// The end of `text` in at most `columns`.
std::string_view backIn(std::string_view text, int columns) {
  const std::vector<Cluster> clusters = clustersOf(text);
  std::size_t begin = text.size();
  for (auto cluster = clusters.rbegin(); cluster != clusters.rend(); ++cluster) {
    if (cluster->columns > columns) break;
    columns -= cluster->columns;
    begin = cluster->begin;
  }
  return text.substr(begin);
}

// The counts cut at the width, with no spaces left dangling where a count was cut off.
std::string countsIn(std::string_view counts, int columns) {
  std::string_view shown = frontIn(counts, columns);
  if (shown.size() < counts.size())
    while (!shown.empty() && shown.back() == ' ') shown.remove_suffix(1);
  return std::string(shown);
}

std::string megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

int displayColumns(std::string_view text) {
  int columns = 0;
  for (const Cluster& cluster : clustersOf(text)) columns += cluster.columns;
  return columns;
}

std::string fitProgressLine(std::string_view counts, std::string_view working, int columns) {
  // The last column is left free: a row filled to it wraps at once on
  // some terminals, and "\r" would then go back to the row below.
  const int usable = columns - 1;
  if (usable <= 0) return {};
  if (working.empty()) return countsIn(counts, usable);
  const std::string name = shellQuoted(working);
  const int room = usable - displayColumns(counts) - 2;
  if (displayColumns(name) <= room) return std::string(counts) + "  " + name;
  // Too little room for a name anyone could tell from another.
  const int ellipsisColumns = displayColumns(ellipsis);
  if (room < 6 + ellipsisColumns) return countsIn(counts, usable);
  // The end, which holds the file's own name, gets the larger half.
  const int front = (room - ellipsisColumns) / 2;
  const int back = room - ellipsisColumns - front;
  return std::string(counts) + "  " + std::string(frontIn(name, front)) + std::string(ellipsis) +
         std::string(backIn(name, back));
}

std::string timeLeft(std::size_t filesDone, std::size_t totalFiles, std::uint64_t bytesDone,
                     std::uint64_t totalBytes, double seconds) {
  if (filesDone == 0 || filesDone >= totalFiles || bytesDone == 0 || seconds <= 0) return {};
  const double perSecond = static_cast<double>(bytesDone) / seconds;
  const std::uint64_t bytesLeft = totalBytes > bytesDone ? totalBytes - bytesDone : 0;
  // While a file remains there is time left, however small its bytes are.
  const double left = std::max(1.0, std::round(static_cast<double>(bytesLeft) / perSecond));
  char text[48];
  std::snprintf(text, sizeof text, "%.0f s left", left);
  return text;
}

int terminalColumns() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO console;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &console)) {
    const int width = console.srWindow.Right - console.srWindow.Left + 1;
    if (width > 0) return width;
  }
#else
  winsize window{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &window) == 0 && window.ws_col > 0) return window.ws_col;
#endif
  if (const char* given = std::getenv("COLUMNS")) {
    char* end = nullptr;
    const long width = std::strtol(given, &end, 10);
    if (end != given && *end == '\0' && width > 0 && width <= 100000)
      return static_cast<int>(width);
  }
  return 80;
}

BatchProgress::BatchProgress(std::size_t totalFiles, std::uint64_t totalBytes, bool quiet,
                             bool terminal)
    : totalFiles_(totalFiles),
      totalBytes_(totalBytes),
      quiet_(quiet),
      terminal_(terminal),
      started_(std::chrono::steady_clock::now()) {
#ifndef _WIN32
  if (quiet_ || !terminal_) return;
  resized = true;
  // Installed before the batch's workers start, which block it, so that it
  // comes to the thread that shows the line; SA_RESTART, so that no read
  // or write of that thread fails for it.
  struct sigaction action {};
  action.sa_handler = onResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  watchingResize_ = sigaction(SIGWINCH, &action, &beforeUs) == 0;
#endif
}

BatchProgress::~BatchProgress() {
#ifndef _WIN32
  if (watchingResize_) sigaction(SIGWINCH, &beforeUs, nullptr);
#endif
}

void BatchProgress::count(const FileRecord& record, std::uint64_t inputBytes) {
  addToSummary(summary_, record);
  ++filesDone_;
  bytesDone_ += inputBytes;
}

double BatchProgress::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

void BatchProgress::say(const std::string& line) {
  clear();
  std::fprintf(stderr, "%s\n", line.c_str());
}

int BatchProgress::columns() {
#ifdef _WIN32
  // No signal says that a console's window changed: it is asked each time.
  columns_ = terminalColumns();
#else
  if (resized.exchange(false, std::memory_order_relaxed) || columns_ == 0)
    columns_ = terminalColumns();
#endif
  return columns_;
}

void BatchProgress::show(const std::string& working) {
  if (quiet_ || !terminal_) return;
  const double elapsed = seconds();
  const double rate = elapsed > 0 ? static_cast<double>(filesDone_) / elapsed : 0;
  char counts[160];
  std::snprintf(counts, sizeof counts, "%zu/%zu files  %" PRId64 " pictures  %s  %.1f files/s",
                filesDone_, totalFiles_, summary_.pictures, megabytes(summary_.outputBytes).c_str(),
                rate);
  std::string line = counts;
  if (const std::string left = timeLeft(filesDone_, totalFiles_, bytesDone_, totalBytes_, elapsed);
      !left.empty())
    line += "  " + left;
  line = fitProgressLine(line, working, columns());
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void BatchProgress::clear() {
  if (!shown_) return;
  std::fprintf(stderr, "\r\033[K");
  shown_ = false;
}

}  // namespace varnock::cli
