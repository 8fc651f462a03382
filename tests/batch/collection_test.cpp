/*
 * Checks how delta files are gathered from folders, named inputs and lists, and how their output
 * paths are planned. A walk or a list yields a Collection, which sorts what it met into files
 * taken, files skipped with a reason, paths that failed and a count of what the selection left
 * out. The files taken then go to planOutputs, which gives an output for a file, names the groups
 * whose outputs clash and refuses names that could lead out of the output folder. Collisions and
 * refusals refer to files by their index, so the order of collection matters throughout. The walk
 * tests use real files in a temporary folder, while most planning tests work on paths alone.
 */
#include "batch/collection.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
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

// The magic holds zero bytes, so callers pass a view with an explicit length; a view of the bare
// literal would end at the first zero, right after FORM.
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
std::vector<std::string> relativePaths(const Collection& found) {
  std::vector<std::string> paths;
  for (const DeltaSource& file : found.files) paths.push_back(file.relativePath);
  return paths;
}
// Picks out one reason, so that a test can tell a file that is no delta file from a pipe or a
// linked folder. The order of the walk is kept.
std::vector<std::string> skipped(const Collection& found, SkipReason reason) {
  std::vector<std::string> paths;
  for (const SkippedFile& file : found.skipped)
    if (file.reason == reason) paths.push_back(file.path);
  return paths;
}

// The root lies one level below the temporary folder, which leaves room beside it for missing
// paths and link targets that a walk of the root must not reach. The same magic is stored under
// several spellings of the extension and under none, so taking a file by its name and taking it by
// its contents can be told apart.
class CollectionTest : public ::testing::Test {
 protected:
  // root/: files of every kind the walk tells apart, a subfolder two deep.
  void SetUp() override {
    root = dir.path() / "root";
    fs::create_directories(root / "sub" / "deeper");
    put("a.dlt", magic);
    put("B.DLT", magic);
    put("c.Dlt", magic);
    // Its contents would be refused; it is taken because the extension decides first.
    put("named.dlt", text("not read: the name is enough"));
    put("plain", magic);  // no extension, the magic
    put("film.bin", DeltaFileBuilder().header(1).build());
    // Long enough and a FORM, but of another type.
    put("notes.txt", bytes(std::string_view("FORM\0\0\0\4ILBM", 12)));
    // Four bytes, fewer than the 12 that the magic needs.
    put("short", text("FORM"));
    put("empty.dat", {});
    put("sub/d.dlt", magic);
    put("sub/deeper/e.DLT", magic);
    put("sub/z.dlt", magic);
  }
  void put(const std::string& name, const Bytes& bytes) { writeFile(path(name), bytes); }
  // Paths are expected with the platform's own separators, while relative names and relative paths
  // keep '/' everywhere.
  std::string path(const std::string& name) const {
    return (root / fs::path(name)).make_preferred().string();
  }
  // The relative name is given apart because it can't be had from `name` alone: it lacks the
  // extension and starts at the input, which may be a subfolder of the root.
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
    // Names are ordered by their bytes, so capitals come first: 'B' before 'a'.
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
    // Relative paths keep the extension that relative names drop.
    std::vector<std::string> paths = {"B.DLT", "a.dlt", "c.Dlt", "film.bin", "named.dlt", "plain"};
    if (recursive) paths.insert(paths.end(), {"sub/d.dlt", "sub/deeper/e.DLT", "sub/z.dlt"});
    EXPECT_EQ(relativePaths(found), paths);
    // The list is the same with and without recursion: the subfolders hold nothing but delta
    // files, and a folder that isn't entered is not reported as skipped.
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
  // Files found in a folder are named from that folder on, so sub/d.dlt is "d" here and not
  // "sub/d". Without recursion sub/deeper is left alone. The missing path and notes.txt leave no
  // gap in the order; they turn up in the lists of failed and skipped ones.
  EXPECT_EQ(taken(found), (std::vector<std::string>{
                              entry("sub/d.dlt", "d"),
                              entry("sub/z.dlt", "z"),
                              path("film.bin") + " film",
                              path("B.DLT") + " B",
                              path("named.dlt") + " named",
                          }));
  // An INPUT file's relative path is its own name.
  EXPECT_EQ(relativePaths(found),
            (std::vector<std::string>{"d.dlt", "z.dlt", "film.bin", "B.DLT", "named.dlt"}));
  // Being named as an input does not make a file a delta file: without the extension its magic is
  // still looked at.
  EXPECT_EQ(skipped(found, SkipReason::notDeltaFile), std::vector<std::string>{path("notes.txt")});
  ASSERT_EQ(found.failed.size(), 1u);
  EXPECT_EQ(found.failed[0].path, missing);
  EXPECT_EQ(found.failed[0].reason, systemReason(ENOENT));
}

