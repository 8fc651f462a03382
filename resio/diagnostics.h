// The resio library never shows a message. Each failure site calls these two
// hooks, first with its module path and line, then with its error code; the
// program leaves them silent, tests install a recorder.
#pragma once

namespace varnock {

enum ResioErrorCode : int {
  RESIO_ERR_FORM_TYPE = 2028,    // the container's form type is not "ORVO"
  RESIO_ERR_NOT_IFF = 2030,      // the first id is neither "FORM" nor "LIST"
  RESIO_ERR_CHUNK_START = 2034,  // a chunk's data position cannot be told
  RESIO_ERR_CHUNK_END = 2036,    // the end-of-chunk step failed
  RESIO_ERR_WRITE = 2062,        // a write stored fewer elements than asked
  RESIO_ERR_READ = 2064,         // a typed read got fewer elements than asked
};

inline constexpr const char* tviffModulePath = "\\v3\\resio\\tviff";
inline constexpr const char* tvconvModulePath = "\\v3\\resio\\tvconv";

void resioErrorAt(const char* modulePath, int line);
// `containerId` and `formType` are given for RESIO_ERR_FORM_TYPE only.
void resioError(int code, const char* containerId = nullptr, const char* formType = nullptr);

// Receives what the hooks are called with. No sink is installed by default.
class ResioDiagnosticSink {
 public:
  virtual ~ResioDiagnosticSink() = default;
  virtual void errorAt(const char* modulePath, int line) = 0;
  virtual void error(int code, const char* containerId, const char* formType) = 0;
};

// Installs `sink` (or none with nullptr); returns the one installed before.
ResioDiagnosticSink* setResioDiagnosticSink(ResioDiagnosticSink* sink);

}  // namespace varnock
