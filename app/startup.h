// Start-up: the command line's KEY=value presets for the dialog's fields,
// and the way from the arguments to the open dialog.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnock {

// The presets are process.presetTable (run/process_state.h): DELTA,
// PICTURE, FORMAT, FROM, TO, in that order. Changed only by matchPreset
// before the dialog opens; read once when it opens.

// The argument array that runWithArguments matches: the program's name in
// entry 0 (never matched), then `words`, one argument each, as they stand. Every front end
// builds it here: from a command tail through splitArguments, or from words
// a shell has already split. Returns the number of entries, the program name
// included.
int argumentArray(std::string_view programName, std::span<const std::string_view> words,
                  std::vector<std::string>& arguments);

// Splits a command tail at spaces (only spaces; runs of them count as one)
// into the argument array. Returns the number of entries, the program name
// included.
int splitArguments(std::string_view tail, std::vector<std::string>& arguments);

// 1 when `argument` is KEY=value for a key of presetTable (any case), which
// then records the value; 0 otherwise.
int matchPreset(std::string_view argument);

// How start-up reaches the window system.
class StartupPlatform {
 public:
  virtual ~StartupPlatform() = default;
  // A modal error box with the caption "Varnock", owned by no window.
  virtual void showUnownedError(const std::string& text) = 0;
  // Opens the main dialog modally; its end value, or -1 when it cannot be made.
  virtual int runMainDialog() = 0;
};

// The exit code after "Unknown argument": an error was shown, so not 0.
inline constexpr int unknownArgumentExitCode = 2;

// Matches every argument after the program name; at the first that matches
// no preset, shows "Unknown argument" and returns unknownArgumentExitCode
// without the dialog. Otherwise opens the dialog and returns its result.
int runWithArguments(int count, const std::vector<std::string>& arguments,
                     StartupPlatform& platform);

}  // namespace varnock
