// The name template check, then formatting with a few numbers: whatever
// passes the check must format as the C library's printf formats it, with
// the one integer as its only argument.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pictures/name_template.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto parsed = varnock::parseNameTemplate(text);
  if (!parsed || text.find('\0') != std::string::npos) return 0;
  // A template that passed is safe to hand to printf: one integer conversion.
  if (parsed->conversion.width > 300 || parsed->conversion.precision > 300) return 0;
  static const std::int32_t numbers[] = {0, 1, -1, 42, 999999999, -2147483647 - 1};
  static char reference[4096];
  for (std::int32_t number : numbers) {
    const char letter = parsed->conversion.letter;
    const bool isSigned = letter == 'd' || letter == 'i';
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = isSigned ? std::snprintf(reference, sizeof reference, text.c_str(), number)
                                : std::snprintf(reference, sizeof reference, text.c_str(),
                                                static_cast<unsigned>(number));
#pragma GCC diagnostic pop
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof reference) continue;
    if (varnock::applyNameTemplate(*parsed, number) != std::string(reference, length)) std::abort();
  }
  return 0;
}
