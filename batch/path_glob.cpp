/*
 * Compiles a path glob into tokens and matches paths against them as a state machine. State n
 * means that the first n tokens are satisfied; matching tracks every reachable state at once while
 * it takes the path character by character, so it never backtracks. Glob and path both pass
 * through decodeUtf8, so '?' and classes count characters, not bytes, and encodeUtf8 turns such
 * characters back into bytes.
 */
#include "batch/path_glob.h"

#include <algorithm>
#include <cstddef>

namespace varnock {
namespace {

using Token = PathGlob::Token;
using Kind = Token::Kind;

// A byte that does not start a valid UTF-8 character stands for itself,
// as a lone surrogate that no valid UTF-8 decodes to.
constexpr char32_t rawByte = 0xDC00;

// A character of the glob, and whether a '\' made it stand for itself.
struct Unit {
  char32_t c;
  bool literal;
};

// Whether the unit is `c` acting as syntax: the star of an escaped `\*` is not.
bool is(const Unit& unit, char32_t c) { return !unit.literal && unit.c == c; }

// Adds state `start` and every state it leads to without taking a
// character. A worklist, not recursion: a glob of many thousands of '*'
// must not exhaust the stack.
void addState(const std::vector<Token>& tokens, std::vector<char>& states,
              std::vector<std::size_t>& work, std::size_t start) {
  work.assign(1, start);
  while (!work.empty()) {
    const std::size_t state = work.back();
    work.pop_back();
    // A state already set has had its followers queued, so each is expanded once.
    if (states[state]) continue;
    states[state] = 1;
    if (state == tokens.size()) continue;
    switch (tokens[state].kind) {
      case Kind::star:
      case Kind::anyDepth:
        work.push_back(state + 1);
        break;
      case Kind::folders:
        work.push_back(state + 1);
        work.push_back(state + 3);
        break;
      default:
        break;
    }
  }
}

Token token(Kind kind, char32_t first = 0) {
  Token made;
  made.kind = kind;
  made.first = first;
  return made;
}

bool inClass(const Token& token, char32_t c) {
  bool found = false;
  for (const auto& [low, high] : token.ranges) found = found || (c >= low && c <= high);
  return found != token.negated;
}

}  // namespace

std::optional<PathGlob> PathGlob::compile(std::string_view glob, std::string& reason) {
  std::vector<Unit> units;
  const std::vector<char32_t> chars = decodeUtf8(glob);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars[i] != '\\') {
      units.push_back({chars[i], false});
    } else if (i + 1 == chars.size()) {
      reason = "it ends in a lone '\\'";
      return std::nullopt;
    } else {
      ++i;
      // An escaped '/' is still the separator: a name cannot hold one.
      units.push_back({chars[i], chars[i] != '/'});
    }
  }
  PathGlob compiled;
  // Trailing separators are dropped but limit the glob to folders: `build/` matches a folder
  // `build`, not a file of that name.
  while (!units.empty() && is(units.back(), '/')) {
    compiled.foldersOnly_ = true;
    units.pop_back();
  }
  std::size_t begin = 0;
  while (begin < units.size() && is(units[begin], '/')) ++begin;
  // A leading '/' is dropped too, but ties the glob to the path's start: `/a` matches `a` and not
  // `x/a`, while `a` matches both.
  const bool anchored = begin > 0;
  units.erase(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(begin));
  if (units.empty()) {
    reason = glob.empty() ? "it is empty" : "it names no file or folder, only '/'";
    return std::nullopt;
  }
  bool slash = false;
  for (const Unit& unit : units) slash = slash || is(unit, '/');
  // Decided after the trailing '/' is gone, so `build/` still matches at any depth.
  compiled.lastComponent_ = !anchored && !slash;

  std::vector<Token>& tokens = compiled.tokens_;
  for (std::size_t i = 0; i < units.size();) {
    const Unit& unit = units[i];
    if (is(unit, '*')) {
      std::size_t end = i;
      while (end < units.size() && is(units[end], '*')) ++end;
      const bool componentStart = i == 0 || is(units[i - 1], '/');
      if (end - i == 1) {
        tokens.push_back(token(Kind::star));
        i = end;
      } else if (componentStart && end < units.size() && is(units[end], '/')) {
        tokens.push_back(token(Kind::folders));
        tokens.push_back(token(Kind::anyDepth));
        tokens.push_back(token(Kind::character, U'/'));
        // The '/' after the stars already has its token.
        i = end + 1;
      } else {
        tokens.push_back(token(Kind::anyDepth));
        i = end;
      }
    } else if (is(unit, '?')) {
      tokens.push_back(token(Kind::anyOne));
      ++i;
    } else if (is(unit, '[')) {
      Token oneOf = token(Kind::oneOf);
      std::size_t k = i + 1;
      if (k < units.size() && (is(units[k], '!') || is(units[k], '^'))) {
        oneOf.negated = true;
        ++k;
      }
      const std::size_t firstMember = k;
      bool closed = false;
      while (k < units.size()) {
        // A ']' in first place is a member, not the end: `[]a]` holds ']' and 'a'.
        if (is(units[k], ']') && k > firstMember) {
          closed = true;
          ++k;
          break;
        }
        const char32_t low = units[k].c;
        char32_t high = low;
        // A '-' makes a range only between two members, so `[a-]` holds 'a' and '-'.
        if (k + 2 < units.size() && is(units[k + 1], '-') && !is(units[k + 2], ']')) {
          high = units[k + 2].c;
          k += 3;
        } else {
          ++k;
        }
        if (low == '/' || high == '/') {
          reason = "a '/' cannot be in a [...] class";
          return std::nullopt;
        }
        if (high < low) {
          reason = "a range in a [...] class runs backwards";
          return std::nullopt;
        }
        oneOf.ranges.emplace_back(low, high);
      }
      if (!closed) {
        reason = "a '[' is never closed by ']'";
        return std::nullopt;
      }
      tokens.push_back(std::move(oneOf));
      i = k;
    } else {
      tokens.push_back(token(Kind::character, unit.c));
      ++i;
    }
  }
  return compiled;
}

