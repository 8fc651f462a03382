#include "cli/shell_quote.h"

namespace varnock::cli {
namespace {

bool asciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Taken by a shell as they stand wherever they are in a word.
bool alwaysBare(unsigned char c) {
  switch (c) {
    case '%':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case '@':
    case ']':
    case '_':
      return true;
#ifdef _WIN32
    // Windows' own separator: its paths would be quoted throughout else.
    case '\\':
      return true;
#endif
    default:
      return asciiAlnum(c);
  }
}

// Bare where `ls` leaves them bare: # and ~ start a comment or a home
// folder only at a word's start, and { or } alone is a shell's own word.
bool bareAt(unsigned char c, std::size_t at, std::size_t size) {
  if (c == '#' || c == '~') return at != 0;
  if (c == '{' || c == '}') return size != 1;
  return alwaysBare(c);
}

// What $'...' says for a byte: the letters a shell's $'...' knows, else
// three octal digits.
void appendEscape(std::string& out, unsigned char byte) {
  static constexpr char letters[] = "abtnvfr";  // 7 to 13
  out += '\\';
  if (byte >= 7 && byte <= 13) {
    out += letters[byte - 7];
    return;
  }
  out += static_cast<char>('0' + (byte >> 6));
  out += static_cast<char>('0' + ((byte >> 3) & 7));
  out += static_cast<char>('0' + (byte & 7));
}

// One piece of a name: a printable character or bytes to escape.
struct Piece {
  std::size_t length;
  bool escaped;
};

Piece pieceAt(std::string_view name, std::size_t at) {
  const auto byte = static_cast<unsigned char>(name[at]);
  if (byte < 0x80) return {1, byte < 0x20 || byte == 0x7f};
  const Utf8Character character = firstUtf8Character(name.substr(at));
  // A byte that begins nothing readable is escaped alone, and reading goes
  // on after it, as ls does.
  if (character.length == 0) return {1, true};
  return {character.length, !printableCharacter(character.codePoint)};
}

}  // namespace

Utf8Character firstUtf8Character(std::string_view text) {
  if (text.empty()) return {};
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;  // below it, the form is overlong
  if ((lead & 0xe0) == 0xc0) {
    length = 2, value = lead & 0x1f, least = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, value = lead & 0x0f, least = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return {};
  }
  if (text.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xc0) != 0x80) return {};
    value = (value << 6) | (next & 0x3f);
  }
  if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return {};
  return {value, length};
}

bool printableCharacter(char32_t c) {
  if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return false;
  if (c == 0x2028 || c == 0x2029) return false;
  // Noncharacters: U+FDD0 to U+FDEF and the last two of every plane.
  if ((c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe) return false;
  return true;
}

std::string shellQuoted(std::string_view name) {
  if (name.empty()) return "''";
  bool bare = true;
  bool escapes = false;
  bool singleQuote = false;
  // Whether double quotes would show it as it stands: nothing in it that
  // a shell expands or a backslash would have to guard there.
  bool doubleQuotable = true;
  for (std::size_t at = 0; at < name.size();) {
    const Piece piece = pieceAt(name, at);
    const auto byte = static_cast<unsigned char>(name[at]);
    if (piece.escaped) {
      escapes = true;
    } else if (piece.length == 1) {
      if (!bareAt(byte, at, name.size())) bare = false;
      if (byte == '\'') singleQuote = true;
      if (!alwaysBare(byte) && byte != ' ' && byte != '\'') doubleQuotable = false;
    }
    at += piece.length;
  }
  if (bare && !escapes) return std::string(name);
  if (singleQuote && !escapes && doubleQuotable) return "\"" + std::string(name) + "\"";

  std::string out = "'";
  bool quoted = true;  // inside '...'
  for (std::size_t at = 0; at < name.size();) {
    const Piece piece = pieceAt(name, at);
    if (piece.escaped) {
      if (quoted) out += '\'';
      quoted = false;
      out += "$'";
      // The escapes that follow each other share one $'...'.
      for (Piece next = piece; at < name.size() && next.escaped;) {
        for (std::size_t i = 0; i < next.length; ++i)
          appendEscape(out, static_cast<unsigned char>(name[at + i]));
        at += next.length;
        if (at < name.size()) next = pieceAt(name, at);
      }
      out += '\'';
      continue;
    }
    if (name[at] == '\'') {
      out += quoted ? "'\\''" : "\\''";
    } else {
      if (!quoted) out += '\'';
      out.append(name.substr(at, piece.length));
    }
    quoted = true;
    at += piece.length;
  }
  if (quoted) out += '\'';
  return out;
}

std::string visibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Piece piece = pieceAt(text, at);
    if (!piece.escaped)
      out.append(text.substr(at, piece.length));
    else
      for (std::size_t i = 0; i < piece.length; ++i)
        appendEscape(out, static_cast<unsigned char>(text[at + i]));
    at += piece.length;
  }
  return out;
}

}  // namespace varnock::cli
