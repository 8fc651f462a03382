// What the fuzz targets share: inputs as read-only streams in memory, and a
// silent process state per input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "run/process_state.h"
#include "ui/user_interface.h"

namespace varnock::fuzzing {

// A stream over the input's bytes; the caller closes it.
inline std::FILE* streamOver(const std::uint8_t* data, std::size_t size) {
  // fmemopen refuses a zero-length buffer: give an empty input one byte of
  // room and read none of it.
  static const std::uint8_t nothing = 0;
  std::FILE* stream =
      fmemopen(const_cast<std::uint8_t*>(size ? data : &nothing), size ? size : 1, "rb");
  if (stream && size == 0) std::fseek(stream, 1, SEEK_SET);
  return stream;
}

// Takes every message box and answers it; counts nothing, shows nothing.
class SilentInterface : public UserInterface {
 public:
  int messageBox(const std::string&, BoxStyle) override { return answerOk; }
  void drainMessages() override {}
};

// Pictures and the encoder's files are only ever regular files, so every
// input's files go over the same few, in a folder of the process's own.
inline std::string scratchFile(const char* name) {
  static const std::string folder = [] {
    char pattern[] = "/tmp/varnock-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return folder + "/" + name;
}

inline const std::string& scratchPicture() {
  static const std::string name = scratchFile("picture.bmp");
  return name;
}

// Frames far larger than any fuzz input would only make each run slow.
inline constexpr std::int64_t fuzzPixelAreaLimit = std::int64_t{16} << 20;

inline void startInput(SilentInterface& ui) {
  resetProcessState();
  process.mainDialog = &ui;
  process.maxPictureBytes = fuzzPixelAreaLimit;
}

}  // namespace varnock::fuzzing
