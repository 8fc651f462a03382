// Pictures as 8-bit indexed PNG files with the key frame's palette, for
// tools that do not open BMP. The BMP form stays the default.
#pragma once

#include <optional>
#include <string>

#include "format/frame_image.h"
#include "pictures/bmp_picture.h"

namespace varnock {

// True when this build can write PNG pictures.
bool pngPicturesAvailable();

// Writes `frame` as a PNG named `name`: the same pixels, rows top row
// first, through My_fwrite, with openPicture's rules (in `folder` when given). None when it was
// written whole; touches no process-wide state, so several threads may
// write pictures at once.
std::optional<PictureFailure> writePngPicture(const FrameImage& frame, const std::string& name,
                                              OutputFolder* folder = nullptr);

}  // namespace varnock
