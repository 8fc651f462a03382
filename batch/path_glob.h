// Globs for choosing a batch's files, matched as rsync and ripgrep match
// them against the path below the INPUT ('/'-separated, a folder's path
// without a trailing '/'):
//
//   *       any characters but '/'
//   ?       one character but '/' (a whole UTF-8 character)
//   [...]   one character of a class: ranges (a-z), "!" or "^" first to
//           negate, "]" first to be itself; never '/'
//   \c      the character c itself
//   **      any characters, '/' too: "a/**/b" is a/b, a/x/b, a/x/y/b;
//           "**/x" is x at any depth; "x/**" is everything below x
//
// A glob without a '/' (but for a trailing one) matches the last component
// at any depth ("*.dlt", "old"); one with a '/' matches the whole path from
// the INPUT, and a leading '/' only anchors it. A trailing '/' matches
// folders only. Case is matched exactly, on every system.
//
// Matching runs the glob as a set of states over the path, one step a
// character, so that no glob makes it slower than glob length times path
// length ("*a*a*a*a*b" against a long name included).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnock {

class PathGlob {
 public:
  // The glob ready to match; none, with `reason` saying why, when it
  // cannot be used: empty, a '[' never closed, a '/' inside a class, a
  // backwards range, a lone '\' at its end.
  static std::optional<PathGlob> compile(std::string_view glob, std::string& reason);

  // Whether `path` (below the INPUT, '/'-separated) matches; `folder`
  // says whether it names a folder.
  bool matches(std::string_view path, bool folder) const;

  // One step of the glob; characters are Unicode code points, and a byte
  // that is not UTF-8 stands for itself as 0xDC00 + the byte.
  struct Token {
    enum class Kind {
      character,  // `first`
      anyOne,     // ?
      oneOf,      // [...]: `ranges`, or any other with `negated`
      star,       // *: stays on any character but '/'
      anyDepth,   // **: stays on any character
      // "**/" at a component's start: nothing, or anything ending in '/'.
      // This entry only leads on: to the next token (a ** then a '/') and
      // past them, so that what the ** took must be followed by a '/'.
      folders,
    };
    Kind kind = Kind::character;
    char32_t first = 0;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    bool negated = false;
  };

 private:
  std::vector<Token> tokens_;
  bool foldersOnly_ = false;
  bool lastComponent_ = false;  // no '/' in the glob: matched against the last component
};

// Why `glob` cannot be used, or none when it can.
std::optional<std::string> invalidGlob(std::string_view glob);

// A name's characters as globs (and case folding) read them: Unicode code
// points, a byte that is not UTF-8 standing for itself as 0xDC00 + the
// byte. encodeUtf8 gives the bytes back, such a byte as it was.
std::vector<char32_t> decodeUtf8(std::string_view text);
std::string encodeUtf8(const std::vector<char32_t>& chars);

}  // namespace varnock
