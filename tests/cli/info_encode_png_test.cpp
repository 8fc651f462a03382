// End-to-end tests of `varnock-cli info`, `encode`, `convert --png` and of
// convert's progress lines and Ctrl-C. Every file is made here in code; what
// the program prints or leaves on disk is checked against what was built,
// with readers of our own (JSON, IFF framing, BMP) and libpng for PNG.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/delta_file_builder.h"
#include "tests/support/temp_dir.h"

#ifdef VARNOCK_TEST_PNG
#include "tests/support/png_reader.h"
#endif

namespace varnock::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// Table cases show as their names in test output.
template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// ---------------------------------------------------------------------------
// Running the program

// varnock-cli running in a directory of its own, stdout to a file, stderr
// into a small pipe that the test reads (see ChildOptions::errorPipeBytes).
// `fileBytes`, when not 0, caps every file the program writes.
ChildOptions programOptions(const fs::path& workDir, const std::string& stdoutPath,
                            rlim_t fileBytes = 0) {
  ChildOptions options;
  options.workDir = workDir;
  options.stdoutPath = stdoutPath;
  // Zero means no cap, so the limit is passed on as RLIM_INFINITY. A caller therefore cannot ask
  // for a cap of 0 bytes.
  options.fileBytes = fileBytes ? fileBytes : RLIM_INFINITY;
  // A program that prints more than the pipe holds blocks in its write until the test reads. The
  // Ctrl-C test depends on this to hold a long run back, so a larger pipe here would let that run
  // get further before the signal arrives.
  options.errorPipeBytes = 4096;
  options.timeout = 30s;
  return options;
}

std::vector<std::string> programArgs(std::vector<std::string> args) {
  args.insert(args.begin(), VARNOCK_CLI_PATH);
  return args;
}

// Three separate directories keep the checks exact: work.fileNames() can be compared with a full
// list of names, because neither the inputs nor the captured stdout lie there. Tests that need
// another working directory pass it to invoke.
class CliFeature : public ::testing::Test {
 protected:
  CommandResult invoke(const std::vector<std::string>& args, const fs::path& dir,
                       rlim_t fileBytes = 0) {
    return runChild(programArgs(args), programOptions(dir, logs.file("stdout.txt"), fileBytes));
  }
  CommandResult invoke(const std::vector<std::string>& args) { return invoke(args, work.path()); }

  // Writes the bytes under inputs and returns the path, ready to be used as a program argument.
  // Several messages are checked for this same path or its file name.
  std::string input(const std::string& name, const Bytes& bytes) const {
    writeFile(inputs.file(name), bytes);
    return inputs.file(name);
  }

  TempDir inputs;  // what the program is given
  TempDir work;    // its working directory: nothing but what it writes
  TempDir logs;    // its stdout
};

// ---------------------------------------------------------------------------
// Bytes

std::uint16_t le16(const Bytes& b, std::size_t at) {
  // There is no bounds check in this reader or the two below it: the caller must know that the
  // last byte read exists. The round trip test asserts chunk sizes before it reads fields out of
  // chunks.
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t le32(const Bytes& b, std::size_t at) {
  // Each byte is widened to 32 unsigned bits before the shift. As a plain int, a top byte of 0x80
  // or more shifted by 24 would reach the sign bit.
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | std::uint32_t{b[at + 3]};
}
Bytes littleEndian16(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  // The start is clamped first, so the subtraction on the next line cannot wrap below zero. From
  // 10 bytes, slice(8, 5) gives the last 2 and slice(12, 5) gives none. Callers use this to pass
  // the whole size as the count when they want the rest.
  from = std::min(from, bytes.size());
  count = std::min(count, bytes.size() - from);
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// "" when equal; otherwise where they part, so that a failure does not print
// a whole picture.
std::string difference(const Bytes& actual, const Bytes& expected) {
  if (actual == expected) return "";
  // The form of std::mismatch with both ends stops at the end of the shorter sequence. When one
  // sequence is the beginning of the other, the position reported is the shorter length.
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const auto at = static_cast<std::size_t>(a - actual.begin());
  std::string text = "sizes " + std::to_string(actual.size()) + " and " +
                     std::to_string(expected.size()) + ", first difference at byte " +
                     std::to_string(at);
  // Byte values can be shown just when both sequences still have a byte at that place; past the
  // end of either one there is nothing to read.
  if (a != actual.end() && e != expected.end())
    text += ": " + std::to_string(*a) + " instead of " + std::to_string(*e);
  return text;
}

// BMP rows are padded to a multiple of four bytes: 5 gives 8, 8 stays 8 and 321 gives 324. This
// holds for 8-bit pictures, where a pixel is one byte; bmpFile works out its own row size for
// other depths.
std::int32_t strideOf(std::int32_t width) { return (width + 3) / 4 * 4; }

Names lines(const std::string& text) {
  Names out;
  std::size_t start = 0;
  // Empty lines are kept and a newline at the very end adds no extra entry: "a\n\nb\n" gives "a",
  // "" and "b".
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  // Text after the last newline still counts as a line, so an unfinished last line is not lost
  // from the comparison.
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// "P" + n as "%03d.PIC" formats it.
std::string pictureName(int n, const std::string& prefix = "P") {
  // The longest int, -2147483648, needs 11 characters; with ".PIC" and the closing zero that fills
  // the 16 exactly. Three digits are a minimum width, so 1000 becomes "1000.PIC" and is not cut.
  char number[16];
  std::snprintf(number, sizeof number, "%03d.PIC", n);
  return prefix + number;
}

// The count includes the key frame, which is number 000. A file with three delta frames therefore
// needs pictureNames(4).
Names pictureNames(int count, const std::string& prefix = "P") {
  Names names;
  for (int n = 0; n < count; ++n) names.push_back(pictureName(n, prefix));
  return names;
}

// ---------------------------------------------------------------------------
// A small JSON reader: enough to tell that the output is one well-formed
// value and to look at its members.

struct Json {
  enum Kind { null, boolean, number, string, array, object };
  // Null is the starting kind, and the reader relies on it: for the literal null it checks the
  // word and sets nothing.
  Kind kind = null;
  bool truth = false;
  double value = 0;
  std::string text;
  std::vector<Json> items;
  // An object's members, keys and values apart: a pair cannot hold the
  // type being defined.
  std::vector<std::string> keys;
  // Entry i belongs to keys[i]. The reader adds to both vectors together, and a repeated key is
  // stored twice so that member() can notice it.
  std::vector<Json> values;
};

// A recursive descent reader. Its private methods move i_ forward over what they accept and return
// false after fail() has set the error; callers pass that false straight up, so the innermost
// message is the one that remains. The text is held as a view, so the string given to the
// constructor must outlive the reader.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  // The one value that the whole text holds, blanks around it allowed.
  std::optional<Json> document() {
    Json v;
    if (!value(v, 0)) return std::nullopt;
    blanks();
    // value() stops after one complete value, so "{} {}" or "truex" is caught here. Without this
    // check, output with something stray behind the object would pass as well-formed.
    if (i_ != s_.size()) {
      fail("more text after the value");
      return std::nullopt;
    }
    return v;
  }

  std::string error;

 private:
  // The result is false in every case, so that a caller can report and give up in one statement,
  // also at the end of an || expression.
  bool fail(const std::string& why) {
    error = why + " at character " + std::to_string(i_);
    return false;
  }
  void blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
      ++i_;
  }
  // Blanks are skipped even when the character does not match, which is harmless between tokens. A
  // mismatch sets no error, so take() also serves as a plain question, as for the comma that
  // continues a list.
  bool take(char c) {
    blanks();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    // If fewer characters are left than the word has, substr gives a shorter piece and the
    // comparison fails. value() calls this with i_ inside the text; a start beyond the end would
    // make substr throw.
    if (s_.substr(i_, w.size()) != w) return fail("unknown literal");
    i_ += w.size();
    return true;
  }

  bool value(Json& v, int depth) {
    blanks();
    // The outermost value has depth 0, so a value inside 16 containers is accepted and one inside
    // 17 is refused. This bounds the recursion, and wildly nested output ends in a message and not
    // in a stack overflow.
    if (depth > 16) return fail("nested too deep");
    if (i_ >= s_.size()) return fail("unexpected end");
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      v.kind = Json::object;
      // The empty object is handled before the loop, since the loop body demands a member. After a
      // comma another member is likewise demanded, so {"a":1,} fails with "string expected".
      if (take('}')) return true;
      do {
        std::string key;
        blanks();
        if (!string(key)) return false;
        if (!take(':')) return fail("':' expected");
        Json member;
        if (!value(member, depth + 1)) return false;
        v.keys.push_back(std::move(key));
        v.values.push_back(std::move(member));
      } while (take(','));
      return take('}') || fail("'}' expected");
    }
    if (c == '[') {
      ++i_;
      v.kind = Json::array;
      // As with objects, the empty case must come first. In [1,] the loop goes round again,
      // value() meets the bracket, passes it to number() and the text is refused with "value
      // expected".
      if (take(']')) return true;
      do {
        Json item;
        if (!value(item, depth + 1)) return false;
        v.items.push_back(std::move(item));
      } while (take(','));
      return take(']') || fail("']' expected");
    }
    if (c == '"') {
      v.kind = Json::string;
      return string(v.text);
    }
    if (c == 't' || c == 'f') {
      v.kind = Json::boolean;
      v.truth = c == 't';
      return word(v.truth ? "true" : "false");
    }
    if (c == 'n') return word("null");
    // Whatever begins like none of the other kinds ends up here, and number() turns it down with
    // "value expected" if it does not start with a minus sign or a digit.
    return number(v);
  }

  bool number(Json& v) {
    const std::size_t start = i_;
    // Steps over a run of digits and tells whether there was at least one. It is used for the
    // whole part, the fraction and the exponent, each of which needs a digit.
    auto digits = [&] {
      const std::size_t from = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      return i_ > from;
    };
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (!digits()) return fail("value expected");
    // The comma operator steps over the point before the digits are looked for. "1.5" passes,
    // while "1." stops with "digits expected".
    if (i_ < s_.size() && s_[i_] == '.' && (++i_, !digits())) return fail("digits expected");
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return fail("exponent expected");
    }
    v.kind = Json::number;
    // strtod needs a string closed by a zero, which a view into the middle of the text does not
    // offer, hence the copy. The syntax was checked above, so the end pointer is not needed.
    v.value = std::strtod(std::string(s_.substr(start, i_ - start)).c_str(), nullptr);
    return true;
  }

  bool string(std::string& out) {
    // When value() calls, the quote has been seen already; the check is there for object keys,
    // where anything may stand in the key's place.
    if (i_ >= s_.size() || s_[i_] != '"') return fail("string expected");
    ++i_;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      // Plain char may be signed, and then the bytes of UTF-8 letters are negative. Without the
      // cast they would compare as less than 0x20 and be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return fail("raw control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      // This leaves the while loop, not a switch, so a text that ends right after a backslash is
      // reported as an unterminated string.
      if (i_ >= s_.size()) break;
      const char e = s_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          // Checked once for all four digits, so that the loop below can read them without looking
          // for the end each time.
          if (i_ + 4 > s_.size()) return fail("short \\u escape");
          unsigned code = 0;
          for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            const int digit = h >= '0' && h <= '9'   ? h - '0'
                              : h >= 'a' && h <= 'f' ? h - 'a' + 10
                              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                     : -1;
            if (digit < 0) return fail("bad \\u escape");
            // Each digit moves the earlier ones up by four bits: for 0041 the code goes 0, 0, 4,
            // 65, which is the letter A.
            code = code * 16 + static_cast<unsigned>(digit);
          }
          // The code is written out as UTF-8 so that it can be compared with the bytes of the
          // expected id. Four hex digits reach 0xFFFF at most, which fits in three bytes. For
          // example 00E9 takes the two-byte form and gives 0xC3 0xA9.
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default:
          return fail("bad escape");
      }
    }
    return fail("unterminated string");
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// The member of that name when the object has exactly one.
const Json* member(const Json& object, const std::string& key) {
  const Json* found = nullptr;
  for (std::size_t i = 0; i < object.keys.size(); ++i) {
    if (object.keys[i] != key) continue;
    // A repeated key counts as a failure just like a missing one, because readers of JSON disagree
    // on which of two equal keys wins. The pointer returned points into the object and lives no
    // longer than it does.
    if (found) return nullptr;
    found = &object.values[i];
  }
  return found;
}

