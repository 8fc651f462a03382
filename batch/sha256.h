// SHA-256 of a byte span or of a file, as 64 lowercase hex digits: the
// batch report names each input by its digest so that a resumed run can
// tell a file it converted from one changed since. The platform's own
// library computes it (OpenSSL's libcrypto on Linux, CNG's bcrypt.dll on
// Windows), with the processor's SHA instructions where it has them.
// Every object holds its own state: threads may hash files at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "batch/path_error.h"

namespace varnock {

// The library could not hash: it has no SHA-256 (a configuration that
// loads no provider of it), or it ran out of memory. what() says which,
// in the library's words. Never a digest that might be wrong.
class Sha256Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A digest computed piece by piece: update() any number of times, then
// finish() once (the object is spent after it). Each throws Sha256Error
// when the library fails.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void update(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, 32> finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Why SHA-256 cannot be computed here, or nothing when it can: asked once
// before a batch that needs it, so that a missing provider stops it before
// anything is written.
std::optional<std::string> sha256Unavailable();

// 64 lowercase hex digits.
std::string hexDigest(const std::array<std::uint8_t, 32>& digest);

// These throw Sha256Error as Sha256 does.
std::string sha256Hex(std::span<const std::uint8_t> bytes);
std::string sha256Hex(std::string_view bytes);

struct FileDigest {
  std::uint64_t size = 0;  // the bytes hashed: the file's size as read
  std::string sha256;      // empty when `error` is set
  std::optional<PathError> error;
};

// The file's size and SHA-256, read in 64 KiB pieces (memory stays bounded
// whatever its size); the open or read failure with errno's reason else,
// or the library's failure with its reason ("SHA-256: ...").
// A caller that holds the file's bytes already hashes them with sha256Hex
// instead of reading the file twice. The file is opened without blocking
// and must be a regular file (told by fstat on what was opened): a FIFO or
// a device swapped in for it is refused with "not a regular file" instead
// of being waited on or read for ever. `stopRequested`, when given, is
// asked before each piece; once it says so the hash ends with the error
// hashStoppedReason.
FileDigest sha256File(const std::string& path, const std::function<bool()>& stopRequested = {});

inline constexpr const char* hashStoppedReason = "hashing stopped";

}  // namespace varnock