// What the selection leaves of the tree, recursively: the includes, the
// excludes (which win), pruned folders, and files left out unread.
TEST_F(CollectionTest, TheSelectionChoosesAmongWhatTheWalkFinds) {
  fs::create_directories(root / "old");
  fs::create_directories(root / "sub" / "old");
  put("old/x.dlt", magic);
  put("sub/old/y.dlt", magic);
  using Paths = std::vector<std::string>;
  // In the order of the walk, since the results are compared as lists: the folder "old" falls
  // between "named.dlt" and "plain".
  const Paths all = {"B.DLT",     "a.dlt", "c.Dlt",     "film.bin",         "named.dlt",
                     "old/x.dlt", "plain", "sub/d.dlt", "sub/deeper/e.DLT", "sub/old/y.dlt",
                     "sub/z.dlt"};
  // Keeps the order of `all`, so the result can be compared directly with a walk.
  const auto allBut = [&all](const Paths& left) {
    Paths kept;
    for (const std::string& path : all)
      if (std::find(left.begin(), left.end(), path) == left.end()) kept.push_back(path);
    return kept;
  };
  const struct {
    const char* what;
    // The includes come first, then the excludes. With no includes everything is let in.
    Selection selection;
    Paths taken;
    // How many entries were left out. With both "old" folders the tree holds 14 files, 11 of them
    // delta files, so "*.dlt", which takes 6, leaves out 8, and "sub/", which takes 4, leaves out
    // 10. A folder left out counts once, whatever it holds.
    std::size_t excluded;
  } cases[] = {
      {"nothing chosen", {}, all, 0},
      {"files left out by name", {{}, {"*.bin", "plain"}}, allBut({"film.bin", "plain"}), 2},
      // Case counts; the files left out are never opened, so none is skipped.
      {"only what an include takes",
       {{"*.dlt"}, {}},
       {"a.dlt", "named.dlt", "old/x.dlt", "sub/d.dlt", "sub/old/y.dlt", "sub/z.dlt"},
       8},
      {"folders left out at any depth, not walked",
       {{}, {"old/"}},
       allBut({"old/x.dlt", "sub/old/y.dlt"}),
       2},
      {"an anchored folder", {{}, {"/old/"}}, allBut({"old/x.dlt"}), 1},
      {"everything below a folder",
       {{}, {"sub/**"}},
       allBut({"sub/d.dlt", "sub/deeper/e.DLT", "sub/old/y.dlt", "sub/z.dlt"}),
       4},
      {"an include of a folder takes what is in it",
       {{"sub/"}, {}},
       {"sub/d.dlt", "sub/deeper/e.DLT", "sub/old/y.dlt", "sub/z.dlt"},
       10},
      {"the exclude wins", {{"**/d.dlt", "a.dlt"}, {"a.dlt"}}, {"sub/d.dlt"}, 13},
      {"a folder glob matches no file", {{}, {"a.dlt/"}}, all, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Collection found = collectDeltaFiles({root.string()}, true, {}, c.selection);
    EXPECT_EQ(relativePaths(found), c.taken);
    EXPECT_EQ(found.excluded, c.excluded);
    EXPECT_TRUE(found.failed.empty());
    // A file named as an INPUT is taken as named.
    const Collection named = collectDeltaFiles({path("film.bin")}, true, {}, c.selection);
    EXPECT_EQ(relativePaths(named), Paths{"film.bin"});
  }
}

TEST_F(CollectionTest, AGlobThatCannotBeUsedWalksNothing) {
  // One bad glob among good ones is enough: nothing is walked, and the bad one is the single
  // failure reported, with its own text in place of a path.
  const Collection found =
      collectDeltaFiles({root.string()}, true, {}, {{"*.dlt"}, {"[old", "ok/"}});
  EXPECT_TRUE(found.files.empty());
  EXPECT_TRUE(found.skipped.empty());
  ASSERT_EQ(found.failed.size(), 1u);
  EXPECT_EQ(found.failed[0].path, "[old");
  EXPECT_EQ(found.failed[0].reason, "cannot be used as a glob: a '[' is never closed by ']'");
}

// Each listed path below the folder, keeping its tree; bad entries fail
// alone, and what is listed twice (or found twice) is taken once.
TEST_F(CollectionTest, AListIsTakenBelowItsFolderWithItsTree) {
  // Mixes spellings of one file ("./sub/d.dlt", "sub/d.dlt"), an empty line, which is passed over
  // without a failure, a folder listed twice, and paths that lead out of the folder or could do
  // so. "sub/x/../d.dlt" would end inside it, but a ".." is refused wherever it stands.
  const std::vector<std::string> listed = {
      "./sub/d.dlt",        "sub/d.dlt",      "",    "a.dlt",    "../escape.dlt",
      "/abs.dlt",           "missing.dlt",    "sub", ".//plain", "notes.txt",
      "sub/./deeper/e.DLT", "sub/x/../d.dlt", "sub/"};
  const std::string dotDot = "a \"..\" component: a list's paths must stay below the input folder";
  for (const bool recursive : {false, true}) {
    SCOPED_TRACE(recursive);
    const Collection found = collectListedFiles(root.string(), listed, recursive);
    std::vector<std::string> expected = {entry("sub/d.dlt", "sub/d"), entry("a.dlt", "a")};
    // With recursion the entry "sub" brings this file in before sub/z.dlt, and its own entry later
    // adds nothing.
    if (recursive) expected.push_back(entry("sub/deeper/e.DLT", "sub/deeper/e"));
    expected.push_back(entry("sub/z.dlt", "sub/z"));
    expected.push_back(entry("plain", "plain"));
    // Without recursion "sub" gives its direct files only, so this one waits for its own entry,
    // after plain. sub/d.dlt doesn't come back in either case, having been taken first.
    if (!recursive) expected.push_back(entry("sub/deeper/e.DLT", "sub/deeper/e"));
    EXPECT_EQ(taken(found), expected);
    EXPECT_EQ(relativePaths(found).front(), "sub/d.dlt");
    EXPECT_EQ(skipped(found, SkipReason::notDeltaFile),
              std::vector<std::string>{path("notes.txt")});
    // Failures stand in the order of the list. Entries refused for their form are reported as they
    // were written, while missing.dlt, which was looked up, is reported with its full path.
    ASSERT_EQ(found.failed.size(), 4u);
    EXPECT_EQ(found.failed[0].path, "../escape.dlt");
    EXPECT_EQ(found.failed[0].reason, dotDot);
    EXPECT_EQ(found.failed[1].path, "/abs.dlt");
    EXPECT_EQ(found.failed[1].reason,
              "an absolute path: a list's paths are taken below the input folder");
    EXPECT_EQ(found.failed[2].path, path("missing.dlt"));
    EXPECT_EQ(found.failed[2].reason, systemReason(ENOENT));
    EXPECT_EQ(found.failed[3].path, "sub/x/../d.dlt");
    EXPECT_EQ(found.failed[3].reason, dotDot);
  }

  // The selection applies to listed files and to the folders above them.
  const Collection chosen =
      collectListedFiles(root.string(), listed, true, {}, {{"sub/", "*.txt"}, {"deeper/"}});
  EXPECT_EQ(relativePaths(chosen), (std::vector<std::string>{"sub/d.dlt", "sub/z.dlt"}));
  // "*.txt" lets notes.txt in, so it is read and found to be no delta file: it counts as skipped,
  // not as excluded.
  EXPECT_EQ(skipped(chosen, SkipReason::notDeltaFile), std::vector<std::string>{path("notes.txt")});
  EXPECT_EQ(chosen.excluded, 3u);  // a.dlt, plain and sub/deeper, however often they are met

  // "." is the folder itself, walked as an INPUT folder is.
  EXPECT_EQ(taken(collectListedFiles(root.string(), {".", "a.dlt"}, false)),
            taken(collectDeltaFiles({root.string()}, false)));
}

#ifdef _WIN32
// A list written on Windows: '\\' separates, and a drive or a share is absolute.
TEST_F(CollectionTest, AWindowsListKeepsItsTreeAndRefusesDrives) {
  // "C:rel.dlt" has a drive but no root; it is refused as absolute all the same, because the drive
  // would take it away from the input folder.
  const Collection found = collectListedFiles(
      root.string(), {"sub\\d.dlt", "C:\\abs.dlt", "C:rel.dlt", "\\\\server\\share\\x.dlt"}, false);
  EXPECT_EQ(relativePaths(found), std::vector<std::string>{"sub/d.dlt"});
  ASSERT_EQ(found.failed.size(), 3u);
  for (const PathError& failed : found.failed)
    EXPECT_EQ(failed.reason, "an absolute path: a list's paths are taken below the input folder");
}
#endif

TEST_F(CollectionTest, AListBelowNoFolderFailsOnce) {
  const std::string missing = (dir.path() / "missing").string();
  // Once the folder doesn't exist, and once a file stands in its place. The error differs, but in
  // both cases the folder is reported once and not the two listed paths.
  for (const std::string& folder : {missing, path("a.dlt")}) {
    const Collection found = collectListedFiles(folder, {"a.dlt", "b.dlt"}, false);
    EXPECT_TRUE(found.files.empty());
    ASSERT_EQ(found.failed.size(), 1u);
    EXPECT_EQ(found.failed[0].path, folder);
    EXPECT_EQ(found.failed[0].reason, systemReason(folder == missing ? ENOENT : ENOTDIR));
  }
}

// Whatever the file system under the tests, the answer is the one a name
// looked up with its case changed gives, for a folder not made yet too;
// and the question makes nothing.
TEST(OutputFoldsCase, AnswersForTheNearestFolderAndMakesNothing) {
  TempDir dir;
  fs::create_directories(dir.path() / "Probe");
  // Measures what the file system does here, so the test holds on one that ignores case and on one
  // that doesn't.
  const bool folds = fs::exists(dir.path() / "pROBE");
#if defined(_WIN32) || defined(__APPLE__)
  EXPECT_TRUE(folds);
#endif
  // Neither "out" nor "deeper" exists, so the answer has to come from Probe, the nearest folder
  // above them that does.
  const fs::path later = dir.path() / "Probe" / "out" / "deeper";
  EXPECT_EQ(outputFoldsCase(later.string()), folds);
  EXPECT_EQ(outputFoldsCase((dir.path() / "Probe").string()), folds);
  // Creating the folders in order to try them would also give the right answer, so their absence
  // is checked separately.
  EXPECT_FALSE(fs::exists(dir.path() / "Probe" / "out"));
  EXPECT_EQ(dir.fileNames(), std::vector<std::string>{"Probe"});
}

// Bytes 0 to 3 must be FORM and bytes 8 to 11 ORVO, in capitals; the four size bytes between may
// hold anything, and what follows byte 11 is ignored. "FORMxxxxORV" is 11 bytes long, one too few.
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
  // Outside the root, so hidden.dlt can show up in a walk of sub only if the link to its folder
  // was followed.
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  writeFile((outside / "target.bin").string(), magic);
  writeFile((outside / "hidden.dlt").string(), magic);
  fs::create_symlink(outside / "target.bin", root / "sub" / "linked");
  fs::create_symlink(outside, root / "sub" / "folder-link");
  // Points back at the folder that holds it: a walk that followed it would meet the same files
  // again and again.
  fs::create_symlink(root / "sub", root / "sub" / "loop");
  fs::create_symlink(dir.path() / "nothing.dlt", root / "sub" / "dangling.dlt");
  // Its name ends in .dlt, so going by the extension alone would take it. Opening a FIFO for
  // reading normally waits for a writer, hence the check of its kind before any reading.
  ASSERT_EQ(mkfifo(path("sub/pipe.dlt").c_str(), 0666), 0);

  for (const bool recursive : {false, true}) {
    SCOPED_TRACE(recursive);
    const Collection found = collectDeltaFiles({path("sub")}, recursive);
    std::vector<std::string> expected = {entry("sub/d.dlt", "d")};
    if (recursive) expected.push_back(entry("sub/deeper/e.DLT", "deeper/e"));
    // Has no extension, so it is taken by the magic read through the link, under the link's own
    // name.
    expected.push_back(entry("sub/linked", "linked"));
    expected.push_back(entry("sub/z.dlt", "z"));
    EXPECT_EQ(taken(found), expected);
    EXPECT_EQ(skipped(found, SkipReason::notRegularFile),
              std::vector<std::string>{path("sub/pipe.dlt")});
    // Without recursion folders are ignored, linked ones too.
    EXPECT_EQ(skipped(found, SkipReason::linkedFolder),
              recursive ? (std::vector<std::string>{path("sub/folder-link"), path("sub/loop")})
                        : std::vector<std::string>{});
    // The link without a target fails with and without recursion, although its name has the right
    // extension.
    ASSERT_EQ(found.failed.size(), 1u);
    EXPECT_EQ(found.failed[0].path, path("sub/dangling.dlt"));
    EXPECT_EQ(found.failed[0].reason, systemReason(ENOENT));
  }

  // Links named as INPUTs are followed: the user chose them.
  const Collection named = collectDeltaFiles({path("sub/folder-link"), path("sub/linked")}, false);
  // The paths go through the link as the user wrote it and do not show where it leads.
  EXPECT_EQ(taken(named), (std::vector<std::string>{entry("sub/folder-link/hidden.dlt", "hidden"),
                                                    entry("sub/folder-link/target.bin", "target"),
                                                    path("sub/linked") + " linked"}));
}

