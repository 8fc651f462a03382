/*
 * Tells the command line whether progress can be redrawn in place, by isatty on POSIX and by the
 * console's mode on Windows.
 */
#include "cli/console.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace varnock::cli {

bool stderrShowsProgressLine() {
#ifdef _WIN32
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
  const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode))
    return false;  // a file or pipe
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  // The bits already set are kept; a refusal gives false.
  return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace varnock::cli
