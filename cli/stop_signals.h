// The signals that stop varnock-cli. SIGINT, SIGTERM and SIGHUP ask a run to
// stop between two frames, as the dialog's "Cancel" does, so that the
// picture being written is finished; a second one ends the program at once.
// While a result file is being made under a temporary name (encode), the
// first signal removes that file and ends the program, unless the command
// stops between frames and gives the file up itself (animate); a signal
// that ends the program always removes the temporary file first.
// A delta file read from a pipe is given up at once on the first signal
// (the run then ends as stopped), since data that may never come cannot be
// waited for.
// SIGPIPE is ignored: a reader of stderr that went away never stops a
// conversion, and a failed write to stdout is reported as such. SIGXFSZ is
// ignored too: a file-size limit makes a write fail with a message instead
// of ending the program without a word.
#pragma once

namespace varnock::cli {

void installStopSignals();
// Whether the first signal only asks to stop even while a temporary result
// file exists; off until a command turns it on.
void stopBetweenFramesWhileReplacing(bool enable);
// The signal that asked to stop, or 0 while none has.
int stopSignal();
// The exit status that tells a shell which signal stopped the program.
int exitStatusForSignal(int signal);

}  // namespace varnock::cli
