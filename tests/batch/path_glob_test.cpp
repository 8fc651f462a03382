/*
 * Runs tables of globs through PathGlob and checks what they match, how much work they may cost
 * and why a bad one is refused. The matching tests go through the helper matches, which compiles a
 * glob and asks it about one path; the refusals go through invalidGlob, which gives a reason or
 * nothing. The last test covers decodeUtf8 and encodeUtf8, which have to undo each other even for
 * bytes that are not UTF-8.
 */
#include "batch/path_glob.h"

#include <gtest/gtest.h>

#include <string>

namespace varnock::testing {
namespace {

// A glob that does not compile fails the test with its reason and then returns false, so the empty
// optional is not dereferenced and a case that expects no match cannot pass on a refused glob.
bool matches(const std::string& glob, const std::string& path, bool folder) {
  std::string reason;
  const std::optional<PathGlob> compiled = PathGlob::compile(glob, reason);
  EXPECT_TRUE(compiled) << glob << ": " << reason;
  return compiled && compiled->matches(path, folder);
}

TEST(PathGlob, MatchesAsRsyncAndRipgrepDo) {
  const struct {
    const char* glob;
    const char* path;
    // Decides the globs that end in '/': "old/" matches the path "old" when this is true and not
    // when it is false.
    bool folder;
    bool match;
  } cases[] = {
      // Without a '/', the last component at any depth.
      {"*.dlt", "a.dlt", false, true},
      {"*.dlt", "sub/deep/a.dlt", false, true},
      {"*.dlt", "a.dlt/b", false, false},
      {"*.dlt", "a.DLT", false, false},  // case exactly, on every system
      {"old", "old", true, true},
      {"old", "maps/old", false, true},
      {"old", "old/a.dlt", false, false},
      // * and ? never cross a '/'; ? takes a whole UTF-8 character.
      {"a?c", "x/abc", false, true},
      {"a?c", "ac", false, false},
      {"?.dlt", "\xc3\xa9.dlt", false, true},
      {"??.dlt", "\xc3\xa9.dlt", false, false},
      {"sub/*", "sub/a/b", false, false},
      {"sub/?/b", "sub///b", false, false},
      // Classes: ranges, negation both ways, ']' first, '-' last, UTF-8.
      {"[abc].dlt", "b.dlt", false, true},
      {"[!abc].dlt", "b.dlt", false, false},
      {"[^abc].dlt", "d.dlt", false, true},
      {"[a-c]x", "bx", false, true},
      {"[a-c]x", "dx", false, false},
      {"[]]", "]", false, true},
      {"[!]]", "a", false, true},
      {"[a-]", "-", false, true},
      {"[\xc3\xa0-\xc3\xbc]", "\xc3\xa9", false, true},
      {"[!a]", "\xc3\xa9", false, true},
      {"a[!x]b", "a/b", false, false},
      // '\' makes the next character itself.
      {"\\*.dlt", "*.dlt", false, true},
      {"\\*.dlt", "a.dlt", false, false},
      {"\\[a]", "[a]", false, true},
      // With a '/', the whole path from the INPUT; a leading '/' anchors.
      {"sub/*.dlt", "sub/a.dlt", false, true},
      {"sub/*.dlt", "x/sub/a.dlt", false, false},
      {"sub/*.dlt", "sub/deep/a.dlt", false, false},
      {"/a.dlt", "a.dlt", false, true},
      {"/a.dlt", "sub/a.dlt", false, false},
      // ** crosses folders.
      {"a/**/b", "a/b", false, true},
      {"a/**/b", "a/x/b", false, true},
      {"a/**/b", "a/x/y/b", false, true},
      {"a/**/b", "a/xb", false, false},
      {"a/**/b", "ab", false, false},
      {"**/x", "x", false, true},
      {"**/x", "p/q/x", false, true},
      {"**/x", "px", false, false},
      {"**/x", "p/x/y", false, false},
      {"x/**", "x/a", false, true},
      {"x/**", "x/a/b", false, true},
      {"x/**", "x", true, false},
      {"x/**", "xa/b", false, false},
      {"**", "any/thing/at/all", false, true},
      {"maps/**/*.dlt", "maps/a/b/c.dlt", false, true},
      {"maps/**/*.dlt", "maps/c.dlt", false, true},
      {"maps/**/*.dlt", "old/maps/c.dlt", false, false},
      {"a**b", "axyb", false, true},
      {"**.dlt", "sub/a.dlt", false, true},
      // A trailing '/' matches folders only.
      {"old/", "old", true, true},
      {"old/", "old", false, false},
      {"old/", "maps/old", true, true},
      {"sub/deep/", "sub/deep", true, true},
      {"sub/deep/", "x/sub/deep", true, false},
  };
  for (const auto& c : cases) {
    // The '/' marks a folder in the trace only; the path handed to the matcher goes without it.
    SCOPED_TRACE(std::string(c.glob) + " against " + c.path + (c.folder ? "/" : ""));
    EXPECT_EQ(matches(c.glob, c.path, c.folder), c.match);
  }
}

// Every state is stepped once a character: a glob that would backtrack
// without end in a recursive matcher ends at once.
TEST(PathGlob, HostileGlobsStayLinear) {
  std::string stars;
  for (int i = 0; i < 40; ++i) stars += "*a";
  const std::string name(20000, 'a');
  // The name has no 'b', so each way of sharing 20000 characters among the stars fails, and a
  // matcher that tried them one by one would not finish. With a plain '*' at the end the same
  // prefix succeeds.
  EXPECT_FALSE(matches(stars + "*b", name, false));
  EXPECT_TRUE(matches(stars + "*", name, false));

  std::string depths;
  std::string deep;
  for (int i = 0; i < 40; ++i) depths += "**/a/";
  for (int i = 0; i < 2000; ++i) deep += "a/";
  EXPECT_FALSE(matches(depths + "b", deep + "c", false));
  EXPECT_TRUE(matches(depths + "b", deep + "b", false));

  // Many thousands of '*' are followed without recursion.
  EXPECT_TRUE(matches(std::string(100000, '*') + "a", "xa", false));
}

TEST(PathGlob, AGlobThatCannotBeUsedSaysWhy) {
  const struct {
    const char* glob;
    const char* reason;
  } cases[] = {
      {"", "it is empty"},
      {"/", "it names no file or folder, only '/'"},
      {"//", "it names no file or folder, only '/'"},
      {"[abc", "a '[' is never closed by ']'"},
      {"[]", "a '[' is never closed by ']'"},
      {"[!", "a '[' is never closed by ']'"},
      {"a\\", "it ends in a lone '\\'"},
      {"[z-a]", "a range in a [...] class runs backwards"},
      {"[a/b]", "a '/' cannot be in a [...] class"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.glob);
    EXPECT_EQ(invalidGlob(c.glob), std::optional<std::string>(c.reason));
  }
  // Near neighbours of the refused globs: in "[]a]" the first ']' is a member and the second
  // closes the class, and in "\\[" the '[' is escaped, so no class opens.
  for (const char* usable : {"*", "a/", "/a", "[]a]", "\\[", "**"}) {
    SCOPED_TRACE(usable);
    EXPECT_EQ(invalidGlob(usable), std::nullopt);
  }
}

TEST(Utf8, BytesThatAreNotUtf8ComeBackAsTheyWere) {
  // The third text holds a stray byte, a sequence cut short by '(', a surrogate, an overlong form
  // and a value above U+10FFFF.
  for (const std::string& text :
       {std::string("plain"), std::string("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"),
        std::string("a\xff\xc3(\xed\xa0\x80\xc0\xaf\xf4\x90\x80\x80z")}) {
    EXPECT_EQ(encodeUtf8(decodeUtf8(text)), text);
  }
  // The first two bytes make one character and \xff stands as a unit of its own, which gives 2.
  EXPECT_EQ(decodeUtf8("\xc3\xa9\xff").size(), 2u);
  EXPECT_EQ(decodeUtf8("\xc0\xaf").size(), 2u);  // an overlong '/' is two bytes, never a '/'
}

}  // namespace
}  // namespace varnock::testing
