// varnock.convert and varnock.animate: the conversion run of varnock-cli
// convert and animate, with this module as its front end. Each call runs on
// a run state of its own, so calls in several threads go on at once; the
// GIL is released while it runs, and Ctrl-C in Python stops it between two
// frames as it stops the command.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "animation/gif_animation.h"
#include "animation/webp_animation.h"
#include "format/frame_image.h"
#include "pictures/png_picture.h"
#include "python/src/module_parts.h"
#include "run/animation_output.h"
#include "run/deconversion_run.h"
#include "run/picture_pool.h"
#include "run/run_decoders.h"
#include "run/run_state.h"

namespace py = pybind11;

namespace varnock::python {
namespace {

// What the run shows goes here instead of onto a screen: the messages, as
// the command line names their files, and how the run ended.
class PythonInterface : public UserInterface {
 public:
  PythonInterface(RunState& run, std::optional<std::string> deltaName, std::string animationName)
      : run_(run), deltaName_(std::move(deltaName)), animationName_(std::move(animationName)) {
    run.mainDialog = this;
  }
  ~PythonInterface() override {
    if (interruption_) {
      py::gil_scoped_acquire gil;
      interruption_.reset();
    }
  }

  int messageBox(const std::string& text, BoxStyle style) override {
    if (style == BoxStyle::question) return answerNo;
    said_.emplace_back(lib::Error{-1, {}, text, {}});
    return answerOk;
  }

  int report(Message message, const std::string& reason) override {
    const MessageInfo& info = messageInfo(message);
    if (info.style == BoxStyle::question) return answerNo;
    // The file it is about as varnock-cli names it; bytes have no name.
    std::optional<std::string> subject;
    if (info.subject == MessageSubject::deltaFile)
      subject = deltaName_;
    else if (info.subject == MessageSubject::animation)
      subject = animationName_;
    else if (const std::string* named = messageSubject(run_, message))
      subject = *named;
    if (subject && subject->empty()) subject.reset();
    said_.emplace_back(message, reason, subject);
    return answerOk;
  }

  // Python's signal handlers run here, between two frames: an exception
  // they raise (KeyboardInterrupt) cancels the run as Ctrl-C cancels the command.
  void drainMessages() override {
    if (interruption_ || !run_.conversionActive) return;
    // Taken as retakeGil takes it: never ended by pthread_exit at the
    // interpreter's end.
    PyThreadState* state = PyGILState_GetThisThreadState();
    retakeGil(state);
    if (PyErr_CheckSignals() != 0) {
      interruption_.emplace();
      run_.conversionActive = 0;
    }
    PyEval_SaveThread();
  }

  void runEnded(RunEnd how) override { ending_ = how; }
  // The run names the next picture before it knows whether the data holds
  // it: the last one written is the one the summary names.
  void keyFrameWritten(const std::string& name) override { lastWritten_ = name; }
  void pictureWritten(const std::string& name) override { lastWritten_ = name; }
  const std::string& lastWritten() const { return lastWritten_; }

  RunEnd ending() const { return ending_; }
  bool errorShown() const { return !said_.empty(); }
  // Raises what stopped the run: Python's own exception, else the last
  // message shown (the why after what was missing, as the library does).
  void raiseIfStopped(int written) {
    if (interruption_) {
      py::error_already_set error = std::move(*interruption_);
      interruption_.reset();
      throw error;
    }
    if (said_.empty()) return;
    Failure failure = said_.back();
    failure.picturesWritten = written;
    throw failure;
  }

