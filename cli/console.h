// What the command line needs of the console it runs in, on POSIX systems
// and on Windows alike.
#pragma once

namespace varnock::cli {

// Whether stderr is a terminal that redraws the progress line in place (it
// takes "\r" and the escape code that clears the line). On Windows this asks
// the console to take escape codes, which consoles before Windows 10 refuse.
bool stderrShowsProgressLine();

}  // namespace varnock::cli
