#include "animation/gif_lzw.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace varnock {
namespace {

// How many of the `count` pixels at `pixels` equal the first.
std::size_t runLength(const std::uint8_t* pixels, std::size_t count) {
  std::size_t run = 1;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight at a time: the first differing byte is the lowest nonzero one.
    const std::uint64_t pattern = 0x0101010101010101u * pixels[0];
    for (; run + 8 <= count; run += 8) {
      std::uint64_t word;
      std::memcpy(&word, pixels + run, 8);
      if (const std::uint64_t differing = word ^ pattern)
        return run + static_cast<std::size_t>(std::countr_zero(differing) / 8);
    }
  }
  while (run < count && pixels[run] == pixels[0]) ++run;
  return run;
}

}  // namespace

GifLzwEncoder::GifLzwEncoder() : table_(new std::uint32_t[std::size_t{1} << slotBits]) {
  std::memset(table_.get(), 0xFF, sizeof(std::uint32_t) << slotBits);
  usedSlots_.reserve(maxCode);
  for (int code = 0; code < 4096; ++code) runValue_[code] = -1;
  for (int v = 0; v < 256; ++v) {
    runValue_[v] = static_cast<std::int16_t>(v);
    runLength_[v] = 1;
    runCodes_[v].assign(1, static_cast<std::uint16_t>(v));
  }
}

GifLzwEncoder::~GifLzwEncoder() = default;

void GifLzwEncoder::reset() {
  for (std::uint32_t* slot : usedSlots_) *slot = emptySlot;
  usedSlots_.clear();
  for (std::uint8_t v : grownRuns_) runCodes_[v].resize(1);
  grownRuns_.clear();
  nextCode_ = endCode + 1;
  codeBits_ = 9;
}

void GifLzwEncoder::emit(int code) {
  bits_ |= static_cast<std::uint64_t>(code) << bitCount_;
  bitCount_ += codeBits_;
  while (bitCount_ >= 8) {
    out_->push_back(static_cast<std::uint8_t>(bits_));
    bits_ >>= 8;
    bitCount_ -= 8;
  }
  // The decoder widens its codes one code later than the table grows.
  if (nextCode_ >= (1 << codeBits_) && codeBits_ < 12) ++codeBits_;
}

void GifLzwEncoder::start(std::vector<std::uint8_t>& out, std::int64_t pixels, std::size_t limit,
                          std::size_t hold, Drain drain) {
  consumed_ = 0;
  total_ = pixels;
  out_ = &out;
  out_->clear();
  limit_ = limit;
  hold_ = std::max(hold, spillUnit);
  drain_ = std::move(drain);
  spilled_ = 0;
  drainFailed_ = false;
  bits_ = 0;
  bitCount_ = 0;
  current_ = -1;
  reset();
  emit(clearCode);
}

bool GifLzwEncoder::spill() {
  if (out_->size() > hold_ && !drainFailed_) {
    const std::size_t count = out_->size() / spillUnit * spillUnit;
    if (drain_ && !drain_(out_->data(), count)) drainFailed_ = true;
    out_->erase(out_->begin(), out_->begin() + static_cast<std::ptrdiff_t>(count));
    spilled_ += count;
  }
  return !overLimit();
}

std::uint32_t& GifLzwEncoder::slotFor(std::uint32_t key) {
  std::uint32_t index = (key * 0x9E3779B1u) >> (32 - slotBits);
  constexpr std::uint32_t mask = (1u << slotBits) - 1;
  for (;;) {
    std::uint32_t& slot = table_[index];
    if (slot == emptySlot || slot >> 12 == key) return slot;
    index = (index + 1) & mask;
  }
}

void GifLzwEncoder::addString(std::uint32_t& slot, std::uint32_t key, int code,
                              std::uint8_t pixel) {
  const int added = nextCode_++;
  slot = key << 12 | static_cast<std::uint32_t>(added);
  usedSlots_.push_back(&slot);
  if (runValue_[code] == pixel) {
    // A string of one value grows by one: it was the longest of its value,
    // or the table would have held the longer one already.
    std::vector<std::uint16_t>& runs = runCodes_[pixel];
    if (runs.size() == 1) grownRuns_.push_back(pixel);
    runs.push_back(static_cast<std::uint16_t>(added));
    runValue_[added] = static_cast<std::int16_t>(pixel);
    runLength_[added] = static_cast<std::uint16_t>(runLength_[code] + 1);
  } else {
    runValue_[added] = -1;
  }
}

bool GifLzwEncoder::add(const std::uint8_t* pixels, std::size_t count) {
  if (overLimit()) return false;
  std::size_t i = 0;
  if (current_ < 0 && count != 0) current_ = pixels[i++];
  int current = current_;
  std::size_t runEnd = 0;  // pixels from i up to here equal pixels[i], when i is below it
  for (; i < count; ++i) {
    const std::uint8_t pixel = pixels[i];
    if (runValue_[current] == pixel) {
      // The string so far is pixel repeated, and so are the next pixels:
      // take as many of them as the longest such string in the table allows.
      if (i >= runEnd) runEnd = i + runLength(pixels + i, count - i);
      const std::size_t run = runEnd - i;
      const std::vector<std::uint16_t>& runs = runCodes_[pixel];
      const std::size_t length = runLength_[current];
      if (length + run <= runs.size()) {
        current = runs[length + run - 1];
        i += run - 1;
        continue;
      }
      // The table ends inside the run: the longest string, then as below.
      current = runs.back();
      i += runs.size() - length;
    }
    const std::uint32_t key = static_cast<std::uint32_t>(current) << 8 | pixel;
    std::uint32_t& slot = slotFor(key);
    if (slot != emptySlot) {
      current = static_cast<int>(slot & 0xFFF);
      continue;
    }
    emit(current);
    if (nextCode_ >= maxCode) {
      // The table is full: start again, as giflib does.
      emit(clearCode);
      reset();
    } else {
      addString(slot, key, current, pixel);
    }
    current = pixel;
    if ((nextCode_ & 255) == 0 && !spill()) {
      consumed_ += static_cast<std::int64_t>(i);
      return false;
    }
  }
  current_ = current;
  consumed_ += static_cast<std::int64_t>(count);
  return spill();
}

bool GifLzwEncoder::finish() {
  if (overLimit()) return false;
  if (current_ >= 0) emit(current_);
  emit(endCode);
  if (bitCount_ > 0) out_->push_back(static_cast<std::uint8_t>(bits_));
  bitCount_ = 0;
  return spill();
}

}  // namespace varnock
