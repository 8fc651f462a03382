/*
 * Splits a command tail into words, stores each KEY=value word in the process-wide preset table
 * and then opens the dialog. Arguments are matched from left to right, so presets ahead of an
 * unknown one are already recorded when the error appears.
 */
#include "app/startup.h"

#include "run/process_state.h"
#include "ui/user_interface.h"

namespace varnock {
namespace {

// Entry 0 of a split command tail, never matched.
constexpr const char* programName = "orvo.exe";

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

int argumentArray(std::string_view name, std::span<const std::string_view> words,
                  std::vector<std::string>& arguments) {
  arguments.assign(1, std::string(name));
  arguments.insert(arguments.end(), words.begin(), words.end());
  return static_cast<int>(arguments.size());
}

int splitArguments(std::string_view tail, std::vector<std::string>& arguments) {
  std::vector<std::string_view> words;
  // A word runs from start while open is true; a second space in a row finds it false and adds no
  // empty word.
  std::size_t start = 0;
  bool open = false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (tail[i] == ' ') {
      if (open) words.push_back(tail.substr(start, i - start));
      open = false;
    } else if (!open) {
      start = i;
      open = true;
    }
  }
  if (open) words.push_back(tail.substr(start));
  return argumentArray(programName, words, arguments);
}

int matchPreset(std::string_view argument) {
  for (ArgumentPreset& preset : process.presetTable) {
    const std::string_view key = preset.key;
    // The longer length guarantees a character where the '=' is looked for: FROM is passed over,
    // FROM= gives an empty value.
    if (argument.size() <= key.size()) continue;
    bool same = true;
    // Only the argument is raised to capitals, so the table's keys must be in capitals to match.
    for (std::size_t i = 0; i < key.size() && same; ++i) same = upper(argument[i]) == key[i];
    if (same && argument[key.size()] == '=') {
      preset.value = std::string(argument.substr(key.size() + 1));
      preset.given = 1;
      return 1;
    }
  }
  return 0;
}

int runWithArguments(int count, const std::vector<std::string>& arguments,
                     StartupPlatform& platform) {
  for (int i = 1; i < count; ++i) {
    if (!matchPreset(arguments[static_cast<std::size_t>(i)])) {
      platform.showUnownedError(messageText(Message::unknownArgument));
      // Shown as an error, so no success either: a usage error, as varnock-cli's.
      return unknownArgumentExitCode;
    }
  }
  return platform.runMainDialog();
}

}  // namespace varnock
