// One file of a batch, converted as `convert` or `animate` would convert it
// alone (the same run, pictures, messages and limits), on a run state of
// its own: any number go on at once, in any threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "animation/animation_writer.h"
#include "batch/report.h"
#include "ui/messages.h"

namespace varnock {

// What a batch makes of each file.
enum class BatchFormat { bmp, png, gif, webp };

// What every file of a batch is converted with.
struct ConversionSettings {
  BatchFormat format = BatchFormat::bmp;
  std::string nameTemplate = "%03d.PIC";  // pictures only
  std::string fromText = "0";             // the key frame's number, as convert's --from
  std::string toText = "1000000";
  std::int64_t maxPictureBytes = 0;
  // A file cut short inside an ODLT chunk is converted up to the cut, as
  // convert --salvage converts it, instead of failing.
  bool salvage = false;
  AnimationCanvas canvas;  // animations only: timing, loops, scale, limits
  // Asked between frames; true ends the file's run as "Cancel" would.
  std::function<bool()> stopRequested;
  // When set, the folder every output lies below (the batch's OUTDIR, which
  // may itself be a link). The folders from it to the output are made one
  // at a time, and a symbolic link among them, or in the pictures' folder,
  // fails the file before anything is written: a link that someone left
  // below OUTDIR never leads a write out of it.
  std::string outputRoot;
};

// A message of the table as the file's run showed it.
struct FileMessage {
  Message message;
  std::string subject;  // the file it is about, when it names one
  std::string reason;   // the system's, when there is one
};

// "TEXT: SUBJECT: REASON", as varnock-cli prints a message after its name.
std::string messageLine(const FileMessage& message);

struct FileOutcome {
  FileStatus status = FileStatus::failed;
  bool stopped = false;  // a stop request ended it before its end: not done
  std::vector<FileMessage> messages;
  // What it made: every picture's name, or the animation's one file.
  std::vector<std::string> outputs;
  std::int64_t pictures = 0;
  std::int64_t frames = 0;  // an animation's frames (pictures that changed something)
  std::int64_t bytesWritten = 0;
  // The picture whose frame the data ended in, when damaged so.
  std::string brokenPicture;
  // The file holds less than its container declares, or (salvaged) ends
  // inside an ODLT chunk: damaged, with "Deltafile cut short" among the
  // messages saying what was lost.
  bool cutShort = false;
  std::string lastPicture;  // the last picture written, when cut short
};

// Converts `input` into `output`: for pictures a folder (made, with its
// parents, when missing) holding the pictures named by the template; for an
// animation the file. A file that converts but holds less than its
// container declares is damaged, salvaging or not. A folder that cannot be made, or a link where
// settings.outputRoot forbids one, is "Error opening output file" with the
// reason; an animation file that cannot be made or renamed into place is
// "Error writing animation" with what failed.
FileOutcome convertFile(const std::string& input, const std::string& output,
                        const ConversionSettings& settings);

}  // namespace varnock
