#include "batch/sha256.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ui/messages.h"

namespace varnock {
namespace {

constexpr std::uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t rotateRight(std::uint32_t value, int bits) {
  return (value >> bits) | (value << (32 - bits));
}

std::uint32_t bigEndian32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// One round; the callers turn the eight working variables' roles instead of
// moving their values, which lets the compiler keep them in registers.
static inline void shaRound(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t& d,
                            std::uint32_t e, std::uint32_t f, std::uint32_t g, std::uint32_t& h,
                            std::uint32_t constantAndWord) {
  const std::uint32_t t1 = h + (rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25)) +
                           ((e & f) ^ (~e & g)) + constantAndWord;
  const std::uint32_t t2 =
      (rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
  d += t1;
  h = t1 + t2;
}

void Sha256::compress(const std::uint8_t* block) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = bigEndian32(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 =
        rotateRight(w[i - 15], 7) ^ rotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 =
        rotateRight(w[i - 2], 17) ^ rotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int i = 0; i < 64; i += 8) {
    shaRound(a, b, c, d, e, f, g, h, roundConstants[i] + w[i]);
    shaRound(h, a, b, c, d, e, f, g, roundConstants[i + 1] + w[i + 1]);
    shaRound(g, h, a, b, c, d, e, f, roundConstants[i + 2] + w[i + 2]);
    shaRound(f, g, h, a, b, c, d, e, roundConstants[i + 3] + w[i + 3]);
    shaRound(e, f, g, h, a, b, c, d, roundConstants[i + 4] + w[i + 4]);
    shaRound(d, e, f, g, h, a, b, c, roundConstants[i + 5] + w[i + 5]);
    shaRound(c, d, e, f, g, h, a, b, roundConstants[i + 6] + w[i + 6]);
    shaRound(b, c, d, e, f, g, h, a, roundConstants[i + 7] + w[i + 7]);
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  totalBytes_ += bytes.size();
  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  if (blockBytes_ > 0) {
    const std::size_t taken = std::min(left, block_.size() - blockBytes_);
    std::memcpy(block_.data() + blockBytes_, data, taken);
    blockBytes_ += taken;
    data += taken;
    left -= taken;
    if (blockBytes_ < block_.size()) return;
    compress(block_.data());
    blockBytes_ = 0;
  }
  for (; left >= block_.size(); data += block_.size(), left -= block_.size()) compress(data);
  if (left > 0) std::memcpy(block_.data(), data, left);
  blockBytes_ = left;
}

std::array<std::uint8_t, 32> Sha256::finish() {
  // The padding: a one bit, zeros up to 56 bytes of the last block, then
  // the message's length in bits, big-endian.
  const std::uint64_t bits = totalBytes_ * 8;
  std::uint8_t padding[72] = {0x80};
  const std::size_t zeros = (blockBytes_ < 56 ? 56 : 120) - blockBytes_;
  for (int i = 0; i < 8; ++i) padding[zeros + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  update({padding, zeros + 8});
  std::array<std::uint8_t, 32> digest;
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t k = 0; k < 4; ++k)
      digest[4 * i + k] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * k));
  return digest;
}

std::string hexDigest(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (const std::uint8_t byte : digest) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0xF];
  }
  return hex;
}

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hexDigest(hash.finish());
}

std::string sha256Hex(std::string_view bytes) {
  return sha256Hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

FileDigest sha256File(const std::string& path) {
  FileDigest result;
  const InputFile file = openInput(path, result.error);
  if (!file) return result;
  // The file's own buffer would only copy the pieces once more.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  std::vector<std::uint8_t> piece(64 * 1024);
  Sha256 hash;
  errno = 0;
  for (;;) {
    const std::size_t read = std::fread(piece.data(), 1, piece.size(), file.get());
    hash.update({piece.data(), read});
    result.size += read;
    if (read < piece.size()) break;
  }
  if (std::ferror(file.get())) {
    const int error = errno;
    result.error = PathError{path, systemReason(error ? error : EIO)};
    result.size = 0;
    return result;
  }
  result.sha256 = hexDigest(hash.finish());
  return result;
}

}  // namespace varnock
