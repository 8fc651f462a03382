// The command line as a front end of the conversion run: the run's settings
// come from the command's arguments; the status line becomes progress on
// stderr and message boxes become error lines; Ctrl-C is the dialog's
// "Cancel".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cli/commands.h"
#include "run/run_state.h"
#include "ui/user_interface.h"

namespace varnock::cli {

class CommandLineInterface : public UserInterface {
 public:
  // `terminal`: stderr is a terminal, so progress is one line redrawn in
  // place. `run`: the run whose messages and progress it shows, a state of
  // the command's own (the dialogs' process-wide record is theirs alone).
  CommandLineInterface(bool quiet, bool terminal, RunState& run);
  ~CommandLineInterface() override;

  int messageBox(const std::string& text, BoxStyle style) override;
  // "varnock-cli: TEXT: FILE: REASON", naming the file the message is about.
  int report(Message message, const std::string& reason) override;
  void keyFrameWritten(const std::string& name) override;
  void pictureStarting(const std::string& name) override;
  void runEnded(RunEnd how) override;
  // Where Ctrl-C, SIGTERM or SIGHUP takes effect, between two frames.
  void drainMessages() override;

  // How the last run ended.
  RunEnd ending() const { return ending_; }
  // The signal that stopped the run, 0 when none did.
  int cancelledBy() const { return cancelledBy_; }
  bool cancelled() const { return cancelledBy_ != 0; }
  // Any error was shown: the command must not report success.
  bool errorShown() const { return errorShown_; }
  // A salvaging run said what the file lacked ("Deltafile cut short"): not
  // an error, but the command exits 3, not 0.
  bool cutShown() const { return cutShown_; }
  // How messages name the delta file, when not by its path ("standard input").
  void nameDeltaFile(std::string name) { deltaName_ = std::move(name); }
  // The file that messages about writing an animation name.
  void nameAnimationFile(std::string name) { animationName_ = std::move(name); }
  // Ends the progress line, so that what follows starts on a line of its own.
  void finishProgress();

 private:
  void showName(const std::string& name, bool force);
  void showProgress(const std::string& name, bool force);

  RunState& run_;
  bool quiet_;
  bool terminal_;
  int cancelledBy_ = 0;
  RunEnd ending_ = RunEnd::failed;
  bool errorShown_ = false;
  bool cutShown_ = false;
  std::string deltaName_;
  std::string animationName_;
  bool progressShown_ = false;
  std::int64_t total_ = -1;  // pictures the run can write; -1 while unknown
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point lastShown_;
};

// The path to load for a command that reads a delta file: "-" is standard
// input, which messages then name so.
std::string inputPath(const InputOptions& options, CommandLineInterface& ui);
// The largest pixel area a key frame may declare, from --max-picture-mib.
std::int64_t pictureLimit(const InputOptions& options);
// Both for a run: the limit goes to run.maxPictureBytes; the path comes back.
std::string applyInputOptions(const InputOptions& options, RunState& run, CommandLineInterface& ui);

// The run's settings for a command: the delta file from applyInputOptions,
// the pictures' prefix and template, and the numbers read as the dialog
// reads its From and To fields.
RunSettings runSettingsFor(std::string deltaPath, std::string prefix, std::string nameTemplate,
                           const PictureNumbers& numbers);

// "1 picture", "2 pictures": a count and its word, for the commands' summaries.
std::string plural(std::int64_t count, const char* word);

// Whether everything printed on standard output reached it; says why not
// on stderr. Every command that prints a result ends with this.
bool standardOutputWritten();

}  // namespace varnock::cli
