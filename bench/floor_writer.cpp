// The floor of a conversion: creates the same files with the same lengths
// and does nothing else. Every picture is one open, one write of the whole
// picture from one buffer, and one close.
//
//   varnock-bench-floor same|changes NAME.changes PREFIX
//
// Writes PREFIX00001.bmp, PREFIX00002.bmp, ..., one for the key picture and
// one per frame. "same" writes the key picture every time; "changes" first
// copies each frame's changed bytes into the buffer, as a conversion must.
//
// NAME.changes (made by varnock-bench-animations), little-endian:
//   "CHANGES1", u32 picture bytes P, u32 frames F, the key picture (P bytes),
//   then per frame: u32 span count, and per span u32 offset, u32 length and
//   the new bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint8_t> input;
  const bool changes = argc == 4 && std::strcmp(argv[1], "changes") == 0;
  if (argc != 4 || (!changes && std::strcmp(argv[1], "same") != 0) || !readWhole(argv[2], input)) {
    std::fprintf(stderr, "usage: %s same|changes NAME.changes PREFIX\n", argv[0]);
    return 2;
  }
  const std::uint32_t pictureBytes = load32(&input[8]);
  const std::uint32_t frames = load32(&input[12]);
  std::vector<std::uint8_t> picture(input.begin() + 16, input.begin() + 16 + pictureBytes);
  const std::uint8_t* next = input.data() + 16 + pictureBytes;

  char name[4096];
  for (std::uint32_t n = 0; n <= frames; ++n) {
    if (changes && n > 0) {
      const std::uint32_t spans = load32(next);
      next += 4;
      for (std::uint32_t i = 0; i < spans; ++i) {
        const std::uint32_t offset = load32(next), length = load32(next + 4);
        std::memcpy(picture.data() + offset, next + 8, length);
        next += 8 + length;
      }
    }
    std::snprintf(name, sizeof name, "%s%05u.bmp", argv[3], n + 1);
    if (!writePicture(name, picture.data(), picture.size())) {
      std::perror(name);
      return 1;
    }
  }
  return 0;
}
