// Everything the conversion keeps process-wide, in one record, so that a
// reader finds it in one place and tests can reset it between cases.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "delta/delta_header.h"
#include "delta/frame_image.h"
#include "delta/frame_sink.h"
#include "ui/user_interface.h"

namespace varnock {

// The delta bytes of the last load: the payloads of all ODLT chunks in file
// order. Only the stream reads move `position`, never beyond `size`.
struct DeltaStream {
  std::unique_ptr<std::uint8_t[]> data;  // none until a key frame was read
  std::int32_t capacity = 0;             // room in `data`: the file after the key frame
  std::int32_t size = 0;                 // valid bytes
  std::int32_t position = 0;             // next unread byte
};

// The values of one run, read from the dialog when it starts.
struct RunSettings {
  std::string picturePrefix;
  std::string deltaPath;
  std::string nameTemplate;
  std::string outputName;  // composed before each picture
  std::int32_t currentNumber = 0;
  std::int32_t lastNumber = 0;
};

enum class PictureFormat { bmp, png };

// An 8-bit 16384 x 16384 frame.
inline constexpr std::int64_t defaultPictureLimit = std::int64_t{256} << 20;
// Every reader of the format sizes a frame's block (1064 bytes of headers
// and palette, then the pixels) in signed 32 bits.
inline constexpr std::int64_t formatPixelAreaLimit = std::int64_t{0x7FFFFFFF} - 1064;

struct ProcessState {
  DeltaHeader deltaHeader{};
  VersionBlock versionBlock{};
  std::unique_ptr<FrameImage> currentFrame;
  DeltaStream deltaStream;
  RunSettings runSettings;
  int conversionActive = 0;
  // The dialog that owns every message box; none before it opens.
  UserInterface* mainDialog = nullptr;
  // How many messages showError has shown; lets the loader tell whether a
  // failed walk has already been explained to the user.
  int errorsShown = 0;
  // Pictures written completely since the start of the last run.
  int picturesWritten = 0;
  // The largest pixel area a key frame may declare, in bytes: a file of a
  // kilobyte must not make a picture of gigabytes. Raised up to
  // formatPixelAreaLimit on request; fuzzing lowers it so that one input
  // cannot take a second.
  std::int64_t maxPictureBytes = defaultPictureLimit;
  // How pictures are written; the dialogs always write BMP.
  PictureFormat pictureFormat = PictureFormat::bmp;
  // When set, writeFrame hands every frame to it instead of writing a
  // picture (varnock-cli animate); not owned.
  FrameSink* frameSink = nullptr;
  // Where the runs of the frame being decoded wrote, for the frame sink:
  // set by the decoders, and to the whole area by the loader's key frame.
  WrittenSpan frameWrites;
};

extern ProcessState process;

// Back to the state at program start (the typed readers' byte-order flag included).
void resetProcessState();

// A modal message box owned by mainDialog with the caption "Varnock";
// without a dialog the text goes to standard error. `reason` is the cause
// as the system gave it, for the front ends that show it (the command line).
void showError(const std::string& text, BoxStyle style = BoxStyle::error,
               const std::string& reason = {});
// The same with the description of `error` (an errno value) as the reason.
void showSystemError(const std::string& text, int error);

}  // namespace varnock