// A folder left out is not listed: what is inside it is never met.
TEST_F(CollectionTest, AnExcludedFolderIsNotWalked) {
  fs::create_directories(root / "old");
  fs::create_symlink(dir.path() / "nothing.dlt", root / "old" / "dangling.dlt");
  ASSERT_EQ(mkfifo(path("old/pipe").c_str(), 0666), 0);
  // Walked by itself first, to show that the folder holds something to report: the dangling link
  // fails and the pipe is skipped. Only then do the empty lists of the pruned walk below prove
  // anything.
  const Collection walked = collectDeltaFiles({path("old")}, true);
  EXPECT_EQ(walked.failed.size(), 1u);
  EXPECT_EQ(walked.skipped.size(), 1u);
  const Collection pruned = collectDeltaFiles({root.string()}, true, {}, {{}, {"old/"}});
  EXPECT_TRUE(pruned.failed.empty());
  EXPECT_EQ(skipped(pruned, SkipReason::notRegularFile), std::vector<std::string>{});
  // One for the folder, not two for its entries.
  EXPECT_EQ(pruned.excluded, 1u);
  // Listed, it is left out the same way.
  const Collection listed =
      collectListedFiles(root.string(), {"old/dangling.dlt", "old"}, true, {}, {{}, {"old/"}});
  EXPECT_TRUE(listed.failed.empty());
  EXPECT_EQ(listed.excluded, 1u);  // the folder, once
}

