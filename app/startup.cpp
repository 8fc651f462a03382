#include "app/startup.h"

#include "ui/user_interface.h"

namespace varnock {
namespace {

constexpr const char* programName = "orvo.exe";

std::array<ArgumentPreset, 5> initialPresets() {
  return {{
      {0, "DELTA", std::nullopt, control::deltaField},
      {0, "PICTURE", std::nullopt, control::pictureField},
      {1, "FORMAT", "%03d.PIC", control::formatField},
      {1, "FROM", "0", control::fromField},
      {1, "TO", "1000000", control::toField},
  }};
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::array<ArgumentPreset, 5> presetTable = initialPresets();

void resetPresetTable() { presetTable = initialPresets(); }

int argumentArray(std::span<const std::string_view> words, std::vector<std::string>& arguments) {
  arguments.assign(1, programName);
  arguments.insert(arguments.end(), words.begin(), words.end());
  return static_cast<int>(arguments.size());
}

int splitArguments(std::string_view tail, std::vector<std::string>& arguments) {
  std::vector<std::string_view> words;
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
  return argumentArray(words, arguments);
}

int matchPreset(std::string_view argument) {
  for (ArgumentPreset& preset : presetTable) {
    const std::string_view key = preset.key;
    if (argument.size() <= key.size()) continue;
    bool same = true;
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
      platform.showUnownedError("Unknown argument");
      return 0;
    }
  }
  return platform.runMainDialog();
}

}  // namespace varnock
