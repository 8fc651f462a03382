#include "format/delta_encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>

#include "format/bmp_file.h"
#include "format/frame_image.h"
#include "resio/replacing_file.h"

#include "resio/byte_order.h"
#include "resio/tvconv.h"
#include "resio/tviff.h"
#include "tevrin/my_fwrite.h"
#include "ui/messages.h"

namespace varnock {
namespace {

// The ODLT chunk's size is signed 32-bit, with room for the container around it.
constexpr std::size_t maxStreamBytes = 0x7FFFFFF0u;

void appendLittleEndian32(std::vector<std::uint8_t>& stream, std::uint32_t value) {
  std::uint8_t bytes[4];
  storeLittleEndian32(bytes, value);
  stream.insert(stream.end(), bytes, bytes + 4);
}

int writeChunk(std::FILE* file, const char (&id)[5], std::span<const std::uint8_t> data) {
  IffContext chunk{};
  return beginChunk(chunk, file, id) &&
         writeElements1(data.data(), static_cast<std::int32_t>(data.size()), file) &&
         endChunk(chunk, file);
}

// endChunk counts its pad byte in the size; for the delta stream that byte
// would become part of the stream. Here the size is the data's own and the
// pad byte follows uncounted, which the chunk reader skips.
int writeExactChunk(std::FILE* file, const char (&id)[5], std::span<const std::uint8_t> data) {
  IffContext chunk{};
  if (!beginChunk(chunk, file, id)) return 0;
  if (!writeElements1(data.data(), static_cast<std::int32_t>(data.size()), file)) return 0;
  const long end = std::ftell(file);
  std::uint8_t size[4];
  storeBigEndian32(size, static_cast<std::uint32_t>(data.size()));
  (void)std::fseek(file, static_cast<long>(chunk.chunkStart - 4), SEEK_SET);
  if (My_fwrite(size, 4, 1, file) != 1) return 0;
  (void)std::fseek(file, end, SEEK_SET);
  const std::uint8_t pad = 0;
  return data.size() % 2 == 0 || My_fwrite(&pad, 1, 1, file) == 1;
}

}  // namespace

std::vector<std::uint8_t> makeBmpImage(std::int32_t width, std::int32_t height,
                                       std::span<const std::uint8_t> palette,
                                       std::span<const std::uint8_t> pixelArea) {
  std::vector<std::uint8_t> image(picturePixelOffset + pixelArea.size());
  std::uint8_t* p = image.data();
  const auto total = static_cast<std::uint32_t>(picturePixelOffset + pixelArea.size());
  p[0] = 'B';
  p[1] = 'M';
  storeLittleEndian32(p + 2, total);
  storeLittleEndian32(p + 10, picturePixelOffset);
  std::uint8_t* info = p + bmpFileHeaderBytes;
  storeLittleEndian32(info, bmpInfoHeaderBytes);
  storeLittleEndian32(info + 4, static_cast<std::uint32_t>(width));
  storeLittleEndian32(info + 8, static_cast<std::uint32_t>(height));
  storeLittleEndian16(info + 12, 1);
  storeLittleEndian16(info + 14, 8);
  storeLittleEndian32(info + 20, static_cast<std::uint32_t>(pixelArea.size()));
  storeLittleEndian32(info + 24, 2835);  // 72 dots per inch
  storeLittleEndian32(info + 28, 2835);
  storeLittleEndian32(info + 32, 256);
  std::memcpy(info + bmpInfoHeaderBytes, palette.data(),
              std::min<std::size_t>(palette.size(), bmpPaletteBytes));
  if (!pixelArea.empty()) std::memcpy(p + picturePixelOffset, pixelArea.data(), pixelArea.size());
  return image;
}

void appendFrameRuns(std::vector<std::uint8_t>& stream, std::span<const std::uint8_t> previous,
                     std::span<const std::uint8_t> next, int elementBytes) {
  const std::size_t w = static_cast<std::size_t>(elementBytes);
  const std::size_t elements = next.size() / w;
  const std::uint8_t* a = previous.data();
  const std::uint8_t* b = next.data();
  auto same = [&](std::size_t e) { return std::memcmp(a + e * w, b + e * w, w) == 0; };

  std::size_t e = 0;
  while (e < elements) {
    // Unchanged stretches are the common case: skip them 8 bytes at a time.
    while (e * w + 8 <= next.size() && std::memcmp(a + e * w, b + e * w, 8) == 0) e += 8 / w;
    if (e >= elements) break;
    if (same(e)) {
      ++e;
      continue;
    }
    const std::size_t start = e;
    std::size_t end = e + 1;  // one past the last changed element of the run
    for (std::size_t gap = 0, j = end; j < elements; ++j) {
      if (!same(j)) {
        end = j + 1;
        gap = 0;
      } else if (++gap * w >= runHeaderBytes) {
        break;
      }
    }
    appendLittleEndian32(stream, static_cast<std::uint32_t>(end - start));
    appendLittleEndian32(stream, static_cast<std::uint32_t>(start));
    stream.insert(stream.end(), b + start * w, b + end * w);
    e = end;
  }
  appendLittleEndian32(stream, 0);
}

std::uint64_t deltaFormSize(std::uint64_t keyFrameBytes, std::uint64_t streamBytes) {
  const auto chunk = [](std::uint64_t bytes) { return 8 + bytes + bytes % 2; };
  return 4 + chunk(96) + chunk(16) + chunk(keyFrameBytes) + chunk(streamBytes);
}

int writeDeltaFile(std::FILE* file, std::span<const std::uint8_t> keyFrameImage,
                   std::span<const std::uint8_t> stream, std::int32_t elementWidth) {
  std::uint8_t header[96] = {};
  storeLittleEndian32(header + 4, static_cast<std::uint32_t>(elementWidth));
  const std::uint8_t version[16] = {};
  IffContext form{};
  return beginForm(form, file, "FORM") && writeChunk(file, "OHDR", header) &&
         writeChunk(file, "OVRS", version) && writeChunk(file, "OKEY", keyFrameImage) &&
         writeExactChunk(file, "ODLT", stream) && endForm(form, file);
}

namespace {

// Reads the pictures and writes the file; a failed allocation throws.
bool encodeInto(ReplacingFile& output, const std::string& outPath,
                const std::vector<std::string>& inputs, int elementBytes, EncodeReport& report) {
  std::string why;
  std::optional<BmpPicture> key = readBmpFile(inputs[0], why);
  if (!key) {
    report.error = inputs[0] + ": " + why;
    return false;
  }
  // What is changed to make a key frame every reader takes, said by name.
  if (key->headerBytes == 12)
    report.warnings.push_back(inputs[0] +
                              ": an OS/2 1.x BMP; the key frame has the Windows header and "
                              "palette it stands for");
  else if (key->headerBytes < 40)
    report.warnings.push_back(inputs[0] + ": an OS/2 2.x BMP; the key frame has a Windows header");
  if (key->colourCount > 256)
    report.warnings.push_back(inputs[0] + ": the header counts " +
                              std::to_string(key->colourCount) +
                              " palette colours; the key frame counts the 256 it holds");
  if (key->paletteEntries < 256)
    report.warnings.push_back(inputs[0] + ": palette of " + std::to_string(key->paletteEntries) +
                              " colours filled up to 256 with black" +
                              (key->colourCount != 0 ? "; the header counts 256" : ""));
  const auto warnBeyondPalette = [&](const BmpPicture& picture, const std::string& name) {
    if (const std::int64_t beyond = pixelsBeyondPalette(picture, key->paletteEntries))
      report.warnings.push_back(
          name + ": " + std::to_string(beyond) + " pixels use palette entries beyond the " +
          std::to_string(key->paletteEntries) + " the key frame's file holds; they show black");
  };
  warnBeyondPalette(*key, inputs[0]);

  // Only the previous frame is kept: memory stays at two frames and the stream.
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> previous = key->area;
  for (std::size_t i = 1; i < inputs.size(); ++i) {
    std::optional<BmpPicture> frame = readBmpFile(inputs[i], why);
    if (!frame) {
      report.error = inputs[i] + ": " + why;
      return false;
    }
    if (frame->width != key->width || frame->height != key->height) {
      report.error = inputs[i] + ": " + std::to_string(frame->width) + "x" +
                     std::to_string(frame->height) + " differs from the key frame's " +
                     std::to_string(key->width) + "x" + std::to_string(key->height);
      return false;
    }
    if (frame->palette != key->palette)
      report.warnings.push_back(inputs[i] +
                                ": palette differs from the key frame's; "
                                "the delta file keeps the key frame's");
    warnBeyondPalette(*frame, inputs[i]);
    appendFrameRuns(stream, previous, frame->area, elementBytes);
    previous = std::move(frame->area);
    report.frames = static_cast<int>(i);
    report.streamBytes = stream.size();
    // Said as soon as it is so, before more pictures make the stream larger still.
    if (stream.size() > maxStreamBytes) {
      report.error = "the delta data would exceed 2 GiB";
      return false;
    }
  }

  // The container's size is a signed 32-bit number too: the key frame and
  // the stream together must fit in it, or no reader opens the file.
  const std::vector<std::uint8_t> keyImage = keyFrameImage(*key);
  const std::uint64_t formSize = deltaFormSize(keyImage.size(), stream.size());
  if (formSize > static_cast<std::uint64_t>(maxDeltaFormSize)) {
    report.error = "the delta file would be " + std::to_string(formSize + 8) +
                   " bytes; the format holds at most " + std::to_string(maxDeltaFormSize + 8);
    return false;
  }

  const int elementWidth = elementBytes == 1 ? 0 : elementBytes == 2 ? 1 : 2;
  // The stream is buffered and the size patches seek without checking, so a
  // failed write may only show as the stream's error state, which commit checks.
  errno = 0;
  if (!writeDeltaFile(output.stream(), keyImage, stream, elementWidth)) {
    report.error = "cannot write " + outPath;
    if (errno != 0) report.error += std::string(": ") + std::strerror(errno);
    return false;
  }
  return output.commit(report.error);
}

}  // namespace

bool encodeDeltaFile(const std::string& outPath, const std::vector<std::string>& inputs,
                     int elementBytes, EncodeReport& report) {
  report = EncodeReport{};
  if (elementBytes != 1 && elementBytes != 2 && elementBytes != 4) {
    report.error = "the element width must be 1, 2 or 4 bytes";
    return false;
  }
  if (inputs.empty()) {
    report.error = "no key frame given";
    return false;
  }
  // Writing over an input would lose it before it was read.
  for (const std::string& input : inputs) {
    std::error_code error;
    if (std::filesystem::equivalent(outPath, input, error)) {
      report.error = outPath + " is also one of the pictures to encode";
      return false;
    }
  }
  // Refused before any picture is read when the target cannot be replaced.
  ReplacingFile output;
  if (!output.open(outPath, report.error)) return false;
  // Pictures and the stream are as large as the files make them; the
  // temporary file goes with `output` whatever ends the encoding.
  try {
    return encodeInto(output, outPath, inputs, elementBytes, report);
  } catch (const std::bad_alloc&) {
    report.error = std::string(messageText(Message::outOfMemory)) + ": " + outPath;
    return false;
  }
}

}  // namespace varnock
