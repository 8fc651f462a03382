// One file of a batch, converted as `convert` or `animate` would convert it
// alone (the same run, pictures, messages and limits), on a run state of
// its own: any number go on at once, in any threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "animation/animation_writer.h"
#include "batch/path_error.h"
#include "batch/report.h"
#include "ui/messages.h"

namespace varnock {

class FolderRoot;  // resio/output_folder.h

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
  // at a time through descriptors, and every output is opened through its
  // folder's descriptor with no link followed (resio/output_folder.h): a
  // link that someone left below OUTDIR, or plants there during the run,
  // never leads a write out of it. A link found in the way before the file
  // starts, or in its pictures' folder, fails it before anything is written.
  std::string outputRoot;
  // outputRoot opened once for every file of the batch; convertFiles sets
  // it. Without it each file opens outputRoot itself.
  std::shared_ptr<FolderRoot> outputRootFolder;
  // Called on the file's thread after each picture (or animation frame) is
  // written, with its name: tests plant links there deterministically.
  std::function<void(const std::string& name)> afterPicture;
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
  // Earlier outputs of this file that this run no longer made, and its
  // animation's partial files that a killed run left: removed, and those
  // that could not be, with the reason.
  std::vector<std::string> removed;
  std::vector<PathError> removeFailures;
};

// Converts `input` into `output`: for pictures a folder holding the
// pictures named by the template, made (with its parents below the root)
// when the first picture is written; for an animation the file, made
// under a temporary name and renamed. A folder this file made and left
// empty is removed again. A file that converts but holds less than its
// container declares is damaged, salvaging or not. A folder that cannot be
// made, or a link where settings.outputRoot forbids one, is "Error opening
// output file" with the reason; an animation file that cannot be made or
// renamed into place is "Error writing animation" with what failed. The
// input must be a regular file, opened without blocking; names are held
// to no length but the system's.
//
// `earlierOutputs` (an earlier record's, read from disk: trusted for
// nothing) are what this file made before: once it converted or was
// damaged, each that it did not make again, that is a picture in its
// pictures' folder or is its animation, and is a regular file, is removed
// through the folder's descriptor. Before an animation is written, the
// partial files of its name that no one is writing are removed.
FileOutcome convertFile(const std::string& input, const std::string& output,
                        const ConversionSettings& settings,
                        const std::vector<std::string>& earlierOutputs = {});

// resio's removeStalePartials with batch's failures: for a file a resume
// skips.
std::vector<std::string> removeStalePartials(const std::string& target,
                                             std::vector<PathError>& failures);

}  // namespace varnock
