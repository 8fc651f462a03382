// The dialog as tests drive it: fields, enabled states, focus and selection
// in memory, answers for questions and the open-file dialog from a script,
// and a record of everything shown. It stands where a window system would,
// so the dialog logic and the run are exercised as a person would use them.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "app/dialog_interface.h"

namespace varnock::testing {

struct ShownBox {
  std::string text;
  BoxStyle style;
  bool operator==(const ShownBox&) const = default;
};

class ScriptedDialog : public DialogInterface {
 public:
  std::map<int, std::string> texts;
  std::map<int, bool> enabled;
  std::map<int, int> limits;
  std::vector<std::string> statusHistory;
  std::vector<ShownBox> boxes;
  std::vector<std::string> reasons;  // the cause given with each error box, often empty
  std::vector<std::string> events;   // the run's events, as "key NAME", "start NAME", ...
  std::vector<BrowseRequest> browseRequests;
  int focus = 0;
  int selected = 0;  // the field whose whole text was last selected
  int drains = 0;
  FocusLoss loss = FocusLoss::toControl;  // of the kill-focus notification being sent
  std::optional<int> endedWith;
  // Runs inside drainMessages, as a user's click during a run would.
  std::function<void()> onDrain;
  // Answers to questions, in order; No when none are left.
  std::deque<int> answers;
  // Results of the open-file dialog, in order; cancelled when none are left.
  std::deque<std::optional<std::string>> browseResults;

  // --- what a person does --------------------------------------------------
  void open() { openMainDialog(*this); }
  // Typing is bounded by the field's limit, as in a real edit field.
  void type(int field, const std::string& typed) {
    std::string& value = texts[field];
    value += typed;
    if (limits.count(field) && value.size() > static_cast<std::size_t>(limits[field]))
      value.resize(static_cast<std::size_t>(limits[field]));
  }
  void clear(int field) { texts[field].clear(); }
  // The focus leaves an edit field: its kill-focus notification.
  std::intptr_t leave(int field, FocusLoss how = FocusLoss::toControl) {
    loss = how;
    return command(notification::editKillFocus, field);
  }
  // The window system destroys the dialog.
  void destroy() { forgetMainDialog(*this); }
  // A click; a disabled button takes none.
  std::optional<std::intptr_t> press(int button) {
    if (!isEnabled(button)) return std::nullopt;
    return command(notification::clicked, button);
  }
  std::intptr_t command(int code, int id) { return dispatchCommand(*this, code, id); }
  bool isEnabled(int control) const {
    auto found = enabled.find(control);
    return found == enabled.end() || found->second;
  }
  std::vector<std::string> boxTexts() const {
    std::vector<std::string> out;
    for (const auto& box : boxes) out.push_back(box.text);
    return out;
  }

  // --- the interface -------------------------------------------------------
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
    answers.pop_front();
    return answer;
  }
  int report(Message message, const std::string& reason) override {
    reasons.push_back(reason);
    return DialogInterface::report(message, reason);
  }
  void keyFrameWritten(const std::string& name) override { events.push_back("key " + name); }
  void pictureStarting(const std::string& name) override { events.push_back("start " + name); }
  void pictureWritten(const std::string& name) override { events.push_back("written " + name); }
  void runEnded(RunEnd how) override {
    static const char* const names[] = {"dataUsedUp", "lastNumberPassed", "cancelled", "dataEnded",
                                        "failed"};
    events.push_back(std::string("end ") + names[static_cast<int>(how)]);
  }
  void drainMessages() override {
    ++drains;
    if (onDrain) onDrain();
  }
  void limitText(int control, int chars) override { limits[control] = chars; }
  void selectAll(int control) override { selected = control; }
  void setFocus(int control) override { focus = control; }
  std::optional<std::string> openFileDialog(const BrowseRequest& request) override {
    browseRequests.push_back(request);
    if (browseResults.empty()) return std::nullopt;
    auto result = browseResults.front();
    browseResults.pop_front();
    return result;
  }
  void endDialog(int result) override { endedWith = result; }
  FocusLoss focusLoss() override { return loss; }
};

}  // namespace varnock::testing