TEST_F(CollectionTest, AFolderThatCannotBeListedIsReportedAndTheWalkGoesOn) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ASSERT_EQ(chmod(path("sub/deeper").c_str(), 0), 0);
  // Doesn't have the .dlt extension, so it must be opened to be judged, and that is what fails. A
  // name ending in .dlt would be taken without being read.
  put("sub/locked.bin", magic);
  ASSERT_EQ(chmod(path("sub/locked.bin").c_str(), 0), 0);
  const Collection found = collectDeltaFiles({path("sub")}, true);
  // The permissions come back before any check is made, because a folder without them can't be
  // listed or emptied, and so the temporary tree could not be removed.
  chmod(path("sub/deeper").c_str(), 0755);
  EXPECT_EQ(taken(found),
            (std::vector<std::string>{entry("sub/d.dlt", "d"), entry("sub/z.dlt", "z")}));
  // Two separate failures, one from listing a folder and one from reading a file; the files around
  // them are still taken.
  ASSERT_EQ(found.failed.size(), 2u);
  EXPECT_EQ(found.failed[0].path, path("sub/deeper"));
  EXPECT_EQ(found.failed[0].reason, systemReason(EACCES));
  EXPECT_EQ(found.failed[1].path, path("sub/locked.bin"));
  EXPECT_EQ(found.failed[1].reason, systemReason(EACCES));
}

