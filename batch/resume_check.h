// What a resume asks of an earlier run's record beyond canSkip (report.h):
// that its outputs are the ones this run would write, and which of them a
// new conversion of the file may leave stale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/file_conversion.h"
#include "batch/report.h"
#include "pictures/name_template.h"

namespace varnock {

// The outputs this run writes for a file.
struct OutputsAsked {
  BatchFormat format = BatchFormat::bmp;
  const NameTemplate* pictureNames = nullptr;  // pictures; null for animations
  std::int32_t firstNumber = 0;                // --from
};

// Whether `path` is a whole file of `format`, as far as its own bytes tell:
// its signature and, with `checkEnd`, the length its header gives (BMP,
// WebP) or the mark it ends with (PNG's IEND chunk, GIF's trailer).
bool wholeOutput(const std::string& path, BatchFormat format, bool checkEnd);

// Whether the earlier record's outputs are those this run asks for: the
// pictures' names the template gives from the first number on in
// `plannedOutput` (so that a resume with another -f or --from converts
// again), in the format asked for. A record with sizes has had them checked
// (canSkip), so the first output's signature tells the format; one without
// is an older writer's, and each output must be whole by its own bytes.
bool outputsAsAsked(const FileRecord& earlier, const std::string& plannedOutput,
                    const OutputsAsked& asked);

// The earlier outputs that converting the file again may leave stale, for
// convertFile to remove when it does not write them again: of pictures,
// those whose names this run's template gives (a shorter animation leaves
// the last ones); another template's pictures stay, as this run does not
// write over them.
std::vector<std::string> staleCandidates(const FileRecord& earlier, const OutputsAsked& asked);

}  // namespace varnock
