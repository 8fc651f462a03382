// varnock-thumbnailer: a delta file's key frame as a PNG thumbnail, for the
// desktops' thumbnail services (freedesktop's thumbnailer convention):
//
//   varnock-thumbnailer -s SIZE INPUT OUTPUT.png
//
// INPUT is a path or a file:// URI. Exit status 0 when OUTPUT was written,
// 1 when the file gave no picture (the message on stderr says why), 2 for
// a usage error. A file manager runs this on every file of a folder, so
// what one file may cost is bounded: see docs/install.md.
#include <sys/resource.h>
#include <sys/stat.h>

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
// A file may be at most this large, and its key frame at most
// plugins::maxMissingPictureBytes (8192 x 8192) whether its rows are in the
// file or not: more is no picture a thumbnail is worth the memory for. One
// cut short may declare no more than plugins::missingPictureLimit allows.
constexpr std::int64_t maxInputBytes = std::int64_t{128} << 20;
// The whole run takes a fraction of a second; a CPU limit is the last word.
constexpr rlim_t cpuSeconds = 30;

int usage(const std::string& why) {
  std::fprintf(stderr, "%s: %s\nusage: varnock-thumbnailer -s SIZE INPUT OUTPUT.png\n",
               plugins::messageText("unknownArgument").c_str(), why.c_str());
  return 2;
}

int fail(const char* message, const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "%s: %s%s%s\n", plugins::messageText(message).c_str(), file.c_str(),
               reason.empty() ? "" : ": ", reason.c_str());
  return 1;
}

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

  // Only a regular file: a FIFO or a device in a folder must not hold it up.
  const std::string path = pathOf(input);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    return fail("cannotOpenDeltaFile", path, std::strerror(errno));
  if (!S_ISREG(status.st_mode)) return fail("cannotOpenDeltaFile", path, "not a regular file");
  if (status.st_size > maxInputBytes)
    return fail("deltaFileTooLarge", path,
                "a thumbnail is made of at most " + std::to_string(maxInputBytes >> 20) + " MiB");

  lib::Error error;
  lib::OpenOptions options;
  options.maxPictureBytes =
      plugins::missingPictureLimit(status.st_size, plugins::maxMissingPictureBytes);
  const auto file = lib::DeltaFile::open(path, error, options);
  if (!file) return fail(error.name.c_str(), path, error.reason);
  const std::int64_t pixels = std::int64_t{file->info().width} * file->info().height;
  if (pixels > plugins::maxMissingPictureBytes)
    return fail("pictureTooLarge", path,
                plugins::sizeText(file->info()) + "; a thumbnail is made of at most " +
                    std::to_string(plugins::maxMissingPictureBytes >> 20) + " MiB of pixels");
  const std::vector<std::uint8_t> png = plugins::thumbnailPng(*file, size, error);
  if (png.empty())
    return fail(error.name.c_str(), error.name == "errorWritingImage" ? output : path,
                error.reason);

  std::FILE* out = std::fopen(output.c_str(), "wb");
  if (!out) return fail("errorOpeningOutputFile", output, std::strerror(errno));
  const bool written = std::fwrite(png.data(), 1, png.size(), out) == png.size();
  const int writeError = errno;
  if (std::fclose(out) != 0 || !written)
    return fail("errorWritingImage", output, std::strerror(written ? errno : writeError));
  return 0;
}
