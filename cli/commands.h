// The subcommands of varnock-cli, each given its parsed options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnock::cli {

inline constexpr int exitOk = 0;
inline constexpr int exitFailed = 1;
inline constexpr int exitUsage = 2;
inline constexpr int exitDataEnded = 3;
// A run stopped by a signal exits with 128 + its number, as the shells
// report it: 130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP.

// What every command that reads a delta file shares. "-" is standard input.
struct InputOptions {
  std::string deltaFile;
  std::int64_t maxPictureMiB = 256;
  // A file cut short is used up to the cut, and the command exits 3.
  bool salvage = false;
};

// The numbers of the pictures a run makes, as the dialog's From and To fields
// take them: the key frame's number, and the last one, inclusive.
struct PictureNumbers {
  std::string fromText = "0";
  std::string toText = "1000000";
};

struct ConvertOptions : InputOptions, PictureNumbers {
  std::string prefix;
  std::string nameTemplate = "%03d.PIC";
  bool quiet = false;
  bool png = false;
  int jobs = 0;  // threads writing pictures; 0: defaultPictureJobs()
};
int runConvert(const ConvertOptions& options);

struct InfoOptions : InputOptions {
  bool json = false;
};
int runInfo(const InfoOptions& options);

struct AnimateOptions : InputOptions, PictureNumbers {
  std::string output;
  std::string format;        // "gif" or "webp"; empty: from the output's extension
  std::string fps;           // frames per second as written; empty: the default
  std::int64_t delayMs = 0;  // a fixed delay instead, when not 0
  int loops = 0;             // times played, 0 forever
  int scale = 1;
  bool dryRun = false;
  bool quiet = false;
  int jobs = 0;                      // threads coding frames; 0: defaultCoderJobs()
  std::int64_t maxOutputMiB = 4096;  // the file's size limit
  std::int64_t maxMemoryMiB = 1024;  // what the coder may hold
};
int runAnimate(const AnimateOptions& options);

struct BatchOptions : PictureNumbers {
  std::vector<std::string> inputs;  // delta files and folders
  std::string outDir;
  std::string format = "bmp";  // bmp, png, gif or webp
  std::string nameTemplate;    // empty: %03d.PIC, or %03d.png for PNG pictures
  bool recursive = false;
  // Globs matched against the path below the INPUT; an exclude wins.
  std::vector<std::string> include, exclude;
  std::string filesFrom;  // a list of paths below the one INPUT, "-" for standard input
  bool nulSeparated = false;
  // OUTDIR/<name with its extension>: a.dlt and A.DLT no longer share OUTDIR/a.
  bool keepExtension = false;
  bool dryRun = false;
  int jobs = 0;        // files at once; 0: the processors this process may use
  std::string report;  // "-" for standard output
  bool resume = false;
  bool verify = false;  // outputs' SHA-256 recorded, and checked before a resume skips
  bool summaryJson = false;
  std::string fps;           // empty: 10
  std::int64_t delayMs = 0;  // a fixed delay instead, when not 0
  int loops = 0;
  int scale = 1;
  std::int64_t maxPictureMiB = 256;
  bool salvage = false;  // a file cut short inside an ODLT chunk is converted up to the cut
  bool quiet = false;
};
int runBatch(const BatchOptions& options);

struct EncodeOptions {
  std::string output;
  int elementBytes = 2;
  std::vector<std::string> pictures;
  bool quiet = false;
};
int runEncode(const EncodeOptions& options);

}  // namespace varnock::cli