// What the walk took for a file, swapped for a FIFO (or a device) before it
// is read, is refused at once by what was opened, never waited on.
TEST_F(CollectionTest, AnInputSwappedForAFifoIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo(path("sub/pipe").c_str(), 0666), 0);
  for (const std::string& name : {path("sub/pipe"), std::string("/dev/zero")}) {
    SCOPED_TRACE(name);
    std::optional<PathError> error;
    EXPECT_FALSE(openInput(name, error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason, "not a regular file");
  }
  std::optional<PathError> error;
  // A regular file opens through the same call and leaves the error unset, so the refusals above
  // come from the kind of file and not from the call itself.
  EXPECT_TRUE(openInput(path("sub/d.dlt"), error));
  EXPECT_FALSE(error);
}
#endif

TEST(OutputPlan, NamesEachOutputUnderTheFolderForEachKind) {
  // The fields are the path, the relative name without its extension and the relative path with
  // it.
  const std::vector<DeltaSource> files = {{"in/a.dlt", "a", "a.dlt"},
                                          {"in/sub/b.DLT", "sub/b", "sub/b.DLT"}};
  const fs::path out("out");
  const struct {
    OutputKind kind;
    const char* extension;
  } kinds[] = {{OutputKind::pictures, ""}, {OutputKind::gif, ".gif"}, {OutputKind::webp, ".webp"}};
  for (const auto& k : kinds) {
    // A slash at the end of the output folder must make no difference to the planned paths.
    for (const std::string outDir : {"out", "out/"}) {
      SCOPED_TRACE(k.extension + (" in " + outDir));
      const OutputPlan plan = planOutputs(files, outDir, k.kind);
      // The outputs are built on relative names: sub/b.DLT becomes out/sub/b, or out/sub/b.gif for
      // a GIF, and the subfolder is kept.
      EXPECT_EQ(plan.outputs, (std::vector<std::string>{
                                  (out / "a").make_preferred().string() + k.extension,
                                  (out / "sub/b").make_preferred().string() + k.extension}));
      EXPECT_TRUE(plan.collisions.empty());
      EXPECT_TRUE(plan.refused.empty());
    }
  }
}

