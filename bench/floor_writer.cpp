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
// With -j N (the parallel floor) N threads write the pictures. "same": each
// takes the next number and writes the one buffer. "changes": one thread
// applies the changed bytes and copies each frame into a ring of N + 1
// buffers (touched once), from which the N writers take the pictures in
// number order; neither side wakes the other, a side that must wait looks
// again after a short sleep with a small timer slack.
//
// NAME.changes (made by varnock-bench-animations), little-endian:
//   "CHANGES1", u32 picture bytes P, u32 frames F, the key picture (P bytes),
//   then per frame: u32 span count, and per span u32 offset, u32 length and
//   the new bytes.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// The changes of every frame, from the byte after the key picture.
class Changes {
 public:
  explicit Changes(const std::uint8_t* next) : next_(next) {}
  void apply(std::uint8_t* picture) {
    const std::uint32_t spans = load32(next_);
    next_ += 4;
    for (std::uint32_t i = 0; i < spans; ++i) {
      const std::uint32_t offset = load32(next_), length = load32(next_ + 4);
      std::memcpy(picture + offset, next_ + 8, length);
      next_ += 8 + length;
    }
  }

 private:
  const std::uint8_t* next_;
};

void nameOf(char (&name)[4096], const char* prefix, std::uint32_t n) {
  std::snprintf(name, sizeof name, "%s%05u.bmp", prefix, n + 1);
}

struct Wait { int spinRounds = 16, yieldRounds = 32, sleepMicros = 5, sleepMax = 200; };
Wait writerWait, producerWait;
void waitStep(int& round, const Wait& w = writerWait) {
  const auto [spinRounds, yieldRounds, sleepMicros, sleepMax] = w;
  if (++round < spinRounds) { __builtin_ia32_pause(); return; }
  if (round < yieldRounds) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(std::min(sleepMicros << std::min(round - yieldRounds, 6), sleepMax)));
}

std::atomic<bool> failed{false};

int parallelSame(int jobs, const std::vector<std::uint8_t>& picture, std::uint32_t frames,
                 const char* prefix) {
  std::atomic<std::uint32_t> next{0};
  std::vector<std::thread> threads;
  for (int j = 0; j < jobs; ++j)
    threads.emplace_back([&] {
      char name[4096];
      for (std::uint32_t n; (n = next.fetch_add(1)) <= frames;) {
        nameOf(name, prefix, n);
        if (!writePicture(name, picture.data(), picture.size())) {
          std::perror(name);
          failed = true;
        }
      }
    });
  for (auto& thread : threads) thread.join();
  return failed ? 1 : 0;
}

int parallelChanges(int jobs, std::vector<std::uint8_t>& picture, std::uint32_t frames,
                    Changes changes, const char* prefix) {
  struct Slot {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::atomic<std::int64_t> turn{0};  // n: free for picture n; n + 1: picture n is in it
  };
  const std::int64_t size = std::getenv("RING") ? std::atoi(std::getenv("RING")) : jobs + 1;
  std::vector<Slot> slots(static_cast<std::size_t>(size));
  for (std::int64_t i = 0; i < size; ++i) {
    slots[i].bytes.reset(new std::uint8_t[picture.size()]);
    std::memcpy(slots[i].bytes.get(), picture.data(), picture.size());
    slots[i].turn = i;
  }
  prctl(PR_SET_TIMERSLACK, 1000, 0, 0, 0);
  std::atomic<std::int64_t> claim{0};
  std::vector<std::thread> threads;
  for (int j = 0; j < jobs; ++j)
    threads.emplace_back([&] {
      prctl(PR_SET_TIMERSLACK, 1000, 0, 0, 0);
      char name[4096];
      for (std::int64_t n; (n = claim.fetch_add(1)) <= frames;) {
        Slot& slot = slots[n % size];
        for (int round = 0; slot.turn.load(std::memory_order_acquire) != n + 1;) waitStep(round);
        nameOf(name, prefix, static_cast<std::uint32_t>(n));
        if (!writePicture(name, slot.bytes.get(), picture.size())) {
          std::perror(name);
          failed = true;
        }
        slot.turn.store(n + size, std::memory_order_release);
      }
    });
  for (std::int64_t n = 0; n <= frames; ++n) {
    if (n > 0) changes.apply(picture.data());
    Slot& slot = slots[n % size];
    for (int round = 0; slot.turn.load(std::memory_order_acquire) != n;) waitStep(round, producerWait);
    std::memcpy(slot.bytes.get(), picture.data(), picture.size());
    slot.turn.store(n + 1, std::memory_order_release);
  }
  for (auto& thread : threads) thread.join();
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  int jobs = 0;
  if (const char* w = std::getenv("WAIT")) std::sscanf(w, "%d,%d,%d,%d", &writerWait.spinRounds, &writerWait.yieldRounds, &writerWait.sleepMicros, &writerWait.sleepMax);
  producerWait = writerWait;
  if (const char* w = std::getenv("PWAIT")) std::sscanf(w, "%d,%d,%d,%d", &producerWait.spinRounds, &producerWait.yieldRounds, &producerWait.sleepMicros, &producerWait.sleepMax);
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
  Changes frameChanges(input.data() + 16 + pictureBytes);
  if (jobs > 0)
    return changes ? parallelChanges(jobs, picture, frames, frameChanges, argv[3])
                   : parallelSame(jobs, picture, frames, argv[3]);

  char name[4096];
  for (std::uint32_t n = 0; n <= frames; ++n) {
    if (changes && n > 0) frameChanges.apply(picture.data());
    nameOf(name, argv[3], n);
    if (!writePicture(name, picture.data(), picture.size())) {
      std::perror(name);
      return 1;
    }
  }
  return 0;
}
