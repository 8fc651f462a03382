// The command line as a front end of the conversion run: the fields hold the
// command's arguments, the status line and message boxes go to stderr.
#pragma once

#include <map>
#include <string>

#include "ui/user_interface.h"

namespace varnock {

class CommandLineInterface : public UserInterface {
 public:
  explicit CommandLineInterface(bool quiet) : quiet_(quiet) {}

  std::string text(int control) override;
  void setText(int control, const std::string& text) override;
  void enable(int, bool) override {}
  int messageBox(const std::string& text, BoxStyle style) override;
  void drainMessages() override {}

 private:
  bool quiet_;
  std::map<int, std::string> texts_;
};

}  // namespace varnock
