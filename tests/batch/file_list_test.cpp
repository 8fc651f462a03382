/*
 * Feeds byte strings to readFileList through a temporary stream and checks the names that come
 * back, their order and the error. Both forms of list are covered, names ended by a newline and
 * names ended by NUL. readBytes carries each case from memory to a FileList, so the tests need no
 * named file on disk.
 */
#include "batch/file_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace varnock::testing {
namespace {

FileList readBytes(const std::string& bytes, bool nulSeparated) {
  std::FILE* file = std::tmpfile();
  if (!file) {
    ADD_FAILURE() << "no temporary file";
    return {};
  }
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  // The write leaves the position at the end; without going back, readFileList would find nothing
  // to read.
  std::rewind(file);
  FileList list = readFileList(file, nulSeparated);
  std::fclose(file);
  return list;
}

using Paths = std::vector<std::string>;

TEST(FileList, ReadsLinesOrNulEndedNames) {
  const struct {
    // A std::string built with its length where NULs occur, since a plain literal would end at the
    // first one.
    std::string bytes;
    bool nul;
    Paths paths;
  } cases[] = {
      {"a.dlt\nsub/b.dlt\n", false, {"a.dlt", "sub/b.dlt"}},
      {"a.dlt\r\nb.dlt", false, {"a.dlt", "b.dlt"}},  // a final line without its end counts
      {"a\n\n./b\n", false, {"a", "", "./b"}},  // empty lines are the collection's to pass over
      {"with space \n\xc3\xa9\\x\n", false, {"with space ", "\xc3\xa9\\x"}},
      {"a\rb\r\r\n", false, {"a\rb\r"}},  // only the '\r' of the end goes
      {"", false, {}},
      {"\n", false, {""}},
      {std::string("a\0b\0", 4), true, {"a", "b"}},
      {std::string("line\nbreak\0c", 12), true, {"line\nbreak", "c"}},
      {std::string("x\r\0\0", 4), true, {"x\r", ""}},
      {std::string("\x1a\xff\0", 3), true, {"\x1a\xff"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const FileList list = readBytes(c.bytes, c.nul);
    EXPECT_EQ(list.paths, c.paths);
    EXPECT_EQ(list.error, std::nullopt);
  }
}

TEST(FileList, ANulInALineListAsksForMinusZero) {
  // The first 6 bytes are a whole line, so a.dlt is kept; the NUL at offset 11 comes before b.dlt
  // has ended as a line, and neither it nor c.dlt is returned.
  const FileList list = readBytes(std::string("a.dlt\nb.dlt\0c.dlt\0", 18), false);
  ASSERT_TRUE(list.error);
  EXPECT_EQ(*list.error, "it holds a NUL byte, so its names end in NUL: read it with -0");
  EXPECT_EQ(list.paths, Paths{"a.dlt"});
}

// No length limit: a name across many reads comes back whole.
TEST(FileList, ANameLongerThanAnyReadIsWhole) {
  const std::string name(300000, 'n');
  for (const bool nul : {false, true}) {
    // The short "b" after the long name shows that the next name starts in the right place.
    const FileList list = readBytes(name + (nul ? '\0' : '\n') + "b", nul);
    EXPECT_EQ(list.paths, (Paths{name, "b"}));
  }
}

}  // namespace
}  // namespace varnock::testing
