/*
 * Checks, on small made-up files and records, the decisions a batch makes before it converts a
 * file again or previews it. The byte builders make the least of each picture format that the
 * checks look at, and the first two tests write these to a temporary folder. From there the checks
 * go from one file's bytes, to a record's list of outputs, to the earlier outputs a new run may
 * replace. The last test needs no files: it fills in previews by hand and compares picture counts
 * and damage forecasts.
 */
#include "batch/resume_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/file_preview.h"
#include "tests/support/delta_file_builder.h"
#include "tests/support/temp_dir.h"

namespace varnock::testing {
namespace {

// Lowest byte first, each cast keeping only the low 8 bits: 300 becomes 44, 1, 0, 0.
Bytes le32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Files of each format as far as their own bytes tell: a signature, a
// length or an end mark, and filler.
Bytes bmpOf(std::uint32_t size) {
  // The length field holds the whole file's size, so 100 stays written in the header when a case
  // cuts the file to 99 bytes or adds one to make 101. A size below 6 would truncate the header
  // itself.
  Bytes bytes = cat({text("BM"), le32(size)});
  bytes.resize(size, 7);
  return bytes;
}
Bytes webpOf(std::uint32_t size) {
  // RIFF counts the bytes after its first eight, so a file of 64 bytes declares 56. Sizes under 8
  // would wrap around, and under 16 the resize would cut into the tags.
  Bytes bytes = cat({text("RIFF"), le32(size - 8), text("WEBPVP8L")});
  bytes.resize(size, 7);
  return bytes;
}
Bytes pngOf(std::size_t filler) {
  // PNG has no total length to compare, so the closing IEND chunk is the end mark. Cutting 4 bytes
  // takes its checksum and leaves the chunk's name in place.
  return cat({Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, Bytes(filler, 7),
              Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82}});
}
Bytes gifOf(std::size_t filler) { return cat({text("GIF89a"), Bytes(filler, 7), Bytes{0x3b}}); }

// `by` must not exceed the size, or the unsigned subtraction wraps to a huge length.
Bytes cut(Bytes bytes, std::size_t by) {
  bytes.resize(bytes.size() - by);
  return bytes;
}

TEST(WholeOutput, TellsAWholeFileFromACutOrForeignOne) {
  const struct {
    const char* name;
    BatchFormat format;
    Bytes bytes;
    bool whole;      // by its signature and its length or end mark
    bool signature;  // by its signature alone
  } cases[] = {
      {"Bmp", BatchFormat::bmp, bmpOf(100), true, true},
      {"BmpCut", BatchFormat::bmp, cut(bmpOf(100), 1), false, true},
      {"BmpLonger", BatchFormat::bmp, cat({bmpOf(100), Bytes{0}}), false, true},
      {"Png", BatchFormat::png, pngOf(30), true, true},
      {"PngCut", BatchFormat::png, cut(pngOf(30), 4), false, true},
      {"Gif", BatchFormat::gif, gifOf(30), true, true},
      {"GifCut", BatchFormat::gif, cut(gifOf(30), 1), false, true},
      {"Webp", BatchFormat::webp, webpOf(64), true, true},
      {"WebpCut", BatchFormat::webp, cut(webpOf(64), 10), false, true},
      {"PngWhereBmpIsAsked", BatchFormat::bmp, pngOf(30), false, false},
      {"BmpWherePngIsAsked", BatchFormat::png, bmpOf(100), false, false},
      {"Empty", BatchFormat::gif, {}, false, false},
      {"ShorterThanAHeader", BatchFormat::bmp, text("BM"), false, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.file(c.name), c.bytes);
    EXPECT_EQ(wholeOutput(dir.file(c.name), c.format, true), c.whole);
    EXPECT_EQ(wholeOutput(dir.file(c.name), c.format, false), c.signature);
  }
  // A file that can't be found is refused even when only the signature is asked for.
  EXPECT_FALSE(wholeOutput(dir.file("missing"), BatchFormat::bmp, false));
}

TEST(OutputsAsAsked, AreThePicturesThisRunNamesInItsFormat) {
  TempDir dir;
  const NameTemplate pictures = *parseNameTemplate("%03d.PIC");
  const std::string folder = dir.file("out/x");
  std::filesystem::create_directories(folder);
  FileRecord record;
  for (const char* name : {"005.PIC", "006.PIC"}) {
    record.outputs.push_back(
        (std::filesystem::path(folder) / name).string());  // as the run names them
    writeFile(record.outputs.back(), bmpOf(50));
  }
  // Numbering from 5 makes the template's first name 005.PIC, matching the record; from 0 it would
  // be 000.PIC. The struct keeps a pointer, so `pictures` has to outlive it.
  const OutputsAsked asked{BatchFormat::bmp, &pictures, 5};
  EXPECT_FALSE(outputsAsAsked(record, folder, {BatchFormat::bmp, &pictures, 0}));  // --from 0
  EXPECT_FALSE(outputsAsAsked(record, folder, {BatchFormat::png, &pictures, 5}));
  // An older writer's record, without sizes: each output whole by its bytes.
  EXPECT_TRUE(outputsAsAsked(record, folder, asked));
  // Only the last output is damaged, which shows that without sizes the check reads past the first
  // one.
  writeFile(record.outputs.back(), cut(bmpOf(50), 1));
  EXPECT_FALSE(outputsAsAsked(record, folder, asked));
  // With sizes (canSkip's to check), the first one's signature tells the format.
  record.outputSizes = {50, 50};
  // Still true although the second file is now 49 bytes against a recorded 50.
  EXPECT_TRUE(outputsAsAsked(record, folder, asked));
  record.outputs.clear();
  EXPECT_FALSE(outputsAsAsked(record, folder, asked));
}

TEST(StaleCandidates, AreTheEarlierOutputsOfThisRunsNaming) {
  const NameTemplate pictures = *parseNameTemplate("%03d.PIC");
  FileRecord record;
  record.outputs = {"out/x/000.PIC", "out/x/001.PIC", "out/x/p0.bmp", "out/x/notes.txt"};
  // p0.bmp and notes.txt lie in the same folder but don't fit the template, so they are not
  // offered for removal.
  EXPECT_EQ(staleCandidates(record, {BatchFormat::bmp, &pictures, 0}),
            (std::vector<std::string>{"out/x/000.PIC", "out/x/001.PIC"}));
  // An animation's one output is its own.
  record.outputs = {"out/x.gif"};
  EXPECT_EQ(staleCandidates(record, {BatchFormat::gif, nullptr, 0}), record.outputs);
}

TEST(FilePreview, CountsThePicturesARunWouldWriteAndWhetherItWouldBeDamaged) {
  const struct {
    const char* name;
    // Frames come on top of the starting picture: 5 frames give pictures 0 to 5, hence 6 in the
    // Whole case.
    std::int64_t frames;
    bool breaks, cutShort;
    // Both ends count, so 0 to 2 is 3 pictures. A start above the end, 9 to 3, still expects one.
    std::int32_t from, to;
    std::int64_t pictures;
    bool damaged;
  } cases[] = {
      {"Whole", 5, false, false, 0, 1000000, 6, false},
      {"ToBeforeTheEnd", 5, false, false, 0, 2, 3, false},
      {"FromAboveTo", 5, false, false, 9, 3, 1, false},
      {"BreaksInsideTheRange", 5, true, false, 0, 1000000, 6, true},
      {"BreaksAfterTo", 5, true, false, 3, 6, 4, false},
      {"BreaksRightAfterTo", 5, true, false, 0, 5, 6, false},
      {"CutShortWhateverTheRange", 5, false, true, 0, 1, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilePreview preview;
    preview.frames = c.frames;
    preview.breaks = c.breaks;
    preview.cutShort = c.cutShort;
    EXPECT_EQ(picturesToWrite(preview, c.from, c.to), c.pictures);
    EXPECT_EQ(wouldBeDamaged(preview, c.from, c.to), c.damaged);
  }
  // A failure outweighs the range: nothing would be written, not even the single picture a
  // reversed range gets.
  FilePreview failing;
  failing.failure = Message::invalidDeltaFile;
  EXPECT_EQ(picturesToWrite(failing, 0, 10), 0);
}

}  // namespace
}  // namespace varnock::testing
