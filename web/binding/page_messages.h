// The page's UserInterface: it keeps the messages the core shows, for the
// page to put on screen with the same texts the command line prints.
#pragma once

#include <string>
#include <vector>

#include "ui/user_interface.h"

namespace varnock {

struct PageMessage {
  std::string text;
  BoxStyle style = BoxStyle::error;
  std::string reason;
};

class PageMessages : public UserInterface {
 public:
  const std::vector<PageMessage>& all() const { return messages_; }
  void clear() { messages_.clear(); }
  // While set, a message kept already is not kept twice: a second pass over
  // the same file says again what the first one said.
  void skipRepeats(bool skip) { skipRepeats_ = skip; }

  std::string text(int) override { return {}; }
  void setText(int, const std::string&) override {}
  void enable(int, bool) override {}
  // A question is never put to the page's user: only Yes would consent.
  int messageBox(const std::string& text, BoxStyle style) override {
    if (style == BoxStyle::question) return answerNo;
    reportError(text, style, {});
    return answerOk;
  }
  void reportError(const std::string& text, BoxStyle style, const std::string& reason) override {
    if (skipRepeats_)
      for (const PageMessage& kept : messages_)
        if (kept.text == text && kept.reason == reason) return;
    messages_.push_back({text, style, reason});
  }
  void drainMessages() override {}

 private:
  std::vector<PageMessage> messages_;
  bool skipRepeats_ = false;
};

}  // namespace varnock
