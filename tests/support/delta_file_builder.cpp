/*
 * Builds delta files in memory for tests, from integers and runs up to a whole container. The free
 * functions return byte strings that cat joins. DeltaFileBuilder appends chunks to one body in
 * call order, and build wraps that body in the outer header without changing it, so one builder
 * can be built several times. Sizes follow from the data unless a caller declares another, which
 * is how damaged files are made. scatteredAnimation takes its runs from the real encoder instead
 * of writing them by hand.
 */
#include "tests/support/delta_file_builder.h"

#include <algorithm>
#include <random>
#include <vector>

#include "format/delta_encoder.h"
#include "format/frame_image.h"

namespace varnock::testing {

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes littleEndian32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

Bytes bigEndian32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes patternArea(std::int32_t width, std::int32_t height, std::uint8_t seed) {
  Bytes area(static_cast<std::size_t>(rowStride(width) * height));
  // i * 7 alone repeats every 256 bytes; adding i >> 8 shifts each further block by one, so bytes
  // 0 and 256 differ.
  for (std::size_t i = 0; i < area.size(); ++i)
    area[i] = static_cast<std::uint8_t>(i * 7 + seed + (i >> 8));
  return area;
}

Bytes testPalette() {
  Bytes palette(1024);
  // Wraps modulo 256: entry 0 is 255, 0, 1, 2 and entry 1 is 254, 255, 0, 1.
  for (std::size_t i = 0; i < palette.size(); ++i)
    palette[i] = static_cast<std::uint8_t>(255 - i / 4 + i % 4);
  return palette;
}

Bytes bmpImage(std::int32_t width, std::int32_t height, const Bytes& area) {
  return makeBmpImage(width, height, testPalette(), area);
}

Bytes bmpImage(std::int32_t width, std::int32_t height) {
  return bmpImage(width, height, patternArea(width, height));
}

Bytes run(std::uint32_t index, const Bytes& elements, int elementBytes,
          std::optional<std::uint32_t> count) {
  // The division drops a partial element from the count, yet its bytes are still written: 3 bytes
  // of 2-byte elements give count 1.
  const auto n = count.value_or(static_cast<std::uint32_t>(elements.size() / elementBytes));
  return cat({littleEndian32(n), littleEndian32(index), elements});
}

Bytes frameEnd() { return littleEndian32(0); }

Bytes deltaHeader(std::int32_t elementWidth) {
  Bytes header(96, 0xA5);
  const Bytes word = littleEndian32(static_cast<std::uint32_t>(elementWidth));
  std::copy(word.begin(), word.end(), header.begin() + 4);
  return header;
}

DeltaFileBuilder& DeltaFileBuilder::chunk(const std::string& id, const Bytes& data) {
  chunkDeclaring(id, static_cast<std::uint32_t>(data.size()), data);
  // The pad byte stays out of the chunk's declared size but counts in the container's: 5 data
  // bytes declare 5 and take 6.
  if (data.size() % 2 != 0) body_.push_back(0);
  return *this;
}

DeltaFileBuilder& DeltaFileBuilder::chunkDeclaring(const std::string& id,
                                                   std::uint32_t declaredSize, const Bytes& data) {
  body_ = cat({body_, text(id.substr(0, 4)), bigEndian32(declaredSize), data});
  return *this;
}

DeltaFileBuilder& DeltaFileBuilder::raw(const Bytes& bytes) {
  body_ = cat({body_, bytes});
  return *this;
}

Bytes DeltaFileBuilder::build() const { return build("FORM", "ORVO"); }

Bytes DeltaFileBuilder::build(const std::string& containerId, const std::string& formType,
                              std::optional<std::uint32_t> declaredSize) const {
  // The extra 4 bytes are the form type, which follows the size field.
  const auto size = declaredSize.value_or(static_cast<std::uint32_t>(body_.size() + 4));
  return cat({text(containerId), bigEndian32(size), text(formType), body_});
}

Bytes simpleDeltaFile(std::int32_t elementWidth, const Bytes& keyBmp, const Bytes& stream) {
  DeltaFileBuilder builder;
  builder.header(elementWidth).version().keyFrame(keyBmp);
  if (!stream.empty()) builder.delta(stream);
  return builder.build();
}

Bytes expectedPicture(const Bytes& keyBmp, const Bytes& area) {
  Bytes picture(keyBmp.begin(), keyBmp.begin() + picturePixelOffset);
  picture.insert(picture.end(), area.begin(), area.end());
  return picture;
}

Bytes scatteredAnimation(std::int32_t width, std::int32_t height, int elementBytes, int frames,
                         unsigned seed, bool cutLastFrame) {
  Bytes area = patternArea(width, height, static_cast<std::uint8_t>(seed));
  const Bytes key = bmpImage(width, height, area);
  std::mt19937 random(seed);
  std::vector<std::uint8_t> stream;
  for (int f = 0; f < frames; ++f) {
    Bytes next = area;
    for (int i = 0; i < 3; ++i) {
      // Rounds down to an element boundary: 13 with 4-byte elements becomes 12.
      const std::size_t at = random() % next.size() / elementBytes * elementBytes;
      const std::size_t length = std::min<std::size_t>(1 + random() % 9, next.size() - at);
      for (std::size_t b = 0; b < length; ++b) next[at + b] = static_cast<std::uint8_t>(random());
    }
    appendFrameRuns(stream, area, next, elementBytes);
    // Changes accumulate, since each frame is encoded against the one before it.
    area = std::move(next);
  }
  // Needs at least one frame. The chunk is built from the shortened stream, so its declared size
  // still matches.
  if (cutLastFrame) stream.resize(stream.size() - 4);
  const std::int32_t widthCode = elementBytes == 1 ? 0 : elementBytes == 2 ? 1 : 2;
  return simpleDeltaFile(widthCode, key, Bytes(stream.begin(), stream.end()));
}

Bytes cutShort(const Bytes& file, std::size_t length) {
  return Bytes(file.begin(),
               file.begin() + static_cast<std::ptrdiff_t>(std::min(length, file.size())));
}

}  // namespace varnock::testing
