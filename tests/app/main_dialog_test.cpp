/*
 * Checks the main dialog's logic by driving a ScriptedDialog, which records texts, message boxes,
 * focus and enabled states for the assertions to read. Presets are matched into the process state
 * first, and opening the dialog then fills the fields from them, so that order matters in the
 * helpers. Focus losses and commands then go in through leave, press and command, and their
 * results tell whether the message was handled. A conversion runs to its end inside the Deconv
 * command, so a test acts in mid-run through the onDrain callback. The global process state is
 * shared by all of this, which is why the fixture resets it around its tests.
 */
#include "app/main_dialog.h"

#include <gtest/gtest.h>

#include "app/dialog_template.h"
#include "app/startup.h"
#include "run/process_state.h"
#include "tests/support/core_fixture.h"
#include "tests/support/delta_file_builder.h"

namespace varnock::testing {
namespace {

class DialogTest : public CoreTest {
 protected:
  // The base set-up runs first and the base tear-down last, so the reset happens while the core
  // fixture is in place. The state is global: without the resets, presets or a run left by one
  // test would show up in the next one's dialog.
  void SetUp() override {
    CoreTest::SetUp();
    resetProcessState();
    process.mainDialog = nullptr;  // opening the dialog sets it
  }
  void TearDown() override {
    resetProcessState();
    CoreTest::TearDown();
  }

  // Presets have to be matched before the dialog opens, because opening is what copies them into
  // the fields. A failed ASSERT_EQ returns only from this helper: the dialog then stays unopened
  // and the calling test goes on.
  void openWith(std::initializer_list<const char*> arguments) {
    for (const char* argument : arguments) ASSERT_EQ(matchPreset(argument), 1) << argument;
    ui.open();
  }

  // A small delta file with `frames` frames, and presets that convert it.
  void openReadyToConvert(int frames = 3) {
    // Frame i writes the single byte 0xC0 at element i, so with three frames the stream changes
    // elements 0, 1 and 2 in turn, each change closed by its own frame end.
    Bytes stream;
    for (int i = 0; i < frames; ++i)
      stream = cat({stream, run(static_cast<std::uint32_t>(i), {0xC0}), frameEnd()});
    writeFile(dir.file("in.dlt"), simpleDeltaFile(0, bmpImage(5, 3), stream));
    // The strings are named locals because openWith receives only their c_str pointers, which must
    // stay valid until it returns.
    const std::string delta = "DELTA=" + dir.file("in.dlt");
    const std::string picture = "PICTURE=" + dir.file("P");
    openWith({delta.c_str(), picture.c_str()});
  }

