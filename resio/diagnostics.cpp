/*
 * Passes each reported failure to the one installed sink, or drops it when there is none; the sink
 * pointer is process-wide, and neither owned nor locked here.
 */
#include "resio/diagnostics.h"

namespace varnock {
namespace {
ResioDiagnosticSink* installedSink = nullptr;
}

void resioErrorAt(const char* modulePath, int line) {
  if (installedSink) installedSink->errorAt(modulePath, line);
}

void resioError(int code, const char* containerId, const char* formType) {
  if (installedSink) installedSink->error(code, containerId, formType);
}

ResioDiagnosticSink* setResioDiagnosticSink(ResioDiagnosticSink* sink) {
  ResioDiagnosticSink* previous = installedSink;
  installedSink = sink;
  return previous;
}

}  // namespace varnock
