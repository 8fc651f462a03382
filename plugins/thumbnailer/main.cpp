// varnock-thumbnailer: a delta file's key frame as a PNG thumbnail, for the
// desktops' thumbnail services (freedesktop's thumbnailer convention):
//
//   varnock-thumbnailer -s SIZE INPUT OUTPUT.png
//
// INPUT is a path or a file:// URI. Exit status 0 when OUTPUT was written,
// 1 when the file gave no picture (the message on stderr says why), 2 for
// a usage error. A file manager runs this on every file of a folder, so
// what one file may cost is bounded: see docs/install.md.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "plugins/common/desktop_reading.h"
#include "plugins/thumbnailer/thumbnail.h"

namespace {

using namespace varnock;

// Thumbnails are 128 to 1024 pixels; a little room above that, no more.
constexpr int maxSize = 4096;
// Only the key frame is read, so a file's length costs nothing; its key
// frame may be at most plugins::maxMissingPictureBytes (8192 x 8192)
// whether its rows are in the file or not: more is no picture a thumbnail
// is worth the memory for. One cut short may declare no more than the
// plug points' 16 times its file (plugins::readingOptions).
// The whole run takes a fraction of a second; a CPU limit is the last word.
constexpr rlim_t cpuSeconds = 30;

int usage(const std::string& why) {
  std::fprintf(stderr, "%s: %s\nusage: varnock-thumbnailer -s SIZE INPUT OUTPUT.png\n",
               plugins::messageText("unknownArgument").c_str(), why.c_str());
  return 2;
}

int fail(const lib::Error& error, const std::string& file) {
  std::fprintf(stderr, "%s: %s%s%s\n", error.text.c_str(), file.c_str(),
               error.reason.empty() ? "" : ": ", error.reason.c_str());
  return 1;
}
int fail(const char* message, const std::string& file, const std::string& reason) {
  return fail(plugins::errorNamed(message, reason), file);
}

// The descriptor of a regular file at `path`, or -1 with the reason. Opened
// without blocking (opening a FIFO would wait for a writer), and its kind
// taken from the descriptor itself, not from the path before opening it,
// so that a FIFO or a device put there in between is refused too: none
// may hold up a file manager's thumbnails.
int openRegular(const std::string& path, std::string& reason) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    reason = std::strerror(errno);
    return -1;
  }
  struct stat status {};
  const bool known = ::fstat(descriptor, &status) == 0;
  if (!known || !S_ISREG(status.st_mode)) {
    reason = known ? "not a regular file" : std::strerror(errno);
    (void)::close(descriptor);
    return -1;
  }
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags >= 0) (void)::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  return descriptor;
}

struct Descriptor {
  int value;
  ~Descriptor() { (void)::close(value); }
};

// A file:// URI's path, its %XX escapes decoded; anything else as it is.
std::string pathOf(const std::string& input) {
  const std::string scheme = "file://";
  if (input.compare(0, scheme.size(), scheme) != 0) return input;
  std::string path;
  const std::size_t slash = input.find('/', scheme.size());
  if (slash == std::string::npos) return {};
  const std::string rest = input.substr(slash);
  for (std::size_t i = 0; i < rest.size(); ++i) {
    int value = 0;
    if (rest[i] == '%' && i + 2 < rest.size() &&
        std::from_chars(rest.data() + i + 1, rest.data() + i + 3, value, 16).ptr ==
            rest.data() + i + 3) {
      path += static_cast<char>(value);
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  const rlimit cpu{cpuSeconds, cpuSeconds + 5};
  (void)setrlimit(RLIMIT_CPU, &cpu);

  int size = 0;
  std::string input, output;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-s" || argument == "--size") {
      if (++i == argc) return usage("-s needs a size");
      const char* text = argv[i];
      const char* end = text + std::strlen(text);
      if (std::from_chars(text, end, size).ptr != end || size < 1 || size > maxSize)
        return usage(std::string("the size must be 1 to ") + std::to_string(maxSize) + ": " + text);
    } else if (input.empty() && !argument.empty() && argument[0] != '-') {
      input = argument;
    } else if (output.empty() && !argument.empty() && argument[0] != '-') {
      output = argument;
    } else {
      return usage(argument);
    }
  }
  if (size == 0 || input.empty() || output.empty()) return usage("-s SIZE, INPUT and OUTPUT");

  const std::string path = pathOf(input);
  std::string reason;
  const Descriptor in{openRegular(path, reason)};
  if (in.value < 0) return fail("cannotOpenDeltaFile", path, reason);

  // The key frame's size first, its rows stepped over: one too large to be
  // worth a thumbnail costs nothing to refuse, however long the file.
  const lib::OpenOptions options = plugins::readingOptions(plugins::maxMissingPictureBytes);
  varnock_options sizeOnly = options.c();
  sizeOnly.inspect_only = 1;
  varnock_error failure;
  varnock_file* header = varnock_open_descriptor(in.value, &sizeOnly, &failure);
  if (!header) return fail(lib::Error::from(failure), path);
  const std::int32_t width = varnock_width(header), height = varnock_height(header);
  varnock_close(header);
  if (std::int64_t{width} * height > plugins::maxMissingPictureBytes)
    return fail("pictureTooLarge", path,
                plugins::sizeText(width, height) + "; a thumbnail is made of at most " +
                    std::to_string(plugins::maxMissingPictureBytes >> 20) + " MiB of pixels");
  if (::lseek(in.value, 0, SEEK_SET) != 0)
    return fail("errorReadingDeltaFile", path, std::strerror(errno));

  lib::Error error;
  // Opening reads the header and the key frame, and nothing after them.
  const auto file = lib::DeltaFile::openDescriptor(in.value, error, options);
  if (!file) return fail(error, path);
  const std::vector<std::uint8_t> png = plugins::thumbnailPng(*file, size, error);
  if (png.empty()) return fail(error, error.name == "errorWritingImage" ? output : path);

  std::FILE* out = std::fopen(output.c_str(), "wb");
  if (!out) return fail("errorOpeningOutputFile", output, std::strerror(errno));
  const bool written = std::fwrite(png.data(), 1, png.size(), out) == png.size();
  const int writeError = errno;
  if (std::fclose(out) != 0 || !written)
    return fail("errorWritingImage", output, std::strerror(written ? errno : writeError));
  return 0;
}