// ASSERT leaves just this helper and not the test that called it, so after a missing member the
// remaining members are still checked and reported.
void expectNumber(const Json& object, const std::string& key, std::int64_t expected) {
  const Json* v = member(object, key);
  ASSERT_NE(v, nullptr) << "no single member " << key;
  ASSERT_EQ(v->kind, Json::number) << key;
  // Exact comparison of doubles is right here: whole numbers up to 2 to the 53rd are represented
  // without rounding, far beyond the sizes built in these tests.
  EXPECT_EQ(v->value, static_cast<double>(expected)) << key;
}

void expectBoolean(const Json& object, const std::string& key, bool expected) {
  const Json* v = member(object, key);
  ASSERT_NE(v, nullptr) << "no single member " << key;
  ASSERT_EQ(v->kind, Json::boolean) << key;
  EXPECT_EQ(v->truth, expected) << key;
}

// ---------------------------------------------------------------------------
// Files: delta files with their chunks noted, BMP inputs, the IFF framing of
// what encode writes

struct ExpectedChunk {
  std::string id;
  std::int64_t offset;  // of the chunk header in the file
  std::int64_t size;    // as declared
};

// A delta file built chunk by chunk, noting where each top-level chunk starts.
class NotedFile {
 public:
  NotedFile& chunk(const std::string& id, const Bytes& data) {
    // The note must be taken before the chunk is added, because the offset comes from the size of
    // the body so far. In the other order each offset would point behind its own chunk.
    note(id, data.size());
    builder_.chunk(id, data);
    return *this;
  }
  NotedFile& nestedForm(const DeltaFileBuilder& inner) {
    // A FORM's declared size includes its four-byte form type, which is not part of body(). The
    // chunks inside are not noted: info is expected to list the nested FORM as one entry.
    note("FORM", inner.body().size() + 4);
    builder_.raw(inner.build());
    return *this;
  }
  Bytes build() const { return builder_.build(); }
  const std::vector<ExpectedChunk>& chunks() const { return chunks_; }

 private:
  void note(const std::string& id, std::size_t size) {
    // The outer FORM id, its size and its type take 12 bytes, so the first chunk is at offset 12.
    // If that one holds 96 bytes, the next header is at 12 + 8 + 96 = 116. The body size includes
    // pad bytes, which keeps the offsets right after an odd chunk.
    chunks_.push_back({id, static_cast<std::int64_t>(12 + builder_.body().size()),
                       static_cast<std::int64_t>(size)});
  }
  DeltaFileBuilder builder_;
  std::vector<ExpectedChunk> chunks_;
};

// The data excludes the pad byte, so its length equals the declared size.
struct Chunk {
  std::string id;
  std::size_t offset;
  std::uint32_t size;
  Bytes data;
};