// DeltaSources from relative paths as a walk names them.
std::vector<DeltaSource> sources(const std::vector<std::string>& relativePaths) {
  std::vector<DeltaSource> files;
  for (const std::string& relative : relativePaths) {
    const std::size_t slash = relative.rfind('/');
    const std::size_t dot = relative.rfind('.');
    // A dot counts only inside the last component and not as its first character. In "a.dlt/0" the
    // dot at 1 lies before the slash at 5, so the file has no extension and keeps its whole path
    // as its name.
    const bool extension =
        dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
    files.push_back({"in/" + relative, extension ? relative.substr(0, dot) : relative, relative});
  }
  return files;
}

std::string under(const std::string& outDir, const std::string& relative) {
  return (fs::path(outDir) / relative).make_preferred().string();
}

// Shapes that collections bring, and their neighbours: every name two files' outputs
// share, folded or not, with the extension kept or not.
TEST(OutputPlan, FindsEveryNameThatFilesShare) {
  // The expected form of a collision: indices into the case's own list of files, in ascending
  // order, and the name they share.
  struct Clash {
    std::vector<std::size_t> files;
    std::string output;  // below "out"
  };
  // Among the letters beyond ASCII, capital sigma and final sigma meet, but straße and strasse do
  // not: folding turns one letter into one letter and doesn't spell out ß as ss.
  const struct {
    const char* what;
    std::vector<std::string> files;  // relative paths
    OutputKind kind;
    // The names of a file's pictures can clash too. With "%d" picture 0 of a.dlt is a/0, just
    // where a/0.dlt needs its folder; "%03d.PIC" gives 000.PIC and no plain 0, so the same two
    // files get along. A null template means picture names are not compared.
    const char* pictureNames;  // a template, or null
    // With it a.dlt goes to "a.dlt" and not to "a", which separates x from x.dlt but brings a new
    // neighbour: a file 0 in a folder named a.dlt.
    bool keepExtension;
    bool foldCase;
    std::vector<Clash> clashes;
  } cases[] = {
      {"a.dlt beside A.DLT",
       {"a.dlt", "A.DLT"},
       OutputKind::pictures,
       "%03d.PIC",
       false,
       true,
       {{{0, 1}, "a"}}},
      {"where case counts they are two",
       {"a.dlt", "A.DLT"},
       OutputKind::pictures,
       "%03d.PIC",
       false,
       false,
       {}},
      {"their extensions kept, apart where case counts",
       {"a.dlt", "A.DLT"},
       OutputKind::pictures,
       "%03d.PIC",
       true,
       false,
       {}},
      {"their extensions kept, still one name where case does not count",
       {"a.dlt", "A.DLT"},
       OutputKind::pictures,
       "%03d.PIC",
       true,
       true,
       {{{0, 1}, "a.dlt"}}},
      {"x beside x.dlt",
       {"x", "x.dlt"},
       OutputKind::pictures,
       "%03d.PIC",
       false,
       false,
       {{{0, 1}, "x"}}},
      {"x beside x.dlt, extensions kept", {"x", "x.dlt"}, OutputKind::gif, nullptr, true, true, {}},
      {"-f %d: a.dlt's picture 0 is a/0.dlt's folder",
       {"a.dlt", "a/0.dlt"},
       OutputKind::pictures,
       "%d",
       false,
       true,
       {{{0, 1}, "a/0"}}},
      {"and deeper down",
       {"a/7/b/c.dlt", "a.dlt"},
       OutputKind::pictures,
       "%d",
       false,
       true,
       {{{0, 1}, "a/7"}}},
      {"a/0.dlt's folder is no name %03d.PIC gives",
       {"a.dlt", "a/0.dlt"},
       OutputKind::pictures,
       "%03d.PIC",
       false,
       true,
       {}},
      {"nor one without a template",
       {"a.dlt", "a/0.dlt"},
       OutputKind::pictures,
       nullptr,
       false,
       true,
       {}},
      {"a folder named as a picture, ignoring case",
       {"a.dlt", "a/000.pic/x.dlt"},
       OutputKind::pictures,
       "%03d.PIC",
       false,
       true,
       {{{0, 1}, "a/000.pic"}}},
      {"where case counts it is another name",
       {"a.dlt", "a/000.pic/x.dlt"},
       OutputKind::pictures,
       "%03d.PIC",
       false,
       false,
       {}},
      {"extensions kept: a.dlt and a/0.dlt meet no more",
       {"a.dlt", "a/0.dlt"},
       OutputKind::pictures,
       "%d",
       true,
       true,
       {}},
      {"extensions kept: a.dlt beside the file 0 in a folder a.dlt",
       {"a.dlt", "a.dlt/0"},
       OutputKind::pictures,
       "%d",
       true,
       true,
       {{{0, 1}, "a.dlt/0"}}},
      {"a picture folder above another's: different names",
       {"a.dlt", "a/b.dlt", "a/b/c.dlt"},
       OutputKind::pictures,
       "%03d.PIC",
       false,
       true,
       {}},
      {"an animation where another's folder must be",
       {"a.dlt", "a.gif/b.dlt", "a/c.dlt"},
       OutputKind::gif,
       nullptr,
       false,
       true,
       {{{0, 1}, "a.gif"}}},
      {"a WebP beside it is no clash",
       {"a.dlt", "a.gif/b.dlt"},
       OutputKind::webp,
       nullptr,
       false,
       true,
       {}},
      {"one file in two clashes",
       {"a.dlt", "A.DLT", "a/0.dlt"},
       OutputKind::pictures,
       "%d",
       false,
       true,
       {{{0, 1}, "a"}, {{0, 1, 2}, "a/0"}}},
      {"three on one name, in their order",
       {"M.dlt", "sub/n", "m", "SUB/N.dlt", "m.DLT"},
       OutputKind::gif,
       nullptr,
       false,
       true,
       {{{0, 2, 4}, "M.gif"}, {{1, 3}, "sub/n.gif"}}},
      {"letters beyond ASCII fold",
       {"\xc3\xa9.dlt", "\xc3\x89.dlt", "\xce\xa3.dlt", "\xcf\x82.dlt", "\xd0\x94.dlt",
        "\xd0\xb4.dlt",
        "stra\xc3\x9f"
        "e.dlt",
        "strasse.dlt"},
       OutputKind::pictures,
       nullptr,
       false,
       true,
       {{{0, 1}, "\xc3\xa9"}, {{2, 3}, "\xce\xa3"}, {{4, 5}, "\xd0\x94"}}},
      {"and stay apart where case counts",
       {"\xc3\xa9.dlt", "\xc3\x89.dlt"},
       OutputKind::pictures,
       nullptr,
       false,
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Lives until the end of the turn because the rules below hold only a pointer to it. It stays
    // empty for a case without a template, and the pointer is then null.
    std::optional<NameTemplate> names;
    if (c.pictureNames) names = parseNameTemplate(c.pictureNames);
    const std::vector<DeltaSource> files = sources(c.files);
    const OutputPlan plan = planOutputs(files, "out",
                                        {.kind = c.kind,
                                         .keepExtension = c.keepExtension,
                                         .foldCase = c.foldCase,
                                         .pictureNames = names ? &*names : nullptr});
    const char* extension = c.kind == OutputKind::gif    ? ".gif"
                            : c.kind == OutputKind::webp ? ".webp"
                                                         : "";
    // Every file keeps its output, clashing or not.
    for (std::size_t i = 0; i < files.size(); ++i)
      EXPECT_EQ(plan.outputs[i],
                under("out", c.keepExtension ? files[i].relativePath : files[i].relativeName) +
                    extension);
    // Stops this test on a wrong count, as the loop below uses one index for both lists.
    ASSERT_EQ(plan.collisions.size(), c.clashes.size());
    for (std::size_t k = 0; k < c.clashes.size(); ++k) {
      EXPECT_EQ(plan.collisions[k].files, c.clashes[k].files);
      // The shared name is spelled as the files have it, the earliest one first: M.dlt, m and
      // m.DLT share "M.gif". For a folder that meets a picture it is the folder's spelling,
      // "a/000.pic", and not the template's "000.PIC".
      EXPECT_EQ(plan.collisions[k].output, under("out", c.clashes[k].output));
    }
    EXPECT_TRUE(plan.refused.empty());
  }
}

#ifdef _WIN32
// Windows drops a name's trailing dots and spaces: "a." and "a " are "a".
TEST(OutputPlan, TrailingDotsAndSpacesAreOneNameOnWindows) {
  // Taking off .dlt is what lays the endings bare: "a. .dlt" leaves "a. ", and "b/c...dlt" leaves
  // "b/c..".
  const std::vector<DeltaSource> files = {{"in/a", "a", "a"},
                                          {"in/a. .dlt", "a. ", "a. .dlt"},
                                          {"in/b/c", "b/c", "b/c"},
                                          {"in/b/c...dlt", "b/c..", "b/c...dlt"}};
  const OutputPlan plan = planOutputs(files, "out", PlanRules{.kind = OutputKind::pictures});
  ASSERT_EQ(plan.collisions.size(), 2u);
  // The second pair lies in a subfolder, so the last component is trimmed there too and not just a
  // name at the top.
  EXPECT_EQ(plan.collisions[0].files, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(plan.collisions[1].files, (std::vector<std::size_t>{2, 3}));
}
#endif

TEST(OutputPlan, FoldedNames) {
  // The distance between capital and small letter varies, so no single offset would do: U+00C0
  // goes to U+00E0, U+0178 back to U+00FF, and U+0400 to U+0450. The slash is kept.
  EXPECT_EQ(
      foldedName("MiXed/\xc3\x80\xc3\x9e\xc5\xb8\xc4\x80\xc5\x81\xce\x86\xd0\x80\xef\xbc\xa1"),
      "mixed/\xc3\xa0\xc3\xbe\xc3\xbf\xc4\x81\xc5\x82\xce\xac\xd1\x90\xef\xbd\x81");
  // Left alone: no simple lower case (÷, ß, ı), bytes that are not UTF-8.
  EXPECT_EQ(foldedName("\xc3\xb7\xc3\x9f\xc4\xb1\xff/x"), "\xc3\xb7\xc3\x9f\xc4\xb1\xff/x");
}

// Two INPUT folders whose files share a relative name, found by the walk.
TEST(OutputPlan, TwoInputFoldersCollide) {
  TempDir dir;
  fs::create_directories(dir.path() / "one");
  fs::create_directories(dir.path() / "two");
  writeFile(dir.file("one/level.dlt"), magic);
  writeFile(dir.file("two/LEVEL.DLT"), magic);
  writeFile(dir.file("two/other.dlt"), magic);
  // The files come in the order of the inputs: one/level.dlt is 0, two/LEVEL.DLT is 1 and
  // two/other.dlt is 2.
  const Collection found = collectDeltaFiles({dir.file("one"), dir.file("two")}, false);
  ASSERT_EQ(found.files.size(), 3u);
  // With only the kind given, "level" and "LEVEL" still clash: case is ignored unless the rules
  // say otherwise.
  const OutputPlan plan = planOutputs(found.files, dir.file("out"), OutputKind::pictures);
  ASSERT_EQ(plan.collisions.size(), 1u);
  EXPECT_EQ(plan.collisions[0].files, (std::vector<std::size_t>{0, 1}));
}

// A name passes if no component is empty, "." or "..". So "..a" and "a.." are ordinary names,
// while "/abs", "a//b" and "a/" each have an empty component.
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
    files.push_back({"in", c.name, c.name});
  }
  const OutputPlan plan = planOutputs(files, "out", OutputKind::pictures);
  std::vector<std::size_t> refused;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].safe) {
      refused.push_back(i);
      // A refused file keeps its place with an empty output, so the indices of `outputs` still
      // agree with those of `files`.
      EXPECT_EQ(plan.outputs[i], "");
    }
  }
  EXPECT_EQ(plan.refused, refused);
}

// The one unsafe name a walk makes: a file named "..dlt" has the stem ".".
TEST(OutputPlan, AFileNamedDotDotDltIsRefused) {
  TempDir dir;
  writeFile(dir.file("..dlt"), magic);
  // One dot more makes the stem "..", the parent folder.
  writeFile(dir.file("...dlt"), magic);
  const Collection found = collectDeltaFiles({dir.path().string()}, false);
  ASSERT_EQ(found.files.size(), 2u);
  const OutputPlan plan = planOutputs(found.files, dir.file("out"), OutputKind::gif);
  // The stem itself is judged: both files are refused although a GIF's extension would still be
  // added to it.
  EXPECT_EQ(plan.refused, (std::vector<std::size_t>{0, 1}));
}

}  // namespace
}  // namespace varnock::testing
