/*
 * Runs whole deconversions against small delta files in a temporary directory, with a scripted
 * dialog in place of a window, and checks the pictures on disk, the status texts, the message
 * boxes and the events. The fixture fills the dialog's fields and builds a key frame; a test then
 * writes a delta file, starts the run and compares what it left behind. To act in the middle of a
 * run, a test hangs a function on the dialog's drain, which the run calls before it decodes a
 * frame. The results checked are 1 for a run that ended normally or was cancelled, -2 for data
 * that stops inside a frame and 0 for a refusal or a failure.
 */
#include "run/deconversion_run.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "run/process_state.h"
#include "tests/support/core_fixture.h"
#include "tests/support/delta_file_builder.h"
#include "app/run_fields.h"

namespace varnock::testing {
namespace {

constexpr std::int32_t width = 5;
constexpr std::int32_t height = 3;

class RunTest : public CoreTest {
 protected:
  // Writes no delta file: a test that needs one calls writeDelta itself, and
  // AFailedLoadEndsTheRunWithItsMessage relies on there being none.
  void SetUp() override {
    CoreTest::SetUp();
    key = bmpImage(width, height);
    setFields("%03d.PIC", "0", "1000000");
  }

  // Sets all five fields, the two paths included. A test that wants another path must therefore
  // change it after this call, and one that replaces `ui` must call this again.
  void setFields(const std::string& format, const std::string& from, const std::string& to) {
    ui.texts[control::pictureField] = dir.file("WALK");
    ui.texts[control::deltaField] = dir.file("in.dlt");
    ui.texts[control::formatField] = format;
    ui.texts[control::fromField] = from;
    ui.texts[control::toField] = to;
  }

  // Puts the stream behind `key` in in.dlt, the path setFields gives the delta field. With the
  // default element width 0 the runs below are decoded; 3, 7 and -1 serve as unsupported widths.
  void writeDelta(const Bytes& stream, std::int32_t elementWidth = 0) {
    writeFile(dir.file("in.dlt"), simpleDeltaFile(elementWidth, key, stream));
  }

  // The names of the pictures written, without the delta file.
  std::vector<std::string> pictures() const {
    // The expected lists are in name order, not in order of writing: for From -2 the key frame is
    // WALK-02.PIC, yet WALK-01.PIC stands before it.
    std::vector<std::string> names = dir.fileNames();
    std::erase(names, "in.dlt");
    return names;
  }

  Bytes picture(const std::string& name) const { return readFile(dir.file(name)); }

