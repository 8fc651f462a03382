// Small delta files built in code, byte by byte, so that each test shows the
// very bytes it is about: odd chunk sizes, pad bytes, damaged sizes,
// unknown chunks, runs that cross chunk or row boundaries.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace varnock::testing {

// Concatenation of byte strings.
Bytes cat(std::initializer_list<Bytes> parts);
Bytes littleEndian32(std::uint32_t value);
Bytes bigEndian32(std::uint32_t value);
Bytes text(const std::string& s);

// A pixel area of stride * height bytes with a recognisable pattern.
Bytes patternArea(std::int32_t width, std::int32_t height, std::uint8_t seed = 1);
// A 256-entry palette with a recognisable pattern.
Bytes testPalette();
// An 8-bit BMP file image of that area with testPalette().
Bytes bmpImage(std::int32_t width, std::int32_t height, const Bytes& area);
Bytes bmpImage(std::int32_t width, std::int32_t height);

// One run of the delta stream (count, index, elements) and the zero count
// that ends a frame. `count` defaults to elements.size() / elementBytes.
Bytes run(std::uint32_t index, const Bytes& elements, int elementBytes = 1,
          std::optional<std::uint32_t> count = std::nullopt);
Bytes frameEnd();

// The OHDR payload with elementWidth at offset 4.
Bytes deltaHeader(std::int32_t elementWidth);

class DeltaFileBuilder {
 public:
  // A chunk with its true size, followed by a pad byte when odd.
  DeltaFileBuilder& chunk(const std::string& id, const Bytes& data);
  // A chunk whose header declares `declaredSize`, whatever `data` holds.
  DeltaFileBuilder& chunkDeclaring(const std::string& id, std::uint32_t declaredSize,
                                   const Bytes& data);
  DeltaFileBuilder& raw(const Bytes& bytes);

  DeltaFileBuilder& header(std::int32_t elementWidth) {
    return chunk("OHDR", deltaHeader(elementWidth));
  }
  DeltaFileBuilder& version() { return chunk("OVRS", Bytes(16, 0x56)); }
  DeltaFileBuilder& keyFrame(const Bytes& bmp) { return chunk("OKEY", bmp); }
  DeltaFileBuilder& delta(const Bytes& stream) { return chunk("ODLT", stream); }

  // "FORM", the body's size + 4, "ORVO", the body.
  Bytes build() const;
  Bytes build(const std::string& containerId, const std::string& formType,
              std::optional<std::uint32_t> declaredSize = std::nullopt) const;

  const Bytes& body() const { return body_; }

 private:
  Bytes body_;
};

// The usual file: OHDR, OVRS, OKEY, and one ODLT holding `stream` (none when empty).
Bytes simpleDeltaFile(std::int32_t elementWidth, const Bytes& keyBmp, const Bytes& stream);

// `frames` frames after a width x height key frame (patternArea(seed)), a
// few stretches of random bytes changing in each; the last frame without
// its zero count when `cutLastFrame`, so that the data ends inside it.
Bytes scatteredAnimation(std::int32_t width, std::int32_t height, int elementBytes, int frames,
                         unsigned seed, bool cutLastFrame = false);

// What a picture must hold: the key frame's first 1078 bytes and the area.
Bytes expectedPicture(const Bytes& keyBmp, const Bytes& area);

// The first `length` bytes of `file`, as a copy or a download that stopped
// there leaves it: its headers still declare all of it.
Bytes cutShort(const Bytes& file, std::size_t length);

}  // namespace varnock::testing
