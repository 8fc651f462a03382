// The messages of the page's last call into the core, for the page to put on
// screen with the same texts the command line prints: the binding reports
// into it, and it stands as the dialog that owns the message boxes for the
// run's pieces that show them (the animation writer).
#pragma once

#include <string>
#include <vector>

#include "ui/user_interface.h"

namespace varnock {

struct PageMessage {
  Message message;
  std::string reason;
};

class PageMessages : public UserInterface {
 public:
  const std::vector<PageMessage>& all() const { return messages_; }
  void clear() { messages_.clear(); }
  // While set, a message kept already is not kept twice: a second pass over
  // the same file says again what the first one said.
  void skipRepeats(bool skip) { skipRepeats_ = skip; }

  // The core names every message it shows (report); a box by text alone
  // comes only from the dialogs, which the page has not.
  int messageBox(const std::string&, BoxStyle style) override {
    return style == BoxStyle::question ? answerNo : answerOk;
  }
  // A question is never put to the page's user: only Yes would consent.
  int report(Message message, const std::string& reason) override {
    if (messageInfo(message).style == BoxStyle::question) return answerNo;
    if (skipRepeats_)
      for (const PageMessage& kept : messages_)
        if (kept.message == message && kept.reason == reason) return answerOk;
    messages_.push_back({message, reason});
    return answerOk;
  }
  void drainMessages() override {}

 private:
  std::vector<PageMessage> messages_;
  bool skipRepeats_ = false;
};

}  // namespace varnock
