// How fast can a picture that already exists be replaced? Writes COUNT
// pictures of BYTES bytes into DIR/fresh (new names), then, for each way of
// replacing, the same names again over the pictures of a first pass that
// `sync` has put on disk. Prints the median of ROUNDS passes per way.
//
//   varnock-bench-replace DIR BYTES COUNT [ROUNDS]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The ways differ in what becomes of the old file: truncate keeps the file but drops its contents,
// unlinkFirst makes a new file under the freed name, overwriteInPlace writes over the existing
// bytes, and renameOver leaves the old picture in place until the new one is complete.
enum class Way { truncate, unlinkFirst, overwriteInPlace, renameOver };

// One write call must take the whole picture; a short count is reported as failure, not continued.
bool writeAll(int fd, const std::vector<unsigned char>& picture) {
  return write(fd, picture.data(), picture.size()) == static_cast<ssize_t>(picture.size());
}

bool replace(Way way, const std::string& name, const std::vector<unsigned char>& picture) {
  int fd = -1;
  switch (way) {
    case Way::truncate:
      fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      break;
    case Way::unlinkFirst:
      (void)unlink(name.c_str());
      fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      break;
    case Way::overwriteInPlace:
      fd = open(name.c_str(), O_WRONLY | O_CREAT, 0666);
      break;
    // Writes and closes its own descriptor, so it returns here instead of reaching the shared
    // write below.
    case Way::renameOver: {
      const std::string temporary = name + ".new";
      fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const bool done = fd >= 0 && writeAll(fd, picture) && close(fd) == 0;
      // The temporary name is in the same folder, so rename stays within one file system and swaps
      // the name in one step.
      return done && rename(temporary.c_str(), name.c_str()) == 0;
    }
  }
  if (fd < 0) return false;
  bool done = writeAll(fd, picture);
  // Anything of a longer old picture beyond the new end goes.
  if (way == Way::overwriteInPlace)
    done = done && ftruncate(fd, static_cast<off_t>(picture.size())) == 0;
  // close comes first in the condition so that the descriptor is released even when the write
  // failed.
  return close(fd) == 0 && done;
}

// Returns the wall-clock seconds for count pictures, with opening and closing included but no
// sync.
double pass(Way way, const std::string& dir, int count, std::vector<unsigned char>& picture) {
  char name[64];
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    // Flips one bit so that successive pictures differ. The picture must be longer than 1078
    // bytes: with 1080, i = 0, 1, 2 touch bytes 1078, 1079, 1078.
    picture[1078 + static_cast<std::size_t>(i) % (picture.size() - 1078)] ^= 1;
    std::snprintf(name, sizeof name, "/f%05d.bmp", i);
    if (!replace(way, dir + name, picture)) {
      std::perror(name);
      std::exit(1);
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s DIR BYTES COUNT [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  std::vector<unsigned char> picture(std::strtoul(argv[2], nullptr, 10), 0x55);
  const int count = std::atoi(argv[3]);
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
  // The new-files entry must stay first, since its median is the base of every ratio printed.
  const struct {
    const char* label;
    Way way;
    bool second;
  } ways[] = {
      {"new files (O_CREAT|O_TRUNC into an empty folder)", Way::truncate, false},
      {"over old pictures: O_TRUNC", Way::truncate, true},
      {"over old pictures: unlink, then create", Way::unlinkFirst, true},
      {"over old pictures: write in place, then ftruncate", Way::overwriteInPlace, true},
      {"over old pictures: write NAME.new, rename over NAME", Way::renameOver, true},
  };
  std::vector<std::vector<double>> seconds(std::size(ways));
  for (int r = 0; r < rounds; ++r) {
    // Each round runs all the ways in turn, so a slow drift of the machine is spread over them.
    for (std::size_t w = 0; w < std::size(ways); ++w) {
      const std::string dir = root + "/replace";
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      if (ways[w].second) pass(Way::truncate, dir, count, picture);
      // Flushes the removals and the untimed first pass, so that their pending writes weigh less
      // on the timed pass.
      sync();
      seconds[w].push_back(pass(ways[w].way, dir, count, picture));
    }
  }
  std::filesystem::remove_all(root + "/replace");
  const double base = [&] {
    std::vector<double> s = seconds[0];
    std::sort(s.begin(), s.end());
    // For an even number of rounds this is the upper middle value: of 4 sorted times, index 2, the
    // third.
    return s[s.size() / 2];
  }();
  std::printf("%d pictures of %zu bytes, median of %d passes:\n", count, picture.size(), rounds);
  for (std::size_t w = 0; w < std::size(ways); ++w) {
    std::sort(seconds[w].begin(), seconds[w].end());
    const double median = seconds[w][seconds[w].size() / 2];
    std::printf("  %-52s %7.3f s  %5.2f x new files\n", ways[w].label, median, median / base);
  }
  return 0;
}
