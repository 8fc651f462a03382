/*
 * Parsing splits a template into the text before its conversion, the conversion and the text after
 * it, and formatting joins them again around a number. The name check runs the other way: it cuts
 * the literal text off a name, reads a value from what is left and formats that value again to
 * compare. So formatNumber alone decides how a number looks, and a change there carries over to
 * the check.
 */
#include "pictures/name_template.h"

#include <algorithm>
#include <cstring>

namespace varnock {
namespace {

// Far beyond the longest name that fits, so a capped width still gives a
// name that is refused as too long, and never a huge string.
constexpr int maxFieldDigits = 10000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Moves `i` past the digits and gives 0 when there are none, so "%.d" means precision 0. Capping
// at each digit also keeps the multiplication from overflowing.
int readCount(std::string_view text, std::size_t& i) {
  int value = 0;
  while (i < text.size() && isDigit(text[i])) {
    value = std::min(maxFieldDigits, value * 10 + (text[i] - '0'));
    ++i;
  }
  return value;
}

// Parses the conversion that starts at text[i] == '%' (not "%%").
std::optional<IntConversion> parseConversion(std::string_view text, std::size_t& i) {
  IntConversion conversion;
  ++i;
  // Flags may come in any order and repeat. A zero met here is a flag, never part of the width:
  // "%08d" gives zeroPad and width 8.
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '-')
      conversion.leftAlign = true;
    else if (c == '+')
      conversion.plusSign = true;
    else if (c == ' ')
      conversion.spaceSign = true;
    else if (c == '#')
      conversion.alternate = true;
    else if (c == '0')
      conversion.zeroPad = true;
    else
      break;
  }
  conversion.width = readCount(text, i);
  if (i < text.size() && text[i] == '.') {
    ++i;
    conversion.precision = readCount(text, i);
  }
  // strchr also finds the terminating null, so a null character inside the text needs its own
  // test.
  if (i >= text.size() || !std::strchr("diouxX", text[i]) || text[i] == '\0') return std::nullopt;
  conversion.letter = text[i++];
  return conversion;
}

}  // namespace

std::optional<NameTemplate> parseNameTemplate(std::string_view text) {
  NameTemplate result;
  bool haveConversion = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    std::string& literal = haveConversion ? result.after : result.before;
    if (c != '%') {
      literal += c;
      ++i;
    } else if (i + 1 < text.size() && text[i + 1] == '%') {
      literal += '%';
      i += 2;
    } else {
      // A second conversion, as in "%d_%d", is refused.
      if (haveConversion) return std::nullopt;
      auto conversion = parseConversion(text, i);
      if (!conversion) return std::nullopt;
      result.conversion = *conversion;
      haveConversion = true;
    }
  }
  if (!haveConversion) return std::nullopt;
  return result;
}

std::string formatNumber(const IntConversion& conversion, std::int32_t value) {
  const char letter = conversion.letter;
  const bool isSigned = letter == 'd' || letter == 'i';
  std::string sign;
  std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  if (isSigned) {
    if (value < 0) {
      sign = "-";
      // Negated as unsigned, so the lowest value, -2147483648, gives 2147483648 without signed
      // overflow.
      magnitude = 0u - magnitude;
    } else if (conversion.plusSign) {
      sign = "+";
    } else if (conversion.spaceSign) {
      sign = " ";
    }
  }

  const unsigned base = letter == 'o' ? 8 : (letter == 'x' || letter == 'X') ? 16 : 10;
  const char* digitSet = letter == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string digits;
  // Lowest digit first, hence the reverse below. Zero yields no digits here and gets its "0" from
  // the minimum.
  for (std::uint32_t m = magnitude; m != 0; m /= base) digits += digitSet[m % base];
  std::reverse(digits.begin(), digits.end());
  // Without a precision at least one digit shows; precision 0 and the value 0 show none.
  const std::size_t minDigits = conversion.precision < 0 ? 1 : conversion.precision;
  if (digits.size() < minDigits) digits.insert(0, minDigits - digits.size(), '0');

  std::string prefix;
  if (conversion.alternate) {
    // Zeros added by the precision count as the octal prefix: 8 with "%#.3o" stays "010". With
    // "%#.0o" the value 0 still shows "0".
    if (letter == 'o' && (digits.empty() || digits[0] != '0')) digits.insert(0, "0");
    if ((letter == 'x' || letter == 'X') && magnitude != 0) prefix = letter == 'x' ? "0x" : "0X";
  }

  std::string field = sign + prefix + digits;
  const auto width = static_cast<std::size_t>(conversion.width);
  if (field.size() < width) {
    const std::size_t padding = width - field.size();
    if (conversion.leftAlign) {
      field.append(padding, ' ');
    } else if (conversion.zeroPad && conversion.precision < 0) {
      // Zeros go between the sign or prefix and the digits: -42 with "%06d" becomes "-00042". Left
      // alignment or a given precision turns this padding off.
      field.insert(sign.size() + prefix.size(), padding, '0');
    } else {
      field.insert(0, padding, ' ');
    }
  }
  return field;
}

