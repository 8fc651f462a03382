// The C++ header from a program of its own standard (built as C++17 and as
// C++20): it opens the sample, counts it and reads every picture, through
// the shared library's C symbols alone. Exits 0 when all holds.
#include <varnock/delta_file.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  varnock::lib::Error error;
  auto file = varnock::lib::DeltaFile::open(argv[1], error);
  if (!file) {
    std::fprintf(stderr, "%s\n", error.describe().c_str());
    return 1;
  }
  if (file->info().width != 81 || file->info().counted || file->pictures() != 24) return 1;
  if (!file->info().complete || file->info().chunks.size() != 4) return 1;
  varnock::lib::Frame frame;
  unsigned sum = 0;
  for (std::int64_t n = 0; n < file->pictures(); ++n) {
    if (!file->read(n, frame, error)) return 1;
    for (const std::uint8_t index : frame.indexes) sum = sum * 31 + index;
  }
  std::printf("C++%ld: %u\n", static_cast<long>(__cplusplus / 100 % 100), sum);
  return file->read(24, frame, error) || error.status != VARNOCK_NO_SUCH_FRAME ? 1 : 0;
}
