/*
 * Converts one small delta file twice, to BMP and to PNG, and checks that both outputs hold the
 * same palette and pixels. The settings travel through the fields of the test's ui, and the BMP
 * bytes serve as the reference for the decoded PNG.
 */
#include "pictures/png_picture.h"

#include <gtest/gtest.h>

#include "run/deconversion_run.h"
#include "run/process_state.h"
#include "tests/support/core_fixture.h"
#include "tests/support/delta_file_builder.h"

#ifdef VARNOCK_TEST_PNG
#include "tests/support/png_reader.h"
#include "app/run_fields.h"

namespace varnock::testing {
namespace {

using PngTest = CoreTest;

TEST_F(PngTest, HoldsThePixelsAndPaletteOfTheBmpPictures) {
  ASSERT_TRUE(pngPicturesAvailable());
  // A width of 7 gives each BMP row one padding byte, which must not turn up in the PNG rows.
  const std::int32_t width = 7, height = 3;
  writeFile(dir.file("in.dlt"),
            simpleDeltaFile(0, bmpImage(width, height), cat({run(3, {0xEE, 0xEF}), frameEnd()})));
  for (PictureFormat format : {PictureFormat::bmp, PictureFormat::png}) {
    ui.texts[control::deltaField] = dir.file("in.dlt");
    ui.texts[control::pictureField] = dir.file(format == PictureFormat::png ? "png" : "bmp");
    ui.texts[control::formatField] = "%d";
    ui.texts[control::fromField] = "0";
    ui.texts[control::toField] = "9";
    ASSERT_EQ(runDeconversion(ui, readRunSettings(ui), {.pictureFormat = format}), 1);
  }
  for (const char* number : {"0", "1"}) {
    SCOPED_TRACE(number);
    const Bytes bmp = readFile(dir.file(std::string("bmp") + number));
    const DecodedPng png = readPng(dir.file(std::string("png") + number));
    ASSERT_EQ(png.width, 7u);
    ASSERT_EQ(png.height, 3u);
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_PALETTE);
    ASSERT_EQ(png.palette.size(), 256u);
    for (int i = 0; i < 256; ++i) {
      // The palette follows 54 bytes of headers, four bytes an entry in the order blue, green,
      // red.
      EXPECT_EQ(png.palette[i].blue, bmp[54 + i * 4]);
      EXPECT_EQ(png.palette[i].green, bmp[54 + i * 4 + 1]);
      EXPECT_EQ(png.palette[i].red, bmp[54 + i * 4 + 2]);
    }
    for (std::int32_t y = 0; y < height; ++y) {
      // Pixels start at 54 + 256 * 4 = 1078 and rows take 8 bytes, so the top row of three is at
      // 1094.
      const auto stored = bmp.begin() + 1078 + (height - 1 - y) * 8;  // bottom row first
      EXPECT_EQ(png.rows[y], Bytes(stored, stored + width)) << y;
    }
  }
}

}  // namespace
}  // namespace varnock::testing
#endif
