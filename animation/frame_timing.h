// How long each picture of an animation shows, and the start times that
// follow from it in whatever unit a format counts (GIF hundredths of a
// second, WebP milliseconds). Times are computed from the picture's number,
// never summed, so rounding never adds up: the delays made as differences
// of neighbouring start times always total the exact length.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varnock {

// Limits of what can be asked for, so that every start time fits 64 bits.
inline constexpr int maxFpsDecimals = 3;
inline constexpr std::int64_t maxFramesPerSecond = 1000;
inline constexpr std::int64_t maxDelayMilliseconds = 3600 * 1000;

struct FrameTiming {
  // Each picture shows for numerator / denominator seconds.
  std::int64_t numerator = 1;
  std::int64_t denominator = 10;

  // The start of the picture `ordinal` pictures after the key frame, in
  // units of 1/unitsPerSecond second, rounded to the nearest (halves up).
  std::int64_t at(std::int64_t ordinal, std::int64_t unitsPerSecond) const;
};

// Frames per second as written ("10", "29.97", "0.5"): above 0, at most
// maxFramesPerSecond, at most maxFpsDecimals decimals. None otherwise.
std::optional<FrameTiming> timingForFps(std::string_view text);
// A fixed delay per picture, 1 to maxDelayMilliseconds.
std::optional<FrameTiming> timingForDelay(std::int64_t milliseconds);

// The timing a viewer plays as asked, for a format counting `unitsPerSecond`
// whose viewers show no frame for less than `shortest` units (they show a
// shorter one for a tenth of a second): `timing` itself when every picture
// shows for at least that long, else that shortest delay for every picture.
// Rounded delays never fall below the mean delay's whole units, so a mean
// of at least `shortest` is enough.
FrameTiming playableTiming(const FrameTiming& timing, std::int64_t unitsPerSecond,
                           std::int64_t shortest);

inline bool operator==(const FrameTiming& a, const FrameTiming& b) {
  return a.numerator * b.denominator == b.numerator * a.denominator;
}

}  // namespace varnock
