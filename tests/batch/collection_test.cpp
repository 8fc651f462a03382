#include "batch/collection.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/delta_file_builder.h"
#include "tests/support/temp_dir.h"
#include "ui/messages.h"

namespace varnock::testing {
namespace {

namespace fs = std::filesystem;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Enough of a delta file for the walk, which reads 12 bytes.
const Bytes magic = bytes(std::string_view("FORM\0\0\0\4ORVO", 12));

// "path relativeName" for each file taken, "path" for the others: a
// whole walk compared in one expectation.
std::vector<std::string> taken(const Collection& found) {
  std::vector<std::string> lines;
  for (const DeltaSource& file : found.files) lines.push_back(file.path + " " + file.relativeName);
  return lines;
}
std::vector<std::string> skipped(const Collection& found, SkipReason reason) {
  std::vector<std::string> paths;
  for (const SkippedFile& file : found.skipped)
    if (file.reason == reason) paths.push_back(file.path);
  return paths;
}

class CollectionTest : public ::testing::Test {
 protected:
  // root/: files of every kind the walk tells apart, a subfolder two deep.
  void SetUp() override {
    root = dir.path() / "root";
    fs::create_directories(root / "sub" / "deeper");
    put("a.dlt", magic);
    put("B.DLT", magic);
    put("c.Dlt", magic);
    put("named.dlt", text("not read: the name is enough"));
    put("plain", magic);  // no extension, the magic
    put("film.bin", DeltaFileBuilder().header(1).build());
    put("notes.txt", bytes(std::string_view("FORM\0\0\0\4ILBM", 12)));
    put("short", text("FORM"));
    put("empty.dat", {});
    put("sub/d.dlt", magic);
    put("sub/deeper/e.DLT", magic);
    put("sub/z.dlt", magic);
  }
  void put(const std::string& name, const Bytes& bytes) { writeFile(path(name), bytes); }
  std::string path(const std::string& name) const {
    return (root / fs::path(name)).make_preferred().string();
  }
  std::string entry(const std::string& name, const std::string& relative) const {
    return path(name) + " " + relative;
  }