// The top-level chunks of a FORM/ORVO file whose framing adds up exactly:
// container size, true chunk sizes, a pad byte after each odd chunk, nothing
// after the last.
std::vector<Chunk> formChunks(const Bytes& file) {
  std::vector<Chunk> chunks;
  if (file.size() < 12 || slice(file, 0, 4) != text("FORM") || slice(file, 8, 4) != text("ORVO")) {
    ADD_FAILURE() << "not a FORM/ORVO file";
    return chunks;
  }
  EXPECT_EQ(be32(file, 4), file.size() - 8) << "container size";
  std::size_t at = 12;
  while (at < file.size()) {
    // The loop condition leaves at least one byte, but a header needs 8. This has to be settled
    // first, for otherwise be32 would read past the end and the subtraction of 8 below would wrap.
    if (file.size() - at < 8) {
      ADD_FAILURE() << "partial chunk header at " << at;
      break;
    }
    const std::uint32_t size = be32(file, at + 4);
    if (file.size() - at - 8 < size) {
      ADD_FAILURE() << "chunk at " << at << " runs past the end of the file";
      break;
    }
    const Bytes id = slice(file, at, 4);
    chunks.push_back({std::string(id.begin(), id.end()), at, size, slice(file, at + 8, size)});
    // A chunk of 13 bytes moves on by 8 + 13 + 1 = 22. The declared size leaves out the pad byte,
    // which is why it is added separately.
    at += 8 + size + size % 2;
  }
  // If the last chunk is odd and its pad byte is absent, the position ends one past the file size.
  // After a break above, the position is short of the end, so this message then appears in
  // addition to the one that names the real trouble.
  EXPECT_EQ(at, file.size()) << "the last chunk's pad byte is missing";
  return chunks;
}

Bytes pictureArea(std::int32_t width, std::int32_t height, std::uint8_t seed) {
  Bytes area(static_cast<std::size_t>(strideOf(width) * height));
  // 29 is odd, so any 256 values in a row within one block are all different; adding i / 256
  // shifts the next block by one and stops the pattern from repeating every 256 bytes. A row
  // copied from the wrong place thus shows up. Padding bytes get pattern values too, not zeros.
  for (std::size_t i = 0; i < area.size(); ++i)
    area[i] = static_cast<std::uint8_t>(seed + i * 29 + i / 256);
  return area;
}

// 256 entries of blue, green, red, reserved.
Bytes paletteOf(std::uint8_t seed) {
  Bytes palette;
  // Blue alone tells the entries apart, so a wrong order is noticed. The seed changes red in each
  // entry, which makes paletteOf(1) and paletteOf(2) differ throughout.
  for (int i = 0; i < 256; ++i)
    palette.insert(palette.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                   static_cast<std::uint8_t>(i * 3 + seed), 0});
  return palette;
}

struct BmpInput {
  std::int32_t width = 5;
  std::int32_t height = 3;  // as stored: negative for top-down
  std::uint16_t bitCount = 8;
  std::uint32_t compression = 0;
  std::uint32_t infoSize = 40;
  std::uint32_t paletteEntries = 256;
  std::uint32_t gap = 0;  // bytes between the palette and the rows
  Bytes palette = {};     // paletteOf(1) when empty
  Bytes rows = {};        // as stored; a pattern of the right size when empty
};

// A BMP file as other programs write it: info header of any size, palette of
// any length, rows wherever bfOffBits says.
Bytes bmpFile(const BmpInput& s) {
  // Bits are rounded up to whole groups of 32. Width 5 needs 40 bits at depth 8 and gives 8 bytes,
  // 20 bits at depth 4 and gives 4, 120 bits at depth 24 and gives 16.
  const std::int32_t rowBytes = (s.width * s.bitCount + 31) / 32 * 4;
  Bytes rows = s.rows;
  if (rows.empty())
    for (std::int32_t i = 0; i < rowBytes * std::abs(s.height); ++i)
      rows.push_back(static_cast<std::uint8_t>(i * 13 + 1));
  Bytes palette = s.palette.empty() ? paletteOf(1) : s.palette;
  // Cuts the palette or fills it with zeros to the length announced in the header. The 4-bit case
  // keeps 16 entries, 64 bytes, and the 24-bit case keeps none.
  palette.resize(s.paletteEntries * 4);
  // With the defaults this is 14 + 40 + 1024 = 1078. An info header of 124 bytes and a gap of 6
  // move the rows to 1168, so a reader that assumes 1078 takes wrong bytes.
  const std::uint32_t offBits = 14 + s.infoSize + s.paletteEntries * 4 + s.gap;
  Bytes info = cat({littleEndian32(s.infoSize), littleEndian32(static_cast<std::uint32_t>(s.width)),
                    littleEndian32(static_cast<std::uint32_t>(s.height)), littleEndian16(1),
                    littleEndian16(s.bitCount), littleEndian32(s.compression),
                    littleEndian32(static_cast<std::uint32_t>(rows.size())), littleEndian32(3780),
                    littleEndian32(3780), littleEndian32(s.paletteEntries), littleEndian32(0)});
  // The fields above make exactly 40 bytes; a larger header gets zeros for the rest. The gap
  // written below is filled with 0xCC, so that bytes taken from it by mistake do not look like
  // blank pixels.
  info.resize(s.infoSize);
  const auto total = static_cast<std::uint32_t>(offBits + rows.size());
  return cat({text("BM"), littleEndian32(total), littleEndian32(0), littleEndian32(offBits), info,
              palette, Bytes(s.gap, 0xCC), rows});
}

// ---------------------------------------------------------------------------
// info on files that load

using InfoLayout = void (*)(NotedFile&, std::int32_t elementWidth, const Bytes& key,
                            const Bytes& stream);

void oneDeltaChunk(NotedFile& file, std::int32_t elementWidth, const Bytes& key,
                   const Bytes& stream) {
  file.chunk("OHDR", deltaHeader(elementWidth)).chunk("OVRS", Bytes(16, 0x56)).chunk("OKEY", key);
  // An empty stream gives a file with no ODLT chunk at all, rather than an empty one. The
  // NoDeltaData case depends on this.
  if (!stream.empty()) file.chunk("ODLT", stream);
}

// The element width has no place to be stored in this layout, so the parameter is unnamed. The
// case that uses it expects info to report elements of one byte.
void withoutHeaderChunk(NotedFile& file, std::int32_t, const Bytes& key, const Bytes& stream) {
  file.chunk("OKEY", key).chunk("ODLT", stream);
}

// The stream in two ODLT chunks, the first of 7 bytes (odd, so padded; a
// run header is cut in two), with chunks between and around them that are
// not delta data: an odd-sized one, a nested FORM holding an ODLT of its
// own, an id that differs from ODLT only in case, one whose id needs JSON
// escapes, an empty one.
void splitAmongForeignChunks(NotedFile& file, std::int32_t elementWidth, const Bytes& key,
                             const Bytes& stream) {
  // The nested stream is a whole frame in itself. If the program looked for ODLT inside nested
  // forms, both the frame count and the stream size would come out too high.
  DeltaFileBuilder nested;
  nested.delta(cat({run(0, Bytes(4, 0xEE), 4), frameEnd()}));
  // A run header is eight bytes, count and index, so a first piece of seven ends one byte before
  // the header does. The program has to join the two pieces before it reads runs. The id with
  // escapes is given an explicit length of 4: a letter, a quote, a backslash and the byte 1.
  file.chunk("OHDR", deltaHeader(elementWidth))
      .chunk("ANNO", text("odd!x"))
      .chunk("OVRS", Bytes(16, 0x56))
      .chunk("OKEY", key)
      .chunk("ODLT", slice(stream, 0, 7))
      .nestedForm(nested)
      .chunk("ODLt", cat({frameEnd(), frameEnd()}))
      .chunk(std::string("a\"\\\x01", 4), {1, 2, 3})
      .chunk("(c) ", {})
      .chunk("ODLT", slice(stream, 7, stream.size()));
}

struct InfoCase {
  const char* name;
  std::int32_t elementWidth;  // as stored in OHDR
  int elementBytes;           // as info must report it
  std::int32_t width;
  std::int32_t height;
  std::vector<Bytes> frames;  // the complete frames, each ended by its zero count
  Bytes tail;                 // what follows the last complete frame
  InfoLayout layout = oneDeltaChunk;
};

