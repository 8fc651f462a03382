/*
 * Predicts a conversion's result by inspecting its input. previewFile reduces the inspection to a
 * FilePreview; picturesToWrite and wouldBeDamaged then set that against FROM and TO without
 * touching the file again.
 */
#include "batch/file_preview.h"

#include <algorithm>

#include "batch/path_error.h"
#include "format/delta_info.h"

namespace varnock {
namespace {

// The pictures after the key frame's that FROM and TO leave room for.
std::int64_t roomAfterKeyFrame(std::int32_t from, std::int32_t to) {
  // Widened before the subtraction, which could overflow 32 bits; a TO below FROM leaves 0.
  return std::max<std::int64_t>(0, std::int64_t{to} - from);
}

}  // namespace

FilePreview previewFile(const std::string& input, std::int64_t maxPictureBytes, bool salvage) {
  FilePreview preview;
  std::optional<PathError> error;
  const InputFile file = openInput(input, error);
  if (!file) {
    preview.failure = Message::cannotOpenDeltaFile;
    preview.reason = error->reason;
    return preview;
  }
  DeltaFileInfo info;
  const MessageSink report = [&](Message message, const std::string& reason) {
    // The first message reported is kept, as later ones may only follow from it.
    if (preview.failure) return;
    preview.failure = message;
    preview.reason = reason;
  };
  const bool loads = inspectDeltaStream(file.get(), info, maxPictureBytes, report, salvage);
  if (!loads && !preview.failure) preview.failure = Message::invalidDeltaFile;
  // The run writes such a key frame zero-filled, then fails.
  if (loads && !info.keyFrameComplete) {
    preview.failure = Message::errorReadingDeltaFile;
    preview.reason = "the key frame is cut short; its picture would be written zero-filled";
  }
  preview.frames = info.frames;
  preview.breaks = info.breakOffset >= 0;
  preview.cutShort = info.cut.cutShort();
  return preview;
}

std::int64_t picturesToWrite(const FilePreview& preview, std::int32_t from, std::int32_t to) {
  if (preview.failure) return 0;
  // The key frame counts even when TO is below FROM. With 4 complete frames, FROM 0 and TO 10: 1 +
  // min(4, 10) = 5.
  return 1 + std::min(preview.frames, roomAfterKeyFrame(from, to));
}

bool wouldBeDamaged(const FilePreview& preview, std::int32_t from, std::int32_t to) {
  // With 4 complete frames and a break after them, FROM 0 and TO 4 stop short of the break; TO 5
  // runs into it.
  return preview.cutShort || (preview.breaks && preview.frames < roomAfterKeyFrame(from, to));
}

}  // namespace varnock
