// The batch's progress line: cut to the terminal's width in display
// columns, the name of the file under way quoted and shortened in its
// middle, and the time left estimated from bytes.
#include "cli/batch_progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace varnock::cli {
namespace {

// Checks three functions that together make up the progress line, then the class that writes it.
// The constants are shared inputs: two count texts of known width and file names that stress
// UTF-8, wide characters, combining marks and escapes. Two tables drive the fitting and time-left
// checks, so a new case is usually one more row. The last test swaps the process's stderr and
// COLUMNS for its own and must put both back before it reads what was written.
const std::string counts = "12/200 files  372 pictures  1.2 MB  35.3 files/s  5 s left";  // 58
const std::string fewCounts = "3/9 files  31 pictures";                                   // 22
const std::string longName = "archive/maps/episode-one/level-nine-final.dlt";
const std::string escapeName = "in/a\x1b[31mb.dlt";
// The literal is split after \x9c and \x96 because a hex escape takes in every hex digit that
// follows: the b of "bersicht" and the ff of "ffnung" would otherwise become part of it.
const std::string umlauts =
    "Bilder/\xc3\x84rger/\xc3\x9c"
    "bersicht-\xc3\x96"
    "ffnung-l\xc3\xa4"
    "ngere-Fassung.dlt";
// アーカイブ/第一話/最終レベル九番.dlt: two columns a character but for the ASCII.
const std::string wideName =
    "\xe3\x82\xa2\xe3\x83\xbc\xe3\x82\xab\xe3\x82\xa4\xe3\x83\x96/\xe7\xac\xac\xe4\xb8\x80\xe8"
    "\xa9\xb1/\xe6\x9c\x80\xe7\xb5\x82\xe3\x83\xac\xe3\x83\x99\xe3\x83\xab\xe4\xb9\x9d\xe7\x95"
    "\xaa.dlt";
std::string repeated(const std::string& s, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += s;
  return all;
}
const std::string accent = "e\xcc\x81";  // e and a combining acute: one column

struct FitCase {
  const char* name;
  std::string counts;
  std::string working;
  int columns;
  std::string shown;
};

// GoogleTest finds this by argument type; without it a failing case would be printed as the raw
// bytes of the struct.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class FitProgressLine : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitProgressLine, FitsInFewerColumnsThanTheTerminalHas) {
  const FitCase& c = GetParam();
  const std::string line = fitProgressLine(c.counts, c.working, c.columns);
  EXPECT_EQ(line, c.shown);
  // An empty line is exempt: at 0 columns it is the right answer, yet 0 < 0 would fail.
  if (!line.empty()) {
    EXPECT_LT(displayColumns(line), c.columns) << line;
  }
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
}