class CliInfoReport : public CliFeature, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(CliInfoReport, DescribesTheFileWithoutWritingPictures) {
  const InfoCase& c = GetParam();
  Bytes stream;
  for (const Bytes& frame : c.frames) stream.insert(stream.end(), frame.begin(), frame.end());
  // Taken before the tail is appended: this is where a broken stream must be reported to break. It
  // counts from the start of the joined delta data and not from the start of the file.
  const auto completeBytes = static_cast<std::int64_t>(stream.size());
  stream.insert(stream.end(), c.tail.begin(), c.tail.end());
  NotedFile file;
  c.layout(file, c.elementWidth, bmpImage(c.width, c.height), stream);
  const std::string path = input("in.dlt", file.build());

  const CommandResult result = invoke({"info", path, "--json"});

  // A damaged stream is no failure for info: the exit code is 0 in the cases with a tail as well,
  // and the damage shows in "complete" and "breakOffset".
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_EQ(result.err, "");
  JsonReader reader(result.out);
  const std::optional<Json> json = reader.document();
  ASSERT_TRUE(json.has_value()) << reader.error << "\n" << result.out;
  ASSERT_EQ(json->kind, Json::object) << result.out;
  SCOPED_TRACE(result.out);
  expectNumber(*json, "width", c.width);
  expectNumber(*json, "height", c.height);
  expectNumber(*json, "stride", strideOf(c.width));
  expectNumber(*json, "elementBytes", c.elementBytes);
  expectNumber(*json, "frames", static_cast<std::int64_t>(c.frames.size()));
  expectNumber(*json, "streamBytes", static_cast<std::int64_t>(stream.size()));
  expectBoolean(*json, "complete", c.tail.empty());
  // The member must be there even when the stream is whole, with the value null. A null pointer
  // from member() means it is absent or repeated, which is a different thing from a JSON null.
  const Json* breakOffset = member(*json, "breakOffset");
  ASSERT_NE(breakOffset, nullptr);
  if (c.tail.empty()) {
    EXPECT_EQ(breakOffset->kind, Json::null);
  } else {
    ASSERT_EQ(breakOffset->kind, Json::number);
    EXPECT_EQ(breakOffset->value, static_cast<double>(completeBytes));
  }

  const Json* chunks = member(*json, "chunks");
  ASSERT_NE(chunks, nullptr);
  ASSERT_EQ(chunks->kind, Json::array);
  const std::vector<ExpectedChunk>& expected = file.chunks();
  // ASSERT, because the loop below indexes both lists by the same number. The order must be that
  // of the file.
  ASSERT_EQ(chunks->items.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    const Json& chunk = chunks->items[i];
    ASSERT_EQ(chunk.kind, Json::object);
    const Json* id = member(chunk, "id");
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(id->kind, Json::string);
    EXPECT_EQ(id->text, expected[i].id);
    expectNumber(chunk, "offset", expected[i].offset);
    expectNumber(chunk, "size", expected[i].size);
  }

  // The wording of the plain report is left open; it just has to print something and keep stderr
  // empty.
  const CommandResult plain = invoke({"info", path});
  ASSERT_EQ(plain.exitCode, 0) << describe(plain);
  EXPECT_NE(plain.out, "");
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(work.fileNames(), Names{});
}