// `path` is expected without a leading '/': compile dropped the glob's own, so `/a` would not
// match the path "/a".
bool PathGlob::matches(std::string_view path, bool folder) const {
  if (foldersOnly_ && !folder) return false;
  if (lastComponent_)
    if (const std::size_t slash = path.rfind('/'); slash != std::string_view::npos)
      path.remove_prefix(slash + 1);
  // One state more than there are tokens: the last means that all are satisfied.
  std::vector<char> states(tokens_.size() + 1, 0);
  std::vector<char> next(tokens_.size() + 1, 0);
  std::vector<std::size_t> work;
  addState(tokens_, states, work, 0);
  for (const char32_t c : decodeUtf8(path)) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t state = 0; state < tokens_.size(); ++state) {
      if (!states[state]) continue;
      const Token& token = tokens_[state];
      std::size_t to = state + 1;
      bool takes = false;
      switch (token.kind) {
        case Kind::character:
          takes = c == token.first;
          break;
        case Kind::anyOne:
          takes = c != '/';
          break;
        case Kind::oneOf:
          // The '/' must be refused here as well: compile checks only the ends of a range, and
          // `[.-0]` has it in the middle, while a negated class lets it in.
          takes = c != '/' && inClass(token, c);
          break;
        case Kind::star:
          takes = c != '/';
          // Staying in place lets the star take more; the way past it was opened when addState
          // entered this state.
          to = state;
          break;
        case Kind::anyDepth:
          takes = true;
          to = state;
          break;
        // Takes no character itself: addState has already moved on to both of its followers.
        case Kind::folders:
          break;
      }
      if (takes) {
        addState(tokens_, next, work, to);
        any = true;
      }
    }
    if (!any) return false;
    states.swap(next);
  }
  return states[tokens_.size()] != 0;
}

std::vector<char32_t> decodeUtf8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t value = 0;
    // The smallest value that needs this many bytes. The overlong pair C0 AF would decode to 0x2F,
    // a '/'; being below 0x80 it is kept as two raw bytes and cannot pass for a separator.
    char32_t least = 0;
    if (byte < 0x80) {
      length = 1;
      value = byte;
    } else if ((byte & 0xE0) == 0xC0) {
      length = 2;
      value = byte & 0x1F;
      least = 0x80;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
      value = byte & 0x0F;
      least = 0x800;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
      value = byte & 0x07;
      least = 0x10000;
    }
    // Length 0 means that the byte cannot start a character. The bounds check comes before the
    // loop, which would otherwise read past a character cut off by the end of the text.
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      value = (value << 6) | (next & 0x3F);
    }
    valid = valid && value >= least && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    if (valid) {
      out.push_back(value);
      i += length;
    } else {
      out.push_back(rawByte + byte);
      // Gives up one byte, not the whole supposed length, so that a valid character right behind
      // it is still found.
      ++i;
    }
  }
  return out;
}

std::string encodeUtf8(const std::vector<char32_t>& chars) {
  std::string out;
  out.reserve(chars.size());
  for (const char32_t c : chars) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c >= rawByte + 0x80 && c <= rawByte + 0xFF) {
      out += static_cast<char>(c - rawByte);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Compiles the glob only for its verdict: the reason it is refused, or nothing when it is valid.
std::optional<std::string> invalidGlob(std::string_view glob) {
  std::string reason;
  if (PathGlob::compile(glob, reason)) return std::nullopt;
  return reason;
}

}  // namespace varnock
