// SHA-256 (FIPS 180-4) of a byte span or of a file, as 64 lowercase hex
// digits: the batch report names each input by its digest so that a
// resumed run can tell a file it converted from one changed since. Our
// own small implementation, as the Windows build has no crypto library.
// Every object holds its own state: threads may hash files at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "batch/path_error.h"

namespace varnock {

// A digest computed piece by piece: update() any number of times, then
// finish() once (the object is spent after it).
class Sha256 {
 public:
  Sha256();
  void update(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, 32> finish();

 private:
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t blockBytes_ = 0;
  std::uint64_t totalBytes_ = 0;
};

// 64 lowercase hex digits.
std::string hexDigest(const std::array<std::uint8_t, 32>& digest);

std::string sha256Hex(std::span<const std::uint8_t> bytes);
std::string sha256Hex(std::string_view bytes);

struct FileDigest {
  std::uint64_t size = 0;  // the bytes hashed: the file's size as read
  std::string sha256;      // empty when `error` is set
  std::optional<PathError> error;
};

// The file's size and SHA-256, read in 64 KiB pieces (memory stays bounded
// whatever its size); the open or read failure with errno's reason else.
// A caller that holds the file's bytes already hashes them with sha256Hex
// instead of reading the file twice.
FileDigest sha256File(const std::string& path);

}  // namespace varnock
