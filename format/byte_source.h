// Where a streaming read of a delta file takes its bytes from: a file or a
// descriptor (a pipe or FIFO too), memory, or a caller's callbacks; and the
// buffered reader over one, which never asks a source for more than the
// container declares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varnock {

// Why a source gave no more bytes although it had not ended.
enum class SourceFailure { none, readError, callbackFailed };

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `count` bytes into `buffer`: how many, 0 at the end, -1 after a
  // failure, which `failure` and `failureReason` then tell.
  virtual std::int64_t read(void* buffer, std::size_t count) = 0;
  virtual bool canSeek() const { return false; }
  // To `offset` from the first byte; false when it cannot.
  virtual bool seek(std::int64_t /*offset*/) { return false; }
  // The length, or -1 when it is not known.
  virtual std::int64_t size() { return -1; }
  // All of the bytes, where a source holds them in memory; else none.
  virtual const std::uint8_t* contiguous() const { return nullptr; }

  SourceFailure failure = SourceFailure::none;
  std::string failureReason;
};

// Bytes the caller keeps unchanged while the source is in use.
class MemorySource final : public ByteSource {
 public:
  MemorySource(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  std::int64_t read(void* buffer, std::size_t count) override;
  bool canSeek() const override { return true; }
  bool seek(std::int64_t offset) override;
  std::int64_t size() override { return static_cast<std::int64_t>(size_); }
  const std::uint8_t* contiguous() const override { return bytes_; }

 private:
  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// A descriptor, from where it stands; closed at the end when owned.
class DescriptorSource final : public ByteSource {
 public:
  DescriptorSource(int descriptor, bool owned);
  ~DescriptorSource() override;
  DescriptorSource(const DescriptorSource&) = delete;
  DescriptorSource& operator=(const DescriptorSource&) = delete;
  std::int64_t read(void* buffer, std::size_t count) override;
  bool canSeek() const override { return seekable_; }
  bool seek(std::int64_t offset) override;
  std::int64_t size() override { return size_; }

 private:
  int descriptor_;
  bool owned_;
  bool seekable_ = false;
  std::int64_t start_ = 0;  // where the descriptor stood
  std::int64_t size_ = -1;  // from `start_`, for a regular file
};

// Opens `path` for a streaming read: without waiting for a FIFO's writer,
// and with its kind taken from the descriptor itself, so that nothing
// renamed over it in between can make the read wait for ever. None, with
// the system's reason, when it cannot be opened or names a folder.
std::unique_ptr<ByteSource> openPathSource(const std::string& path, std::string& reason);

// Reads a source through a buffer, never past `limit` (the container's
// declared end, or the caller's bound). Counts every byte by its offset from
// the source's first byte.
class SourceReader {
 public:
  explicit SourceReader(ByteSource& source);

  // As many of `count` bytes as the source holds before the limit.
  std::size_t read(void* into, std::size_t count);
  // Steps over `count` bytes, seeking where it can; how many were there.
  std::int64_t skip(std::int64_t count);
  std::int64_t offset() const { return offset_; }
  // Only for a source that can seek.
  bool seekTo(std::int64_t offset);
  bool canSeek() const { return source_.canSeek(); }
  // The source's length, -1 when not known.
  std::int64_t sourceSize() const { return sourceSize_; }

  void setLimit(std::int64_t limit) { limit_ = limit; }
  std::int64_t limit() const { return limit_; }
  // The last read stopped at the limit and not at the source's end.
  bool stoppedAtLimit() const { return stoppedAtLimit_; }
  bool failed() const { return source_.failure != SourceFailure::none; }
  ByteSource& source() { return source_; }

 private:
  bool refill();

  ByteSource& source_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  std::int64_t offset_ = 0;  // of buffer_[begin_]
  std::int64_t sourceSize_ = -1;
  std::int64_t limit_ = 12;  // the container's header, until it tells more
  bool ended_ = false;
  bool stoppedAtLimit_ = false;
};

}  // namespace varnock
