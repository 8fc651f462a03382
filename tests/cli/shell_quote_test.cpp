// Names quoted for the terminal as GNU ls --quoting-style=shell-escape
// quotes them in a UTF-8 locale: a table written down from what ls printed
// for every ASCII character (alone, first, last and inside a name) and for
// UTF-8 names, and the same names made as files and listed by the ls of
// the machine the test runs on.
#include "cli/shell_quote.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace varnock::cli {
namespace {

using varnock::testing::TempDir;

struct Quoted {
  std::string name;
  std::string shown;
};

// Every printable ASCII character but '/', as ls shows it alone (a), first
// (xa), last (ax) and inside (axb): the characters a shell takes as they
// stand, those it takes so only away from a word's start (# ~) or when not
// alone ({ }), and those that need quotes.
const std::vector<Quoted>& asciiCases() {
  static const std::vector<Quoted> cases = [] {
    struct Row {
      char c;
      const char* alone;
      const char* first;
      const char* last;
      const char* inside;
    };
    static const Row rows[] = {
        {' ', "' '", "' a'", "'a '", "'a b'"},
        {'!', "'!'", "'!a'", "'a!'", "'a!b'"},
        {'"', "'\"'", "'\"a'", "'a\"'", "'a\"b'"},
        {'#', "'#'", "'#a'", "a#", "a#b"},
        {'$', "'$'", "'$a'", "'a$'", "'a$b'"},
        {'%', "%", "%a", "a%", "a%b"},
        {'&', "'&'", "'&a'", "'a&'", "'a&b'"},
        {'\'', "\"'\"", "\"'a\"", "\"a'\"", "\"a'b\""},
        {'(', "'('", "'(a'", "'a('", "'a(b'"},
        {')', "')'", "')a'", "'a)'", "'a)b'"},
        {'*', "'*'", "'*a'", "'a*'", "'a*b'"},
        {'+', "+", "+a", "a+", "a+b"},
        {',', ",", ",a", "a,", "a,b"},
        {'-', "-", "-a", "a-", "a-b"},
        {'.', nullptr, ".a", "a.", "a.b"},  // "." alone is no file's name
        {'0', "0", "0a", "a0", "a0b"},
        {'9', "9", "9a", "a9", "a9b"},
        {':', ":", ":a", "a:", "a:b"},
        {';', "';'", "';a'", "'a;'", "'a;b'"},
        {'<', "'<'", "'<a'", "'a<'", "'a<b'"},
        {'=', "'='", "'=a'", "'a='", "'a=b'"},
        {'>', "'>'", "'>a'", "'a>'", "'a>b'"},
        {'?', "'?'", "'?a'", "'a?'", "'a?b'"},
        {'@', "@", "@a", "a@", "a@b"},
        {'A', "A", "Aa", "aA", "aAb"},
        {'Z', "Z", "Za", "aZ", "aZb"},
        {'[', "'['", "'[a'", "'a['", "'a[b'"},
        {'\\', "'\\'", "'\\a'", "'a\\'", "'a\\b'"},
        {']', "]", "]a", "a]", "a]b"},
        {'^', "'^'", "'^a'", "'a^'", "'a^b'"},
        {'_', "_", "_a", "a_", "a_b"},
        {'`', "'`'", "'`a'", "'a`'", "'a`b'"},
        {'z', "z", "za", "az", "azb"},
        {'{', "'{'", "{a", "a{", "a{b"},
        {'|', "'|'", "'|a'", "'a|'", "'a|b'"},
        {'}', "'}'", "}a", "a}", "a}b"},
        {'~', "'~'", "'~a'", "a~", "a~b"},
    };
    std::vector<Quoted> all;
    for (const Row& row : rows) {
      const std::string c(1, row.c);
      if (row.alone) all.push_back({c, row.alone});
      all.push_back({c + "a", row.first});
      all.push_back({"a" + c, row.last});
      all.push_back({"a" + c + "b", row.inside});
    }
    return all;
  }();
  return cases;
}

// Control characters, DEL and what is not UTF-8 or not printable, as
// $'...' segments; ' in names that need single quotes; UTF-8 letters,
// wide characters and format characters, which ls leaves bare.
const std::vector<Quoted>& escapeCases() {
  static const std::vector<Quoted> cases = {
      {"\x01", "''$'\\001'"},
      {"\a", "''$'\\a'"},
      {"\b", "''$'\\b'"},
      {"\t", "''$'\\t'"},
      {"\n", "''$'\\n'"},
      {"\v", "''$'\\v'"},
      {"\f", "''$'\\f'"},
      {"\r", "''$'\\r'"},
      {"\x0e", "''$'\\016'"},
      {"\x1b", "''$'\\033'"},
      {"\x1f", "''$'\\037'"},
      {"\x7f", "''$'\\177'"},
      {"a\nb", "'a'$'\\n''b'"},
      {"a\n", "'a'$'\\n'"},
      {"\na", "''$'\\n''a'"},
      {"a b\tc", "'a b'$'\\t''c'"},
      {"a\x7f\x1b[31m", "'a'$'\\177\\033''[31m'"},
      {"a\x1b[31mb.dlt", "'a'$'\\033''[31mb.dlt'"},
      // Bytes that are not UTF-8: stray, cut short, overlong, a surrogate, past U+10FFFF.
      {"\xff", "''$'\\377'"},
      {"a\xff"
       "b",
       "'a'$'\\377''b'"},
      {"\xc3", "''$'\\303'"},
      {"a\xc3", "'a'$'\\303'"},
      {"\xc0\x80", "''$'\\300\\200'"},
      {"\xed\xa0\x80", "''$'\\355\\240\\200'"},
      {"\xf4\x90\x80\x80", "''$'\\364\\220\\200\\200'"},
      // UTF-8 that no terminal shows as a glyph: C1 controls, separators, noncharacters.
      {"\xc2\x85", "''$'\\302\\205'"},
      {"\xc2\x9b", "''$'\\302\\233'"},
      {"\xe2\x80\xa8", "''$'\\342\\200\\250'"},
      {"\xe2\x80\xa9", "''$'\\342\\200\\251'"},
      {"\xef\xb7\x90", "''$'\\357\\267\\220'"},
      {"\xef\xbf\xbe", "''$'\\357\\277\\276'"},
      {"\xf0\x9f\xbf\xbe", "''$'\\360\\237\\277\\276'"},
      {"\xf4\x8f\xbf\xbf", "''$'\\364\\217\\277\\277'"},
      // ': in double quotes when nothing else needs a shell's care there.
      {"it's x", "\"it's x\""},
      {"x'%", "\"x'%\""},
      {"x'#", "'x'\\''#'"},
      {"x'~", "'x'\\''~'"},
      {"x'{", "'x'\\''{'"},
      {"a'b$c", "'a'\\''b$c'"},
      {"a\"b'c", "'a\"b'\\''c'"},
      {"a'b\nc", "'a'\\''b'$'\\n''c'"},
      {"'\n", "''\\'''$'\\n'"},
      {"\n'", "''$'\\n'\\'''"},
      {"\xc3\xa9'", "\"\xc3\xa9'\""},
      // Printable UTF-8 stands as it is.
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"\xe6\xbc\xa2\xe5\xad\x97.dlt", "\xe6\xbc\xa2\xe5\xad\x97.dlt"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b"},
      {"\xcc\x81"
       "a",
       "\xcc\x81"
       "a"},
      {"a\xe2\x80\x8b"
       "b",
       "a\xe2\x80\x8b"
       "b"},
      {"a\xe2\x80\xae"
       "b",
       "a\xe2\x80\xae"
       "b"},
      {"\xc2\xad", "\xc2\xad"},
      {"\xee\x80\x80", "\xee\x80\x80"},
      {"\xe3\x80\x80", "\xe3\x80\x80"},
      // Paths: '/' needs nothing.
      {"maps/level1/level9.dlt", "maps/level1/level9.dlt"},
      {"in/a b/c.dlt", "'in/a b/c.dlt'"},
      {"..x", "..x"},
      {"{}", "{}"},
      {"=a", "'=a'"},
  };
  return cases;
}

TEST(ShellQuoted, EveryAsciiCharacterAsLsShowsIt) {
  for (const Quoted& c : asciiCases()) EXPECT_EQ(shellQuoted(c.name), c.shown) << c.name;
}

TEST(ShellQuoted, ControlsBadBytesAndUtf8AsLsShowsThem) {
  for (const Quoted& c : escapeCases()) EXPECT_EQ(shellQuoted(c.name), c.shown) << c.shown;
  EXPECT_EQ(shellQuoted(""), "''");
}

// Whatever the name, what comes back holds no control character, and no
// byte that is not part of a printable UTF-8 character.
TEST(ShellQuoted, NothingButPrintableCharactersComesBack) {
  std::string everyByte;
  for (int b = 1; b < 256; ++b) everyByte += static_cast<char>(b);
  for (const std::string& name : {everyByte, std::string("\x1b]0;title\x07", 10),
                                  std::string("\xc2\x9b"
                                              "31m"),
                                  std::string("\xe2\x80", 2) + "\x1b[2J"}) {
    const std::string shown = shellQuoted(name);
    for (std::size_t at = 0; at < shown.size();) {
      const Utf8Character c = firstUtf8Character(std::string_view(shown).substr(at));
      ASSERT_NE(c.length, 0u) << "byte " << at << " of " << shown;
      ASSERT_TRUE(printableCharacter(c.codePoint)) << "byte " << at << " of " << shown;
      at += c.length;
    }
  }
}

// The table's names made as files in a folder and listed by ls itself,
// in the C.UTF-8 locale; each must show as shellQuoted shows it.
TEST(ShellQuoted, AsTheLsOfThisMachineShowsTheSameNames) {
  TempDir folder;
  std::set<std::string> names;
  for (const auto* cases : {&asciiCases(), &escapeCases()})
    for (const Quoted& c : *cases)
      if (c.name.find('/') == std::string::npos && !c.name.empty()) names.insert(c.name);
  for (const std::string& name : names) {
    std::FILE* file = std::fopen((folder.path() / name).c_str(), "wb");
    ASSERT_NE(file, nullptr) << shellQuoted(name);
    std::fclose(file);
  }
  const varnock::testing::CommandResult ls =
      varnock::testing::runChild({"/usr/bin/env", "LC_ALL=C.UTF-8", "ls", "-A1",
                                  "--quoting-style=shell-escape", folder.path().string()});
  ASSERT_EQ(ls.exitCode, 0) << ls.err;
  std::set<std::string> shown;
  for (std::size_t at = 0, end; (end = ls.out.find('\n', at)) != std::string::npos; at = end + 1)
    shown.insert(ls.out.substr(at, end - at));
  std::set<std::string> ours;
  for (const std::string& name : names) ours.insert(shellQuoted(name));
  // Any difference is printed as both sides list it.
  std::vector<std::string> onlyLs, onlyOurs;
  for (const std::string& s : shown)
    if (!ours.count(s)) onlyLs.push_back(s);
  for (const std::string& s : ours)
    if (!shown.count(s)) onlyOurs.push_back(s);
  EXPECT_EQ(onlyLs, std::vector<std::string>{});
  EXPECT_EQ(onlyOurs, std::vector<std::string>{});
  EXPECT_EQ(shown.size(), names.size());
}

// A reason keeps its words and loses its controls.
TEST(VisibleText, EscapesWhatATerminalWouldObeyAndKeepsTheRest) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"No such file or directory", "No such file or directory"},
      {"cannot create out/a\033[2J.gif: No space", "cannot create out/a\\033[2J.gif: No space"},
      {"tab\there, caf\xc3\xa9, \xff", "tab\\there, caf\xc3\xa9, \\377"},
      {"it's \"quoted\"", "it's \"quoted\""},
  };
  for (const auto& c : cases) EXPECT_EQ(visibleText(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace varnock::cli
