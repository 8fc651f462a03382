// A user interface for tests: fields in memory, and a record of everything
// the code under test showed or switched.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/user_interface.h"

namespace varnock::testing {

struct ShownBox {
  std::string text;
  BoxStyle style;
  bool operator==(const ShownBox&) const = default;
};

class RecordingInterface : public UserInterface {
 public:
  std::map<int, std::string> texts;
  std::map<int, bool> enabled;
  std::vector<std::string> statusHistory;
  std::vector<ShownBox> boxes;
  int drains = 0;
  // Runs inside drainMessages, as a user's click would.
  std::function<void()> onDrain;
  // Answers to questions, in order; No when none are left.
  std::vector<int> answers;

  std::string text(int control) override { return texts[control]; }
  void setText(int control, const std::string& value) override {
    texts[control] = value;
    if (control == control::statusLine) statusHistory.push_back(value);
  }
  void enable(int control, bool on) override { enabled[control] = on; }
  int messageBox(const std::string& message, BoxStyle style) override {
    boxes.push_back({message, style});
    if (style != BoxStyle::question) return answerOk;
    if (answers.empty()) return answerNo;
    const int answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  void drainMessages() override {
    ++drains;
    if (onDrain) onDrain();
  }

  std::vector<std::string> boxTexts() const {
    std::vector<std::string> out;
    for (const auto& box : boxes) out.push_back(box.text);
    return out;
  }
};

}  // namespace varnock::testing