  Bytes key;
};

// Three frames: each sets one more pixel byte.
Bytes threeFrames() {
  // The changes add up, so picture 2 holds 0xA1 and 0xA2 and picture 3 all three bytes. The frames
  // are alike in shape and take 13 bytes each, 39 in all; the tests that cut or split the stream
  // count on that.
  return cat({run(0, {0xA1}), frameEnd(), run(1, {0xA2}), frameEnd(), run(2, {0xA3}), frameEnd()});
}

TEST_F(RunTest, WritesTheKeyFrameAndEveryFrameUnderConsecutiveNames) {
  writeDelta(threeFrames());
  EXPECT_EQ(runFromFields(ui), 1);
  EXPECT_EQ(pictures(),
            (std::vector<std::string>{"WALK000.PIC", "WALK001.PIC", "WALK002.PIC", "WALK003.PIC"}));
  Bytes area = patternArea(width, height);
  EXPECT_EQ(picture("WALK000.PIC"), expectedPicture(key, area));
  area[0] = 0xA1;
  area[1] = 0xA2;
  EXPECT_EQ(picture("WALK002.PIC"), expectedPicture(key, area));
  area[2] = 0xA3;
  EXPECT_EQ(picture("WALK003.PIC"), expectedPicture(key, area));

  // The key frame's name is not shown as a status: the first entry is the cleared line, then come
  // the names of the three frames.
  EXPECT_EQ(ui.statusHistory,
            (std::vector<std::string>{"", dir.file("WALK001.PIC"), dir.file("WALK002.PIC"),
                                      dir.file("WALK003.PIC"), "End of deconversion"}));
  EXPECT_EQ(ui.drains, 3);  // once per frame
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(process.conversionActive, 0);
  EXPECT_EQ(process.currentFrame, nullptr);
  // Counts the key frame too: 1 + 3.
  EXPECT_EQ(process.picturesWritten, 4);
}

TEST_F(RunTest, SwitchesTheControlsForTheRunAndBack) {
  writeDelta(threeFrames());
  const int inputs[] = {control::pictureField, control::deltaField,  control::formatField,
                        control::fromField,    control::toField,     control::pictureBrowse,
                        control::deltaBrowse,  control::deconvButton};
  // Shows that the hook ran at all. Without it, a run that did not drain would skip the checks
  // inside and still pass.
  bool checked = false;
  ui.onDrain = [&] {
    checked = true;
    for (int id : inputs) EXPECT_FALSE(ui.enabled[id]) << id;
    EXPECT_TRUE(ui.enabled[control::cancelButton]);
    EXPECT_EQ(process.conversionActive, 1);
  };
  runFromFields(ui);
  EXPECT_TRUE(checked);
  for (int id : inputs) EXPECT_TRUE(ui.enabled[id]) << id;
  EXPECT_FALSE(ui.enabled[control::cancelButton]);
}

// From numbers the key frame, which is written even when To is lower; the frames after it count up
// to To inclusive. For "  +7" and "8" that gives the key frame as 7 and one frame as 8. In
// NineCharactersCount both texts lose their tenth character and become 123456789, so From equals
// To and one picture results.
TEST_F(RunTest, NumbersAndLimits) {
  const struct {
    const char* name;
    const char* format;
    const char* from;
    const char* to;
    std::vector<std::string> pictures;
  } cases[] = {
      {"FromEqualsTo", "%03d.PIC", "5", "5", {"WALK005.PIC"}},
      {"ToBelowFrom", "%03d.PIC", "5", "2", {"WALK005.PIC"}},
      {"ToInclusive", "%03d.PIC", "0", "2", {"WALK000.PIC", "WALK001.PIC", "WALK002.PIC"}},
      {"Negative", "%03d.PIC", "-2", "0", {"WALK-01.PIC", "WALK-02.PIC", "WALK000.PIC"}},
      {"LettersAreZero", "_%d", "abc", "x", {"WALK_0"}},
      {"NineCharactersCount", "_%d", "1234567890", "1234567899", {"WALK_123456789"}},
      {"BlanksAndSign", "_%d", "  +7", "8", {"WALK_7", "WALK_8"}},
      {"FlagsAndPercent", "%%%+.3i%%", "9", "10", {"WALK%+009%", "WALK%+010%"}},
      {"Hex", ".%#x", "9", "11", {"WALK.0x9", "WALK.0xa", "WALK.0xb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory is shared by all cases, and pictures() would list what the case before left.
    for (const auto& name : pictures()) std::filesystem::remove(dir.file(name));
    writeDelta(threeFrames());
    setFields(c.format, c.from, c.to);
    EXPECT_EQ(runFromFields(ui), 1);
    EXPECT_EQ(pictures(), c.pictures);
  }
}

TEST_F(RunTest, AnEmptyStreamGivesTheKeyFrameOnly) {
  writeDelta({});
  EXPECT_EQ(runFromFields(ui), 1);
  EXPECT_EQ(pictures(), std::vector<std::string>{"WALK000.PIC"});
  // The queue is drained ahead of a frame, so a run without frames does not drain it.
  EXPECT_EQ(ui.drains, 0);
}

TEST_F(RunTest, AStreamEndingInsideAFrameKeepsTheCompleteOnes) {
  writeDelta(cat({run(0, {1}), frameEnd(), run(1, {2})}));
  EXPECT_EQ(runFromFields(ui), -2);
  EXPECT_EQ(pictures(), (std::vector<std::string>{"WALK000.PIC", "WALK001.PIC"}));
  EXPECT_EQ(ui.statusHistory.back(), "End of deconversion");
  // The name of a frame is shown when its decoding starts. The status therefore named WALK002.PIC
  // although that picture was not written.
  EXPECT_EQ(ui.statusHistory[ui.statusHistory.size() - 2], dir.file("WALK002.PIC"));
  EXPECT_TRUE(ui.boxes.empty());
}

// A dialog whose events hold the boxes too, in the order they came.
class BoxesAmongEvents : public ScriptedDialog {
 public:
  // Notes the box before passing it on, so that it takes its place among the run's events; the
  // base class still records it and supplies the answer.
  int report(Message message, const std::string& reason) override {
    events.push_back(std::string("box ") + messageText(message));
    return ScriptedDialog::report(message, reason);
  }
};

// A file cut short inside its third frame: the dialogs' run refuses it as
// it always did; a salvaging run writes every frame before the cut and then
// says, once, what the file lacked.
TEST_F(RunTest, ASalvagingRunWritesTheFramesBeforeTheCutThenSaysWhatWasLost) {
  const Bytes whole = simpleDeltaFile(0, key, threeFrames());
  // Finds the start of the last chunk from the end of the file: 39 data bytes padded to 40, behind
  // an 8-byte chunk header. Keeping 30 data bytes leaves two whole frames of 13 and 4 bytes of the
  // third.
  const std::size_t odltAt = whole.size() - 8 - 40;
  writeFile(dir.file("in.dlt"), cutShort(whole, odltAt + 8 + 30));
  // Without salvage the cut is found while loading, so not even the key frame is written.
  EXPECT_EQ(runFromFields(ui), 0);
  EXPECT_EQ(ui.boxTexts(), std::vector<std::string>{"Deltafile read error"});
  EXPECT_EQ(pictures(), std::vector<std::string>{});

  BoxesAmongEvents dialog;
  dialog.texts = ui.texts;
  MessageOwner owner(&dialog);
  // Gives the same result as a stream that ends inside a frame in an uncut file, but here a box
  // precedes the end event.
  EXPECT_EQ(runDeconversion(dialog, readRunSettings(dialog), {.salvage = true}), -2);
  const std::string w = dir.file("WALK");
  EXPECT_EQ(dialog.events,
            (std::vector<std::string>{"key " + w + "000.PIC", "start " + w + "001.PIC",
                                      "written " + w + "001.PIC", "start " + w + "002.PIC",
                                      "written " + w + "002.PIC", "start " + w + "003.PIC",
                                      "box Deltafile cut short", "end dataEnded"}));
  // The two shortfalls differ by one: the chunk lacks 39 - 30 = 9 bytes, the container 10, since
  // the pad byte is gone as well.
  EXPECT_EQ(dialog.reasons,
            std::vector<std::string>{"the ODLT chunk at offset " + std::to_string(odltAt) +
                                     " declares 39 bytes, the file holds 30 of them; the "
                                     "container declares " +
                                     std::to_string(whole.size()) + " bytes, the file holds " +
                                     std::to_string(odltAt + 8 + 30)});
  EXPECT_EQ(dialog.boxes, (std::vector<ShownBox>{{"Deltafile cut short", BoxStyle::error}}));
  EXPECT_EQ(pictures(), (std::vector<std::string>{"WALK000.PIC", "WALK001.PIC", "WALK002.PIC"}));
  Bytes area = patternArea(width, height);
  area[0] = 0xA1;
  area[1] = 0xA2;
  EXPECT_EQ(picture("WALK002.PIC"), expectedPicture(key, area));

  // A whole file gives the same with salvage as without: no word of a cut.
  dialog.events.clear();
  // Boxes and events pile up over runs, so both are emptied before the second run is judged.
  dialog.boxes.clear();
  writeDelta(threeFrames());
  EXPECT_EQ(runDeconversion(dialog, readRunSettings(dialog), {.salvage = true}), 1);
  EXPECT_TRUE(dialog.boxes.empty());
  EXPECT_EQ(dialog.events.back(), "end dataUsedUp");
}

TEST_F(RunTest, ARunMayCrossFromOneDeltaChunkIntoTheNext) {
  const Bytes stream = threeFrames();
  // Six bytes end within the 13 of the first frame, so the decoder has to carry on in the second
  // chunk in mid-frame.
  const Bytes first(stream.begin(), stream.begin() + 6);
  const Bytes rest(stream.begin() + 6, stream.end());
  writeFile(dir.file("in.dlt"),
            DeltaFileBuilder().header(0).keyFrame(key).delta(first).delta(rest).build());
  EXPECT_EQ(runFromFields(ui), 1);
  Bytes area = patternArea(width, height);
  area[0] = 0xA1;
  area[1] = 0xA2;
  area[2] = 0xA3;
  EXPECT_EQ(picture("WALK003.PIC"), expectedPicture(key, area));
}

TEST_F(RunTest, ACancelDuringAPassStillYieldsThatPassesPicture) {
  writeDelta(threeFrames());
  ui.onDrain = [&] {
    // The drain is already counted when the hook runs, so 1 means the drain before the first
    // frame.
    if (ui.drains != 1) return;
    process.conversionActive = 0;  // as a confirmed "Cancel" does
    ui.setText(control::statusLine, "Cancelled");
  };
  EXPECT_EQ(runFromFields(ui), 1);
  EXPECT_EQ(pictures(), (std::vector<std::string>{"WALK000.PIC", "WALK001.PIC"}));
  // The drain comes before the name is shown, which is why "Cancelled" is followed by WALK001.PIC:
  // the pass under way still decodes, shows and writes its frame, and the flag stops the run after
  // it.
  EXPECT_EQ(ui.statusHistory, (std::vector<std::string>{"", "Cancelled", dir.file("WALK001.PIC"),
                                                        "End of deconversion"}));
}

TEST_F(RunTest, RefusedSettingsLoadAndWriteNothing) {
  const std::string longName(260, 'n');
  // Counted in bytes, as the file system gets the name: 130 characters, 260 bytes.
  std::string accented;
  for (int i = 0; i < 130; ++i) accented += "\xC3\xA9";
  const struct {
    const char* name;
    std::string field;
    int control;
    const char* message;
  } cases[] = {
      {"NoConversion", "NAME.PIC", control::formatField, "Invalid name template"},
      {"TwoConversions", "%d%d", control::formatField, "Invalid name template"},
      {"TextConversion", "%s.PIC", control::formatField, "Invalid name template"},
      {"TemplateTooLong", "%d" + longName, control::formatField, "Name template too long"},
      {"PrefixTooLong", dir.file(longName), control::pictureField, "Picture name too long"},
      // Counted in bytes, as the file system gets the name: 130 characters, 260 bytes.
      {"PrefixTooLongInBytes", accented, control::pictureField, "Picture name too long"},
      {"DeltaPathTooLong", dir.file(longName), control::deltaField, "Deltafile name too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui.boxes.clear();
    // Brings all fields back to valid values, so that the one replaced next is the sole reason for
    // the refusal.
    setFields("%03d.PIC", "0", "10");
    ui.texts[c.control] = c.field;
    // No delta file exists: a load would say so.
    EXPECT_EQ(runFromFields(ui), 0);
    EXPECT_EQ(ui.boxes, (std::vector<ShownBox>{{c.message, BoxStyle::error}}));
    EXPECT_TRUE(dir.fileNames().empty());
    EXPECT_EQ(ui.statusHistory.back(), "End of deconversion");
    EXPECT_FALSE(ui.enabled[control::cancelButton]);
  }
}

TEST_F(RunTest, AComposedNameTooLongIsRefusedBeforeAnyFileIsMade) {
  writeDelta(threeFrames());
  // The template itself is short and valid. The name grows too long once the number is padded to
  // 250 digits and put behind the picture path.
  setFields("%0250d", "0", "10");
  EXPECT_EQ(runFromFields(ui), 0);
  EXPECT_EQ(ui.boxTexts(), std::vector<std::string>{"Output file name too long"});
  EXPECT_TRUE(pictures().empty());
}

// Found once, after the key frame: the same message and result whatever
// the numbers, before any picture name is shown and before the queue is
// drained (where a cancel could come first).
TEST_F(RunTest, AnUnknownElementWidthEndsTheRunAfterTheKeyFrameWhateverTheNumbers) {
  // From above, equal to or below To, and negative: the number limits must not end the run before
  // the width is judged.
  const struct {
    const char* from;
    const char* to;
  } numbers[] = {{"0", "1000000"}, {"5", "5"}, {"5", "2"}, {"-3", "-3"}, {"0", "0"}};
  for (std::int32_t elementWidth : {3, 7, -1}) {
    for (const auto& n : numbers) {
      SCOPED_TRACE(std::to_string(elementWidth) + " from " + n.from + " to " + n.to);
      for (const auto& name : pictures()) std::filesystem::remove(dir.file(name));
      // A fresh dialog drops the boxes, statuses and drain count of the previous round, and its
      // fields too, hence setFields below.
      ui = ScriptedDialog();
      writeDelta(threeFrames(), elementWidth);
      setFields("_%d", n.from, n.to);
      EXPECT_EQ(runFromFields(ui), 0);
      EXPECT_EQ(pictures(), std::vector<std::string>{std::string("WALK_") + n.from});
      EXPECT_EQ(ui.boxes,
                (std::vector<ShownBox>{{"Unsupported delta element width", BoxStyle::error}}));
      EXPECT_EQ(ui.statusHistory, (std::vector<std::string>{"", "End of deconversion"}));
      EXPECT_EQ(ui.drains, 0);
    }
  }
}

// The width matters once there is data to decode; with an empty stream the run ends normally after
// the key frame.
TEST_F(RunTest, AnUnknownElementWidthWithoutDeltaDataIsNoFault) {
  writeDelta({}, 7);
  EXPECT_EQ(runFromFields(ui), 1);
  EXPECT_EQ(pictures(), std::vector<std::string>{"WALK000.PIC"});
  EXPECT_TRUE(ui.boxes.empty());
}

// The dialog disables "Deco&nv" for the whole run; the run does not rely on it.
TEST_F(RunTest, ARunStartedInsideARunIsRefused) {
  const struct {
    const char* name;
    bool cancelFirst;  // a confirmed cancel clears conversionActive, the run still goes on
  } cases[] = {{"while active", false}, {"after a confirmed cancel", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : pictures()) std::filesystem::remove(dir.file(name));
    ui = ScriptedDialog();
    setFields("%03d.PIC", "0", "1000000");
    writeDelta(threeFrames());
    // Starts at a value other than the expected 0, so that a nested run that did not happen cannot
    // pass for a refused one.
    int nestedResult = -1;
    std::vector<std::string> statusBefore, statusAfter;
    ui.onDrain = [&] {
      // Tries the nested run in the first drain and lets the later ones pass.
      if (ui.drains != 1) return;
      if (c.cancelFirst) process.conversionActive = 0;
      // Is 0 in the second case, so the refusal cannot rest on this flag alone. The refused run
      // must also leave it as it was, or it would revive a cancelled run.
      const int active = process.conversionActive;
      statusBefore = ui.statusHistory;
      nestedResult = runFromFields(ui);
      statusAfter = ui.statusHistory;
      EXPECT_EQ(process.conversionActive, active);
      EXPECT_FALSE(ui.enabled[control::deconvButton]);
      EXPECT_TRUE(ui.enabled[control::cancelButton]);
      EXPECT_NE(process.currentFrame, nullptr);
    };
    const int result = runFromFields(ui);
    EXPECT_EQ(nestedResult, 0);
    EXPECT_EQ(statusAfter, statusBefore);  // the refused run touched nothing
    EXPECT_EQ(result, 1);
    // After the cancel the pass under way still finishes, giving the key frame and one frame;
    // otherwise all four pictures are written.
    EXPECT_EQ(pictures().size(), c.cancelFirst ? 2u : 4u);
    EXPECT_EQ(ui.statusHistory.back(), "End of deconversion");
  }
  // Refused only while a run lasts.
  ui.onDrain = nullptr;
  // The hook had to go first: it refers to variables of the loop body, which no longer exist here.
  EXPECT_EQ(runFromFields(ui), 1);
}

// Nothing in the pump can release the frame today; if something did, the
// decoder would write through a null frame.
TEST_F(RunTest, AFrameGoneAfterThePumpEndsTheRun) {
  writeDelta(threeFrames());
  // Drops the frame in the drain before frame 1. The key frame is already on disk by then, so it
  // is the one picture expected.
  ui.onDrain = [&] { process.currentFrame.reset(); };
  runFromFields(ui);
  EXPECT_EQ(pictures(), std::vector<std::string>{"WALK000.PIC"});
  EXPECT_EQ(ui.statusHistory.back(), "End of deconversion");
  EXPECT_EQ(process.conversionActive, 0);
}

TEST_F(RunTest, AFailedWriteEndsTheRun) {
  writeDelta(threeFrames());
  // Key frame and first frame: 2 x (1 + 1 + 256 + 3) items.
  failWritesAfterItems(2 * 261 + 10);
  // The limit is 532 items. Two pictures take 522, and the tenth item of the third lies past its
  // two leading ones and among the 256 colors, which decides the message.
  EXPECT_EQ(runFromFields(ui), 0);
  EXPECT_EQ(ui.boxTexts(), std::vector<std::string>{"Error writing colors"});
  EXPECT_EQ(pictures().size(), 3u);  // the third stays, partly written
  // One drain for each of the two delta frames begun; the key frame, the first of the three files,
  // needs none.
  EXPECT_EQ(ui.drains, 2);
}

TEST_F(RunTest, AFailedLoadEndsTheRunWithItsMessage) {
  EXPECT_EQ(runFromFields(ui), 0);
  EXPECT_EQ(ui.boxTexts(), std::vector<std::string>{"Cannot open deltafile"});
  // The cleared line that opens the other histories is missing, as the run does not get that far
  // when the load fails.
  EXPECT_EQ(ui.statusHistory, std::vector<std::string>{"End of deconversion"});
}

TEST_F(RunTest, ASecondRunWritesTheSameNamesAgain) {
  writeDelta(threeFrames());
  ASSERT_EQ(runFromFields(ui), 1);
  const Bytes last = picture("WALK003.PIC");
  // Damages the picture, so that equal bytes afterwards prove it was written again in full and not
  // left alone.
  std::filesystem::resize_file(dir.file("WALK003.PIC"), 10);
  ASSERT_EQ(runFromFields(ui), 1);
  EXPECT_EQ(picture("WALK003.PIC"), last);
  EXPECT_EQ(pictures().size(), 4u);
}

// The nine characters include blanks and sign: "-99999999" just fits, with eight digits. Reading
// stops at the first character that does not belong, so "12a" gives 12, and "- 3" gives 0 because
// no digit follows the sign directly. Nine digits at most also keep the value within 32 bits.
TEST(NumberField, ReadsLikeAtolOverNineCharacters) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"0", 0},
      {"007", 7},
      {"-5", -5},
      {"+12", 12},
      {" \t9", 9},
      {"12a", 12},
      {"abc", 0},
      {"", 0},
      {"- 3", 0},
      {"999999999", 999999999},
      {"1234567890", 123456789},
      {"-99999999", -99999999},
      {"--1", 0},
  };
  for (auto [text, value] : cases) EXPECT_EQ(numberFieldValue(text), value) << text;
}

}  // namespace
}  // namespace varnock::testing

