// The floor of a conversion: creates the same files with the same lengths
// and does nothing else. Every picture is one open, one write of the whole
// picture from one buffer, and one close.
//
//   varnock-bench-floor [-j N] same|changes NAME.changes PREFIX
//
// Writes PREFIX00001.bmp, PREFIX00002.bmp, ..., one for the key picture and
// one per frame. "same" writes the key picture every time; "changes" first
// copies each frame's changed bytes into the buffer, as a conversion must.
//
// With -j N (the parallel floor) N threads write the pictures, each taking
// the next number. "same": they all write the one buffer. "changes": each
// has a buffer of its own and brings it up to the frame it takes by
// applying the changed bytes of the frames since its last one, so no frame
// is handed from thread to thread and nobody waits for anybody.
//
// NAME.changes (made by varnock-bench-animations), little-endian:
//   "CHANGES1", u32 picture bytes P, u32 frames F, the key picture (P bytes),
//   then per frame: u32 span count, and per span u32 offset, u32 length and
//   the new bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

bool readWhole(const char* path, std::vector<std::uint8_t>& bytes) {
  const int fd = open(path, O_RDONLY);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) return false;
  bytes.resize(static_cast<std::size_t>(info.st_size));
  const bool read_ = read(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return read_ && bytes.size() >= 16 && std::memcmp(bytes.data(), "CHANGES1", 8) == 0;
}

bool writePicture(const char* name, const std::uint8_t* picture, std::size_t bytes) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return false;
  const bool written = write(fd, picture, bytes) == static_cast<ssize_t>(bytes);
  return close(fd) == 0 && written;
}

// Where each frame's changes start, from the byte after the key picture.
std::vector<const std::uint8_t*> frameChanges(const std::uint8_t* next, std::uint32_t frames) {
  std::vector<const std::uint8_t*> starts;
  for (std::uint32_t f = 0; f < frames; ++f) {
    starts.push_back(next);
    const std::uint32_t spans = load32(next);
    next += 4;
    for (std::uint32_t i = 0; i < spans; ++i) next += 8 + load32(next + 4);
  }
  return starts;
}

void applyChanges(const std::uint8_t* next, std::uint8_t* picture) {
  const std::uint32_t spans = load32(next);
  next += 4;
  for (std::uint32_t i = 0; i < spans; ++i) {
    const std::uint32_t offset = load32(next), length = load32(next + 4);
    std::memcpy(picture + offset, next + 8, length);
    next += 8 + length;
  }
}

void nameOf(char (&name)[4096], const char* prefix, std::uint32_t n) {
  std::snprintf(name, sizeof name, "%s%05u.bmp", prefix, n + 1);
}

// Pictures 0 (the key picture) to `frames` from `jobs` threads.
int writeInParallel(int jobs, bool changes, const std::vector<std::uint8_t>& key,
                    const std::vector<const std::uint8_t*>& starts, const char* prefix) {
  const auto frames = static_cast<std::uint32_t>(starts.size());
  std::atomic<std::uint32_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int j = 0; j < jobs; ++j)
    threads.emplace_back([&] {
      std::vector<std::uint8_t> own;
      if (changes) own = key;
      std::uint32_t at = 0;  // the frame `own` holds
      char name[4096];
      for (std::uint32_t n; (n = next.fetch_add(1)) <= frames;) {
        for (; changes && at < n; ++at) applyChanges(starts[at], own.data());
        nameOf(name, prefix, n);
        if (!writePicture(name, changes ? own.data() : key.data(), key.size())) {
          std::perror(name);
          failed = true;
        }
      }
    });
  for (auto& thread : threads) thread.join();
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  int jobs = 0;
  if (argc > 2 && std::strcmp(argv[1], "-j") == 0) {
    jobs = std::atoi(argv[2]);
    argc -= 2;
    argv += 2;
  }
  std::vector<std::uint8_t> input;
  const bool changes = argc == 4 && std::strcmp(argv[1], "changes") == 0;
  if (argc != 4 || (!changes && std::strcmp(argv[1], "same") != 0) || jobs < 0 ||
      !readWhole(argv[2], input)) {
    std::fprintf(stderr, "usage: %s [-j N] same|changes NAME.changes PREFIX\n", argv[0]);
    return 2;
  }
  const std::uint32_t pictureBytes = load32(&input[8]);
  const std::uint32_t frames = load32(&input[12]);
  std::vector<std::uint8_t> picture(input.begin() + 16, input.begin() + 16 + pictureBytes);
  const std::uint8_t* next = input.data() + 16 + pictureBytes;
  if (jobs > 0) return writeInParallel(jobs, changes, picture, frameChanges(next, frames), argv[3]);

  char name[4096];
  for (std::uint32_t n = 0; n <= frames; ++n) {
    if (changes && n > 0) {
      applyChanges(next, picture.data());
      const std::uint32_t spans = load32(next);
      next += 4;
      for (std::uint32_t i = 0; i < spans; ++i) next += 8 + load32(next + 4);
    }
    nameOf(name, argv[3], n);
    if (!writePicture(name, picture.data(), picture.size())) {
      std::perror(name);
      return 1;
    }
  }
  return 0;
}
