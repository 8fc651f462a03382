// What a dry run tells of one file without converting it: whether its
// header and key frame load, and its complete frames, read by inspecting
// the file as `info` does (no picture is allocated); and from that what the
// run would write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ui/messages.h"

namespace varnock {

struct FilePreview {
  // The message the run would stop with, and its reason; none when it loads.
  std::optional<Message> failure;
  std::string reason;
  std::int64_t frames = 0;  // complete frames after the key frame
  bool breaks = false;      // the data ends inside the frame after those
  bool cutShort = false;    // the file holds less than its container declares
};

FilePreview previewFile(const std::string& input, std::int64_t maxPictureBytes, bool salvage);

// The pictures a run would write: the key frame's and one per complete
// frame, numbered from FROM, up to TO.
std::int64_t picturesToWrite(const FilePreview& preview, std::int32_t from, std::int32_t to);

// Whether the run would find the file damaged: cut short, or its data
// ending inside a frame that TO still asks for.
bool wouldBeDamaged(const FilePreview& preview, std::int32_t from, std::int32_t to);

}  // namespace varnock
