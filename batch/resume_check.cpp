/*
 * Decides whether the files an earlier run recorded can stand in for what this run would write.
 * outputsAsAsked compares the recorded names with the template's, then has wholeOutput read the
 * first file or each of them. staleCandidates picks from the same record the names a new
 * conversion may leave behind. Nothing here writes or removes a file, and one that cannot be
 * opened or read counts as not whole.
 */
#include "batch/resume_check.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>

#include "batch/path_error.h"

namespace varnock {
namespace {

// Widened to 64 bits so that adding to the result cannot wrap at 2^32. The bytes 10 27 00 00 (hex)
// give 10000.
std::uint64_t le32(const unsigned char* p) {
  return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
         std::uint64_t{p[3]} << 24;
}

}  // namespace

bool wholeOutput(const std::string& path, BatchFormat format, bool checkEnd) {
  std::optional<PathError> error;
  const InputFile file = openInput(path, error);
  if (!file) return false;
  unsigned char head[12] = {}, tail[12] = {};
  if (std::fread(head, 1, sizeof head, file.get()) != sizeof head) return false;
  const std::string_view start(reinterpret_cast<const char*>(head), sizeof head);
  const bool signature = format == BatchFormat::png   ? start.starts_with("\x89PNG\r\n\x1a\n")
                         : format == BatchFormat::gif ? start.starts_with("GIF89a")
                         : format == BatchFormat::webp
                             ? start.starts_with("RIFF") && start.substr(8, 4) == "WEBP"
                             : start.starts_with("BM");
  if (!signature || !checkEnd) return signature;
  std::error_code unknown;
  const std::uint64_t size = std::filesystem::file_size(path, unknown);
  if (unknown || size < sizeof tail) return false;
  if (format == BatchFormat::bmp) return le32(head + 2) == size;
  // RIFF's length leaves out the first 8 bytes: a 1000-byte file holds 992 there.
  if (format == BatchFormat::webp) return le32(head + 4) + 8 == size;
  if (std::fseek(file.get(), -static_cast<long>(sizeof tail), SEEK_END) != 0 ||
      std::fread(tail, 1, sizeof tail, file.get()) != sizeof tail)
    return false;
  if (format == BatchFormat::gif) return tail[11] == 0x3B;
  // The IEND chunk fills the last 12 bytes: four of length, skipped here, then its type and CRC.
  return std::string_view(reinterpret_cast<const char*>(tail + 4), 8) == "IEND\xae\x42\x60\x82";
}

bool outputsAsAsked(const FileRecord& earlier, const std::string& plannedOutput,
                    const OutputsAsked& asked) {
  if (earlier.outputs.empty()) return false;
  if (asked.pictureNames) {
    // Joining an empty name ends the folder in one separator: "out" becomes "out/", and "out/"
    // stays as it is.
    const std::string prefix = (std::filesystem::path(plannedOutput) / "").string();
    for (std::size_t n = 0; n < earlier.outputs.size(); ++n)
      if (earlier.outputs[n] !=
          prefix + applyNameTemplate(*asked.pictureNames,
                                     asked.firstNumber + static_cast<std::int32_t>(n)))
        return false;
  }
  if (!earlier.outputSizes.empty()) return wholeOutput(earlier.outputs[0], asked.format, false);
  return std::all_of(earlier.outputs.begin(), earlier.outputs.end(), [&](const std::string& name) {
    return wholeOutput(name, asked.format, true);
  });
}

std::vector<std::string> staleCandidates(const FileRecord& earlier, const OutputsAsked& asked) {
  std::vector<std::string> stale;
  for (const std::string& output : earlier.outputs)
    if (!asked.pictureNames ||
        couldBeTemplateName(*asked.pictureNames, std::filesystem::path(output).filename().string()))
      stale.push_back(output);
  return stale;
}

}  // namespace varnock