  TempDir dir;
  fs::path root;
};

TEST_F(CollectionTest, AFolderGivesItsDeltaFilesByNameAndSkipsTheOthers) {
  for (const bool recursive : {false, true}) {
    SCOPED_TRACE(recursive);
    const Collection found = collectDeltaFiles({root.string()}, recursive);
    std::vector<std::string> expected = {
        entry("B.DLT", "B"),       entry("a.dlt", "a"),         entry("c.Dlt", "c"),
        entry("film.bin", "film"), entry("named.dlt", "named"), entry("plain", "plain"),
    };
    if (recursive) {
      // Each subfolder in full where its name falls, a folder's entries by name.
      expected.push_back(entry("sub/d.dlt", "sub/d"));
      expected.push_back(entry("sub/deeper/e.DLT", "sub/deeper/e"));
      expected.push_back(entry("sub/z.dlt", "sub/z"));
    }
    EXPECT_EQ(taken(found), expected);
    EXPECT_EQ(skipped(found, SkipReason::notDeltaFile),
              (std::vector<std::string>{path("empty.dat"), path("notes.txt"), path("short")}));
    EXPECT_EQ(found.skipped.size(), 3u);
    EXPECT_TRUE(found.failed.empty());
  }
}

TEST_F(CollectionTest, InputsComeInTheirOrderAndAFileIsTakenByExtensionOrMagic) {
  const std::string missing = (dir.path() / "missing").string();
  const Collection found = collectDeltaFiles(
      {path("sub"), path("film.bin"), missing, path("notes.txt"), path("B.DLT"), path("named.dlt")},
      false);
  EXPECT_EQ(taken(found), (std::vector<std::string>{
                              entry("sub/d.dlt", "d"),
                              entry("sub/z.dlt", "z"),
                              path("film.bin") + " film",
                              path("B.DLT") + " B",
                              path("named.dlt") + " named",
                          }));
  EXPECT_EQ(skipped(found, SkipReason::notDeltaFile), std::vector<std::string>{path("notes.txt")});
  ASSERT_EQ(found.failed.size(), 1u);
  EXPECT_EQ(found.failed[0].path, missing);
  EXPECT_EQ(found.failed[0].reason, systemReason(ENOENT));
}

TEST(DeltaMagic, IsFormSizeOrvo) {
  const struct {
    std::string head;
    bool delta;
  } cases[] = {
      {std::string("FORM\0\0\0\4ORVO", 12), true},
      {std::string("FORM\xff\xff\xff\xffORVOmore", 16), true},
      {"FORMxxxxORV", false},
      {"FORMxxxxORVX", false},
      {"LISTxxxxORVO", false},
      {std::string("form\0\0\0\4orvo", 12), false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(hasDeltaMagic(c.head), c.delta);
  }
}

#ifdef __linux__
// Links to files are read through, links to folders never walked, names
// that are no regular file never opened, a link to nothing reported.
TEST_F(CollectionTest, LinksAndSpecialFilesAreHandledSafely) {
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  writeFile((outside / "target.bin").string(), magic);
  writeFile((outside / "hidden.dlt").string(), magic);
  fs::create_symlink(outside / "target.bin", root / "sub" / "linked");
  fs::create_symlink(outside, root / "sub" / "folder-link");
  fs::create_symlink(root / "sub", root / "sub" / "loop");
  fs::create_symlink(dir.path() / "nothing.dlt", root / "sub" / "dangling.dlt");
  ASSERT_EQ(mkfifo(path("sub/pipe.dlt").c_str(), 0666), 0);

  for (const bool recursive : {false, true}) {
    SCOPED_TRACE(recursive);
    const Collection found = collectDeltaFiles({path("sub")}, recursive);
    std::vector<std::string> expected = {entry("sub/d.dlt", "d")};
    if (recursive) expected.push_back(entry("sub/deeper/e.DLT", "deeper/e"));
    expected.push_back(entry("sub/linked", "linked"));
    expected.push_back(entry("sub/z.dlt", "z"));
    EXPECT_EQ(taken(found), expected);
    EXPECT_EQ(skipped(found, SkipReason::notRegularFile),
              std::vector<std::string>{path("sub/pipe.dlt")});
    // Without recursion folders are ignored, linked ones too.
    EXPECT_EQ(skipped(found, SkipReason::linkedFolder),
              recursive ? (std::vector<std::string>{path("sub/folder-link"), path("sub/loop")})
                        : std::vector<std::string>{});
    ASSERT_EQ(found.failed.size(), 1u);
    EXPECT_EQ(found.failed[0].path, path("sub/dangling.dlt"));
    EXPECT_EQ(found.failed[0].reason, systemReason(ENOENT));
  }

  // Links named as INPUTs are followed: the user chose them.
  const Collection named = collectDeltaFiles({path("sub/folder-link"), path("sub/linked")}, false);
  EXPECT_EQ(taken(named), (std::vector<std::string>{entry("sub/folder-link/hidden.dlt", "hidden"),
                                                    entry("sub/folder-link/target.bin", "target"),
                                                    path("sub/linked") + " linked"}));
}

TEST_F(CollectionTest, AFolderThatCannotBeListedIsReportedAndTheWalkGoesOn) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ASSERT_EQ(chmod(path("sub/deeper").c_str(), 0), 0);
  put("sub/locked.bin", magic);
  ASSERT_EQ(chmod(path("sub/locked.bin").c_str(), 0), 0);
  const Collection found = collectDeltaFiles({path("sub")}, true);
  chmod(path("sub/deeper").c_str(), 0755);
  EXPECT_EQ(taken(found),
            (std::vector<std::string>{entry("sub/d.dlt", "d"), entry("sub/z.dlt", "z")}));
  ASSERT_EQ(found.failed.size(), 2u);
  EXPECT_EQ(found.failed[0].path, path("sub/deeper"));
  EXPECT_EQ(found.failed[0].reason, systemReason(EACCES));
  EXPECT_EQ(found.failed[1].path, path("sub/locked.bin"));
  EXPECT_EQ(found.failed[1].reason, systemReason(EACCES));
}
#endif

TEST(OutputPlan, NamesEachOutputUnderTheFolderForEachKind) {
  const std::vector<DeltaSource> files = {{"in/a.dlt", "a"}, {"in/sub/b.DLT", "sub/b"}};
  const fs::path out("out");
  const struct {
    OutputKind kind;
    const char* extension;
  } kinds[] = {{OutputKind::pictures, ""}, {OutputKind::gif, ".gif"}, {OutputKind::webp, ".webp"}};
  for (const auto& k : kinds) {
    for (const std::string outDir : {"out", "out/"}) {
      SCOPED_TRACE(k.extension + (" in " + outDir));
      const OutputPlan plan = planOutputs(files, outDir, k.kind);
      EXPECT_EQ(plan.outputs, (std::vector<std::string>{
                                  (out / "a").make_preferred().string() + k.extension,
                                  (out / "sub/b").make_preferred().string() + k.extension}));
      EXPECT_TRUE(plan.collisions.empty());
      EXPECT_TRUE(plan.refused.empty());
    }
  }
}

TEST(OutputPlan, FindsInputsThatWouldLandOnOneOutputIgnoringCase) {
  const std::vector<DeltaSource> files = {
      {"x/m.dlt", "m"},         {"y/M.DLT", "M"}, {"z/m.dlt", "other"}, {"x/sub/n.dlt", "sub/n"},
      {"y/SUB/N.dlt", "SUB/N"}, {"w/m", "m"},     {"x/mm.dlt", "mm"},   {"x/é.dlt", "é"},
      {"x/É.dlt", "É"},  // outside ASCII, case is not folded
  };
  const OutputPlan plan = planOutputs(files, "out", OutputKind::gif);
  ASSERT_EQ(plan.collisions.size(), 2u);
  EXPECT_EQ(plan.collisions[0].files, (std::vector<std::size_t>{0, 1, 5}));
  EXPECT_EQ(plan.collisions[0].output, plan.outputs[0]);
  EXPECT_EQ(plan.collisions[1].files, (std::vector<std::size_t>{3, 4}));
  EXPECT_TRUE(plan.refused.empty());

  // An animation file where another's folder must be; pictures nest.
  const std::vector<DeltaSource> nested = {
      {"x/A.GIF/b.dlt", "A.GIF/b"}, {"x/a.dlt", "a"}, {"x/a/c.dlt", "a/c"}};
  const OutputPlan gifs = planOutputs(nested, "out", OutputKind::gif);
  ASSERT_EQ(gifs.collisions.size(), 1u);
  EXPECT_EQ(gifs.collisions[0].files, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(gifs.collisions[0].output, gifs.outputs[1]);
  EXPECT_TRUE(planOutputs(nested, "out", OutputKind::webp).collisions.empty());
  EXPECT_TRUE(planOutputs(nested, "out", OutputKind::pictures).collisions.empty());
}

// Two INPUT folders whose files share a relative name, found by the walk.
TEST(OutputPlan, TwoInputFoldersCollide) {
  TempDir dir;
  fs::create_directories(dir.path() / "one");
  fs::create_directories(dir.path() / "two");
  writeFile(dir.file("one/level.dlt"), magic);
  writeFile(dir.file("two/LEVEL.DLT"), magic);
  writeFile(dir.file("two/other.dlt"), magic);
  const Collection found = collectDeltaFiles({dir.file("one"), dir.file("two")}, false);
  ASSERT_EQ(found.files.size(), 3u);
  const OutputPlan plan = planOutputs(found.files, dir.file("out"), OutputKind::pictures);
  ASSERT_EQ(plan.collisions.size(), 1u);
  EXPECT_EQ(plan.collisions[0].files, (std::vector<std::size_t>{0, 1}));
}

TEST(OutputPlan, RefusesNamesThatCouldLeaveTheFolder) {
  const struct {
    const char* name;
    bool safe;
  } cases[] = {
      {"a", true},     {"a/b/c", true}, {"..a", true},  {"a..", true},   {".hidden", true},
      {"", false},     {".", false},    {"..", false},  {"/abs", false}, {"a/../b", false},
      {"a//b", false}, {"a/", false},   {"a/.", false}, {"../a", false},
  };
  std::vector<DeltaSource> files;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safeRelativeName(c.name), c.safe);
    files.push_back({"in", c.name});
  }
  const OutputPlan plan = planOutputs(files, "out", OutputKind::pictures);
  std::vector<std::size_t> refused;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].safe) {
      refused.push_back(i);
      EXPECT_EQ(plan.outputs[i], "");
    }
  }
  EXPECT_EQ(plan.refused, refused);
}

// The one unsafe name a walk makes: a file named "..dlt" has the stem ".".
TEST(OutputPlan, AFileNamedDotDotDltIsRefused) {
  TempDir dir;
  writeFile(dir.file("..dlt"), magic);
  writeFile(dir.file("...dlt"), magic);
  const Collection found = collectDeltaFiles({dir.path().string()}, false);
  ASSERT_EQ(found.files.size(), 2u);
  const OutputPlan plan = planOutputs(found.files, dir.file("out"), OutputKind::gif);
  EXPECT_EQ(plan.refused, (std::vector<std::size_t>{0, 1}));
}

}  // namespace
}  // namespace varnock::testing
