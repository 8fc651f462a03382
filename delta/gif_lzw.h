// GIF's variable-length LZW for 8-bit pixels, with exactly the output of
// giflib's own encoder (a clear code when the table reaches 4095 codes),
// several times faster: the string table is a hash small enough to stay in
// the processor's nearest caches, forgotten at a clear by emptying only the
// slots that were used, and a run of one value (the transparent pixels of an
// animation frame, mostly) is matched in one step against the strings of
// that value alone, instead of pixel by pixel. The result is the
// raw code stream; the GIF writer cuts it into sub-blocks. No system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace varnock {

class GifLzwEncoder {
 public:
  GifLzwEncoder();
  ~GifLzwEncoder();
  GifLzwEncoder(const GifLzwEncoder&) = delete;
  GifLzwEncoder& operator=(const GifLzwEncoder&) = delete;

  // Starts an image of `pixels` pixels whose codes go to `out` (cleared
  // first). Once `out` holds more than `limit` bytes, add() and finish()
  // return false and the rest is not encoded.
  void start(std::vector<std::uint8_t>& out, std::int64_t pixels,
             std::size_t limit = static_cast<std::size_t>(-1));
  // The next pixels of the image, in order.
  bool add(const std::uint8_t* pixels, std::size_t count);
  // Ends the image: the last string, the end code and the last bits.
  bool finish();
  // Pixels taken so far of the image's total (fewer when it was given up).
  std::int64_t consumed() const { return consumed_; }
  std::int64_t total() const { return total_; }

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
  bool overLimit() const { return out_->size() > limit_; }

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
  std::int64_t consumed_ = 0;
  std::int64_t total_ = 0;
};

}  // namespace varnock