std::string applyNameTemplate(const NameTemplate& nameTemplate, std::int32_t value) {
  return nameTemplate.before + formatNumber(nameTemplate.conversion, value) + nameTemplate.after;
}

bool couldBeTemplateName(const NameTemplate& nameTemplate, std::string_view name,
                         std::string (*fold)(std::string_view)) {
  const auto folded = [fold](std::string_view text) {
    return fold ? fold(text) : std::string(text);
  };
  const std::string whole = folded(name);
  const std::string before = folded(nameTemplate.before);
  const std::string after = folded(nameTemplate.after);
  // The length test keeps the two literals from overlapping: "aaa" starts and ends with "aa" but
  // cannot hold both. It also keeps the length passed to substr below from wrapping around.
  if (whole.size() < before.size() + after.size() || !whole.starts_with(before) ||
      !whole.ends_with(after))
    return false;
  const std::string_view number =
      std::string_view(whole).substr(before.size(), whole.size() - before.size() - after.size());
  // The number's one value is read from its digits, and the name must be
  // what that value formats to: padding, signs and prefixes need no rules
  // of their own.
  const IntConversion& conversion = nameTemplate.conversion;
  const char letter = conversion.letter;
  const unsigned base = letter == 'o' ? 8 : (letter == 'x' || letter == 'X') ? 16 : 10;
  // Skips right-alignment padding, then at most one plus sign. A minus sign is not skipped, as
  // picture numbers start at 0.
  std::size_t at = number.find_first_not_of(' ');
  if (at == std::string_view::npos) at = number.size();
  if (at < number.size() && (number[at] == '+' || number[at] == ' ')) ++at;
  if (base == 16 && number.size() - at >= 2 && number[at] == '0' &&
      (number[at + 1] == 'x' || number[at + 1] == 'X'))
    at += 2;
  std::uint64_t value = 0;
  for (; at < number.size(); ++at) {
    const char c = number[at];
    // `base` stands for "not a digit", so other characters, and digits too high for the base, end
    // the loop.
    unsigned digit = base;
    if (isDigit(c))
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    if (digit >= base) break;
    value = value * base + digit;
    // Checked after each digit, so the 64-bit value cannot overflow however long the name is, and
    // the cast to int32_t below keeps it.
    if (value > 0x7fffffff) return false;
  }
  // Only the trailing spaces of a left-aligned field may follow the digits.
  if (number.find_first_not_of(' ', at) != std::string_view::npos) return false;
  const std::string formatted = formatNumber(conversion, static_cast<std::int32_t>(value));
  // With "%03d", both "7" and "007" read as 7, but only "007" matches. Text without digits reads
  // as 0 and matches only if 0 formats that way, as the empty text does with "%.0d". The formatted
  // number is folded because `number` was cut from the folded name.
  return folded(formatted) == number;
}

}  // namespace varnock
