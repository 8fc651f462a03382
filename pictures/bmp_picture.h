// Writing a frame as an 8-bit BMP file: its headers and palette as the key
// frame had them, then its rows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "format/frame_image.h"
#include "ui/messages.h"

namespace varnock {

class OutputFolder;  // resio/output_folder.h

// Why one picture was not written: its message and the errno value behind
// it (0 for none). Kept as a value so that a writer thread can hand it to
// the run's thread, which alone shows messages.
struct PictureFailure {
  Message message;
  int error = 0;
};

// Bytes of the stream buffer writeBmpPicture needs: a picture up to this
// size goes to the system in one write.
inline constexpr std::size_t pictureStreamBufferBytes = std::size_t{256} << 10;

// Writes `frame` as a BMP file named `name`, replacing any file of that name
// (openPicture's rules, in `folder` when given), every byte through My_fwrite. `streamBuffer` holds
// pictureStreamBufferBytes and belongs to the caller for the call: threads
// that write pictures at the same time each pass their own. None when the
// whole picture was written and the file closed; after a failure the
// partial file stays. Touches no process-wide state.
std::optional<PictureFailure> writeBmpPicture(const FrameImage& frame, const std::string& name,
                                              char* streamBuffer, OutputFolder* folder = nullptr);

}  // namespace varnock
