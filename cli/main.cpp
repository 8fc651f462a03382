// varnock-cli: the conversion run for scripts and batch work.
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/command_line_interface.h"
#include "delta/deconversion_run.h"
#include "delta/delta_decoder.h"
#include "delta/name_template.h"
#include "delta/process_state.h"

namespace {

using namespace varnock;

constexpr int exitOk = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;
constexpr int exitDataEnded = 3;

constexpr const char* convertUsage =
    "Usage: varnock-cli convert DELTAFILE -o PREFIX [-f TEMPLATE] [--from N] [--to N] [-q]";

// A picture number: an integer that fits the dialog's number fields.
const CLI::Validator pictureNumber(
    [](std::string& value) -> std::string {
      std::int64_t number = 0;
      const char* begin = value.data() + (value.starts_with('+') ? 1 : 0);
      const char* end = value.data() + value.size();
      const auto [stop, error] = std::from_chars(begin, end, number);
      const bool signAfterPlus = begin != value.data() && begin != end && *begin == '-';
      if (begin == end || signAfterPlus || error != std::errc() || stop != end)
        return value + " is not an integer";
      if (number < -99999999 || number > 999999999)
        return value + " is outside -99999999 to 999999999";
      return {};
    },
    "N");

struct ConvertOptions {
  std::string deltaFile;
  std::string prefix;
  std::string nameTemplate = "%03d.PIC";
  std::string fromText = "0";
  std::string toText = "1000000";
  bool quiet = false;
};

int convert(const ConvertOptions& options) {
  CommandLineInterface ui(options.quiet);
  ui.setText(control::deltaField, options.deltaFile);
  ui.setText(control::pictureField, options.prefix);
  ui.setText(control::formatField, options.nameTemplate);
  ui.setText(control::fromField, options.fromText);
  ui.setText(control::toField, options.toText);
  process.mainDialog = &ui;

  const int result = runDeconversion(ui);
  process.mainDialog = nullptr;
  const int written = process.picturesWritten;
  if (result == streamEnded) {
    std::fprintf(stderr,
                 "varnock-cli: the delta data ends inside the frame for %s; "
                 "%d picture%s written\n",
                 process.runSettings.outputName.c_str(), written, written == 1 ? "" : "s");
    return exitDataEnded;
  }
  if (result == 0) return exitFailed;
  if (!options.quiet) {
    std::fprintf(stderr, "%d picture%s written, the last %s\n", written, written == 1 ? "" : "s",
                 process.runSettings.outputName.c_str());
  }
  return exitOk;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Varnock turns a delta file (*.DLT) back into numbered 8-bit BMP pictures."};
  app.name("varnock-cli");
  app.require_subcommand(1);
  app.footer(
      "Exit status: 0 done; 1 failed (the message says why); 2 usage error;\n"
      "3 the delta data ended inside a frame (every complete frame before it is written).");

  ConvertOptions options;
  CLI::App* convertCommand = app.add_subcommand(
      "convert",
      "Write the key frame and every following frame as numbered BMP pictures.\n"
      "Picture n is named PREFIX followed by TEMPLATE applied to n, for n = FROM, FROM+1, ...\n"
      "up to and including TO.");
  convertCommand->add_option("DELTAFILE", options.deltaFile, "the delta file to convert")
      ->required();
  convertCommand
      ->add_option("-o,--output", options.prefix,
                   "picture name prefix; may hold directories, which must exist")
      ->required();
  convertCommand
      ->add_option("-f,--format", options.nameTemplate,
                   "name template: one integer conversion (%d %i %o %u %x %X with flags "
                   "-+ #0, width, precision), %% for a percent sign")
      ->capture_default_str();
  convertCommand->add_option("--from", options.fromText, "number of the key frame's picture")
      ->check(pictureNumber)
      ->capture_default_str();
  convertCommand->add_option("--to", options.toText, "last picture number, inclusive")
      ->check(pictureNumber)
      ->capture_default_str();
  convertCommand->add_flag("-q,--quiet", options.quiet, "print nothing but errors");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    std::fprintf(stderr, "%s\n", convertUsage);
    return exitUsage;
  }

  if (*convertCommand) return convert(options);
  return exitUsage;
}