  // One name is taken off for in.dlt, so openReadyToConvert must have run first; with an empty
  // directory the unsigned subtraction would wrap around. Pictures left by an earlier run in the
  // same test are counted too.
  std::size_t pictureCount() const { return dir.fileNames().size() - 1; }
};

// Deconv starts disabled because the delta and picture fields are empty, although the other three
// have defaults. The limits are compared as a whole map, so a limit on one more control would fail
// as well as a wrong number.
TEST_F(DialogTest, OpensWithTheDefaults) {
  ui.open();
  EXPECT_EQ(process.mainDialog, &ui);
  EXPECT_EQ(ui.texts[control::formatField], "%03d.PIC");
  EXPECT_EQ(ui.texts[control::fromField], "0");
  EXPECT_EQ(ui.texts[control::toField], "1000000");
  EXPECT_EQ(ui.texts[control::deltaField], "");
  EXPECT_EQ(ui.texts[control::pictureField], "");
  EXPECT_FALSE(ui.isEnabled(control::deconvButton));
  EXPECT_FALSE(ui.isEnabled(control::cancelButton));
  EXPECT_EQ(ui.limits, (std::map<int, int>{{control::deltaField, 260},
                                           {control::pictureField, 260},
                                           {control::formatField, 260},
                                           {control::fromField, 8},
                                           {control::toField, 8}}));
}

// An empty preset still counts as given: TO= replaces the default 1000000 with nothing, and that
// alone keeps Deconv disabled here. The lower-case picture= shows that the name is matched without
// regard to case.
TEST_F(DialogTest, PresetsFillTheirFieldsWholeAndUnchecked) {
  openWith({"DELTA=a.dlt", "picture=OUT", "FROM=12345678901x", "TO="});
  EXPECT_EQ(ui.texts[control::deltaField], "a.dlt");
  EXPECT_EQ(ui.texts[control::pictureField], "OUT");
  EXPECT_EQ(ui.texts[control::fromField], "12345678901x");  // longer than the limit, shown whole
  EXPECT_EQ(ui.texts[control::toField], "");
  EXPECT_TRUE(ui.boxes.empty());  // a bad number is only reported when its field loses the focus
  EXPECT_FALSE(ui.isEnabled(control::deconvButton));  // To is empty
}

// The other three fields have defaults, so these two presets complete the set, and the enabling
// rule must have run during opening, with no focus loss yet.
TEST_F(DialogTest, DeltaAndPicturePresetsEnableDeconvFromTheStart) {
  openWith({"DELTA=a.dlt", "PICTURE=OUT"});
  EXPECT_TRUE(ui.isEnabled(control::deconvButton));
}

TEST_F(DialogTest, TheEnablingRuleRunsOnlyWhenTheFocusLeaves) {
  openWith({"PICTURE=OUT"});
  ui.type(control::deltaField, "walk.dlt");
  EXPECT_FALSE(ui.isEnabled(control::deconvButton));
  EXPECT_EQ(ui.leave(control::deltaField), notHandled);
  EXPECT_TRUE(ui.isEnabled(control::deconvButton));

  // The same delay in the other direction: an emptied field leaves the button enabled until the
  // focus leaves that field.
  ui.clear(control::formatField);
  EXPECT_TRUE(ui.isEnabled(control::deconvButton));
  EXPECT_EQ(ui.leave(control::formatField), notHandled);
  EXPECT_FALSE(ui.isEnabled(control::deconvButton));
}

TEST_F(DialogTest, TypingIsBoundByTheFieldLimits) {
  ui.open();
  // The default 0 is removed first, so that all eight characters kept come from the ten typed.
  ui.clear(control::fromField);
  ui.type(control::fromField, "1234567890");
  EXPECT_EQ(ui.texts[control::fromField], "12345678");
}

// Only digits pass: a sign, a leading space and a byte above 0x7F all fail, while an empty field
// is no numeric error. In 123456789x the x is the tenth character and so is not looked at.
TEST_F(DialogTest, NumericCheckOfFromAndTo) {
  const struct {
    const char* text;
    bool invalid;
  } cases[] = {
      {"12a", true},  {"-5", true}, {" 7", true},         {"\xE9", true},
      {"007", false}, {"", false},  {"123456789x", false}};  // only the first 9 characters count
  for (int field : {control::fromField, control::toField}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(field));
      ui = ScriptedDialog();
      ui.open();
      // Set directly, not typed, so the field limit of 8 does not cut the ten-character case
      // short.
      ui.texts[field] = c.text;
      // The focus is put where a user would have moved it. It then tells the two outcomes apart:
      // pulled back into the field after an error, left on the button otherwise.
      ui.focus = control::deconvButton;
      EXPECT_EQ(ui.leave(field), handled);
      if (c.invalid) {
        EXPECT_EQ(ui.boxes, (std::vector<ShownBox>{{"Invalid numeric value", BoxStyle::error}}));
        EXPECT_EQ(ui.selected, field);
        EXPECT_EQ(ui.focus, field);
      } else {
        EXPECT_TRUE(ui.boxes.empty());
        EXPECT_EQ(ui.focus, control::deconvButton);
      }
      EXPECT_EQ(ui.texts[field], c.text);  // never changed
    }
  }
}

