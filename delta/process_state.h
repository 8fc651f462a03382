// Everything the conversion keeps process-wide, in one record, so that a
// reader finds it in one place and tests can reset it between cases.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "delta/delta_header.h"
#include "delta/frame_image.h"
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

struct ProcessState {
  DeltaHeader deltaHeader{};
  VersionBlock versionBlock{};
  std::unique_ptr<FrameImage> currentFrame;
  DeltaStream deltaStream;
  RunSettings runSettings;
  int conversionActive = 0;
  // From the start of a run to its return; unlike conversionActive, which a
  // confirmed cancel clears while the run still finishes its pass.
  bool runInProgress = false;
  // The dialog that owns every message box; none before it opens.
  UserInterface* mainDialog = nullptr;
  // Set when the dialog has been told to end or is destroyed: from then on
  // the focus that its fields lose is not the user leaving them.
  bool mainDialogEnding = false;
  // How many messages showError has shown; lets the loader tell whether a
  // failed walk has already been explained to the user.
  int errorsShown = 0;
  // Pictures written completely since the start of the last run.
  int picturesWritten = 0;
  // The largest pixel area a key frame may declare, in bytes. Every reader
  // of the format sizes frames in signed 32 bits; fuzzing lowers it so that
  // one input cannot take a second.
  std::int64_t maxPixelAreaBytes = std::int64_t{0x7FFFFFFF} - 1064;
  // How pictures are written; the dialogs always write BMP.
  PictureFormat pictureFormat = PictureFormat::bmp;
};

extern ProcessState process;

// Back to the state at program start (the typed readers' byte-order flag included).
void resetProcessState();

// A modal message box owned by mainDialog with the caption "Varnock";
// without a dialog the text goes to standard error.
void showError(const std::string& text, BoxStyle style = BoxStyle::error);

}  // namespace varnock
