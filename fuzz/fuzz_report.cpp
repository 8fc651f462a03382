// One line of a batch report from arbitrary bytes: refused with a reason,
// a summary, or a record that is written and read back as the same record
// (its seconds to the millisecond) and then written as the same line.
#include <cstdlib>
#include <string>
#include <string_view>

#include "batch/report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varnock;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  std::string refusal;
  const std::optional<FileRecord> first = parseReportLine(line, &refusal);
  if (!first) return 0;
  if (!refusal.empty()) std::abort();
  const std::string written = reportLine(*first);
  // One line, its control characters escaped.
  if (written.find('\n') != written.size() - 1) std::abort();
  for (const char c : written.substr(0, written.size() - 1))
    if (static_cast<unsigned char>(c) < 0x20) std::abort();
  const std::optional<FileRecord> second = parseReportLine(written, &refusal);
  if (!second || !refusal.empty()) std::abort();
  FileRecord expected = *first;
  expected.seconds = second->seconds;
  if (!(*second == expected) || reportLine(*second) != written) std::abort();
  return 0;
}
