/*
 * Supplies bytes from memory or a descriptor, and reads any ByteSource through a buffer.
 * SourceReader fetches blocks from its source, counts in offset_ the bytes it has handed out or
 * skipped, and stops at limit_. The source's own position is therefore ahead of offset_ by
 * whatever is still buffered, and the buffer is emptied whenever the source is moved by a seek. A
 * short result is not an error in itself: the end flag, the limit flag or the source's failure
 * tells why it was short.
 */
#include "format/byte_source.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "ui/messages.h"

namespace varnock {

std::int64_t MemorySource::read(void* buffer, std::size_t count) {
  // Both read and seek keep position_ within size_, so the subtraction does not wrap; at the end
  // it gives 0.
  const std::size_t given = std::min(count, size_ - position_);
  // An empty source may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (given != 0) std::memcpy(buffer, bytes_ + position_, given);
  position_ += given;
  return static_cast<std::int64_t>(given);
}

bool MemorySource::seek(std::int64_t offset) {
  if (offset < 0) return false;
  position_ = static_cast<std::size_t>(std::min<std::int64_t>(offset, size_));
  return true;
}

namespace {

#ifdef _WIN32
using FileStatus = struct _stati64;
int statusOf(int descriptor, FileStatus& status) { return _fstati64(descriptor, &status); }
std::int64_t seekDescriptor(int descriptor, std::int64_t offset, int whence) {
  return _lseeki64(descriptor, offset, whence);
}
#else
using FileStatus = struct stat;
int statusOf(int descriptor, FileStatus& status) { return fstat(descriptor, &status); }
std::int64_t seekDescriptor(int descriptor, std::int64_t offset, int whence) {
  return lseek(descriptor, static_cast<off_t>(offset), whence);
}
#endif

}  // namespace

// Only a regular file whose position can be read counts as seekable. Offsets start where the
// descriptor stood: a 1000-byte file handed over at byte 200 has size 800, and seek(0) returns to
// byte 200.
DescriptorSource::DescriptorSource(int descriptor, bool owned)
    : descriptor_(descriptor), owned_(owned) {
  FileStatus status{};
  if (statusOf(descriptor, status) == 0 && S_ISREG(status.st_mode)) {
    const std::int64_t here = seekDescriptor(descriptor, 0, SEEK_CUR);
    if (here >= 0) {
      seekable_ = true;
      start_ = here;
      size_ = std::max<std::int64_t>(0, static_cast<std::int64_t>(status.st_size) - here);
    }
  }
}

DescriptorSource::~DescriptorSource() {
  if (owned_) (void)::close(descriptor_);
}

std::int64_t DescriptorSource::read(void* buffer, std::size_t count) {
  // The cap keeps the count within what the Windows call can take and return. A larger request
  // comes back short, and SourceReader::read loops for the rest.
  const auto asked = static_cast<unsigned>(std::min<std::size_t>(count, INT_MAX / 2));
  for (;;) {
#ifdef _WIN32
    const int got = ::_read(descriptor_, buffer, asked);
#else
    const ssize_t got = ::read(descriptor_, buffer, asked);
#endif
    if (got >= 0) return got;
    // A signal came before any byte was read, so nothing is lost by trying again.
    if (errno == EINTR) continue;
    failure = SourceFailure::readError;
    failureReason = systemReason(errno);
    return -1;
  }
}

bool DescriptorSource::seek(std::int64_t offset) {
  return seekable_ && offset >= 0 && seekDescriptor(descriptor_, start_ + offset, SEEK_SET) >= 0;
}

std::unique_ptr<ByteSource> openPathSource(const std::string& path, std::string& reason) {
#ifdef _WIN32
  const int descriptor = ::_open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
  if (descriptor < 0) {
    reason = systemReason(errno);
    return nullptr;
  }
  FileStatus status{};
  if (statusOf(descriptor, status) != 0 || S_ISDIR(status.st_mode)) {
    // If the status call failed, the zeroed record is not a directory and errno holds the cause.
    // The reason is taken before close, which may change errno.
    reason = systemReason(S_ISDIR(status.st_mode) ? EISDIR : errno);
    (void)::close(descriptor);
    return nullptr;
  }
#ifndef _WIN32
  // Opened without waiting for a writer; a pipe with none reads as ended.
  const int flags = fcntl(descriptor, F_GETFL);
  // With the flag left on, a pipe whose writer is merely slow would fail with EAGAIN, which read
  // reports as an error.
  if (flags >= 0) (void)fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
#endif
  return std::make_unique<DescriptorSource>(descriptor, true);
}

namespace {
constexpr std::size_t readerBufferBytes = std::size_t{64} << 10;
}  // namespace

SourceReader::SourceReader(ByteSource& source) : source_(source), sourceSize_(source.size()) {}

// Called only once the buffer is used up, since it overwrites the contents from the start.
bool SourceReader::refill() {
  if (ended_ || failed()) return false;
  const std::int64_t room = limit_ - offset_;
  if (room <= 0) {
    stoppedAtLimit_ = true;
    return false;
  }
  if (buffer_.empty()) buffer_.resize(readerBufferBytes);
  const auto asked = static_cast<std::size_t>(std::min<std::int64_t>(room, buffer_.size()));
  const std::int64_t got = source_.read(buffer_.data(), asked);
  // A larger count would put end_ beyond the buffer, so it is refused before it is used.
  if (got > static_cast<std::int64_t>(asked)) {
    source_.failure = SourceFailure::callbackFailed;
    source_.failureReason = "the read callback gave " + std::to_string(got) + " bytes where " +
                            std::to_string(asked) + " were asked for";
    return false;
  }
  if (got < 0) {
    // A failure the source has already recorded is kept, as it may say more than this general one.
    if (!failed()) source_.failure = SourceFailure::readError;
    return false;
  }
  if (got == 0) {
    ended_ = true;
    return false;
  }
  begin_ = 0;
  end_ = static_cast<std::size_t>(got);
  return true;
}

std::size_t SourceReader::read(void* into, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(into);
  std::size_t done = 0;
  // On a new reader the buffer is not yet allocated, so the first piece goes through refill. If
  // that fills it, a read of 200000 bytes takes 65536 from the buffer and asks the source directly
  // for the other 134464.
  while (done < count) {
    // A long read goes straight into the caller's buffer: one copy, not two.
    if (begin_ == end_ && count - done >= buffer_.size() && !buffer_.empty() && !ended_ &&
        !failed() && limit_ - offset_ >= static_cast<std::int64_t>(count - done)) {
      const std::int64_t got = source_.read(out + done, count - done);
      if (got > static_cast<std::int64_t>(count - done)) {
        source_.failure = SourceFailure::callbackFailed;
        source_.failureReason = "the read callback gave " + std::to_string(got) + " bytes where " +
                                std::to_string(count - done) + " were asked for";
        break;
      }
      if (got <= 0) {
        if (got < 0 && !failed()) source_.failure = SourceFailure::readError;
        if (got == 0) ended_ = true;
        break;
      }
      offset_ += got;
      done += static_cast<std::size_t>(got);
      continue;
    }
    if (begin_ == end_ && !refill()) break;
    // A limit lowered after a refill leaves bytes beyond it unserved.
    const std::size_t piece = static_cast<std::size_t>(
        std::min<std::int64_t>({static_cast<std::int64_t>(count - done),
                                static_cast<std::int64_t>(end_ - begin_), limit_ - offset_}));
    if (piece == 0) {
      stoppedAtLimit_ = true;
      break;
    }
    std::memcpy(out + done, buffer_.data() + begin_, piece);
    begin_ += piece;
    offset_ += static_cast<std::int64_t>(piece);
    done += piece;
  }
  return done;
}

// Tries the buffered bytes first, then a seek, and otherwise reads and discards. The result is
// less than count when the end, the limit or a failure comes first.
std::int64_t SourceReader::skip(std::int64_t count) {
  if (count <= 0) return 0;
  const auto buffered = std::min(static_cast<std::int64_t>(end_ - begin_),
                                 std::max<std::int64_t>(0, limit_ - offset_));
  if (count <= buffered) {
    begin_ += static_cast<std::size_t>(count);
    offset_ += count;
    return count;
  }
  if (source_.canSeek() && sourceSize_ >= 0) {
    // Seeks never past the end or the limit, so the offset stays a count of
    // bytes that are there.
    const std::int64_t target = std::min({offset_ + count, sourceSize_, limit_});
    // The source already stands after the buffered bytes, so a target before that point is left to
    // the loop below, as is a failed seek. From offset 100 in a 400-byte source, skipping 500
    // moves to 400 and returns 300.
    if (target >= offset_ + buffered && source_.seek(target)) {
      const std::int64_t moved = target - offset_;
      begin_ = end_ = 0;
      offset_ = target;
      if (target == limit_ && moved < count) stoppedAtLimit_ = true;
      return moved;
    }
  }
  std::int64_t done = 0;
  while (done < count) {
    if (begin_ == end_ && !refill()) break;
    const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(
        {count - done, static_cast<std::int64_t>(end_ - begin_), limit_ - offset_}));
    if (piece == 0) {
      stoppedAtLimit_ = true;
      break;
    }
    begin_ += piece;
    offset_ += static_cast<std::int64_t>(piece);
    done += static_cast<std::int64_t>(piece);
  }
  return done;
}

// Buffered bytes belong to the old position and are dropped, and the two flags are cleared because
// there may be bytes to read again. When the seek fails, the reader's own state stays as it was.
bool SourceReader::seekTo(std::int64_t offset) {
  if (!source_.canSeek() || !source_.seek(offset)) return false;
  begin_ = end_ = 0;
  offset_ = offset;
  ended_ = false;
  stoppedAtLimit_ = false;
  return true;
}

}  // namespace varnock
