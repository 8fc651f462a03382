/*
 * Checks the way from a command line to the main dialog: text or ready-split words become a list
 * of arguments, these are matched against the preset table, and a platform object then either
 * shows an error or opens the dialog. The presets live in the global `process`, so the fixture
 * resets it around a test and loops over several cases reset it again between them.
 * RecordingStartup takes the platform's place, noting error texts and counting dialogs, so that
 * nothing appears on screen.
 */
#include "app/startup.h"
#include "run/process_state.h"

#include <gtest/gtest.h>

#include "ui/user_interface.h"

namespace varnock::testing {
namespace {

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { resetProcessState(); }
  void TearDown() override { resetProcessState(); }
};

// Runs of spaces and trailing ones add no empty argument. Tabs and quotes are ordinary characters,
// so a quoted path with a space in it falls into two arguments, quotes included.
TEST_F(StartupTest, SplitsOnlyAtSpaces) {
  const struct {
    const char* tail;
    std::vector<std::string> arguments;
  } cases[] = {
      {"", {"orvo.exe"}},
      {"DELTA=a.dlt", {"orvo.exe", "DELTA=a.dlt"}},
      {"A=1  B=2   ", {"orvo.exe", "A=1", "B=2"}},
      {"FROM=1\tTO=2", {"orvo.exe", "FROM=1\tTO=2"}},
      {"\"DELTA=My Files\"", {"orvo.exe", "\"DELTA=My", "Files\""}},
      {" x", {"orvo.exe", "x"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments;
    EXPECT_EQ(splitArguments(c.tail, arguments), static_cast<int>(c.arguments.size())) << c.tail;
    EXPECT_EQ(arguments, c.arguments) << c.tail;
  }
}

// A shell hands the words over already split: each is one argument as it stands.
TEST_F(StartupTest, TheArgumentArrayOfSplitWords) {
  const std::vector<std::string_view> words{"DELTA=My Files\\a.dlt", "", "-reverse"};
  // Starts filled, to show that the old contents are replaced and not added to.
  std::vector<std::string> arguments{"left over"};
  // The program name and three words make 4; the empty word counts too.
  EXPECT_EQ(argumentArray("orvo.exe", words, arguments), 4);
  EXPECT_EQ(arguments,
            (std::vector<std::string>{"orvo.exe", "DELTA=My Files\\a.dlt", "", "-reverse"}));
  EXPECT_EQ(argumentArray("orvo.exe", {}, arguments), 1);
  EXPECT_EQ(arguments, std::vector<std::string>{"orvo.exe"});
}

TEST_F(StartupTest, TakesMoreThanFortyArguments) {
  std::string tail;
  for (int i = 0; i < 50; ++i) tail += "TO=" + std::to_string(i) + " ";
  std::vector<std::string> arguments;
  // Fifty words and the program name; the space after "TO=49" adds nothing.
  EXPECT_EQ(splitArguments(tail, arguments), 51);
  EXPECT_EQ(arguments.back(), "TO=49");
}

// The key must begin the argument, be whole and be followed by '='. The first '=' ends it, so
// "FORMAT=A=%d.PIC" has the value "A=%d.PIC", and "FROM=" matches with an empty value.
TEST_F(StartupTest, MatchesKeysInAnyCaseFollowedByAnEqualsSign) {
  const struct {
    const char* argument;
    int matched;
    std::size_t entry;
    const char* value;
  } cases[] = {
      {"delta=WALK.DLT", 1, 0, "WALK.DLT"},
      {"Picture=C:\\OUT\\WALK", 1, 1, "C:\\OUT\\WALK"},
      {"FORMAT=A=%d.PIC", 1, 2, "A=%d.PIC"},
      {"FROM=", 1, 3, ""},
      {"tO=12", 1, 4, "12"},
      {"DELTA", 0, 0, nullptr},
      {"DELTAX=1", 0, 0, nullptr},
      {"DELT=1", 0, 0, nullptr},
      {"-DELTA=1", 0, 0, nullptr},
      {"/TO=1", 0, 0, nullptr},
      {"", 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    // A match stays in the table, so an entry set by an earlier case could otherwise pass for this
    // one's.
    resetProcessState();
    EXPECT_EQ(matchPreset(c.argument), c.matched) << c.argument;
    if (c.matched) {
      EXPECT_EQ(process.presetTable[c.entry].given, 1) << c.argument;
      EXPECT_EQ(process.presetTable[c.entry].value, std::string(c.value)) << c.argument;
    }
  }
}

TEST_F(StartupTest, ALaterArgumentReplacesAnEarlierOne) {
  EXPECT_EQ(matchPreset("FROM=5"), 1);
  EXPECT_EQ(matchPreset("from=7"), 1);
  // Entry 3 belongs to FROM, whichever case the key was written in.
  EXPECT_EQ(process.presetTable[3].value, "7");
}

TEST_F(StartupTest, StartsWithTheDefaults) {
  EXPECT_EQ(process.presetTable[0].given, 0);
  EXPECT_EQ(process.presetTable[1].given, 0);
  EXPECT_EQ(process.presetTable[2].value, "%03d.PIC");
  EXPECT_EQ(process.presetTable[3].value, "0");
  EXPECT_EQ(process.presetTable[4].value, "1000000");
}

class RecordingStartup : public StartupPlatform {
 public:
  std::vector<std::string> errors;
  int dialogsOpened = 0;
  int dialogResult = 0;
  void showUnownedError(const std::string& text) override { errors.push_back(text); }
  int runMainDialog() override {
    ++dialogsOpened;
    return dialogResult;
  }
};

TEST_F(StartupTest, AnUnknownArgumentIsReportedAndNoDialogOpens) {
  RecordingStartup platform;
  std::vector<std::string> arguments;
  const int count = splitArguments("FROM=3 FILE.DLT TO=9", arguments);
  // The arguments are taken in order up to FILE.DLT, which has no key, and the run ends there.
  EXPECT_EQ(runWithArguments(count, arguments, platform), unknownArgumentExitCode);
  EXPECT_NE(unknownArgumentExitCode, 0);
  EXPECT_EQ(platform.errors, std::vector<std::string>{"Unknown argument"});
  EXPECT_EQ(platform.dialogsOpened, 0);
  EXPECT_EQ(process.presetTable[4].value, "1000000");  // nothing after the refused one was taken
}

// Options that a toolkit would take for itself are arguments like any other.
TEST_F(StartupTest, ToolkitOptionsAreUnknownArguments) {
  const std::vector<std::vector<std::string_view>> commandLines{
      {"-reverse"},
      {"--reverse"},
      {"-style=Fusion"},
      {"-platform", "nosuch"},
      {"DELTA=a.dlt", "-qwindowgeometry", "100x100"},
      {"/TO=5"},
      {""}};
  for (const auto& words : commandLines) {
    // Reads the first word, so a command line in the table must have at least one.
    SCOPED_TRACE(std::string(words[0]));
    resetProcessState();
    RecordingStartup platform;
    std::vector<std::string> arguments;
    const int count = argumentArray("orvo.exe", words, arguments);
    EXPECT_EQ(runWithArguments(count, arguments, platform), unknownArgumentExitCode);
    EXPECT_EQ(platform.errors, std::vector<std::string>{"Unknown argument"});
    EXPECT_EQ(platform.dialogsOpened, 0);
  }
}

TEST_F(StartupTest, KnownArgumentsOpenTheDialogAndItsResultIsReturned) {
  RecordingStartup platform;
  platform.dialogResult = -1;  // the dialog could not be made
  std::vector<std::string> arguments;
  const int count = splitArguments("DELTA=a.dlt PICTURE=out", arguments);
  // The dialog's result comes back unchanged, a negative one too.
  EXPECT_EQ(runWithArguments(count, arguments, platform), -1);
  EXPECT_EQ(platform.dialogsOpened, 1);
  EXPECT_TRUE(platform.errors.empty());
}

}  // namespace
}  // namespace varnock::testing
