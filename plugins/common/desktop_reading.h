// What the desktop's plug points (the thumbnailer, the Qt image plugin, the
// gdk-pixbuf loader) share about reading delta files. They are loaded into
// other people's programs and handed whatever lies in a download folder, so
// they read only through libvarnock's public interface, each file in an
// object of its own, and bound what a file may cost.
#pragma once

#include <varnock/delta_file.h>
#include <varnock/varnock.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace varnock::plugins {

// 10 frames a second, as `varnock-cli animate` plays by default.
inline constexpr int frameDelayMs = 100;

// The 12 bytes that make a delta file: an IFF container ("FORM" at 0) of
// form type "ORVO" (at 8), as the file type's magic says.
inline constexpr std::size_t magicBytes = 12;
inline bool hasDeltaMagic(const void* bytes, std::size_t size) {
  const auto* b = static_cast<const char*>(bytes);
  return size >= magicBytes && std::memcmp(b, "FORM", 4) == 0 && std::memcmp(b + 8, "ORVO", 4) == 0;
}

// The container's size from its header, the 8 header bytes included: what a
// reader of a stream must take at most. 0 without the magic.
inline std::int64_t declaredFileBytes(const void* bytes, std::size_t size) {
  if (!hasDeltaMagic(bytes, size)) return 0;
  const auto* b = static_cast<const std::uint8_t*>(bytes);
  const std::uint32_t body = std::uint32_t{b[4]} << 24 | std::uint32_t{b[5]} << 16 |
                             std::uint32_t{b[6]} << 8 | std::uint32_t{b[7]};
  return std::int64_t{body} + 8 + (body & 1);
}

// The format holds at most 2 GiB; no plug point reads more than that.
inline constexpr std::int64_t maxFileBytes = (std::int64_t{1} << 31) + 8;

// A key frame whose rows are missing from the file may declare at most
// this (8192 x 8192) in a plug point that has no limit of its own: a
// kilobyte in a download folder must not cost a file manager or a viewer
// gigabytes. Rows the file holds are read whatever their size.
inline constexpr std::int64_t maxMissingPictureBytes = std::int64_t{64} << 20;

// How every plug point reads: a file cut short shows and plays up to the
// cut, as a browser shows a GIF cut short; a key frame whose rows are
// missing may declare 16 times what its file holds, and 1 MiB whatever it
// holds (so a picture of up to 1024 x 1024 cut short still shows), never
// more than `pictureLimit`. The library fills the missing rows with zeros,
// several copies of the picture in all, so 1.4 KB declaring 8192 x 8192
// would otherwise cost a thumbnailer 270 MB.
inline lib::OpenOptions readingOptions(std::int64_t pictureLimit) {
  lib::OpenOptions options;
  options.salvage = true;
  options.maxAmplification = 16;
  options.maxPictureBytes = pictureLimit;
  return options;
}

// The failures the plug points find themselves, with the texts the
// programs show for them (ui/messages.cpp words them; the plug points read
// the library alone, so they keep their own copy) and the library's status
// nearest to each, or ownFailure for one that is no reading's.
inline constexpr int ownFailure = -1;
struct OwnMessage {
  const char* name;
  const char* text;
  int status;
};
inline constexpr OwnMessage ownMessages[] = {
    {"unknownArgument", "Unknown argument", ownFailure},
    {"cannotOpenDeltaFile", "Cannot open deltafile", VARNOCK_CANNOT_OPEN},
    {"errorReadingDeltaFile", "Error reading deltafile", VARNOCK_READ_ERROR},
    {"invalidDeltaFile", "Invalid deltafile", VARNOCK_NOT_DELTA_FILE},
    {"pictureTooLarge", "Picture too large", VARNOCK_TOO_LARGE},
    {"outOfMemory", "Out of memory", VARNOCK_OUT_OF_MEMORY},
    {"errorOpeningOutputFile", "Error opening output file", ownFailure},
    {"errorWritingImage", "Error writing image", ownFailure},
    {"emptyPngPicture", "A PNG picture cannot be empty: the key frame has no rows", ownFailure},
};

// One of ownMessages as an Error, with `reason`.
inline lib::Error errorNamed(const char* name, const std::string& reason = {}) {
  for (const OwnMessage& message : ownMessages)
    if (std::strcmp(message.name, name) == 0) return {message.status, name, message.text, reason};
  return {ownFailure, name, name, reason};
}
inline std::string messageText(const char* name) { return errorNamed(name).text; }

// A key frame of no rows or no columns loads, but is no picture to show.
inline bool hasPixels(std::int32_t width, std::int32_t height) { return width > 0 && height > 0; }
inline bool hasPixels(const lib::Info& info) { return hasPixels(info.width, info.height); }
inline std::string sizeText(std::int32_t width, std::int32_t height) {
  return "the key frame is " + std::to_string(width) + " x " + std::to_string(height);
}
inline std::string sizeText(const lib::Info& info) { return sizeText(info.width, info.height); }

// Picture `frame` as RGB (3 bytes a pixel) or RGBA with opaque alpha, rows
// of `rowBytes` bytes from the top; `palette` holds 256 RGB triples.
inline void toRgb(const lib::FrameView& frame, const std::uint8_t* palette, std::uint8_t* out,
                  std::size_t rowBytes, bool alpha) {
  const auto width = static_cast<std::size_t>(frame.width);
  const int channels = alpha ? 4 : 3;
  for (std::int32_t y = 0; y < frame.height; ++y) {
    const std::uint8_t* in = frame.row(y);
    std::uint8_t* row = out + static_cast<std::size_t>(y) * rowBytes;
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* rgb = palette + std::size_t{in[x]} * 3;
      std::uint8_t* pixel = row + x * channels;
      pixel[0] = rgb[0];
      pixel[1] = rgb[1];
      pixel[2] = rgb[2];
      if (alpha) pixel[3] = 0xff;
    }
  }
}

}  // namespace varnock::plugins
