// Writes the fuzz targets' seed corpora: small delta files at every element
// width, damaged ones, templates, and frame sequences.
//
//   varnock-make-fuzz-seeds FUZZDIR/corpus
#include <filesystem>
#include <string>

#include "tests/support/delta_file_builder.h"

using namespace varnock::testing;

namespace {

void put(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(dir);
  writeFile((dir / name).string(), bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path root = argv[1];
  const Bytes key = bmpImage(5, 3);
  const Bytes frames =
      cat({run(1, {7, 8}), frameEnd(), run(0, {1}), run(20, {9, 9, 9}), frameEnd()});
  const Bytes words = cat({run(2, {1, 2, 3, 4}, 2), frameEnd(), frameEnd()});
  const Bytes doubles = cat({run(1, {1, 2, 3, 4}, 4), frameEnd()});
  const Bytes files[] = {
      simpleDeltaFile(0, key, frames),
      simpleDeltaFile(1, bmpImage(7, 2), words),
      simpleDeltaFile(2, key, doubles),
      simpleDeltaFile(1, key, {}),
      DeltaFileBuilder()
          .header(0)
          .chunk("XTRA", Bytes(3))
          .keyFrame(key)
          .delta(Bytes(frames.begin(), frames.begin() + 5))
          .delta(Bytes(frames.begin() + 5, frames.end()))
          .build(),
      DeltaFileBuilder().keyFrame(key).delta(cat({frames, Bytes{1, 2}})).build(),
  };
  for (std::size_t i = 0; i < std::size(files); ++i) {
    put(root / "delta_file", "seed" + std::to_string(i) + ".dlt", files[i]);
    put(root / "info", "seed" + std::to_string(i) + ".dlt", files[i]);
    put(root / "iff_walk", "seed" + std::to_string(i) + ".dlt", files[i]);
  }
  put(root / "iff_walk", "list.iff",
      DeltaFileBuilder().chunk("ABCD", Bytes(5, 1)).build("LIST", "ORVO"));
  const char* templates[] = {"%03d.PIC", "%d",     "%-+ #012.5x", "100%%%u%%",
                             "%.0o",     "%X.BMP", "%s",          "%d%d"};
  for (std::size_t i = 0; i < std::size(templates); ++i)
    put(root / "name_template", "seed" + std::to_string(i), text(templates[i]));
  put(root / "encode_roundtrip", "seed0", Bytes{0, 5, 3, 1, 2, 3, 4, 0xFF, 9, 7, 7});
  put(root / "encode_roundtrip", "seed1", Bytes{1, 17, 2, 9, 1, 0xFF, 1, 0xFF, 2, 3, 3});
  put(root / "encode_roundtrip", "seed2", Bytes{2, 39, 7, 0xFF, 0, 0xFF, 0, 8, 8});
  return 0;
}
