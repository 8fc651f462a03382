// GIF's variable-length LZW for 8-bit pixels, with exactly the output of
// giflib's own encoder (a clear code when the table reaches 4095 codes),
// several times faster: the string table is a hash small enough to stay in
// the processor's nearest caches, forgotten at a clear by emptying only the
// slots that were used, and a run of one value (the transparent pixels of an
// animation frame, mostly) is matched in one step against the strings of
// that value alone, instead of pixel by pixel. The result is the
// raw code stream; the GIF writer cuts it into sub-blocks. No system calls.
// An image's codes can be far larger than its pixels held in memory (a
// scaled frame of noise): past a given size they are handed on as they come
// in whole sub-blocks, or only counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace varnock {

class GifLzwEncoder {
 public:
  GifLzwEncoder();
  ~GifLzwEncoder();
  GifLzwEncoder(const GifLzwEncoder&) = delete;
  GifLzwEncoder& operator=(const GifLzwEncoder&) = delete;

  // Takes the codes that leave `out`, in multiples of spillUnit bytes, in
  // order; false stops the image.
  using Drain = std::function<bool(const std::uint8_t* bytes, std::size_t count)>;
  // GIF's sub-blocks hold 255 bytes.
  static constexpr std::size_t spillUnit = 255;

  // Starts an image of `pixels` pixels whose codes go to `out` (cleared
  // first). Once the image's codes come to more than `limit` bytes, add()
  // and finish() return false and the rest is not encoded. Once `out`
  // holds more than `hold` bytes, the oldest go to `drain`, or without
  // one are dropped and only counted (spilled() tells).
  void start(std::vector<std::uint8_t>& out, std::int64_t pixels,
             std::size_t limit = static_cast<std::size_t>(-1),
             std::size_t hold = static_cast<std::size_t>(-1), Drain drain = {});
  // The next pixels of the image, in order.
  bool add(const std::uint8_t* pixels, std::size_t count);
  // Ends the image: the last string, the end code and the last bits.
  bool finish();
  // Pixels taken so far of the image's total (fewer when it was given up).
  std::int64_t consumed() const { return consumed_; }
  std::int64_t total() const { return total_; }
  // The image's codes so far, in `out` or gone from it.
  std::size_t size() const { return spilled_ + out_->size(); }
  // Whether some codes left `out`, which then holds only the last ones.
  bool spilled() const { return spilled_ != 0; }
  // A drain said no.
  bool drainFailed() const { return drainFailed_; }

 private:
  static constexpr int clearCode = 256;
  static constexpr int endCode = 257;
  static constexpr int maxCode = 4095;

  void reset();
  // The slot of (code, pixel): where it is, or the empty one where it goes.
  std::uint32_t& slotFor(std::uint32_t key);
  // Adds the string of `code` followed by `pixel` as the next code.
  void addString(std::uint32_t& slot, std::uint32_t key, int code, std::uint8_t pixel);
  void emit(int code);
  // Hands on or drops the oldest codes when `out` holds too many; false
  // when the image must stop (over the limit, or the drain said no).
  bool spill();
  bool overLimit() const { return size() > limit_ || drainFailed_; }

  // Open addressing: (string code << 8 | next pixel) << 12 | its code, or
  // emptySlot. At most 4095 of 16384 slots are used, so probes stay short.
  static constexpr std::uint32_t emptySlot = 0xFFFFFFFF;
  static constexpr int slotBits = 14;
  std::unique_ptr<std::uint32_t[]> table_;
  std::vector<std::uint32_t*> usedSlots_;
  int nextCode_ = 0;
  int codeBits_ = 9;
  int current_ = -1;  // the code of the string read so far; -1 before the first pixel
  // For each code whose string is one value repeated: that value and the
  // length (runValue_ -1 for other strings); and for each value v, the
  // codes of v, vv, vvv, ... as far as the table has them.
  std::int16_t runValue_[4096];
  std::uint16_t runLength_[4096];
  std::vector<std::uint16_t> runCodes_[256];
  std::vector<std::uint8_t> grownRuns_;  // the values whose runCodes_ grew since the clear
  std::uint64_t bits_ = 0;
  int bitCount_ = 0;
  std::vector<std::uint8_t>* out_ = nullptr;
  std::size_t limit_ = 0;
  std::size_t hold_ = 0;
  Drain drain_;
  std::size_t spilled_ = 0;
  bool drainFailed_ = false;
  std::int64_t consumed_ = 0;
  std::int64_t total_ = 0;
};

}  // namespace varnock
