// Everything one conversion run works on: the delta file's header blocks,
// the frame being rebuilt and its stream, the run's settings and options,
// conversionActive, the dialog that owns its message boxes, what it wrote.
// The dialogs have one, in the process-wide record (run/process_state.h);
// a front end that converts several files at once gives each its own, and
// runs them in any threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "format/delta_header.h"
#include "format/delta_stream.h"
#include "format/frame_image.h"
#include "format/written_span.h"
#include "pictures/bmp_picture.h"
#include "ui/user_interface.h"

namespace varnock {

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

// Names longer than this are refused, as is a longer composed name: the
// dialogs' fields hold no more (RunOptions::nameLimit).
inline constexpr std::size_t maxNameChars = 259;

class FrameSink;     // run/frame_sink.h
class OutputFolder;  // resio/output_folder.h
class PicturePool;   // run/picture_pool.h; made and ended in the run's own files

// How one run writes what it makes, given by the front end with its settings.
struct RunOptions {
  // How pictures are written; the dialogs always write BMP.
  PictureFormat pictureFormat = PictureFormat::bmp;
  // Threads that write a run's pictures while the next frame is decoded;
  // 1 writes each picture on the run's thread, in the order of events the
  // dialogs show, and is all the dialogs use.
  int pictureJobs = 1;
  // When set, writeFrame hands every frame to it instead of writing a
  // picture (varnock-cli animate); not owned, and cleared at the run's end.
  FrameSink* frameSink = nullptr;
  // A file cut short inside an ODLT chunk is converted up to the cut
  // (DeltaLoad::salvage), and once every frame before it is written the run
  // says what was lost ("Deltafile cut short"), a container cut short too.
  // The dialogs never set it.
  bool salvage = false;
  // When set, every picture is a plain name in this folder, opened through
  // its descriptor with no link followed (pictures/picture_file.h); the
  // folder is made when the first picture is written. Not owned. batch
  // sets it; the others open their pictures by name.
  OutputFolder* pictureFolder = nullptr;
  // The longest delta file path, picture prefix, name template or picture
  // name the run takes: the dialogs' fields hold 259 characters, and
  // convert keeps that. batch's runs take any (noNameLimit), the system's
  // own limit holding.
  std::size_t nameLimit = maxNameChars;
  // The delta file must be a regular file, opened without blocking and
  // refused otherwise ("Cannot open deltafile": "not a regular file"), so
  // that a FIFO or a device swapped in for it cannot hang the run. batch
  // sets it; convert reads pipes and "-".
  bool regularInputOnly = false;
};

inline constexpr std::size_t noNameLimit = static_cast<std::size_t>(-1);

class PicturePool;  // run/picture_pool.h; made and ended in the run's own files

struct RunState {
  RunState();
  ~RunState();
  RunState(RunState&&) noexcept;
  RunState& operator=(RunState&&) noexcept;

  DeltaHeader deltaHeader{};
  VersionBlock versionBlock{};
  std::unique_ptr<FrameImage> currentFrame;
  DeltaStream deltaStream;
  RunSettings runSettings;
  // Those of the last run, or of a test or tool that steps the decoders.
  RunOptions runOptions;
  int conversionActive = 0;
  // From the start of a run to its return; unlike conversionActive, which a
  // confirmed cancel clears while the run still finishes its pass.
  bool runInProgress = false;
  // The dialog that owns every message box of the run; none before it opens.
  UserInterface* mainDialog = nullptr;
  // Pictures written completely since the start of the last run.
  int picturesWritten = 0;
  // Of those, the ones the writer threads finished after the picture that
  // failed first, in number order: written, but not before the error.
  int picturesWrittenAfterFailure = 0;
  // The largest pixel area a key frame may declare, in bytes: a file of a
  // kilobyte must not make a picture of gigabytes. Raised up to
  // formatPixelAreaLimit on request; fuzzing lowers it so that one input
  // cannot take a second.
  std::int64_t maxPictureBytes = defaultPictureLimit;
  // The threads that write pictures (runOptions.pictureJobs), from the key
  // frame's picture to the run's end steps.
  std::unique_ptr<PicturePool> picturePool;
  // Where the runs of the frame being decoded wrote, for the frame sink:
  // set by the decoders, and to the whole area by the loader's key frame.
  WrittenSpan frameWrites;
  // The stream buffer of the pictures written on the run's thread
  // (pictureStreamBufferBytes; run/frame_output.cpp says why so large);
  // each picture writer thread has its own.
  std::unique_ptr<char[]> pictureBuffer;
};

// The file a message of `run` is about, so that a script's log says which
// one: the delta file, the picture being made or the name template; none
// for the others (an animation's file is named by its front end).
const std::string* messageSubject(const RunState& run, Message message);

}  // namespace varnock
