// The user's picture name template: literal text with exactly one integer
// conversion, as in printf. The text comes from the user, so it is never
// handed to printf: it is checked against the grammar below and formatted
// here.
//
//   template   := (literal | "%%")* conversion (literal | "%%")*
//   conversion := "%" [-+ #0]* digits? ("." digits?)? [diouxX]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnock {

struct IntConversion {
  bool leftAlign = false;  // -
  bool plusSign = false;   // +
  bool spaceSign = false;  // space
  bool alternate = false;  // #
  bool zeroPad = false;    // 0
  int width = 0;
  int precision = -1;  // -1: none given
  char letter = 'd';   // d i o u x X
};

struct NameTemplate {
  std::string before;  // literal text, "%%" already made "%"
  IntConversion conversion;
  std::string after;
};

// None when the text breaks the grammar: no conversion, more than one, or
// any other conversion (%s, %n, %*d, %ld, a lone %...).
std::optional<NameTemplate> parseNameTemplate(std::string_view text);

// The number as printf formats it with that conversion (o, u, x and X take
// it as unsigned 32-bit). Width and precision are capped far above any name
// that fits a path, so the result stays small.
std::string formatNumber(const IntConversion& conversion, std::int32_t value);

std::string applyNameTemplate(const NameTemplate& nameTemplate, std::int32_t value);

// Whether `name` is what the template gives for some picture number, 0 and
// up: so that a folder of that name beside the pictures is known to clash
// before anything is written. With `fold` (a file system that ignores
// case) names are compared as `fold` makes them; it must make ASCII
// letters lower case and leave the other ASCII characters as they are.
bool couldBeTemplateName(const NameTemplate& nameTemplate, std::string_view name,
                         std::string (*fold)(std::string_view) = nullptr);

}  // namespace varnock
