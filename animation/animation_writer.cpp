/*
 * Wraps a sink so that it refuses bytes beyond a limit, and turns a sink's answer into the failure
 * a writer reports.
 */
#include "animation/animation_writer.h"

#include <cstring>
#include <memory>

namespace varnock {

ByteSink limitFileSize(ByteSink out, std::int64_t limit) {
  if (limit <= 0) return out;
  // Shared, because copying a std::function copies the lambda: all copies go on with one total.
  auto written = std::make_shared<std::int64_t>(0);
  return [out = std::move(out), limit, written](const std::uint8_t* bytes, std::size_t count) {
    if (static_cast<std::uint64_t>(count) > static_cast<std::uint64_t>(limit - *written))
      return fileLimitReached;
    *written += static_cast<std::int64_t>(count);
    return out(bytes, count);
  };
}

bool AnimationWriter::failWriting(int error, const AnimationCanvas& canvas) {
  if (error == fileLimitReached) {
    // The shift back shows whether whole MiB are exact: 1572864 bytes give 1, which is 1048576
    // again, so bytes are named.
    const std::int64_t mib = canvas.maxFileBytes >> 20;
    return fail(
        Message::animationFileTooLarge,
        mib << 20 == canvas.maxFileBytes
            ? "it would pass the limit of " + std::to_string(mib) + " MiB"
            : "it would pass the limit of " + std::to_string(canvas.maxFileBytes) + " bytes");
  }
  return fail(Message::errorWritingAnimation, std::strerror(error));
}

}  // namespace varnock