namespace varnock::testing {
namespace {

// The events a front end learns the run by, and how the run ended.
struct EventCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  Bytes stream;
  const char* to;
  std::vector<std::string> events;
};

class RunEvents : public RunTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(RunEvents, TellWhatHappenedInOrder) {
  const EventCase& c = GetParam();
  setFields("%03d.PIC", "0", c.to);
  // A relative path keeps the temporary directory out of the events, so the cases can spell them
  // out as fixed texts. The run must then take place inside that directory.
  ui.texts[control::pictureField] = "W";
  writeDelta(c.stream);
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  runFromFields(ui);
  // The current directory belongs to the whole process, so it is put back before anything is
  // checked.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(ui.events, c.events);
}

// With To "1" the run stops after W001.PIC, as the next number, 2, is past it, though two frames
// of data remain. In the last case W002.PIC has a start but no "written", which tells data that
// broke off from data used up.
INSTANTIATE_TEST_SUITE_P(
    Endings, RunEvents,
    ::testing::Values(
        EventCase{"DataUsedUp",
                  threeFrames(),
                  "1000000",
                  {"key W000.PIC", "start W001.PIC", "written W001.PIC", "start W002.PIC",
                   "written W002.PIC", "start W003.PIC", "written W003.PIC", "end dataUsedUp"}},
        EventCase{"LastNumberPassed",
                  threeFrames(),
                  "1",
                  {"key W000.PIC", "start W001.PIC", "written W001.PIC", "end lastNumberPassed"}},
        EventCase{"DataEndedInsideAFrame",
                  cat({run(0, {0xA1}), frameEnd(), run(1, {0xA2})}),
                  "1000000",
                  {"key W000.PIC", "start W001.PIC", "written W001.PIC", "start W002.PIC",
                   "end dataEnded"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunTest, ACancelAndAFailureEndTheRunAsSuch) {
  writeDelta(threeFrames());
  ui.onDrain = [] { process.conversionActive = 0; };
  runFromFields(ui);
  EXPECT_EQ(ui.events.back(), "end cancelled");

  // Events pile up over runs, and the check below expects the second run's alone.
  ui.events.clear();
  ui.onDrain = nullptr;
  ui.texts[control::deltaField] = dir.file("missing.dlt");
  runFromFields(ui);
  // The load fails before the key frame, so the end is the one event reported.
  EXPECT_EQ(ui.events, std::vector<std::string>{"end failed"});
}

}  // namespace
}  // namespace varnock::testing
