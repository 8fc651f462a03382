// varnock-cli: converting, inspecting and making delta files from scripts.
// The argument parsing lives here alone (CLI11 is a heavy header).
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "cli/command_line_interface.h"
#include "batch/batch_runner.h"
#include "cli/commands.h"
#include "cli/stop_signals.h"
#include "run/animation_output.h"
#include "run/picture_pool.h"
#include "resio/replacing_file.h"
#include "ui/messages.h"
#include "varnock_version.h"
#include "animation/frame_timing.h"

namespace {

using namespace varnock::cli;

// A picture number: an integer that fits the dialog's number fields. The
// run reads only a field's first 9 characters, so the field gets the
// number's plain decimal form ("0000000005" and "+5" become "5").
const CLI::Validator pictureNumber(
    [](std::string& value) -> std::string {
      std::int64_t number = 0;
      // std::from_chars takes a leading minus but no plus, so a plus is stepped over by hand.
      const char* begin = value.data() + (value.starts_with('+') ? 1 : 0);
      const char* end = value.data() + value.size();
      const auto [stop, error] = std::from_chars(begin, end, number);
      // Without this test "+-5" would pass, because the text after the plus parses as -5.
      const bool signAfterPlus = begin != value.data() && begin != end && *begin == '-';
      // A lone "+" or an empty value leaves begin equal to end. In "12x" the parse stops at the x,
      // short of end, and a number too large for 64 bits sets error; each of these is refused with
      // the same words.
      if (begin == end || signAfterPlus || error != std::errc() || stop != end)
        return value + " is not an integer";
      // Both bounds are the widest values that fit in 9 characters: nine digits, or a minus and
      // eight digits. A longer number would lose its tail when the run reads the field.
      if (number < -99999999 || number > 999999999)
        return value + " is outside -99999999 to 999999999";
      // The rewritten text reaches the option because this validator is attached with transform;
      // CLI11's check would drop the change.
      value = std::to_string(number);
      return {};
    },
    "N");

// Every other integer option: plain decimal digits, read as decimal (CLI11
// alone would take a leading 0 as octal and 0x as hex). Leading zeros go, so
// that the conversion after sees what the user meant.
const CLI::Validator plainDecimal(
    [](std::string& value) -> std::string {
      // The empty test has to come first: find_first_not_of finds nothing in an empty string,
      // which would look like all digits, and size() - 1 below would wrap around. A sign is
      // refused as well, so negative values never get as far as a range check.
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
        return value + " is not a decimal number";
      // Keeps at least one digit. "007" has its first other digit at index 2, so two characters go
      // and "7" remains; "000" has none, so the min picks size() - 1 = 2 and "0" remains.
      value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
      return {};
    },
    "N");

// Frames per second: a decimal number above 0 and up to the limit.
const CLI::Validator framesPerSecond(
    [](std::string& value) -> std::string {
      // The text is only tested here and stays as typed, since the option structs hold fps as a
      // string.
      if (varnock::timingForFps(value)) return {};
      return value + " is not a number of frames per second above 0 and up to " +
             std::to_string(varnock::maxFramesPerSecond) + " with at most " +
             std::to_string(varnock::maxFpsDecimals) + " decimals";
    },
    "F");

// --from and --to, as convert and animate take them.
void addPictureNumberOptions(CLI::App* command, PictureNumbers& numbers) {
  // Takes the PictureNumbers base that the convert, animate and batch options share, so the three
  // commands accept the same numbers. Each value is validated on its own; nothing here compares
  // --from with --to.
  command->add_option("--from", numbers.fromText, "number of the key frame's picture")
      ->transform(pictureNumber)
      ->capture_default_str();
  command->add_option("--to", numbers.toText, "last picture number, inclusive")
      ->transform(pictureNumber)
      ->capture_default_str();
}

// The picture size limit shared by the commands that read delta files.
void addPictureLimitOption(CLI::App* command, std::int64_t& maxPictureMiB) {
  // CLI11 puts a transform ahead of the checks, so Range sees the cleaned digits: "010" is already
  // "10" when it is compared. The upper bound of 2048 MiB is 2^31 bytes, which fits the 64-bit
  // shift in pictureLimit.
  command
      ->add_option("--max-picture-mib", maxPictureMiB,
                   "refuse a key frame that declares more than this many MiB of pixels and whose "
                   "rows the file does not hold (the format allows up to 2048)")
      ->transform(plainDecimal)
      ->check(CLI::Range(1, 2048))
      ->capture_default_str();
}

// Adds only the limit. DELTAFILE and --salvage are also InputOptions fields, but each command
// declares them itself because their help texts differ.
void addInputOptions(CLI::App* command, InputOptions& options) {
  addPictureLimitOption(command, options.maxPictureMiB);
}

// Printed after a parse error, in addition to CLI11's own message. It is written by hand, so an
// option added or renamed below has to be changed here too.
constexpr const char* usage =
    "Usage: varnock-cli convert DELTAFILE -o PREFIX [-f TEMPLATE] [--from N] [--to N] [--png] [-j "
    "N] [--salvage] [-q]\n"
    "       varnock-cli animate DELTAFILE -o OUT.gif|OUT.webp [--fps F | --delay-ms N] [--loop N]\n"
    "                           [--from N] [--to N] [--scale K] [-j N] [--max-output-mib N]\n"
    "                           [--max-memory-mib N] [--dry-run] [--salvage] [-q]\n"
    "       varnock-cli info DELTAFILE [--json] [--salvage]\n"
    "       varnock-cli batch INPUT... -o OUTDIR [--format bmp|png|gif|webp] [-f TEMPLATE]\n"
    "                         [--recursive] [--include GLOB] [--exclude GLOB]\n"
    "                         [--files-from FILE [-0]] [--keep-extension] [--from N] [--to N]\n"
    "                         [--fps F | --delay-ms N] [--loop N] [--scale K] [-j N]\n"
    "                         [--report FILE|- [--resume [--verify]]] [--dry-run]\n"
    "                         [--summary-json] [--salvage] [-q]\n"
    "       varnock-cli encode -o OUT.DLT [--element-bytes 1|2|4] KEYFRAME.bmp [FRAME.bmp ...]";

// Runs the command line; main only adds the check that the output arrived.
int run(int argc, char** argv) {
  // CLI11 stores references to the fields of the option structs declared below, so those structs
  // must stay alive until app.parse has returned. An option that is not given leaves its field at
  // the struct's initial value, which is how the commands tell "absent" from "given".
  CLI::App app{"Varnock turns a delta file (*.DLT) back into numbered 8-bit BMP pictures."};
  app.name("varnock-cli");
  // Exactly one subcommand is required. Leaving it out is a parse error, so it ends in the usage
  // text and exitUsage.
  app.require_subcommand(1);
  // The flag is handled by an exception, CallForVersion, which is why --version works without a
  // subcommand and is caught after the parse below.
  app.set_version_flag("--version", std::string("varnock-cli ") + VARNOCK_PROGRAMS_VERSION,
                       "Print the version and exit");
  app.footer(
      "Exit status: 0 done; 1 failed (the message says why); 2 usage error;\n"
      "3 the delta data ended inside a frame, or with --salvage the file is cut short\n"
      "(every complete frame before it is written);\n"
      "130, 143, 129: stopped by Ctrl-C, SIGTERM or SIGHUP (128 + the signal).\n"
      "DELTAFILE may be - for standard input (a pipe is read whole first).\n"
      "Run 'varnock-cli SUBCOMMAND --help' for a subcommand's options.");

  ConvertOptions convert;
  CLI::App* convertCommand = app.add_subcommand(
      "convert",
      "Write the key frame and every following frame as numbered pictures.\n"
      "Picture n is named PREFIX followed by TEMPLATE applied to n, for n = FROM, FROM+1, ...\n"
      "up to and including TO, while the delta data lasts. Ctrl-C stops between two frames.");
  // CLI11 treats a lone "-" as a positional argument, not as an option, so it arrives in deltaFile
  // unchanged and inputPath can recognise it.
  convertCommand
      ->add_option("DELTAFILE", convert.deltaFile,
                   "the delta file to convert, - for standard input")
      ->required();
  convertCommand
      ->add_option("-o,--output", convert.prefix,
                   "picture name prefix; may hold directories, which must exist")
      ->required();
  convertCommand
      ->add_option("-f,--format", convert.nameTemplate,
                   "name template: one integer conversion (%d %i %o %u %x %X with flags "
                   "-+ #0, width, precision), %% for a percent sign")
      ->capture_default_str();
  addPictureNumberOptions(convertCommand, convert);
  convertCommand->add_flag("--png", convert.png,
                           "write 8-bit indexed PNG pictures with the key frame's palette "
                           "instead of BMP (under the same names)");
  // No default is captured because 0 stands for "not given", which runConvert replaces with
  // defaultPictureJobs(). Range starts at 1, so a user cannot type that 0; the help text shows the
  // number worked out for this machine.
  convertCommand
      ->add_option("-j,--jobs", convert.jobs,
                   "threads that write pictures while the next frame is decoded (default: " +
                       std::to_string(varnock::defaultPictureJobs()) +
                       " here); 1 writes each picture before the next frame is decoded")
      ->transform(plainDecimal)
      ->check(CLI::Range(1, 64));
  convertCommand->add_flag("--salvage", convert.salvage,
                           "a file cut short (it ends inside an ODLT chunk, or before the end its "
                           "container declares): write every complete frame before the cut, say "
                           "what was lost and exit 3, instead of failing");
  convertCommand->add_flag("-q,--quiet", convert.quiet, "print nothing but errors");
  addInputOptions(convertCommand, convert);

  AnimateOptions animate;
  CLI::App* animateCommand = app.add_subcommand(
      "animate",
      "Write the frames that convert would write for the same numbers as one lossless\n"
      "animation, GIF or WebP after OUT's extension. Each frame shows for 1/FPS seconds;\n"
      "a frame that changes nothing lengthens the one before. Ctrl-C stops between two\n"
      "frames and leaves OUT as it was.");
  animateCommand->add_option("DELTAFILE", animate.deltaFile, "the delta file, - for standard input")
      ->required();
  // Not marked required, because a dry run needs no file. When it is left out the parse still
  // succeeds and runAnimate receives an empty output.
  animateCommand->add_option("-o,--output", animate.output,
                             "the animation to write (OUT.gif or OUT.webp), replaced when "
                             "complete; may be left out with --dry-run");
  // IsMember compares exactly, so "GIF" is refused. Without the option the field stays empty,
  // which means the format follows the output's extension.
  animateCommand->add_option("--format", animate.format, "gif or webp, whatever OUT's extension")
      ->check(CLI::IsMember({"gif", "webp"}));
  // The handle is kept so that --delay-ms can name this option in its excludes call.
  CLI::Option* fps =
      animateCommand
          ->add_option("--fps", animate.fps,
                       "frames per second, decimals allowed (default 10); the delays are rounded "
                       "so that their running sum stays exact")
          ->transform(framesPerSecond);
  // Giving both --fps and --delay-ms is a parse error in either order. The range starts at 1
  // because a delayMs of 0 means that no fixed delay was asked for. Range deduces one type from
  // its two bounds, hence the explicit std::int64_t.
  animateCommand
      ->add_option("--delay-ms", animate.delayMs, "milliseconds per frame instead of --fps")
      ->transform(plainDecimal)
      ->check(CLI::Range(std::int64_t{1}, varnock::maxDelayMilliseconds))
      ->excludes(fps);
  animateCommand->add_option("--loop", animate.loops, "times the animation plays; 0 forever")
      ->transform(plainDecimal)
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  addPictureNumberOptions(animateCommand, animate);
  animateCommand->add_option("--scale", animate.scale, "enlarge every pixel to K x K pixels")
      ->transform(plainDecimal)
      ->check(CLI::Range(1, 8))
      ->capture_default_str();
  animateCommand->add_flag("--dry-run", animate.dryRun,
                           "write nothing; print each frame's pictures, delay and changed "
                           "rectangle on standard output, and the size the file would have");
  animateCommand
      ->add_option("-j,--jobs", animate.jobs,
                   "threads that code the frames while the next are decoded (default here: " +
                       std::to_string(varnock::defaultCoderJobs(varnock::AnimationFormat::gif)) +
                       " for GIF, " +
                       std::to_string(varnock::defaultCoderJobs(varnock::AnimationFormat::webp)) +
                       " for WebP); 1 codes each frame before the next is decoded")
      ->transform(plainDecimal)
      ->check(CLI::Range(1, 64));
  // The bounds are 64-bit because the field is. The largest value, 2^23 MiB, is 2^43 bytes, so it
  // still fits std::int64_t when counted in bytes.
  animateCommand
      ->add_option("--max-output-mib", animate.maxOutputMiB,
                   "refuse to make an animation file of more than this many MiB; checked "
                   "before the bytes are written")
      ->transform(plainDecimal)
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1} << 23))
      ->capture_default_str();
  animateCommand
      ->add_option("--max-memory-mib", animate.maxMemoryMiB,
                   "what the coder may hold beside the delta data and two frames: GIF codes "
                   "with fewer threads to stay within it, WebP refuses a canvas it cannot code "
                   "within it")
      ->transform(plainDecimal)
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1} << 20))
      ->capture_default_str();
  animateCommand->add_flag("--salvage", animate.salvage,
                           "a file cut short (it ends inside an ODLT chunk, or before the end its "
                           "container declares): make the animation of every complete frame "
                           "before the cut, say what was lost and exit 3, instead of failing");
  animateCommand->add_flag("-q,--quiet", animate.quiet, "print nothing but errors");
  addInputOptions(animateCommand, animate);

  InfoOptions info;
  CLI::App* infoCommand = app.add_subcommand(
      "info",
      "Show what a delta file holds without writing pictures: picture size, element width,\n"
      "complete frames, stream length, whether the stream ends cleanly, and its chunks.");
  infoCommand
      ->add_option("DELTAFILE", info.deltaFile, "the delta file to read, - for standard input")
      ->required();
  infoCommand->add_flag("--json", info.json, "print one JSON object");
  // Only sets a flag for runInfo, which uses it twice: when inspecting the stream, and afterwards
  // to report a cut, which turns the exit status into 3.
  infoCommand->add_flag("--salvage", info.salvage,
                        "a file cut short inside an ODLT chunk: count the frames up to the cut "
                        "instead of failing; say what a file cut short lost and exit 3");
  addInputOptions(infoCommand, info);

  BatchOptions batch;
  CLI::App* batchCommand = app.add_subcommand(
      "batch",
      "Convert every delta file of a collection, several at once, each as convert (or\n"
      "animate, for gif and webp) would convert it alone. Folders give their *.dlt files in\n"
      "any case and the files whose first bytes say delta file; one file's failure never\n"
      "stops the others. Pictures go to OUTDIR/NAME/, animations to OUTDIR/NAME.gif or\n"
      ".webp, NAME being the input's path below the INPUT it was found under, without its\n"
      "extension. Ctrl-C finishes the pictures in hand and writes the report up to there.\n"
      "Exit status 0 when every file converted, 3 when some were damaged (the delta data\n"
      "ends inside a frame, or the file is cut short) and none failed.");
  batchCommand->add_option("INPUT", batch.inputs, "delta files and folders")->required();
  batchCommand->add_option("-o,--output", batch.outDir, "the folder that receives everything")
      ->required();
  batchCommand->add_option("--format", batch.format, "what each file becomes")
      ->check(CLI::IsMember({"bmp", "png", "gif", "webp"}))
      ->capture_default_str();
  // No default is captured: the field stays empty because the right template depends on --format,
  // which may come later on the command line. The help text names both defaults instead.
  batchCommand->add_option("-f,--template", batch.nameTemplate,
                           "pictures' name template, as convert's -f (default %03d.PIC, "
                           "%03d.png for --format png)");
  batchCommand->add_flag("-r,--recursive", batch.recursive, "walk the folders' subfolders too");
  batchCommand->add_option("--include", batch.include,
                           "take only the files whose path below the INPUT matches GLOB (* ? [..] "
                           "within a folder, ** across folders; a GLOB without / matches the "
                           "name at any depth); repeatable");
  batchCommand->add_option("--exclude", batch.exclude,
                           "leave out the files and folders that match GLOB, as --include "
                           "matches; wins over --include; repeatable");
  // Kept as a handle for -0, whose needs call makes the flag a usage error when there is no
  // --files-from to apply it to.
  CLI::Option* filesFrom = batchCommand->add_option(
      "--files-from", batch.filesFrom,
      "convert the files FILE lists (one path a line, - for standard input), each taken below "
      "the one INPUT folder and keeping its tree there");
  batchCommand
      ->add_flag("-0,--null", batch.nulSeparated,
                 "--files-from's paths end in NUL bytes, as find -print0 writes them")
      ->needs(filesFrom);
  batchCommand->add_flag("--keep-extension", batch.keepExtension,
                         "name each output after the input's whole name, extension and all "
                         "(OUTDIR/a.dlt/, OUTDIR/A.DLT.gif), so that a.dlt, A.DLT and a.bin "
                         "no longer clash");
  addPictureNumberOptions(batchCommand, batch);
  // A handle separate from animate's fps: each subcommand has options of its own, and the
  // exclusion must name the --fps that belongs to batch.
  CLI::Option* batchFps =
      batchCommand->add_option("--fps", batch.fps, "animations: frames per second (default 10)")
          ->transform(framesPerSecond);
  batchCommand
      ->add_option("--delay-ms", batch.delayMs,
                   "animations: milliseconds per frame instead of --fps")
      ->transform(plainDecimal)
      ->check(CLI::Range(std::int64_t{1}, varnock::maxDelayMilliseconds))
      ->excludes(batchFps);
  batchCommand->add_option("--loop", batch.loops, "animations: times each plays; 0 forever")
      ->transform(plainDecimal)
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  batchCommand->add_option("--scale", batch.scale, "animations: enlarge every pixel to K x K")
      ->transform(plainDecimal)
      ->check(CLI::Range(1, 8))
      ->capture_default_str();
  // Counts files, not threads within one file, which is why its range differs from the other
  // commands' -j. An absent option leaves 0, which stands for the processors this process may use.
  batchCommand
      ->add_option("-j,--jobs", batch.jobs,
                   "files converted at once (default: " +
                       std::to_string(varnock::usableProcessors()) + " here, the processors)")
      ->transform(plainDecimal)
      ->check(CLI::Range(1, 256));
  batchCommand->add_option("--report", batch.report,
                           "write a JSON Lines report: one object per input as it finishes, a "
                           "summary at the end; - for standard output");
  // Its dependence on --report is not declared with needs, so the parser accepts either one alone
  // and runBatch receives the combination as it was typed.
  batchCommand->add_flag("--resume", batch.resume,
                         "skip the files the --report of an earlier run says were converted, "
                         "when the input is unchanged (size and SHA-256) and its outputs are all "
                         "there at the sizes written; convert the rest");
  batchCommand->add_flag("--verify", batch.verify,
                         "record each output's SHA-256 in the report, and with --resume skip a "
                         "file only when every output still has it");
  batchCommand->add_flag("--dry-run", batch.dryRun,
                         "create nothing: print every input with its outputs, the clashes and "
                         "what --resume would skip, on standard output");
  batchCommand->add_flag("--summary-json", batch.summaryJson,
                         "print the summary as one JSON object on standard output");
  batchCommand->add_flag("--salvage", batch.salvage,
                         "convert a file cut short inside an ODLT chunk up to the cut, recorded "
                         "as damaged, instead of failing it (a file cut short elsewhere is "
                         "damaged either way)");
  batchCommand->add_flag("-q,--quiet", batch.quiet, "print nothing but errors");
  // BatchOptions does not derive from InputOptions, as it takes many inputs, so its own limit
  // field is bound directly instead of through addInputOptions.
  addPictureLimitOption(batchCommand, batch.maxPictureMiB);

  EncodeOptions encode;
  CLI::App* encodeCommand = app.add_subcommand(
      "encode",
      "Make a delta file from 8-bit BMP pictures of one size: the first is the key frame,\n"
      "each further picture one frame. Only the palette of the key frame is kept.");
  // required() is satisfied by an empty argument such as -o "", so a validator refuses that case.
  // A validator reports success by returning an empty string, which is why the good case returns
  // std::string().
  encodeCommand->add_option("-o,--output", encode.output, "the delta file to write")
      ->required()
      ->check(CLI::Validator(
          [](std::string& value) { return value.empty() ? "the name is empty" : std::string(); },
          "OUT.DLT"));
  // The digits are cleaned first and then compared as integers with the set, so "02" is accepted
  // as 2 while 3 is refused.
  encodeCommand->add_option("--element-bytes", encode.elementBytes, "delta element width")
      ->transform(plainDecimal)
      ->check(CLI::IsMember({1, 2, 4}))
      ->capture_default_str();
  // The order on the command line is the order of the frames, with the key frame first. One
  // picture satisfies required(), so a file with a key frame and no further frames can be asked
  // for.
  encodeCommand->add_option("PICTURES", encode.pictures, "KEYFRAME.bmp [FRAME.bmp ...]")
      ->required();
  encodeCommand->add_flag("-q,--quiet", encode.quiet, "print nothing but errors");

  // The help and version exceptions derive from CLI::ParseError, so their handlers must stand
  // before it; otherwise a request for help would print the usage text and exit 2. For those
  // three, app.exit prints what was asked for and returns 0.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Called for the message it prints; CLI11's own error code is dropped in favour of exitUsage,
    // so that scripts see 2 for a wrong command line of whatever kind.
    app.exit(e);
    std::fprintf(stderr, "%s\n", usage);
    return exitUsage;
  }

  // An App converts to true when its subcommand was parsed. As exactly one is required, one of
  // these tests succeeds, and the last return only gives the function a value on every path.
  if (*convertCommand) return runConvert(convert);
  if (*animateCommand) return runAnimate(animate);
  if (*infoCommand) return runInfo(info);
  if (*encodeCommand) return runEncode(encode);
  if (*batchCommand) return runBatch(batch);
  return exitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Done before anything is parsed or opened, so that a signal during a long read from a pipe is
  // already noted for the stopSignal() calls in the commands.
  installStopSignals();
  int status = exitFailed;
  // std::bad_alloc derives from std::exception, so it has to be caught first to get its fixed text
  // instead of what(). Both handlers remove the unfinished temporary file, if
  // temporaryFileInProgress names one, before they print, and return without the output check at
  // the end.
  try {
    status = run(argc, argv);
  } catch (const std::bad_alloc&) {
    // The last resort for an allocation that no command turned into its own
    // message: said, with no temporary result file left, never an abort.
    if (const char* temporary = varnock::temporaryFileInProgress()) std::remove(temporary);
    std::fprintf(stderr, "varnock-cli: %s\n", varnock::messageText(varnock::Message::outOfMemory));
    return exitFailed;
  } catch (const std::exception& e) {
    // Anything else the system refused (a thread that could not start, say)
    // is said with its reason, too, and no temporary file is left.
    if (const char* temporary = varnock::temporaryFileInProgress()) std::remove(temporary);
    std::fprintf(stderr, "varnock-cli: %s\n", e.what());
    return exitFailed;
  }
  // Output that never arrived (a full disk, a closed pipe) is no success.
  if (!standardOutputWritten() && status == exitOk) return exitFailed;
  return status;
}
