// The subcommands of varnock-cli, each given its parsed options.
#pragma once

#include <string>
#include <vector>

namespace varnock::cli {

inline constexpr int exitOk = 0;
inline constexpr int exitFailed = 1;
inline constexpr int exitUsage = 2;
inline constexpr int exitDataEnded = 3;
inline constexpr int exitInterrupted = 130;  // the shells' value for a run stopped by Ctrl-C

struct ConvertOptions {
  std::string deltaFile;
  std::string prefix;
  std::string nameTemplate = "%03d.PIC";
  std::string fromText = "0";
  std::string toText = "1000000";
  bool quiet = false;
  bool png = false;
};
int runConvert(const ConvertOptions& options);

struct InfoOptions {
  std::string deltaFile;
  bool json = false;
};
int runInfo(const InfoOptions& options);

struct EncodeOptions {
  std::string output;
  int elementBytes = 2;
  std::vector<std::string> pictures;
  bool quiet = false;
};
int runEncode(const EncodeOptions& options);

}  // namespace varnock::cli