// In the first case a row has 321 pixels and 3 padding bytes, so the run at 318 covers bytes 318
// to 325 and ends in the second row, while 647 is the last byte of the 648.
// StrayBytesAfterLastFrame has frames of 16 and 4 bytes, so breakOffset is 20 and streamBytes is
// 23. In RunCutShortAmongItsElements a count of 3 two-byte elements promises 6 bytes and 4 follow.
INSTANTIATE_TEST_SUITE_P(
    Streams, CliInfoReport,
    ::testing::Values(
        // Stride 324: the first run crosses the row padding.
        InfoCase{"CompleteByteElements",
                 0,
                 1,
                 321,
                 2,
                 {cat({run(318, {1, 2, 3, 4, 5, 6, 7, 8}), frameEnd()}), frameEnd(),
                  cat({run(647, {0x55}), frameEnd()})},
                 {}},
        InfoCase{"CompleteSplitAmongForeignChunks",
                 1,
                 2,
                 6,
                 4,
                 {cat({run(5, {0x34, 0x12}, 2), frameEnd()}),
                  cat({run(15, {0xAB, 0xCD}, 2), run(0, {1, 2, 3, 4}, 2), frameEnd()}),
                  cat({run(3, {9, 8, 7, 6, 5, 4}, 2), frameEnd()})},
                 {},
                 splitAmongForeignChunks},
        InfoCase{"NoDeltaData", 2, 4, 7, 2, {}, {}},
        InfoCase{"NoHeaderChunkMeansByteElements",
                 0,
                 1,
                 5,
                 3,
                 {cat({run(10, {7, 8, 9}), frameEnd()})},
                 {},
                 withoutHeaderChunk},
        // An odd stream: the pad byte after the chunk is not one of its bytes.
        InfoCase{"StrayBytesAfterLastFrame",
                 2,
                 4,
                 7,
                 2,
                 {cat({run(2, {1, 2, 3, 4}, 4), frameEnd()}), frameEnd()},
                 {1, 2, 3}},
        InfoCase{"ThreeZeroBytesAreNoZeroCount", 0, 1, 5, 3, {frameEnd()}, {0, 0, 0}},
        InfoCase{"LastFrameUnended",
                 0,
                 1,
                 5,
                 3,
                 {cat({run(0, {1}), frameEnd()}), frameEnd()},
                 run(4, {9, 9})},
        InfoCase{"RunCutShortAmongItsElements",
                 1,
                 2,
                 6,
                 4,
                 {cat({run(0, {1, 2}, 2), frameEnd()})},
                 cat({littleEndian32(3), littleEndian32(0), {1, 2, 3, 4}})},
        // 16 elements: index 15 + 2 elements reaches past the pixel area;
        // the whole frames after it do not count.
        InfoCase{"RunPastThePixelArea",
                 1,
                 2,
                 6,
                 4,
                 {frameEnd()},
                 cat({run(15, {1, 2, 3, 4}, 2), frameEnd(), run(0, {5, 6}, 2), frameEnd()})},
        // Without a decoder no frame can be told complete.
        InfoCase{
            "UnknownElementWidth", 3, 0, 5, 3, {}, cat({run(0, {1}), frameEnd(), frameEnd()})}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// info on files that do not load

struct UnloadableCase {
  const char* name;
  std::optional<Bytes> file;  // none: no file of that name
  const char* message;        // none: the loader's wording is open, but there is one
};

class CliInfoUnloadable : public CliFeature,
                          public ::testing::WithParamInterface<UnloadableCase> {};

TEST_P(CliInfoUnloadable, Exits1WithTheLoadersMessage) {
  const UnloadableCase& c = GetParam();
  const std::string path = c.file ? input("in.dlt", *c.file) : inputs.file("missing.dlt");

  const CommandResult result = invoke({"info", path, "--json"});

  ASSERT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_EQ(result.out, "");
  // A case with a message needs the exact wording followed by the path. Without one, the path
  // alone must appear, so the loader may change its text but may not leave out which file it
  // refused.
  if (c.message)
    EXPECT_NE(result.err.find(std::string("varnock-cli: ") + c.message + ": " + path),
              std::string::npos)
        << result.err;
  else
    EXPECT_NE(result.err.find(path), std::string::npos) << result.err;
  EXPECT_TRUE(result.err.starts_with("varnock-cli: ")) << result.err;
  EXPECT_EQ(work.fileNames(), Names{});
}

Bytes keyFrameWithBitCount(std::uint8_t bits) {
  Bytes key = bmpImage(5, 3);
  // Byte 28 is the low byte of the bit count: 14 bytes of file header and 14 into the info header.
  // Palette and rows stay those of an 8-bit picture, so the depth field is all that differs.
  key[28] = bits;
  return key;
}

// Each file is damaged in one place and otherwise built like the ones that load. The key frame of
// 1200 letters is longer than a real 5 x 3 picture of 1078 + 24 = 1102 bytes, so it is not short,
// just no bitmap.
INSTANTIATE_TEST_SUITE_P(
    Files, CliInfoUnloadable,
    ::testing::Values(
        UnloadableCase{"MissingFile", std::nullopt, "Cannot open deltafile"},
        UnloadableCase{"EmptyFile", Bytes{}, "Error reading deltafile"},
        UnloadableCase{"ThreeBytes", text("FOR"), "Error reading deltafile"},
        UnloadableCase{"ListContainer",
                       DeltaFileBuilder().keyFrame(bmpImage(5, 3)).build("LIST", "ORVO"),
                       "Invalid deltafile"},
        UnloadableCase{"OtherFormType",
                       DeltaFileBuilder().keyFrame(bmpImage(5, 3)).build("FORM", "ILBM"), nullptr},
        UnloadableCase{"NoKeyFrame",
                       DeltaFileBuilder().header(0).version().delta(frameEnd()).build(), nullptr},
        UnloadableCase{
            "DeltaDataBeforeKeyFrame",
            DeltaFileBuilder().header(0).delta(frameEnd()).keyFrame(bmpImage(5, 3)).build(),
            nullptr},
        UnloadableCase{"HeaderChunkCutShort",
                       DeltaFileBuilder().chunkDeclaring("OHDR", 96, Bytes(20, 0)).build(),
                       nullptr},
        UnloadableCase{"DeltaChunkPastTheEnd",
                       DeltaFileBuilder()
                           .header(0)
                           .keyFrame(bmpImage(5, 3))
                           .chunkDeclaring("ODLT", 100, Bytes(10, 0))
                           .build(),
                       "Deltafile read error"},
        UnloadableCase{"KeyFrameNotABmp",
                       DeltaFileBuilder().header(0).keyFrame(Bytes(1200, 'X')).build(),
                       "Invalid deltafile"},
        UnloadableCase{"KeyFrameOf4Bits",
                       DeltaFileBuilder().header(0).keyFrame(keyFrameWithBitCount(4)).build(),
                       "Currently only 8 bit delta supported"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// encode: round trips through convert

using Sequence = std::vector<Bytes> (*)(std::int32_t width, std::int32_t height);

// A single input leaves no differences to store. The round trip still expects an ODLT chunk, a
// count of 0 frames and one picture.
std::vector<Bytes> keyFrameOnly(std::int32_t w, std::int32_t h) { return {pictureArea(w, h, 1)}; }

// Frames that repeat the previous one must not be dropped: three inputs have to come back as three
// pictures.
std::vector<Bytes> identicalFrames(std::int32_t w, std::int32_t h) {
  const Bytes a = pictureArea(w, h, 1);
  return {a, a, a};
}

std::vector<Bytes> firstByteDiffers(std::int32_t w, std::int32_t h) {
  const Bytes a = pictureArea(w, h, 1);
  Bytes b = a;
  // XOR with a value other than 0 changes the byte whatever it was. The third area goes back to
  // the first, so the change must be undone and not just made.
  b.front() ^= 0xFF;
  return {a, b, a};
}

std::vector<Bytes> lastByteDiffers(std::int32_t w, std::int32_t h) {
  const Bytes a = pictureArea(w, h, 1);
  Bytes b = a;
  b.back() ^= 0x5A;
  Bytes c = b;
  c.back() ^= 0x01;
  return {a, b, c};
}

// With byte elements: count, index, one element and the zero count, 13 bytes.
std::vector<Bytes> oneByteDiffers(std::int32_t w, std::int32_t h) {
  const Bytes a = pictureArea(w, h, 1);
  Bytes b = a;
  // At 7 x 3 the area has 3 rows of 8 bytes, so this is byte 12, with unchanged bytes on both
  // sides.
  b[b.size() / 2] ^= 0x10;
  return {a, b};
}

std::vector<Bytes> everyByteDiffers(std::int32_t w, std::int32_t h) {
  const Bytes a = pictureArea(w, h, 1);
  Bytes b = a;
  // A byte never equals its complement, so no unchanged byte is left anywhere to divide the run.
  for (auto& byte : b) byte = static_cast<std::uint8_t>(~byte);
  return {a, b, a};
}

// Scattered edits of 1 to 9 bytes, near and far from each other, now and then
// a frame that repeats the last or returns to the key frame.
std::vector<Bytes> randomEdits(std::int32_t w, std::int32_t h) {
  // A seed taken from the size gives the same edits in each run. The generator's numbers are fixed
  // by the C++ standard and are reduced with %, not with a distribution, whose results may differ
  // between libraries.
  std::mt19937 random(static_cast<unsigned>(w * 1009 + h));
  std::vector<Bytes> areas{pictureArea(w, h, 7)};
  for (int frame = 0; frame < 10; ++frame) {
    Bytes next = areas.back();
    // Of the eight values, 0 goes back to the key frame, 1 leaves the copy of the last frame as it
    // is and 2 to 7 make edits.
    const unsigned kind = random() % 8;
    if (kind == 0) next = areas.front();
    if (kind >= 2) {
      const unsigned edits = 1 + random() % 12;
      for (unsigned e = 0; e < edits; ++e) {
        const std::size_t at = random() % next.size();
        // The second bound keeps the edit inside the area: at the last byte the length can be just
        // 1.
        const std::size_t length = std::min<std::size_t>(1 + random() % 9, next.size() - at);
        for (std::size_t i = 0; i < length; ++i) next[at + i] = static_cast<std::uint8_t>(random());
      }
    }
    areas.push_back(std::move(next));
  }
  return areas;
}

struct BmpShape {
  std::uint32_t infoSize = 40;
  std::uint32_t gap = 0;
};

struct RoundTripCase {
  const char* name;
  int elementBytes;  // 0: the option is left out
  std::int32_t width;
  std::int32_t height;
  Sequence areas;  // key frame first
  BmpShape keyShape = {};
  BmpShape frameShape = {};
  bool palettesDiffer = false;
  bool oddStream = false;  // the case is there for a stream of odd length
};

class CliEncodeRoundTrip : public CliFeature, public ::testing::WithParamInterface<RoundTripCase> {
 protected:
  TempDir decoded;
};

TEST_P(CliEncodeRoundTrip, ConvertsBackToEveryInputsPixelArea) {
  const RoundTripCase& c = GetParam();
  // The expected size when the option is left out. Changing the program's default means changing
  // this line and the name of the case that checks it.
  const int elementBytes = c.elementBytes ? c.elementBytes : 2;
  const std::vector<Bytes> areas = c.areas(c.width, c.height);
  const Bytes keyPalette = paletteOf(1);
  std::vector<std::string> args{"encode", "-o", work.file("anim.dlt")};
  if (c.elementBytes) args.insert(args.end(), {"--element-bytes", std::to_string(c.elementBytes)});
  for (std::size_t n = 0; n < areas.size(); ++n) {
    const BmpShape& shape = n == 0 ? c.keyShape : c.frameShape;
    const Bytes palette = n > 0 && c.palettesDiffer ? paletteOf(2) : keyPalette;
    // The input names carry the frame number and are given in that order; the first BMP on the
    // command line is the key frame. The rows are passed with their padding bytes, which have to
    // survive as well.
    args.push_back(input("f" + std::to_string(n) + ".bmp", bmpFile({.width = c.width,
                                                                    .height = c.height,
                                                                    .infoSize = shape.infoSize,
                                                                    .gap = shape.gap,
                                                                    .palette = palette,
                                                                    .rows = areas[n]})));
  }

  const CommandResult encoded = invoke(args);

  ASSERT_EQ(encoded.exitCode, 0) << describe(encoded);
  EXPECT_EQ(encoded.out, "");
  // Compares two truths, so it works both ways: a warning about palettes must appear when they
  // differ and must not appear when they agree.
  EXPECT_EQ(encoded.err.find("palette") != std::string::npos, c.palettesDiffer) << encoded.err;
  ASSERT_EQ(work.fileNames(), Names{"anim.dlt"});

  // The file itself: OHDR with the element width, OVRS, the key frame with
  // headers of 14 + 40 + 1024 bytes, one ODLT.
  const Bytes file = readFile(work.file("anim.dlt"));
  const std::vector<Chunk> chunks = formChunks(file);
  Names ids;
  for (const Chunk& chunk : chunks) ids.push_back(chunk.id);
  // Has to stop the test on failure, since chunks[0] to chunks[3] are used below.
  ASSERT_EQ(ids, (Names{"OHDR", "OVRS", "OKEY", "ODLT"}));
  ASSERT_EQ(chunks[0].size, 96u);
  // OHDR stores a code, not the size: elements of 1, 2 and 4 bytes become 0, 1 and 2, which
  // integer division by 2 happens to give.
  EXPECT_EQ(le32(chunks[0].data, 4), static_cast<std::uint32_t>(elementBytes / 2));
  EXPECT_EQ(chunks[1].size, 16u);
  const Bytes& okey = chunks[2].data;
  const Bytes& area = areas.front();
  // The size is the same whatever headers the input had: with a 124-byte info header and a gap,
  // the key frame must still be rewritten to 1078 bytes before the rows.
  ASSERT_EQ(okey.size(), 1078 + area.size());
  EXPECT_EQ(slice(okey, 0, 2), text("BM"));
  EXPECT_EQ(le32(okey, 2), okey.size()) << "bfSize";
  EXPECT_EQ(le32(okey, 10), 1078u) << "bfOffBits";
  EXPECT_EQ(le32(okey, 14), 40u) << "biSize";
  EXPECT_EQ(static_cast<std::int32_t>(le32(okey, 18)), c.width);
  EXPECT_EQ(static_cast<std::int32_t>(le32(okey, 22)), c.height);
  EXPECT_EQ(le16(okey, 28), 8);
  EXPECT_EQ(le32(okey, 30), 0u) << "biCompression";
  EXPECT_EQ(difference(slice(okey, 54, 1024), keyPalette), "") << "palette";
  EXPECT_EQ(difference(slice(okey, 1078, area.size()), area), "") << "key frame rows";
  // With an odd stream formChunks has already checked the pad byte. This makes sure that the case
  // really has an odd stream and does not quietly stop testing that.
  if (c.oddStream) {
    EXPECT_EQ(chunks[3].size % 2, 1u);
  }

  // Runs in the other directory, which must still be empty when convert starts: the exact list of
  // names below would show a file left by info.
  const CommandResult info = invoke({"info", work.file("anim.dlt"), "--json"}, decoded.path());
  ASSERT_EQ(info.exitCode, 0) << describe(info);
  JsonReader json(info.out);
  const std::optional<Json> report = json.document();
  ASSERT_TRUE(report.has_value()) << json.error << "\n" << info.out;
  expectNumber(*report, "elementBytes", elementBytes);
  expectNumber(*report, "frames", static_cast<std::int64_t>(areas.size() - 1));
  expectNumber(*report, "streamBytes", chunks[3].size);
  expectBoolean(*report, "complete", true);

  const CommandResult converted =
      invoke({"convert", work.file("anim.dlt"), "-o", "P", "-q"}, decoded.path());
  ASSERT_EQ(converted.exitCode, 0) << describe(converted);
  ASSERT_EQ(decoded.fileNames(), pictureNames(static_cast<int>(areas.size())));
  for (std::size_t n = 0; n < areas.size(); ++n) {
    const Bytes picture = readFile(decoded.file(pictureName(static_cast<int>(n))));
    // Each picture is the key frame's headers and palette followed by that input's rows, padding
    // included. This is also why a frame's own palette does not come back.
    EXPECT_EQ(difference(picture, cat({slice(okey, 0, 1078), areas[n]})), "") << "picture " << n;
  }
}

// Widths are picked around the element size: width 1 has a stride of 4 and is mostly padding, 321
// has 3 padding bytes and 8 has none. Runs are counted in elements, so with larger ones a single
// changed byte brings unchanged neighbours along, which must keep their values.
INSTANTIATE_TEST_SUITE_P(
    Sequences, CliEncodeRoundTrip,
    ::testing::Values(RoundTripCase{"KeyFrameOnly", 2, 5, 3, keyFrameOnly},
                      RoundTripCase{"DefaultIsTwoByteElements", 0, 6, 2, randomEdits},
                      RoundTripCase{"IdenticalFramesByteElements", 1, 5, 3, identicalFrames},
                      RoundTripCase{"IdenticalFramesFourByteElements", 4, 3, 3, identicalFrames},
                      RoundTripCase{"FirstByteDiffersFourByteElements", 4, 3, 2, firstByteDiffers},
                      // Stride 8: the area's last byte is row padding.
                      RoundTripCase{"LastPaddingByteDiffersFourByteElements", 4, 5, 3,
                                    lastByteDiffers},
                      RoundTripCase{"LastPixelDiffersTwoByteElements", 2, 8, 3, lastByteDiffers},
                      RoundTripCase{.name = "OneByteDiffersOddStream",
                                    .elementBytes = 1,
                                    .width = 7,
                                    .height = 3,
                                    .areas = oneByteDiffers,
                                    .oddStream = true},
                      RoundTripCase{"EveryByteDiffersTwoByteElements", 2, 6, 5, everyByteDiffers},
                      RoundTripCase{"RandomEditsByteElements", 1, 33, 9, randomEdits},
                      RoundTripCase{"RandomEditsTwoByteElementsWidth1", 2, 1, 7, randomEdits},
                      RoundTripCase{"RandomEditsFourByteElementsWidth321", 4, 321, 4, randomEdits},
                      RoundTripCase{"RandomEditsFourByteElementsWidth7", 4, 7, 5, randomEdits},
                      // Rows taken from where bfOffBits says, not after a 40-byte header.
                      RoundTripCase{.name = "LargerInfoHeadersAndGapsBeforeTheRows",
                                    .elementBytes = 1,
                                    .width = 7,
                                    .height = 4,
                                    .areas = randomEdits,
                                    .keyShape = {124, 6},
                                    .frameShape = {108, 2}},
                      // Accepted with a warning; the pictures keep the key frame's palette.
                      RoundTripCase{.name = "FramePaletteDiffers",
                                    .elementBytes = 2,
                                    .width = 5,
                                    .height = 3,
                                    .areas = firstByteDiffers,
                                    .palettesDiffer = true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// encode: inputs it refuses

struct RefusalCase {
  const char* name;
  std::vector<std::optional<Bytes>> inputs;  // none: a file that does not exist
  // An index into inputs. The test names the files in0.bmp, in1.bmp and so on, so this number
  // leads straight to the name looked for in the message.
  std::size_t culprit;                       // the input the message must name
};

class CliEncodeRefusal : public CliFeature, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CliEncodeRefusal, Exits1AndLeavesNothing) {
  const RefusalCase& c = GetParam();
  std::vector<std::string> args{"encode", "-o", work.file("out.dlt")};
  for (std::size_t n = 0; n < c.inputs.size(); ++n) {
    const std::string name = "in" + std::to_string(n) + ".bmp";
    // A missing input gets a path that follows the same naming but is not written.
    args.push_back(c.inputs[n] ? input(name, *c.inputs[n]) : inputs.file(name));
  }

  const CommandResult result = invoke(args);

  ASSERT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("in" + std::to_string(c.culprit) + ".bmp"), std::string::npos)
      << "the message does not name the refused input:\n"
      << result.err;
  EXPECT_EQ(work.fileNames(), Names{}) << "neither out.dlt nor out.dlt.partial may be left";
}

// Built while the program starts up. Objects in one source file are initialised in the order of
// their definitions, so it has to stay above anything at this level that uses it. It has 1078 + 3
// * 8 = 1102 bytes.
const Bytes goodBmp = bmpFile({});

Bytes cutTo(const Bytes& bytes, std::size_t size) { return slice(bytes, 0, size); }

// Cutting one byte off the good file removes just a padding byte of the last stored row, and it
// must be refused all the same. A cut at 30 bytes ends inside the 40-byte info header. The culprit
// is not in first place throughout, so naming the first input every time would fail.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CliEncodeRefusal,
    ::testing::Values(
        RefusalCase{
            "KeyFrameOf4Bits", {bmpFile({.bitCount = 4, .paletteEntries = 16}), goodBmp}, 0},
        RefusalCase{"FrameOf24Bits", {goodBmp, bmpFile({.bitCount = 24, .paletteEntries = 0})}, 1},
        RefusalCase{"FrameWider", {goodBmp, bmpFile({.width = 6})}, 1},
        RefusalCase{"FrameTaller", {goodBmp, goodBmp, bmpFile({.height = 4})}, 2},
        RefusalCase{"FrameCutShortInItsRows", {goodBmp, cutTo(goodBmp, goodBmp.size() - 1)}, 1},
        RefusalCase{"KeyFrameCutShortInItsHeader", {cutTo(goodBmp, 30), goodBmp}, 0},
        RefusalCase{"FrameNotABmp", {goodBmp, text("GIF89a not a bitmap at all")}, 1},
        RefusalCase{"FrameEmpty", {goodBmp, Bytes{}}, 1},
        RefusalCase{"FrameMissing", {goodBmp, goodBmp, std::nullopt}, 2},
        RefusalCase{"KeyFrameTopDown", {bmpFile({.height = -3}), goodBmp}, 0},
        RefusalCase{"FrameTopDown", {goodBmp, bmpFile({.height = -3})}, 1},
        RefusalCase{"FrameRunLengthEncoded", {goodBmp, bmpFile({.compression = 1})}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A write that fails halfway (the file may grow to 600 bytes, the delta file
// needs some 1300) must not leave the part written under either name.
using CliEncodeWriteFailure = CliFeature;

TEST_F(CliEncodeWriteFailure, LeavesNothingUnderEitherName) {
  const std::string key = input("key.bmp", goodBmp);
  // Three rows of 8 bytes, all 9, which is nowhere in the good picture's rows. All 24 bytes
  // differ, so there is delta data to write as well.
  const std::string frame = input("frame.bmp", bmpFile({.rows = Bytes(24, 9)}));

  // The key frame alone has 1102 bytes, so the cap is reached before the delta file is finished.
  // The inputs are written by the test itself and do not fall under the cap.
  const CommandResult result =
      invoke({"encode", "-o", work.file("out.dlt"), key, frame}, work.path(), 600);

  // An ordinary error exit is demanded. On Linux, going beyond the file size limit sends a signal
  // that ends the process by default, and that would not count as exit code 1.
  ASSERT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_NE(result.err.find("out.dlt"), std::string::npos) << result.err;
  EXPECT_EQ(work.fileNames(), Names{});
}

// ---------------------------------------------------------------------------
// encode: usage errors

struct EncodeUsageCase {
  const char* name;
  std::vector<std::string> args;  // "$IN" stands for a good BMP, "$OUT" for the output
};

class CliEncodeUsage : public CliFeature, public ::testing::WithParamInterface<EncodeUsageCase> {};

TEST_P(CliEncodeUsage, Exits2AndWritesNothing) {
  std::vector<std::string> args{"encode"};
  // The argument is taken by value, because the markers are replaced in the copy while the case
  // itself is constant.
  for (std::string arg : GetParam().args) {
    if (arg == "$IN") arg = input("in.bmp", goodBmp);
    // The output path lies in the directory whose listing is checked at the end, so a file created
    // before the arguments were fully checked would be found.
    if (arg == "$OUT") arg = work.file("out.dlt");
    args.push_back(arg);
  }

  const CommandResult result = invoke(args);

  // Exit code 2 stands for a wrong command line; a refused input file gives 1. The pictures are
  // good here, so the arguments are all there is to complain about.
  ASSERT_EQ(result.exitCode, 2) << describe(result);
  EXPECT_NE(result.err, "");
  EXPECT_EQ(work.fileNames(), Names{});
}

// Hex 0x2 is refused although its value would be allowed: the number must be written in decimal.
// The negative value is joined with an equals sign, so that its minus cannot be mistaken for the
// start of another option.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CliEncodeUsage,
    ::testing::Values(
        EncodeUsageCase{"ElementBytes3", {"-o", "$OUT", "--element-bytes", "3", "$IN"}},
        EncodeUsageCase{"ElementBytesHex", {"-o", "$OUT", "--element-bytes", "0x2", "$IN"}},
        EncodeUsageCase{"EmptyOutputName", {"-o", "", "$IN"}},
        EncodeUsageCase{"ElementBytes0", {"-o", "$OUT", "--element-bytes", "0", "$IN"}},
        EncodeUsageCase{"ElementBytes8", {"-o", "$OUT", "--element-bytes", "8", "$IN"}},
        EncodeUsageCase{"ElementBytesNegative", {"-o", "$OUT", "--element-bytes=-2", "$IN"}},
        EncodeUsageCase{"ElementBytesNotANumber", {"-o", "$OUT", "--element-bytes", "two", "$IN"}},
        EncodeUsageCase{"ElementBytesWithoutValue", {"-o", "$OUT", "$IN", "--element-bytes"}},
        EncodeUsageCase{"NoPictures", {"-o", "$OUT"}}, EncodeUsageCase{"NoOutput", {"$IN"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// convert --png

#ifdef VARNOCK_TEST_PNG

struct PngCase {
  const char* name;
  std::int32_t elementWidth;
  std::int32_t width;
  std::int32_t height;
  std::vector<Bytes> frames;  // each ended by its zero count
};

class CliPng : public CliFeature, public ::testing::WithParamInterface<PngCase> {
 protected:
  // Both conversions write the same names, P000.PIC and so on, with --png too. In one directory
  // the second would replace the pictures of the first.
  TempDir bmpDir;
  TempDir pngDir;
};

TEST_P(CliPng, HoldsTheBmpPicturesPixelsAndPalette) {
  const PngCase& c = GetParam();
  Bytes stream;
  for (const Bytes& frame : c.frames) stream.insert(stream.end(), frame.begin(), frame.end());
  const std::string path =
      input("in.dlt", simpleDeltaFile(c.elementWidth, bmpImage(c.width, c.height), stream));

  const CommandResult bmp = invoke({"convert", path, "-o", "P", "-q"}, bmpDir.path());
  const CommandResult png = invoke({"convert", path, "-o", "P", "-q", "--png"}, pngDir.path());

  ASSERT_EQ(bmp.exitCode, 0) << describe(bmp);
  // The skip asks for both the exit code and the message, so any other failure of --png still
  // fails the test in the next assertion.
  if (png.exitCode == 1 && png.err.find("not available") != std::string::npos)
    GTEST_SKIP() << "this build writes no PNG pictures";
  ASSERT_EQ(png.exitCode, 0) << describe(png);
  EXPECT_EQ(png.err, "");
  const Names names = pictureNames(static_cast<int>(c.frames.size()) + 1);
  ASSERT_EQ(bmpDir.fileNames(), names);
  ASSERT_EQ(pngDir.fileNames(), names);

  const std::size_t stride = static_cast<std::size_t>(strideOf(c.width));
  const Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Bytes picture = readFile(bmpDir.file(name));
    ASSERT_EQ(slice(picture, 0, 2), text("BM"));
    // Fixes the size of the BMP before palette and rows are read from it by position.
    ASSERT_EQ(picture.size(), 1078 + stride * static_cast<std::size_t>(c.height));
    EXPECT_EQ(slice(readFile(pngDir.file(name)), 0, 8), signature);
    const DecodedPng decoded = readPng(pngDir.file(name));
    ASSERT_TRUE(decoded.ok) << "libpng cannot read it";
    ASSERT_EQ(decoded.width, static_cast<std::uint32_t>(c.width));
    ASSERT_EQ(decoded.height, static_cast<std::uint32_t>(c.height));
    EXPECT_EQ(decoded.bitDepth, 8);
    EXPECT_EQ(decoded.colourType, PNG_COLOR_TYPE_PALETTE);
    ASSERT_EQ(decoded.palette.size(), 256u);
    // BMP keeps each colour as blue, green, red and a reserved byte, four bytes per entry from
    // offset 54, after the two headers. For entry 1 that means bytes 58, 59 and 60.
    for (std::size_t e = 0; e < 256; ++e) {
      EXPECT_EQ(decoded.palette[e].blue, picture[54 + e * 4]) << "entry " << e;
      EXPECT_EQ(decoded.palette[e].green, picture[54 + e * 4 + 1]) << "entry " << e;
      EXPECT_EQ(decoded.palette[e].red, picture[54 + e * 4 + 2]) << "entry " << e;
    }
    // The BMP stores the bottom row first.
    for (std::size_t y = 0; y < decoded.height; ++y) {
      // With 5 rows of stride 8, the top row of the PNG is found at 1078 + 4 * 8 = 1110 and the
      // bottom one at 1078. Just the width is taken, so padding is left out of the comparison.
      const Bytes row = slice(picture, 1078 + (decoded.height - 1 - y) * stride,
                              static_cast<std::size_t>(c.width));
      EXPECT_EQ(difference(slice(decoded.rows[y], 0, row.size()), row), "") << "row " << y;
    }
  }
}

// In the wide case the run starts at element 80, byte 320: the last pixel of the bottom row, its 3
// padding bytes and the first 4 pixels of the row above. Element 242 is the last of 243 and holds
// one pixel and padding. At width 1 the run covers one row of 4 bytes, of which one is a pixel.
INSTANTIATE_TEST_SUITE_P(Pictures, CliPng,
                         ::testing::Values(
                             // Stride 8: byte 7 and byte 39 are row padding, which PNG has not.
                             PngCase{"OddWidthByteElements",
                                     0,
                                     7,
                                     5,
                                     {cat({run(5, {0xFE, 0x01, 0x80}), frameEnd()}),
                                      cat({run(0, Bytes(8, 0x11)), run(39, {0x22}), frameEnd()}),
                                      frameEnd()}},
                             PngCase{"Width321FourByteElements",
                                     2,
                                     321,
                                     3,
                                     {cat({run(80, {1, 2, 3, 4, 5, 6, 7, 8}, 4), frameEnd()}),
                                      cat({run(242, {9, 9, 9, 9}, 4), frameEnd()})}},
                             PngCase{"Width1TwoByteElements",
                                     1,
                                     1,
                                     6,
                                     {cat({run(0, {0xAA, 0xBB, 0xCC, 0xDD}, 2), frameEnd()})}}),
                         [](const auto& info) { return std::string(info.param.name); });

#endif  // VARNOCK_TEST_PNG

// ---------------------------------------------------------------------------
// Progress lines and Ctrl-C

using CliInterrupt = CliFeature;

TEST_F(CliInterrupt, ProgressNamesEachPictureOnALineKeyFrameFirst) {
  const std::string path =
      input("in.dlt",
            simpleDeltaFile(0, bmpImage(5, 3),
                            cat({run(0, {1}), frameEnd(), run(1, {2}), frameEnd(), frameEnd()})));

  const CommandResult result = invoke({"convert", path, "-o", "P"});

  ASSERT_EQ(result.exitCode, 0) << describe(result);
  const Names printed = lines(result.err);
  const Names names = pictureNames(4);
  // More lines than names are allowed, since a closing line may follow the progress lines. It must
  // also stop the test if there are fewer, as the next line takes the first four.
  ASSERT_GE(printed.size(), names.size()) << result.err;
  EXPECT_EQ(Names(printed.begin(), printed.begin() + 4), names) << result.err;
  // Not a terminal: no line is redrawn in place.
  EXPECT_EQ(result.err.find_first_of("\r\033"), std::string::npos) << result.err;
}

// Frame k of the long file: 16 new bytes somewhere in a 640 x 480 area.
constexpr std::int32_t longWidth = 640;
// At a width of 640 rows need no padding, so an area is simply width times height bytes, 307200 in
// all.
constexpr std::int32_t longHeight = 480;
constexpr int longFrames = 2000;

std::size_t longRunIndex(int k) {
  // The index wraps at 307184, which leaves room for the 16 bytes at the end of the area. Frame 1
  // starts at 7919 and frame 39 at 308841 - 307184 = 1657. Writing the file and checking the
  // pictures both use this function, so the two cannot drift apart.
  return static_cast<std::size_t>(k) * 7919 % (longWidth * longHeight - 16);
}
Bytes longRunBytes(int k) {
  Bytes bytes(16);
  // The values depend on the frame number, so a picture that lacks its own run or holds a later
  // one differs from what is expected.
  for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<std::uint8_t>(k * 3 + j);
  return bytes;
}

TEST_F(CliInterrupt, CtrlCFinishesThePictureItDecodesAndStops) {
  const Bytes keyArea = patternArea(longWidth, longHeight, 5);
  const Bytes key = bmpImage(longWidth, longHeight, keyArea);
  Bytes stream;
  // Frames are counted from 1, so that frame k yields picture k; number 0 is the key frame.
  for (int k = 1; k <= longFrames; ++k) {
    const Bytes runBytes =
        cat({run(static_cast<std::uint32_t>(longRunIndex(k)), longRunBytes(k)), frameEnd()});
    stream.insert(stream.end(), runBytes.begin(), runBytes.end());
  }
  const std::string path = input("long.dlt", simpleDeltaFile(0, key, stream));
  // Long names fill the small stderr pipe within a few pictures, so the run
  // waits for the test instead of racing to its end.
  const std::string prefix = "F" + std::string(200, 'x');

  Child program(programArgs({"convert", path, "-o", prefix}),
                programOptions(work.path(), logs.file("stdout.txt")));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The wait ends when something appears, when the program has ended or when time runs out.
  // Without the last two conditions, a program that fails at once or hangs would keep the test
  // here for good.
  while (work.fileNames().empty() && program.running() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(work.fileNames().empty()) << "no picture appeared";
  program.sendSignal(SIGINT);
  const CommandResult result = program.wait();

  // 128 plus the number of SIGINT, 2, as shells report an interrupted command. The program must
  // exit with this code after its own closing line.
  ASSERT_EQ(result.exitCode, 130) << describe(result);
  const Names printed = lines(result.err);
  ASSERT_FALSE(printed.empty());
  std::smatch match;
  ASSERT_TRUE(std::regex_match(printed.back(), match,
                               std::regex("varnock-cli: cancelled; ([0-9]+) pictures? written")))
      << result.err.substr(result.err.size() - std::min<std::size_t>(result.err.size(), 500));
  const int written = std::stoi(match[1].str());
  ASSERT_GE(written, 1);
  // A full run writes 2001 pictures, the key frame included. So at most 2000 means that at least
  // one was left out.
  ASSERT_LE(written, longFrames) << "the run was not stopped";

  const Names names = pictureNames(written, prefix);
  // The closing line is dropped and the rest must be exactly one name per picture counted, in
  // order.
  EXPECT_EQ(Names(printed.begin(), printed.end() - 1), names) << "the progress lines";
  // The directory must agree with the number in the message: no picture missing, none extra and
  // nothing half written under another name.
  ASSERT_EQ(work.fileNames(), names);
  // Each frame changes 16 bytes of the picture before it, so one area is carried through the loop
  // and the runs add up. The last picture gets the same full comparison, which shows that the
  // interrupt did not cut it short.
  Bytes area = keyArea;
  for (int n = 0; n < written; ++n) {
    if (n > 0) {
      const Bytes bytes = longRunBytes(n);
      std::copy(bytes.begin(), bytes.end(),
                area.begin() + static_cast<std::ptrdiff_t>(longRunIndex(n)));
    }
    EXPECT_EQ(difference(readFile(work.file(names[static_cast<std::size_t>(n)])),
                         expectedPicture(key, area)),
              "")
        << "picture " << n;
  }
}

}  // namespace
}  // namespace varnock::testing
