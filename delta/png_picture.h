// Pictures as 8-bit indexed PNG files with the key frame's palette, for
// tools that do not open BMP. The BMP form stays the default.
#pragma once

namespace varnock {

// True when this build can write PNG pictures.
bool pngPicturesAvailable();

// Writes process.currentFrame as a PNG named process.runSettings.outputName:
// the same pixels, rows top row first, through My_fwrite. 1, or 0 after a
// reported failure.
// Requires: process.currentFrame.
int writePngFrame();

}  // namespace varnock