// Every focus loss is reported with its kind; the logic decides which count.
TEST_F(DialogTest, WhichFocusLossesCountAsLeavingAField) {
  const struct {
    const char* name;
    FocusLoss loss;
    bool counts;
  } cases[] = {
      {"to another control", FocusLoss::toControl, true},
      {"to another program", FocusLoss::toOtherProgram, true},
      {"to a window of the program's own", FocusLoss::toOwnWindow, false},
      {"to a pop-up menu", FocusLoss::toPopup, false},
      {"by the dialog's own setFocus", FocusLoss::bySetFocus, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui = ScriptedDialog();
    openWith({"PICTURE=OUT"});
    // Two effects are watched at once: the bad From value would give a message and a focus move,
    // and the filled delta field would enable Deconv. The focus waits in To, so a move is visible.
    ui.texts[control::fromField] = "12a";
    ui.type(control::deltaField, "walk.dlt");
    ui.focus = control::toField;
    // The result is the same whether the loss counts or not; only the side effects below differ.
    EXPECT_EQ(ui.leave(control::fromField, c.loss), handled);
    EXPECT_EQ(ui.leave(control::deltaField, c.loss), notHandled);
    EXPECT_EQ(ui.boxes.size(), c.counts ? 1u : 0u);
    EXPECT_EQ(ui.focus, c.counts ? control::fromField : control::toField);
    EXPECT_EQ(ui.isEnabled(control::deconvButton), c.counts);  // the enabling rule ran
  }
}

// The dialog's own move back into a failing field makes the other field
// lose the focus; were that counted, two failing fields would pass the focus
// and the message between them for ever.
TEST_F(DialogTest, TwoFailingFieldsGiveOneMessage) {
  openWith({"TO=x"});
  ui.texts[control::fromField] = "12a";
  ui.focus = control::toField;  // tabbed from From to To
  ui.leave(control::fromField);
  // The rest of the test depends on this move back having happened, so it stops here otherwise.
  ASSERT_EQ(ui.focus, control::fromField);
  ui.leave(control::toField, FocusLoss::bySetFocus);  // what the move back does to To
  EXPECT_EQ(ui.boxTexts(), std::vector<std::string>{"Invalid numeric value"});
  EXPECT_EQ(ui.focus, control::fromField);
  EXPECT_EQ(ui.selected, control::fromField);
}

// Ending takes the focus from the fields: no check of values never to be used.
TEST_F(DialogTest, NoFocusLossCountsOnceTheDialogIsEnding) {
  openWith({"DELTA=a.dlt", "PICTURE=OUT"});
  ui.texts[control::fromField] = "12a";
  ui.command(notification::clicked, control::closeCommand);
  ASSERT_EQ(ui.endedWith, 0);
  // With the delta field empty, the enabling rule would disable Deconv if it ran, so the button
  // staying enabled below proves that it did not.
  ui.clear(control::deltaField);
  ui.leave(control::fromField);
  ui.leave(control::deltaField, FocusLoss::toOtherProgram);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(ui.isEnabled(control::deconvButton));
  ui.destroy();
  ui.leave(control::fromField);
  EXPECT_TRUE(ui.boxes.empty());

  // The ending state must belong to one dialog's life: if it outlasted the first dialog, this one
  // would silently skip its checks.
  ScriptedDialog next;  // a dialog opened afterwards checks again
  next.open();
  next.texts[control::fromField] = "12a";
  next.leave(control::fromField);
  EXPECT_EQ(next.boxTexts(), std::vector<std::string>{"Invalid numeric value"});
}

// A close the user refuses during a run does not end the dialog: its fields still count.
TEST_F(DialogTest, ARefusedCloseLeavesTheChecksOn) {
  openReadyToConvert();
  ui.answers = {answerNo};
  ui.onDrain = [&] {
    if (ui.drains == 1) ui.command(notification::clicked, control::closeCommand);
  };
  ui.press(control::deconvButton);
  // endedWith is an optional, and 0 is a real result, so this asks whether the dialog ended at
  // all, not what it ended with.
  ASSERT_FALSE(ui.endedWith);
  ui.texts[control::fromField] = "12a";
  ui.leave(control::fromField);
  EXPECT_EQ(ui.boxTexts().back(), "Invalid numeric value");
}

TEST_F(DialogTest, TheDestroyMessageForgetsTheDialog) {
  ui.open();
  ASSERT_EQ(process.mainDialog, &ui);
  ScriptedDialog other;
  other.destroy();  // not the main dialog: changes nothing
  EXPECT_EQ(process.mainDialog, &ui);
  EXPECT_EQ(mainDialogProc(ui, dialogMessage::destroy, 0, 0), notHandled);
  EXPECT_EQ(process.mainDialog, nullptr);  // no later message box is owned by it
}

// The tab order comes from the order of the template's entries. Deconv and Cancel are listed
// although both are disabled at the start, so firstTabStop takes a predicate saying which controls
// can take the focus, and gives 0 when none can.
TEST(DialogTemplate, TheFirstFocusIsTheFirstTabStopThatCanTakeIt) {
  std::vector<int> tabStops;
  for (const TemplateControl& entry : mainDialogTemplate.controls)
    if (entry.isTabStop()) tabStops.push_back(entry.id);
  EXPECT_EQ(tabStops,
            (std::vector<int>{control::deltaBrowse, control::deltaField, control::pictureBrowse,
                              control::pictureField, control::formatField, control::fromField,
                              control::toField, control::deconvButton, control::cancelButton}));
  EXPECT_EQ(firstTabStop([](int) { return true; }), control::deltaBrowse);
  EXPECT_EQ(firstTabStop([](int id) { return id != control::deltaBrowse; }), control::deltaField);
  EXPECT_EQ(firstTabStop([](int) { return false; }), 0);
}

// The delta, picture and format fields give notHandled even for a focus loss that runs the
// enabling rule, while From and To give handled even for a notification that checks nothing. An
// unknown id is notHandled.
TEST_F(DialogTest, CommandResultsFollowTheIdNotTheNotification) {
  ui.open();
  const struct {
    int code;
    int id;
    std::intptr_t result;
  } cases[] = {
      {notification::editKillFocus, control::deltaField, notHandled},
      {notification::editKillFocus, control::pictureField, notHandled},
      {notification::editKillFocus, control::formatField, notHandled},
      {0x0300, control::fromField, handled},  // a change notification: no check
      {0x0300, control::toField, handled},
      {notification::clicked, 999, notHandled},
      {notification::clicked, control::cancelButton, handled},
  };
  for (const auto& c : cases) EXPECT_EQ(ui.command(c.code, c.id), c.result) << c.id;
  EXPECT_TRUE(ui.boxes.empty());
}

// The notification carries a bare 555 instead of a field's id, and the rule still runs: it reads
// the fields, finds To empty and disables the button.
TEST_F(DialogTest, ComboKillFocusRunsTheEnablingRuleToo) {
  openWith({"DELTA=a", "PICTURE=b"});
  ui.clear(control::toField);
  ui.command(notification::comboKillFocus, 555);
  EXPECT_FALSE(ui.isEnabled(control::deconvButton));
}

TEST_F(DialogTest, BrowsingAsksWithTheVariantsRequest) {
  openWith({"FORMAT=%d"});
  // The results are handed out in order, so the delta browse must be pressed before the picture
  // browse.
  ui.browseResults = {std::string("/data/walk.dlt"), std::string("/out/pic.gif")};
  EXPECT_EQ(ui.press(control::deltaBrowse), handled);
  EXPECT_EQ(ui.press(control::pictureBrowse), handled);
  EXPECT_EQ(ui.texts[control::deltaField], "/data/walk.dlt");
  EXPECT_EQ(ui.texts[control::pictureField], "/out/pic.gif");
  EXPECT_TRUE(ui.isEnabled(control::deconvButton));  // the rule ran after the browse

  ASSERT_EQ(ui.browseRequests.size(), 2u);
  const BrowseRequest& delta = ui.browseRequests[0];
  EXPECT_EQ(delta.title, "Define delta file");
  EXPECT_EQ(delta.flags, 0x9004u);
  EXPECT_TRUE(delta.mustExist());
  EXPECT_TRUE(delta.refusesReadOnly());
  ASSERT_EQ(delta.filters.size(), 2u);
  EXPECT_EQ(delta.filters[0].pattern, "*.DLT");
  const BrowseRequest& picture = ui.browseRequests[1];
  EXPECT_EQ(picture.title, "Define picture file");
  // The picture request lacks the 0x9000 part of the delta request's 0x9004, and both predicates
  // turn false with it: an output file need not exist yet.
  EXPECT_EQ(picture.flags, 0x0004u);
  EXPECT_FALSE(picture.mustExist());
  EXPECT_FALSE(picture.refusesReadOnly());
  ASSERT_EQ(picture.filters.size(), 6u);
  EXPECT_EQ(picture.filters[0].pattern, "*.BMP;*.DIB;*.RLE");
  EXPECT_EQ(picture.filters[5].pattern, "*.*");
  EXPECT_EQ(picture.filterIndex, 1);
  // The same 260 as the limit of the picture field that receives the chosen path.
  EXPECT_EQ(picture.fileBufferChars, 260u);
}

// No browse result is queued, which the scripted dialog reports as a cancelled browse; the command
// still counts as handled.
TEST_F(DialogTest, ACancelledBrowseChangesNothing) {
  openWith({"DELTA=keep.dlt"});
  EXPECT_EQ(ui.press(control::deltaBrowse), handled);
  EXPECT_EQ(ui.texts[control::deltaField], "keep.dlt");
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(DialogTest, CloseWithoutARunEndsAtOnceWithoutAQuestion) {
  ui.open();
  EXPECT_EQ(ui.command(notification::clicked, control::closeCommand), handled);
  EXPECT_EQ(ui.endedWith, 0);
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(DialogTest, CancelWithoutARunAsksNothing) {
  ui.open();
  // Cancel is disabled while nothing runs, so the click is sent as a bare command.
  EXPECT_EQ(ui.command(notification::clicked, control::cancelButton), handled);
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(DialogTest, DeconvRunsTheConversionInsideTheCommand) {
  openReadyToConvert();
  EXPECT_EQ(ui.press(control::deconvButton), handled);
  // Three frames give four pictures: the key image and one after each frame. They can be counted
  // straight away because the press returns only after the run.
  EXPECT_EQ(pictureCount(), 4u);
  EXPECT_EQ(ui.texts[control::statusLine], "End of deconversion");
  EXPECT_TRUE(ui.isEnabled(control::deconvButton));
  EXPECT_FALSE(ui.isEnabled(control::cancelButton));
}

const ShownBox cancelQuestion{"Are you sure you want to cancel the deconversion?",
                              BoxStyle::question};

// The Yes case has to come first. Both cases write to the same directory, and No's four pictures
// would still be there when Yes expects two.
TEST_F(DialogTest, CancelDuringARun) {
  const struct {
    const char* name;
    int answer;
    std::size_t pictures;
  } cases[] = {{"Yes", answerYes, 2}, {"No", answerNo, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new dialog also drops the previous callback, which refers to a local of the previous pass.
    ui = ScriptedDialog();
    resetProcessState();
    openReadyToConvert();
    ui.answers = {c.answer};
    std::string statusAfterAnswer;
    ui.onDrain = [&] {
      // The run drains messages repeatedly; acting on the first drain only gives one click and one
      // question.
      if (ui.drains != 1) return;
      ui.press(control::cancelButton);
      // The status is copied here because the end of the run overwrites it with its own text, even
      // after a confirmed cancel.
      statusAfterAnswer = ui.texts[control::statusLine];
    };
    ui.press(control::deconvButton);
    EXPECT_EQ(ui.boxes, std::vector<ShownBox>{cancelQuestion});
    EXPECT_EQ(statusAfterAnswer, c.answer == answerYes ? "Cancelled" : "");
    EXPECT_EQ(pictureCount(), c.pictures);  // a confirmed cancel still finishes its pass
    EXPECT_EQ(ui.texts[control::statusLine], "End of deconversion");
    EXPECT_TRUE(ui.isEnabled(control::deconvButton));
    EXPECT_FALSE(ui.isEnabled(control::cancelButton));
    EXPECT_FALSE(ui.endedWith);
  }
}

// Closing asks the same question as Cancel, but a Yes must also end the dialog with 0, and No must
// leave endedWith without a value. Yes comes first here too, because the pictures stay in the
// directory between the cases.
TEST_F(DialogTest, CloseDuringARun) {
  const struct {
    const char* name;
    int answer;
    std::size_t pictures;
    std::optional<int> ended;
  } cases[] = {{"Yes", answerYes, 2, 0}, {"No", answerNo, 4, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui = ScriptedDialog();
    resetProcessState();
    openReadyToConvert();
    ui.answers = {c.answer};
    bool runWasActiveAtEnd = false;
    ui.onDrain = [&] {
      if (ui.drains != 1) return;
      ui.command(notification::clicked, control::closeCommand);
      // Sampled right after the command returns, still inside the drain: it turns true if the
      // dialog was ended while the conversion was active. The end has to wait until the run is
      // over.
      runWasActiveAtEnd = ui.endedWith.has_value() && process.conversionActive != 0;
    };
    ui.press(control::deconvButton);
    EXPECT_EQ(ui.boxes, std::vector<ShownBox>{cancelQuestion});
    EXPECT_EQ(pictureCount(), c.pictures);
    EXPECT_EQ(ui.endedWith, c.ended);
    EXPECT_FALSE(runWasActiveAtEnd);
  }
}

// A brush of 0 means the kit has none, so the default's answer is returned, 1000 + 0x0133 = 1307.
// Any other brush is returned as it is.
TEST_F(DialogTest, ColourMessagesTakeTheKitsBrushOrTheDefault) {
  struct KitDialog : ScriptedDialog {
    std::intptr_t brush = 0;
    std::intptr_t kitControlColour(unsigned, std::uintptr_t, std::intptr_t) override {
      return brush;
    }
    std::intptr_t defaultControlColour(unsigned message, std::uintptr_t, std::intptr_t) override {
      return 1000 + static_cast<std::intptr_t>(message);
    }
  } dialog;
  EXPECT_EQ(mainDialogProc(dialog, 0x0133, 0, 0), 1000 + 0x0133);
  dialog.brush = 77;
  EXPECT_EQ(mainDialogProc(dialog, 0x0132, 0, 0), 77);
  EXPECT_EQ(mainDialogProc(dialog, 0x0138, 0, 0), 77);
  // The brush is still 77 here, so notHandled shows that 0x0139, one past the last colour message
  // tried, never reaches the kit's answer.
  EXPECT_EQ(mainDialogProc(dialog, 0x0139, 0, 0), notHandled);
  EXPECT_EQ(mainDialogProc(dialog, 0x000F, 0, 0), notHandled);
}

}  // namespace
}  // namespace varnock::testing