// A shown name gets what is left of columns - 1 after the counts and two spaces. At 80 that is 79
// - 60 = 19: nine columns, the ellipsis, nine columns. With fewCounts at 40 it is 39 - 24 = 15, so
// seven each side; at 30 only 5 remain and the name is dropped. Quoting comes before shortening,
// so the cut can fall inside a quoted escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitProgressLine,
    ::testing::Values(
        FitCase{"whole_at_200", counts, longName, 200, counts + "  " + longName},
        FitCase{"ascii_shortened_at_80", counts, longName, 80,
                counts + "  archive/m\xe2\x80\xa6"
                         "final.dlt"},
        FitCase{"counts_cut_at_40", counts, longName, 40,
                "12/200 files  372 pictures  1.2 MB  35."},
        FitCase{"counts_cut_at_20", counts, longName, 20, "12/200 files  372 p"},
        FitCase{"no_space_left_at_the_cut", counts, longName, 28, "12/200 files  372 pictures"},
        FitCase{"fewer_counts_at_40", fewCounts, longName, 40,
                fewCounts + "  archive\xe2\x80\xa6nal.dlt"},
        FitCase{"no_room_for_a_name", fewCounts, longName, 30, fewCounts},
        FitCase{"nothing_under_way", counts, "", 80, counts},
        FitCase{"utf8_at_80", counts, umlauts, 80,
                counts + "  Bilder/\xc3\x84r\xe2\x80\xa6ssung.dlt"},
        FitCase{"utf8_at_200", counts, umlauts, 200, counts + "  " + umlauts},
        // Nine columns each side: four wide characters, and ".dlt" with two.
        FitCase{"wide_at_80", counts, wideName, 80,
                counts +
                    "  \xe3\x82\xa2\xe3\x83\xbc\xe3\x82\xab\xe3\x82\xa4\xe2\x80\xa6\xe4\xb9\x9d"
                    "\xe7\x95\xaa.dlt"},
        FitCase{"wide_at_200", counts, wideName, 200, counts + "  " + wideName},
        FitCase{"combining_marks_stay_with_their_letter", fewCounts, repeated(accent, 20), 40,
                fewCounts + "  " + repeated(accent, 7) + "\xe2\x80\xa6" + repeated(accent, 7)},
        FitCase{"escape_quoted_at_200", counts, escapeName, 200,
                counts + "  'in/a'$'\\033''[31mb.dlt'"},
        FitCase{"escape_quoted_and_shortened_at_80", counts, escapeName, 80,
                counts + "  'in/a'$'\\\xe2\x80\xa6"
                         "31mb.dlt'"},
        FitCase{"one_column", counts, longName, 1, ""},
        FitCase{"no_columns", counts, longName, 0, ""}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST(DisplayColumns, CountsCharactersNotBytes) {
  EXPECT_EQ(displayColumns(""), 0);
  EXPECT_EQ(displayColumns("abc"), 3);
  // 54 bytes, but the four umlauts take two bytes and one column each.
  EXPECT_EQ(displayColumns(umlauts), 50);
  // 15 wide characters, two slashes and ".dlt" make 36.
  EXPECT_EQ(displayColumns(wideName), 2 * 15 + 2 + 4);
  EXPECT_EQ(displayColumns(repeated(accent, 5)), 5);
  EXPECT_EQ(displayColumns("\xf0\x9f\x98\x80"), 2);  // an emoji
  EXPECT_EQ(displayColumns("\xff\xfe"), 2);          // not UTF-8: a column a byte
}

struct LeftCase {
  const char* name;
  std::size_t filesDone, files;
  std::uint64_t bytesDone, bytes;
  double seconds;
  std::string shown;
};

// The estimate is the bytes left divided by the rate so far: 300 left at 100 / 2 = 50 a second
// gives 6 s. It is empty when no rate can be formed or no file remains. While files remain it
// never falls below 1 s, even when bytesDone exceeds bytes, where an unsigned subtraction would
// wrap.
TEST(TimeLeft, FromTheBytesDoneSoFar) {
  const LeftCase cases[] = {
      {"nothing done yet", 0, 4, 0, 400, 2, ""},
      {"every file done", 4, 4, 400, 400, 2, ""},
      {"files done but no bytes yet", 2, 4, 0, 400, 2, ""},
      {"no time yet", 1, 4, 100, 400, 0, ""},
      {"50 bytes a second, 300 left", 1, 4, 100, 400, 2, "6 s left"},
      // Counted by files this would be a third of a second.
      {"the big file is still to come", 3, 4, 100, 10000, 1, "99 s left"},
      {"rounded", 1, 4, 100, 350, 1, "3 s left"},
      {"the last bytes of the last file", 3, 4, 9999, 10000, 10, "1 s left"},
      {"files remain with no bytes", 3, 4, 400, 400, 2, "1 s left"},
      {"an input grew", 3, 4, 500, 400, 2, "1 s left"},
  };
  for (const LeftCase& c : cases)
    EXPECT_EQ(timeLeft(c.filesDone, c.files, c.bytesDone, c.bytes, c.seconds), c.shown) << c.name;
}

// The class itself, on a stderr that is a file: no window size there, so
// COLUMNS gives the width.
TEST(BatchProgress, ShowsTheLineInTheWidthColumnsGives) {
  // Inside varnock::cli, plain testing means varnock::testing; GoogleTest's own names need the
  // leading colons.
  testing::TempDir folder;
  const std::string path = folder.file("stderr");
  // Text still buffered must go to the old stderr before the stream is redirected.
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  ASSERT_NE(std::freopen(path.c_str(), "w", stderr), nullptr);
  const char* columnsBefore = std::getenv("COLUMNS");
  // Copied because the setenv below may invalidate the pointer getenv returned.
  const std::string keptColumns = columnsBefore ? columnsBefore : "";
  setenv("COLUMNS", "40", 1);
  {
    BatchProgress progress(3, 300, false, true);
    FileRecord record;
    record.status = FileStatus::converted;
    record.pictures = 7;
    // Counted before show, so the line already reads 1/3 files and 7 pictures.
    progress.count(record, 100);
    progress.show(longName);
    progress.say("a line of its own");
    progress.clear();  // nothing shown since say: nothing to clear
  }
  {
    // Neither object may write: one is quiet, the other has no terminal. The exact comparison of
    // the file's tail at the end would catch any output.
    BatchProgress quiet(3, 300, true, true);
    quiet.show(longName);
    BatchProgress notTerminal(3, 300, false, false);
    notTerminal.show(longName);
  }
  if (columnsBefore)
    setenv("COLUMNS", keptColumns.c_str(), 1);
  else
    unsetenv("COLUMNS");
  // Flushed while descriptor 2 still leads to the file; afterwards the text would land on the
  // restored stderr and be missing from what is read.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  const testing::Bytes bytes = testing::readFile(path);
  const std::string written(bytes.begin(), bytes.end());
  const std::string prefix = "\r\x1b[K1/3 files  7 pictures  0.0 MB  ";
  ASSERT_EQ(written.substr(0, prefix.size()), prefix) << written;
  // Starts at 1 to pass the line's own leading "\r"; the next one begins the clearing done by say.
  const std::size_t lineEnd = written.find('\r', 1);
  ASSERT_NE(lineEnd, std::string::npos) << written;
  // The 4 skips the bytes of "\r\x1b[K", which take no columns.
  const std::string line = written.substr(4, lineEnd - 4);
  // The counts alone are wider than 39 columns whatever the rate: cut
  // there, less a space the cut may end on.
  EXPECT_GE(displayColumns(line), 38) << line;
  EXPECT_LE(displayColumns(line), 39) << line;
  EXPECT_EQ(written.substr(lineEnd), "\r\x1b[Ka line of its own\n") << written;
}

}  // namespace
}  // namespace varnock::cli
