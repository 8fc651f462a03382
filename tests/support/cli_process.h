// What the command-line tests share about running varnock-cli as a child
// process (POSIX only, like those tests).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace varnock::testing {

struct CommandResult {
  int exitCode = -1;  // -1 when the program did not exit by itself
  int signal = 0;     // the signal that ended it, 0 when none did
  bool timedOut = false;
  std::string out;
  std::string err;
};

inline std::string describe(const CommandResult& r) {
  std::string text = "exit " + std::to_string(r.exitCode);
  if (r.signal) text += ", killed by signal " + std::to_string(r.signal);
  if (r.timedOut) text += ", timed out";
  text += "\nstdout:\n" + r.out.substr(0, 3000);
  text += "\nstderr:\n" + r.err.substr(0, 4000);
  return text;
}

// Our environment for the child, with sanitizer reports made to exit with
// 86: in a sanitizer build a report must not pass for the exit status 1 of
// a refused input.
inline std::vector<std::string> childEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view variable = *entry;
    if (!variable.starts_with("ASAN_OPTIONS=") && !variable.starts_with("UBSAN_OPTIONS="))
      environment.emplace_back(variable);
  }
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* given = std::getenv(name);
    environment.push_back(std::string(name) + "=" + (given ? std::string(given) + ":" : "") +
                          "exitcode=86");
  }
  return environment;
}

// Pointers into `strings` for execve, ended by a null pointer.
inline std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace varnock::testing
