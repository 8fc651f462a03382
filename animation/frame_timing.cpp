/*
 * Turns a frame rate or a delay into a fraction of a second per picture, and computes start times
 * from it in whole numbers only.
 */
#include "animation/frame_timing.h"

namespace varnock {

std::int64_t FrameTiming::at(std::int64_t ordinal, std::int64_t unitsPerSecond) const {
  // ordinal < 2^31, unitsPerSecond <= 1000 and numerator <= 3.6e6 keep the
  // product below 2^63.
  const std::int64_t scaled = ordinal * unitsPerSecond * numerator;
  // Adds half before dividing: at 8 pictures a second in hundredths, picture 1 is due at 12.5, and
  // 208 / 16 gives 13.
  return (2 * scaled + denominator) / (2 * denominator);
}

std::optional<FrameTiming> timingForFps(std::string_view text) {
  std::int64_t value = 0;  // the number times 10^decimals
  std::int64_t scale = 1;
  bool digits = false;
  bool point = false;
  for (char c : text) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    if (point) {
      if (scale == 1000) return std::nullopt;  // more than maxFpsDecimals decimals
      scale *= 10;
    }
    value = value * 10 + (c - '0');
    digits = true;
    // Stops long input before `value` can overflow; the exact limit needs the final scale and is
    // tested after the loop.
    if (value > maxFramesPerSecond * 1000) return std::nullopt;
  }
  if (!digits || value == 0 || value > maxFramesPerSecond * scale) return std::nullopt;
  // value / scale pictures a second: each shows scale / value seconds.
  return FrameTiming{scale, value};
}

std::optional<FrameTiming> timingForDelay(std::int64_t milliseconds) {
  if (milliseconds < 1 || milliseconds > maxDelayMilliseconds) return std::nullopt;
  return FrameTiming{milliseconds, 1000};
}

FrameTiming playableTiming(const FrameTiming& timing, std::int64_t unitsPerSecond,
                           std::int64_t shortest) {
  // Multiplied out to avoid rounding: 60 pictures a second, with 100 units and a shortest of 2,
  // compare 100 with 120, so each gets 2/100 second.
  if (timing.numerator * unitsPerSecond >= shortest * timing.denominator) return timing;
  return FrameTiming{shortest, unitsPerSecond};
}

}  // namespace varnock
