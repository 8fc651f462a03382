// Names as a user can read them on a terminal and paste them into a shell:
// quoted as GNU ls --quoting-style=shell-escape quotes them in a UTF-8
// locale, so that no control character or escape sequence in a file's name
// ever reaches the terminal raw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnock::cli {

// `name` unchanged when a shell takes it as it stands; otherwise in single
// quotes (or double quotes when it holds a ' and nothing a shell would
// expand there), a ' as '\'', and control characters, DEL, characters
// that are not printable and bytes that are not UTF-8 as $'\NNN' segments
// (\a \b \t \n \v \f \r by their letters). Every byte of the result is
// printable ASCII or part of a printable UTF-8 character.
std::string shellQuoted(std::string_view name);

// A message's free text (a system's reason, which may hold a name) with
// what shellQuoted escapes written as its \NNN or \t escape instead, and
// nothing else changed: readable, and safe to print.
std::string visibleText(std::string_view text);

// One UTF-8 character read from the front of `text`: its code point and
// its length in bytes, or a length of 0 when the bytes there are not UTF-8
// (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF
// or cut short).
struct Utf8Character {
  char32_t codePoint = 0;
  std::size_t length = 0;
};
Utf8Character firstUtf8Character(std::string_view text);

// Whether a terminal shows `c` as a glyph: not a C0 or C1 control, DEL,
// a line or paragraph separator or a noncharacter.
bool printableCharacter(char32_t c);

}  // namespace varnock::cli