 private:
  RunState& run_;
  std::optional<std::string> deltaName_;
  std::string animationName_;
  std::vector<Failure> said_;
  RunEnd ending_ = RunEnd::failed;
  std::string lastWritten_;
  std::optional<py::error_already_set> interruption_;
};

// An int argument within what the run takes; the package's Python checks
// the same with its own words.
std::int64_t intInRange(const py::handle& given, const char* parameter, std::int64_t low,
                        std::int64_t high) {
  const std::int64_t value = intArgument(given, parameter);
  if (value < low || value > high)
    throw py::value_error(std::string(parameter) + " must be " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not " + std::to_string(value));
  return value;
}

int jobsOr(int jobs) { return jobs > 0 ? jobs : defaultPictureJobs(); }

// As --max-picture-mib gives it.
std::int64_t pictureLimit(std::int64_t maxPictureMiB) {
  return std::min(maxPictureMiB << 20, formatPixelAreaLimit);
}

// convert: (pictures written, the last written picture's name, whether the stream
// ended after a complete frame).
py::tuple convert(const std::string& deltaPath, const std::optional<std::string>& deltaName,
                  const std::string& prefix, const std::string& nameTemplate,
                  const std::string& first, const std::string& last, bool png, int jobs,
                  std::int64_t maxPictureMiB) {
  if (png && !pngPicturesAvailable()) throw Failure(Message::pngUnavailable, {});
  RunState run;
  run.maxPictureBytes = pictureLimit(maxPictureMiB);
  PythonInterface ui(run, deltaName, {});
  RunSettings settings;
  settings.picturePrefix = prefix;
  settings.deltaPath = deltaPath;
  settings.nameTemplate = nameTemplate;
  settings.currentNumber = numberFieldValue(first);
  settings.lastNumber = numberFieldValue(last);
  const RunOptions options{.pictureFormat = png ? PictureFormat::png : PictureFormat::bmp,
                           .pictureJobs = jobsOr(jobs)};
  withoutGil([&] { runDeconversion(run, ui, settings, options); });
  ui.raiseIfStopped(run.picturesWritten);
  return py::make_tuple(run.picturesWritten, ui.lastWritten(), ui.ending() != RunEnd::dataEnded);
}

struct AnimateRequest {
  std::string deltaPath;
  std::optional<std::string> deltaName;
  std::string out;
  bool gif = true;
  std::string fps;
  std::int64_t delayMs = 0;
  int loops = 0;
  std::string first, last;
  int scale = 1;
  int jobs = 0;
  std::int64_t maxOutputMiB = 4096;
  std::int64_t maxMemoryMiB = 1024;
  std::int64_t maxPictureMiB = 256;
};

// animate: (pictures, frames, bytes, width, height, seconds, complete).
py::tuple animate(const AnimateRequest& request) {
  if (!(request.gif ? gifAnimationsAvailable() : webpAnimationsAvailable()))
    throw Failure(request.gif ? Message::gifUnavailable : Message::webpUnavailable, {});
  const std::optional<FrameTiming> timing =
      request.delayMs ? timingForDelay(request.delayMs) : timingForFps(request.fps);
  if (!timing) throw Failure(Message::invalidTiming, {});
  AnimationCanvas canvas;
  canvas.scale = request.scale;
  canvas.loops = request.loops;
  canvas.timing = *timing;
  canvas.maxFileBytes = request.maxOutputMiB << 20;
  canvas.maxCoderBytes = request.maxMemoryMiB << 20;

  RunState run;
  run.maxPictureBytes = pictureLimit(request.maxPictureMiB);
  PythonInterface ui(run, request.deltaName, request.out);
  AnimationRequest wanted;
  wanted.format = request.gif ? AnimationFormat::gif : AnimationFormat::webp;
  wanted.canvas = canvas;
  wanted.coderJobs = request.jobs;  // 0: the default for the format
  AnimationOutput output(wanted, run);
  std::string error;
  if (!output.open(request.out, error)) throw EncodeFailure(error);
  RunSettings settings;
  // The pictures have no files: messages name them by number, as animate's do.
  settings.picturePrefix = "picture ";
  settings.deltaPath = request.deltaPath;
  settings.nameTemplate = "%d";
  settings.currentNumber = numberFieldValue(request.first);
  settings.lastNumber = numberFieldValue(request.last);
  int result = 0;
  bool finished = false;
  withoutGil([&] {
    result = runDeconversion(run, ui, settings, {.frameSink = &output.sink()});
    finished =
        result != 0 && !ui.errorShown() && ui.ending() != RunEnd::cancelled && output.finish();
  });
  const AnimationSink& frames = output.sink();
  ui.raiseIfStopped(static_cast<int>(frames.pictures()));
  if (!finished) throw EncodeFailure("no animation written");
  if (!output.commit(error)) throw EncodeFailure(error);
  const AnimationCanvas& made = frames.canvas();
  const std::int64_t unitsPerSecond = output.unitsPerSecond();
  const double seconds =
      static_cast<double>(made.timing.at(frames.pictures(), unitsPerSecond)) / unitsPerSecond;
  return py::make_tuple(frames.pictures(), frames.frames(), output.fileBytes(), made.scaledWidth(),
                        made.scaledHeight(), seconds, result != streamEnded);
}

}  // namespace

void defineConversions(py::module_& m) {
  m.def(
      "convert",
      [](const py::handle& deltaPath, const py::handle& deltaName, const py::handle& prefix,
         const py::handle& nameTemplate, const py::handle& first, const py::handle& last,
         const py::handle& png, const py::handle& jobs, const py::handle& maxPictureMiB) {
        return convert(pathArgument(deltaPath, "delta_path"), optionalText(deltaName, "delta_name"),
                       pathArgument(prefix, "prefix"), pathArgument(nameTemplate, "template"),
                       textArgument(first, "first"), textArgument(last, "last"),
                       boolArgument(png, "png"), intInRange(jobs, "jobs", 0, 1024),
                       intInRange(maxPictureMiB, "max_picture_mib", 0, std::int64_t{1} << 40));
      },
      py::arg("delta_path"), py::arg("delta_name"), py::arg("prefix"), py::arg("template"),
      py::arg("first"), py::arg("last"), py::arg("png"), py::arg("jobs"),
      py::arg("max_picture_mib"));
  m.def(
      "animate",
      [](const py::handle& deltaPath, const py::handle& deltaName, const py::handle& out,
         const py::handle& gif, const py::handle& fps, const py::handle& delayMs,
         const py::handle& loops, const py::handle& first, const py::handle& last,
         const py::handle& scale, const py::handle& jobs, const py::handle& maxOutputMiB,
         const py::handle& maxMemoryMiB, const py::handle& maxPictureMiB) {
        constexpr std::int64_t mibLimit = std::int64_t{1} << 40;
        return animate(
            {pathArgument(deltaPath, "delta_path"), optionalText(deltaName, "delta_name"),
             pathArgument(out, "out"), boolArgument(gif, "gif"), textArgument(fps, "fps"),
             intInRange(delayMs, "delay_ms", 0, std::int64_t{1} << 31),
             static_cast<int>(intInRange(loops, "loops", 0, 65535)), textArgument(first, "first"),
             textArgument(last, "last"), static_cast<int>(intInRange(scale, "scale", 1, 8)),
             static_cast<int>(intInRange(jobs, "jobs", 0, 1024)),
             intInRange(maxOutputMiB, "max_output_mib", 0, mibLimit),
             intInRange(maxMemoryMiB, "max_memory_mib", 0, mibLimit),
             intInRange(maxPictureMiB, "max_picture_mib", 0, mibLimit)});
      },
      py::arg("delta_path"), py::arg("delta_name"), py::arg("out"), py::arg("gif"), py::arg("fps"),
      py::arg("delay_ms"), py::arg("loops"), py::arg("first"), py::arg("last"), py::arg("scale"),
      py::arg("jobs"), py::arg("max_output_mib"), py::arg("max_memory_mib"),
      py::arg("max_picture_mib"));
  m.attr("default_jobs") = defaultPictureJobs();
}

}  // namespace varnock::python
