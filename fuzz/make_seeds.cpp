// Writes the fuzz targets' seed corpora: small delta files at every element
// width, damaged ones, templates, frame sequences, animations, BMP files and
// lines of a batch report.
//
//   varnock-make-fuzz-seeds FUZZDIR/corpus
#include <filesystem>
#include <string>

#include "batch/report.h"
#include "format/delta_encoder.h"
#include "tests/support/delta_file_builder.h"

using namespace varnock::testing;

namespace {

void put(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(dir);
  writeFile((dir / name).string(), bytes);
}

// The animation target's choices: GIF threads, scale, timing, loops.
Bytes choices(std::uint8_t jobs, std::uint8_t scale, std::uint8_t timing, std::uint8_t loops) {
  Bytes block(16, 0);
  block[0] = jobs;
  block[1] = scale;
  block[2] = timing;
  block[3] = loops;
  return block;
}

Bytes animation(const Bytes& choice, int elementWidth, const Bytes& key, const Bytes& frames) {
  return DeltaFileBuilder()
      .header(elementWidth)
      .chunk("OVRS", choice)
      .keyFrame(key)
      .delta(frames)
      .build();
}

// An 8-bit BMP file with an info header of `infoBytes` and `entries`
// palette entries, the count it declares being `declared`.
Bytes bmpFile(std::int32_t width, std::int32_t height, std::uint32_t infoBytes, int entries,
              std::uint32_t declared, std::uint16_t bits = 8) {
  const Bytes area = patternArea(width, height < 0 ? -height : height);
  const auto offset = static_cast<std::uint32_t>(14 + infoBytes + 4 * entries);
  Bytes info = cat(
      {littleEndian32(infoBytes), littleEndian32(static_cast<std::uint32_t>(width)),
       littleEndian32(static_cast<std::uint32_t>(height)),
       Bytes{1, 0, static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8)},
       littleEndian32(0), littleEndian32(static_cast<std::uint32_t>(area.size())),
       littleEndian32(2835), littleEndian32(2835), littleEndian32(declared), littleEndian32(0)});
  info.resize(infoBytes, 0);
  Bytes palette(static_cast<std::size_t>(entries) * 4);
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint8_t>(i * 5);
  return cat({text("BM"), littleEndian32(static_cast<std::uint32_t>(offset + area.size())),
              littleEndian32(0), littleEndian32(offset), info, palette, area});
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

  // Animations: changes of one pixel, of none and of many; every index
  // changed at once, so that no transparent index is free; colours that
  // two indexes share; a picture wider than WebP allows; an empty one; one
  // longer than WebP allows.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  Bytes shifted(all);
  for (auto& v : shifted) v = static_cast<std::uint8_t>(v + 1);
  Bytes twins = testPalette();
  std::copy(twins.begin() + 4, twins.begin() + 8, twins.begin() + 8);  // 2 looks like 1
  const Bytes ones(16, 1);
  const Bytes twos(16, 2);
  // A change every picture for longer than WebP can count.
  Bytes flicker;
  for (int i = 0; i < 600; ++i)
    flicker = cat({flicker, run(0, {static_cast<std::uint8_t>(i % 2)}), frameEnd()});
  const Bytes animations[] = {
      animation(choices(0, 0, 0, 0), 0, bmpImage(16, 8),
                cat({run(9, {3}), frameEnd(), frameEnd(), run(16, Bytes(40, 7)), frameEnd(),
                     run(127, {0}), frameEnd()})),
      animation(choices(1, 1, 2, 1), 0, bmpImage(16, 8),
                cat({run(0, {1}), frameEnd(), run(1, {2}), frameEnd(), run(0, {2}), frameEnd(),
                     run(64, Bytes(64, 9)), frameEnd()})),
      animation(choices(1, 2, 4, 2), 0, bmpImage(5, 3), frames),
      animation(choices(0, 0, 5, 3), 1, bmpImage(7, 2), words),
      animation(choices(1, 0, 1, 0), 0, varnock::makeBmpImage(16, 16, testPalette(), all),
                cat({run(0, shifted), frameEnd(), run(0, all), frameEnd()})),
      animation(choices(0, 0, 3, 0), 0, varnock::makeBmpImage(4, 4, twins, ones),
                cat({run(0, twos), frameEnd(), run(5, {3}), frameEnd(), run(0, ones), frameEnd()})),
      animation(choices(1, 2, 0, 0), 2, bmpImage(5462, 1),
                cat({run(100, Bytes(8, 3), 4), frameEnd()})),
      animation(choices(0, 1, 0, 0), 0, bmpImage(3, 0), frameEnd()),
      animation(choices(0, 0, 5, 0), 0, bmpImage(1, 1, Bytes(4, 1)), flicker),
  };
  for (std::size_t i = 0; i < std::size(animations); ++i)
    put(root / "animation", "seed" + std::to_string(i) + ".dlt", animations[i]);

  // BMP files for the encoder: full palettes, short ones, a larger info
  // header, no rows, and some it must refuse.
  const Bytes bmps[] = {
      bmpImage(5, 3),
      bmpImage(16, 4),
      bmpFile(6, 2, 40, 16, 16),
      bmpFile(3, 3, 108, 256, 0),
      bmpFile(9, 1, 40, 2, 0),
      bmpFile(4, 0, 40, 256, 256),
      bmpFile(2, 2, 40, 0, 0, 24),
      bmpFile(2, -2, 40, 256, 256),
  };
  for (std::size_t i = 0; i < std::size(bmps); ++i)
    put(root / "bmp_encode", "seed" + std::to_string(i) + ".bmp", bmps[i]);

  // Report lines: records of every kind with names that are not UTF-8, a
  // summary, a line of the writer before the JSON library, and lines of
  // another writer.
  varnock::FileRecord pictures;
  pictures.input = "in/caf\xe9 \xe6\x97\xa5\t\"q\\.dlt";
  pictures.size = 1354;
  pictures.sha256 = std::string(64, 'd');
  pictures.status = varnock::FileStatus::converted;
  pictures.pictures = 2;
  pictures.seconds = 0.25;
  pictures.outputs = {"out/caf\xe9/000.PIC", "out/caf\xe9/001.PIC"};
  varnock::FileRecord failed;
  failed.input = "in/\xff\xfe.dlt";
  failed.status = varnock::FileStatus::failed;
  failed.message = varnock::Message::invalidDeltaFile;
  failed.reason = std::string("a reason\0 with a NUL", 20);
  failed.frames = 7;
  varnock::Summary summary;
  varnock::addToSummary(summary, pictures);
  const std::string lines[] = {
      varnock::reportLine(pictures),
      varnock::reportLine(failed),
      varnock::summaryLine(summary),
      "{\"type\":\"file\",\"input\":\"in/\\udcff\\u0001\\u007f.dlt\",\"status\":\"damaged\","
      "\"size\":12,\"pictures\":0,\"seconds\":1.235,\"outputs\":[]}",
      " { \"type\" : \"file\", \"later\": [{\"x\": null}], \"input\": \"\\ud83c\\udf9e\\/\\b\", "
      "\"status\": \"skipped\" } \r\n",
  };
  for (std::size_t i = 0; i < std::size(lines); ++i)
    put(root / "report", "seed" + std::to_string(i) + ".jsonl", text(lines[i]));
  return 0;
}
