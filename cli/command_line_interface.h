// The command line as a front end of the conversion run: the fields hold the
// command's arguments; the status line becomes progress on stderr and
// message boxes become error lines; Ctrl-C is the dialog's "Cancel".
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "ui/user_interface.h"

namespace varnock::cli {

class CommandLineInterface : public UserInterface {
 public:
  // `terminal`: stderr is a terminal, so progress is one line redrawn in place.
  CommandLineInterface(bool quiet, bool terminal);
  ~CommandLineInterface() override;

  std::string text(int control) override;
  void setText(int control, const std::string& text) override;
  void enable(int, bool) override {}
  int messageBox(const std::string& text, BoxStyle style) override;
  // Where a press of Ctrl-C takes effect, between two frames.
  void drainMessages() override;

  bool cancelled() const { return cancelled_; }
  // Ends the progress line, so that what follows starts on a line of its own.
  void finishProgress();

 private:
  void showProgress(const std::string& name, bool force);

  bool quiet_;
  bool terminal_;
  bool cancelled_ = false;
  bool progressShown_ = false;
  std::int64_t total_ = -1;  // pictures the run can write; -1 while unknown
  std::map<int, std::string> texts_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point lastShown_;
};

}  // namespace varnock::cli
