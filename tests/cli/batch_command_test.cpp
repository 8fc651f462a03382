// End-to-end tests of `varnock-cli batch`. A collection is built here in
// code; what batch makes of it is compared file by file with what `convert`
// or `animate` make of each file alone, and its report is read back by a
// JSON reader of this file's own and checked against the files on disk and
// sha256sum.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch/report.h"
#include "cli/shell_quote.h"
#include "tests/support/child_process.h"
#include "tests/support/cli_fixture.h"
#include "tests/support/delta_file_builder.h"
#include "tests/support/temp_dir.h"

namespace varnock::testing {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, Bytes>;  // a file's path below the root, its bytes
using Names = std::vector<std::string>;

// GoogleTest finds this overload by argument lookup when it prints a parameter, so a failing case
// is shown by its name instead of as raw bytes. The constraint limits it to types with a member
// called name; other types keep their usual printing.
template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// ---------------------------------------------------------------------------
// Delta files

Bytes invalidFile() {
  // The chunks are in the order a whole file has them, and only the two tags given to build() are
  // set here. The tests expect invalidDeltaFile and no picture, so the key frame must not be
  // written before the tags are checked.
  return DeltaFileBuilder()
      .header(0)
      .version()
      .keyFrame(bmpImage(5, 3))
      .delta(cat({run(0, {1}), frameEnd()}))
      .build("FORM", "ILBM");
}

// A key frame of 20 rows of which the file holds 10: written zero-filled,
// and the run fails.
Bytes keyFrameCutShort() {
  // Rows of 5 pixels are padded to 8 bytes, so 20 rows take 160 bytes after the 1078 that precede
  // them. The chunk declares all 1238 bytes but is given 1078 + 80 = 1158, which leaves the last
  // ten rows missing.
  const Bytes key = bmpImage(5, 20);
  return DeltaFileBuilder()
      .header(0)
      .version()
      .chunkDeclaring("OKEY", static_cast<std::uint32_t>(key.size()),
                      Bytes(key.begin(), key.begin() + 1078 + 10 * 8))
      .build();
}

// The key frame is whole, but the ODLT chunk declares 100 bytes and holds just one short run and a
// frame end. The failure therefore comes from reading the chunk, not from decoding its data, and
// is reported as deltaFileReadError.
Bytes deltaChunkPastTheEnd() {
  return DeltaFileBuilder()
      .header(0)
      .version()
      .keyFrame(bmpImage(5, 3))
      .chunkDeclaring("ODLT", 100, cat({run(0, {1}), frameEnd()}))
      .build();
}

// ---------------------------------------------------------------------------
// Reading what batch leaves

// Every regular file below `root` (links not followed), by its path below it.
Tree treeOf(const fs::path& root) {
  // A root that does not exist gives an empty tree instead of an exception, so a test can compare
  // the output of a run that made no folder without asking first whether it is there.
  Tree tree;
  std::error_code error;
  if (!fs::exists(root, error)) return tree;
  // The iterator does not descend into linked folders by default, and symlink_status() looks at
  // the link itself. A link to a file is thus left out, so a tree holds what really lies below the
  // root.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it)
    if (it->symlink_status().type() == fs::file_type::regular)
      tree[fs::relative(it->path(), root).string()] = readFile(it->path().string());
  return tree;
}

// One value of a report line: a string, the text of a number, true, false
// or null as they stand, or an array of strings.
struct JsonValue {
  // The default kind matters: value() sets kind for arrays, literals and numbers, and leaves a
  // string with the kind it was created with.
  enum Kind { string, number, literal, array } kind = string;
  std::string text;
  // Filled for arrays alone. Each item is kept by its text whatever its kind, so the sizes [10,20]
  // become "10" and "20" and compare directly with names made by std::to_string.
  Names items;
};
using JsonObject = std::map<std::string, JsonValue>;

// A reader of flat JSON objects, independent of the program's own; it
// takes the escapes that ASCII names need and fails on anything else.
class JsonReader {
 public:
  // The reader keeps a view and no copy, so the text must outlive the parsing. The values handed
  // out own their strings and may outlive both.
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Parses the whole text as one object, starting at at_, and works once per reader because the
  // position is not set back. Nothing but take(), string() and value() moves the position, and a
  // failure at any of them ends in nullopt.
  std::optional<JsonObject> object() {
    JsonObject object;
    if (!take('{')) return std::nullopt;
    if (take('}')) return end(object);
    do {
      std::string key;
      JsonValue value;
      // The order of the tests is the grammar: key, colon, value, and then the check for a
      // repeated key. {"a":1,"a":2} is refused at its second member. The this-> is needed because
      // the local variable hides the method of the same name.
      if (!string(key) || !take(':') || !this->value(value) || object.count(key))
        return std::nullopt;
      object[key] = std::move(value);
    } while (take(','));
    if (!take('}')) return std::nullopt;
    return end(object);
  }

 private:
  // An object followed by further text is an error, so "{} x" gives nullopt. This is how a line
  // holding two objects, or one with trailing spaces, is found to be malformed.
  std::optional<JsonObject> end(JsonObject& object) {
    if (at_ != text_.size()) return std::nullopt;
    return std::move(object);
  }
  // Chooses by the first character: a quote starts a string, a bracket an array, then the three
  // words are tried, and what remains must be a number. At the end of the text there is no value,
  // which is a failure.
  bool value(JsonValue& value) {
    if (at_ == text_.size()) return false;
    if (text_[at_] == '"') return string(value.text);
    if (take('[')) {
      value.kind = JsonValue::array;
      if (take(']')) return true;
      do {
        // Names, or sizes (kept as their digits).
        JsonValue item;
        // The items are read by the same method, so strings, numbers and literals are all
        // accepted, while an array inside an array is refused: the report's arrays are flat, and
        // JsonValue has no place for a nested one.
        if (!this->value(item) || item.kind == JsonValue::array) return false;
        value.items.push_back(item.text);
      } while (take(','));
      return take(']');
    }
    // The word is matched as a prefix. In "trueish" the word true is taken and the rest is left
    // standing, and the next take() then fails because it finds neither a comma nor a closing
    // brace.
    for (const char* word : {"true", "false", "null"}) {
      if (text_.substr(at_).starts_with(word)) {
        value.kind = JsonValue::literal;
        value.text = word;
        at_ += std::string_view(word).size();
        return true;
      }
    }
    // The characters are kept as text and converted by whoever needs the value. If none could be
    // taken, the position is at something that starts no value, and the empty text makes the
    // object fail.
    value.kind = JsonValue::number;
    while (at_ < text_.size() &&
           std::string_view("-+.0123456789eE").find(text_[at_]) != std::string_view::npos)
      value.text += text_[at_++];
    return !value.text.empty();
  }
  // Appends to out without clearing it, so callers pass a fresh string. It returns true at the
  // closing quote and false when the text ends first, which is how a line cut inside a string is
  // recognised.
  bool string(std::string& out) {
    if (!take('"')) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      // The casts are needed because char may be signed, and a byte from 0x80 up would then
      // compare as negative. Raw control characters and non-ASCII bytes are refused, while DEL
      // (0x7f) passes.
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80)
        return false;
      if (c != '\\') {
        out += c;
      } else if (at_ < text_.size() && (text_[at_] == '"' || text_[at_] == '\\')) {
        // An escaped quote must be consumed here together with its backslash. Otherwise the loop
        // would see the quote on its next turn and end the string too early.
        out += text_[at_++];
      } else {
        return false;
      }
    }
    return false;
  }
  // Moves on only when the character matches, so a failed attempt costs nothing and the caller may
  // try something else. No white space is skipped anywhere, which means the report has to be
  // written in compact form.
  bool take(char c) {
    if (at_ == text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// What readReport() makes of a file. The malformed lines are dropped and recorded in wellFormed,
// so a test should assert that flag before it draws conclusions from the number of records.
struct Report {
  std::vector<JsonObject> files;  // the "file" lines in their order
  std::optional<JsonObject> summary;
  // Runs parallel to files: lines[i] is the text, without its line feed, from which files[i] was
  // parsed. line() depends on the two growing together.
  std::vector<std::string> lines;
  bool wellFormed = true;  // every line a whole object ending in "\n", the summary last

  // Gives null both when the input has no record and when it has two or more, so a single
  // ASSERT_NE against nullptr proves that there is exactly one. The pointer is into files and
  // lasts as long as the report.
  const JsonObject* record(const std::string& input) const {
    const JsonObject* found = nullptr;
    for (const JsonObject& file : files)
      if (file.at("input").text == input) {
        if (found) return nullptr;  // one record per input
        found = &file;
      }
    return found;
  }
  // Returns the record's exact text, which the resume tests compare between two reports to show
  // that a record was carried over unchanged. An input without a record gives an empty string.
  std::string line(const std::string& input) const {
    for (std::size_t i = 0; i < files.size(); ++i)
      if (files[i].at("input").text == input) return lines[i];
    return {};
  }
};

// Splits the file at its line feeds and sorts the objects into records and summary. Reading goes
// on after a bad line, so that one fault does not hide the records behind it.
Report readReport(const std::string& path) {
  const Bytes bytes = readFile(path);
  const std::string text(bytes.begin(), bytes.end());
  Report report;
  // Text after the last line feed is not parsed by the loop below, so this test is what reveals a
  // torn last line. An empty file counts as well formed but has no summary, which tests must check
  // for themselves.
  report.wellFormed = text.empty() || text.back() == '\n';
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = text.substr(start, end - start);
    std::optional<JsonObject> object = JsonReader(line).object();
    // Once a summary is held, whatever line follows is an error. That enforces both that the
    // summary comes last and that there is no second one.
    if (!object || !object->count("type") || report.summary) {
      report.wellFormed = false;
      continue;
    }
    if (object->at("type").text == "summary") {
      report.summary = std::move(object);
    } else if (object->at("type").text == "file" && object->count("input")) {
      // The object is moved away here, and the line is stored in the same step to keep files and
      // lines at equal length. A file record without an input never gets this far, so record() may
      // use at("input").
      report.files.push_back(std::move(*object));
      report.lines.push_back(line);
    } else {
      report.wellFormed = false;
    }
  }
  return report;
}

// Tests compare this set with a complete expected one, so a key that appears unasked fails them
// just like a missing one. A new key in the report has to be added to those sets.
std::set<std::string> keysOf(const JsonObject& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object) keys.insert(key);
  return keys;
}

// A missing key and a value that is not a number both give -1. As the counts and sizes expected in
// the tests are not negative, the comparison then fails with a readable value instead of an
// exception.
long long numberAt(const JsonObject& object, const std::string& key) {
  const auto found = object.find(key);
  if (found == object.end() || found->second.kind != JsonValue::number) return -1;
  return std::stoll(found->second.text);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search goes on one byte after the last hit, so overlapping hits are counted too: "aa" is
  // found twice in "aaa". The tests mostly ask for exactly 1 or 0, to catch messages printed
  // twice.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// The picture files' modification times below `root`, to the nanosecond.
std::map<std::string, fs::file_time_type> timesOf(const fs::path& root) {
  // Unlike treeOf(), this throws when root does not exist. Tests take it before and after a run:
  // an equal time shows that a picture was left alone, where equal bytes could also come from
  // writing it again.
  std::map<std::string, fs::file_time_type> times;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      times[fs::relative(entry.path(), root).string()] = entry.last_write_time();
  return times;
}

// ---------------------------------------------------------------------------
// The fixture

class Batch : public CliInFolder {
 protected:
  // Writes a file below the work folder, its folders made.
  void place(const std::string& relative, const Bytes& bytes) {
    // For a name without a folder the parent is the work folder itself, and create_directories()
    // accepts one that is already there. Tests also use this to replace a file placed earlier.
    fs::create_directories((work.path() / relative).parent_path());
    writeFile(work.file(relative), bytes);
  }
  CommandResult batch(std::vector<std::string> args, ChildOptions options = {}) {
    // The vector is taken by value, so the caller's list stays without the command word and can be
    // extended with --resume or --dry-run and passed again.
    args.insert(args.begin(), "batch");
    return cli(args, options);
  }
  // Returns while the program is still running, so the caller can read its stderr and send it
  // signals. The caller then has to wait() for the result. Paths are relative to the work folder,
  // which is the child's working directory.
  Child start(std::vector<std::string> args) {
    args.insert(args.begin(), {VARNOCK_CLI_PATH, "batch"});
    ChildOptions options;
    options.workDir = work.path();
    return Child(args, options);
  }
  // Asks the system's own tool, so the digests in the report are checked against something
  // independent of the program. The tool prints 64 hexadecimal digits and then the name, hence the
  // substr().
  std::string sha256sum(const std::string& relative) {
    const CommandResult result = runChild({"/usr/bin/sha256sum", work.file(relative)});
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    return result.out.substr(0, 64);
  }
  // Why `format` cannot be tested in this build, or nothing.
  std::string unavailable(const std::string& format) {
    // An empty input folder makes the probe convert nothing, so all it can show is whether the
    // format is known to this build. Both folders are removed again because later checks compare
    // the work folder's contents.
    fs::create_directories(work.path() / "empty");
    const CommandResult probe = batch({"empty", "-o", "probe", "--format", format, "-q"});
    fs::remove_all(work.path() / "empty");
    fs::remove_all(work.path() / "probe");
    return probe.err.find("not available in this build") != std::string::npos ? probe.err : "";
  }
};

// What the generated collection holds, and what each file must become.
struct Member {
  // One file of the collection and the result expected for it. The tests loop over members and
  // take from here the report's status, the message and, by way of relativeName(), where the
  // outputs must lie.
  std::string path;  // below the work folder
  Bytes bytes;
  // Spelled as in the report, since it is compared with the record directly and also used as the
  // key for counting the summary's totals.
  std::string status;
  std::string message;  // the message's name for a failed file
  std::string text;     // and its words
};

// Ten files: five converted, one skipped, one damaged and three that fail in different ways, which
// makes a run over them exit with 1. Extensions come in several spellings or not at all, and
// notes.txt begins with FORM and must still be passed over.
std::vector<Member> generatedCollection() {
  return {
      {"in/a.dlt", scatteredAnimation(7, 5, 1, 6, 1), "converted", "", ""},
      {"in/B.DLT", scatteredAnimation(9, 4, 2, 5, 2), "converted", "", ""},
      {"in/sub/c.Dlt", scatteredAnimation(6, 3, 4, 4, 3), "converted", "", ""},
      {"in/sub/deeper/d.dlt", scatteredAnimation(5, 5, 1, 3, 4), "converted", "", ""},
      {"in/sub/noext", scatteredAnimation(8, 2, 1, 4, 5), "converted", "", ""},
      {"in/sub/notes.txt", text("FORM is not a delta file\n"), "skipped", "", ""},
      {"in/broken/cut.dlt", scatteredAnimation(7, 5, 1, 6, 6, true), "damaged", "", ""},
      {"in/broken/invalid.dlt", invalidFile(), "failed", "invalidDeltaFile", "Invalid deltafile"},
      {"in/broken/shortkey.dlt", keyFrameCutShort(), "failed", "errorReadingDeltaFile",
       "Error reading deltafile"},
      {"in/broken/readerror.DLT", deltaChunkPastTheEnd(), "failed", "deltaFileReadError",
       "Deltafile read error"},
  };
}

// The member's path below its INPUT, without the extension.
std::string relativeName(const Member& member) {
  // Mirrors how batch names its outputs: in/sub/c.Dlt becomes sub/c and in/sub/noext stays
  // sub/noext. It holds for members below "in", as the generated collection has them.
  fs::path relative = fs::path(member.path).lexically_relative("in");
  return (relative.parent_path() / relative.stem()).string();
}

// The status of convert or animate run on a single file, not of a whole batch. Skipped members are
// not run alone, so the final 1 stands for a failure.
int exitFor(const std::string& status) {
  return status == "converted" ? 0 : status == "damaged" ? 3 : 1;
}

// ---------------------------------------------------------------------------
// A collection converted once gives what each file gives alone

struct FormatCase {
  // Appended to the test's name by the generator in INSTANTIATE_TEST_SUITE_P, so it must be unique
  // within its suite and made of letters and digits.
  const char* name;
  std::string format;
  // The command for one file alone, into `target`: a folder for pictures.
  std::vector<std::string> (*alone)(const std::string& input, const std::string& target);
  // Empty for pictures, and used as the flag that tells pictures from animations: it decides
  // whether the target of the single command is a folder or a file, and whether the record's
  // outputs are checked.
  std::string extension;  // of an animation
};

// The slash at the end makes the target a folder for the pictures instead of the beginning of
// their names.
std::vector<std::string> convertAlone(const std::string& input, const std::string& target) {
  return {"convert", input, "-o", target + "/", "-q"};
}
// The name template has to be given: convert keeps the .PIC names even with --png, whereas batch
// names its pictures 000.png and on, and the two trees are compared by name as well as by content.
std::vector<std::string> convertPngAlone(const std::string& input, const std::string& target) {
  return {"convert", input, "-o", target + "/", "--png", "-f", "%03d.png", "-q"};
}
// Here the target is the animation file itself, so the caller has to add the extension and make
// the parent folder.
std::vector<std::string> animateAlone(const std::string& input, const std::string& target) {
  return {"animate", input, "-o", target, "-q"};
}

class BatchFormats : public Batch, public ::testing::WithParamInterface<FormatCase> {};

// One batch run over the collection fills out/, the single commands fill ref/ under the same
// relative names, and the two trees must be equal byte for byte. Exit statuses, messages and the
// animations' records are compared along the way.
TEST_P(BatchFormats, EveryFileComesOutAsItsCommandAloneMakesIt) {
  const FormatCase& c = GetParam();
  if (const std::string why = unavailable(c.format); !why.empty()) GTEST_SKIP() << why;
  const std::vector<Member> members = generatedCollection();
  for (const Member& member : members) place(member.path, member.bytes);

  const CommandResult result = batch({"in", "-o", "out", "--recursive", "--format", c.format, "-j",
                                      "4", "--report", "report.jsonl"});
  ASSERT_EQ(result.exitCode, 1) << describe(result);

  for (const Member& member : members) {
    if (member.status == "skipped") continue;
    SCOPED_TRACE(member.path);
    // For sub/c this is ref/sub/c as a folder of pictures or ref/sub/c.gif as a file, the same
    // path below ref/ as batch uses below out/. Without that the trees could not be compared.
    const std::string target = "ref/" + relativeName(member) + c.extension;
    // convert's prefix folders must exist; animate's file goes into one.
    fs::create_directories(c.extension.empty() ? work.path() / target
                                               : (work.path() / target).parent_path());
    const CommandResult alone = cli(c.alone(member.path, target));
    EXPECT_EQ(alone.exitCode, exitFor(member.status)) << describe(alone);
    // The same message, word for word, where it names the delta file.
    if (member.status == "failed") {
      // Takes the first line including its line feed. It must occur exactly once in batch's
      // stderr, so neither a changed wording nor a message printed twice by the parallel workers
      // passes.
      const std::string message = alone.err.substr(0, alone.err.find('\n') + 1);
      EXPECT_EQ(occurrences(result.err, message), 1u) << message << result.err;
    }
  }
  const Tree made = treeOf(work.path() / "out");
  // Guards the comparison that follows: two empty trees would be equal as well, and a run that
  // wrote nothing at all would pass.
  EXPECT_FALSE(made.empty());
  EXPECT_EQ(made, treeOf(work.path() / "ref")) << result.err;

  const Report report = readReport(work.file("report.jsonl"));
  ASSERT_TRUE(report.wellFormed);
  for (const Member& member : members) {
    const JsonObject* record = report.record(member.path);
    ASSERT_NE(record, nullptr) << member.path;
    EXPECT_EQ(record->at("status").text, member.status) << member.path;
    if (member.status == "skipped" || c.extension.empty()) continue;
    // An animation's record: its one file when there is one, and its frames.
    const Names outputs = record->at("outputs").items;
    // A failed animation leaves no file, and this includes shortkey.dlt. As pictures that same
    // file does leave its key frame, which is why this check applies to the animation formats
    // alone.
    if (member.status == "failed") {
      EXPECT_EQ(outputs, Names{}) << member.path;
    } else {
      EXPECT_EQ(outputs, Names{"out/" + relativeName(member) + c.extension}) << member.path;
      EXPECT_GE(numberAt(*record, "frames"), 1) << member.path;
    }
  }
}

// The lambda turns each case's name into the last part of the test name, so a single format can be
// chosen with a filter. The empty extension marks the two picture formats.
INSTANTIATE_TEST_SUITE_P(Formats, BatchFormats,
                         ::testing::Values(FormatCase{"Bmp", "bmp", convertAlone, ""},
                                           FormatCase{"Png", "png", convertPngAlone, ""},
                                           FormatCase{"Gif", "gif", animateAlone, ".gif"},
                                           FormatCase{"Webp", "webp", animateAlone, ".webp"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The options a file's run takes are those of the command alone: the
// picture limit (its message word for word, and above it the file's own
// fault), and an animation's timing (the same file, byte for byte).
struct AloneCase {
  const char* name;
  std::string format;
  std::vector<std::string> options;  // given to batch and to the command alone
  // Empty means that the file is converted, and the two output trees are then compared. Otherwise
  // the test also chooses a large input with its end missing and expects this text in the message.
  std::string said;                  // a part of the message, when the file fails
};

class BatchOptionsAsAlone : public Batch, public ::testing::WithParamInterface<AloneCase> {};

// Runs batch and then the command alone with the same extra options on one file, and demands the
// same exit status and either the same tree or the same message.
TEST_P(BatchOptionsAsAlone, GiveWhatTheCommandAloneGives) {
  const AloneCase& c = GetParam();
  if (const std::string why = unavailable(c.format); !why.empty()) GTEST_SKIP() << why;
  // The rows take 1100 x 1000 = 1,100,000 bytes, which lies between 1 MiB (1,048,576) and 2 MiB.
  // With the last 1000 bytes left out, the lower limit gives the message about size, and the
  // higher one lets the run reach the missing data.
  const Bytes key = bmpImage(1100, 1000);  // 1.1 MB of rows, above a 1 MiB limit
  if (c.said.empty())
    place("in/x.dlt", scatteredAnimation(40, 30, 1, 9, 3));
  else
    place("in/x.dlt", simpleDeltaFile(0, Bytes(key.begin(), key.end() - 1000), {}));
  const bool animation = c.format == "gif" || c.format == "webp";
  std::vector<std::string> args{"in", "-o", "out", "--format", c.format, "--report", "r.jsonl"};
  args.insert(args.end(), c.options.begin(), c.options.end());

  const CommandResult result = batch(args);

  // The reference is written where batch would put it, x.gif or x/, with ref in place of out, so
  // that the trees have the same relative names.
  std::vector<std::string> alone =
      animation ? std::vector<std::string>{"animate", "in/x.dlt", "-o", "ref/x." + c.format}
                : std::vector<std::string>{"convert", "in/x.dlt", "-o", "ref/x/"};
  alone.insert(alone.end(), c.options.begin(), c.options.end());
  fs::create_directories(work.path() / (animation ? "ref" : "ref/x"));
  const CommandResult reference = cli(alone);
  EXPECT_EQ(result.exitCode, reference.exitCode) << describe(result) << describe(reference);
  const Report report = readReport(work.file("r.jsonl"));
  ASSERT_NE(report.record("in/x.dlt"), nullptr);
  // A converted file ends the test here. Below this point the file has failed, and its message is
  // what gets compared.
  if (c.said.empty()) {
    EXPECT_EQ(report.record("in/x.dlt")->at("status").text, "converted");
    EXPECT_EQ(treeOf(work.path() / "out"), treeOf(work.path() / "ref"));
    return;
  }
  EXPECT_EQ(report.record("in/x.dlt")->at("status").text, "failed");
  const std::string message = reference.err.substr(0, reference.err.find('\n') + 1);
  EXPECT_NE(message.find(c.said), std::string::npos) << reference.err;
  EXPECT_EQ(occurrences(result.err, message), 1u) << message << result.err;
}

// The two picture limit cases for bmp use the same input, and only the limit differs: 1 stops it
// for its size, 2 lets it fail for its missing rows. The cases without a message cover options
// that change numbering, timing or scale.
INSTANTIATE_TEST_SUITE_P(
    Options, BatchOptionsAsAlone,
    ::testing::Values(AloneCase{"PictureLimit",
                                "bmp",
                                {"--max-picture-mib", "1"},
                                "Picture too large: in/x.dlt: 1100 x 1000 pixels"},
                      AloneCase{
                          "PictureLimitRaised", "bmp", {"--max-picture-mib", "2"}, "Error reading"},
                      AloneCase{"PictureLimitOfAnAnimation",
                                "gif",
                                {"--max-picture-mib", "1"},
                                "Picture too large: in/x.dlt: 1100 x 1000 pixels"},
                      AloneCase{"GifTiming", "gif", {"--fps", "25"}, ""},
                      AloneCase{"WebpTiming", "webp", {"--fps", "7.5"}, ""},
                      AloneCase{"PictureNumbers", "bmp", {"--from", "3", "--to", "6"}, ""},
                      AloneCase{"NumbersFromBelowZero", "bmp", {"--from", "-2", "--to", "4"}, ""},
                      AloneCase{"GifScaledLoopedDelayed",
                                "gif",
                                {"--scale", "2", "--loop", "3", "--delay-ms", "70", "--to", "4"},
                                ""},
                      AloneCase{"WebpScaled", "webp", {"--scale", "3", "--from", "1"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The report

TEST_F(Batch, TheReportHoldsEveryInputsRecordAndTheSummaryCountsThem) {
  const std::vector<Member> members = generatedCollection();
  for (const Member& member : members) place(member.path, member.bytes);

  const CommandResult result =
      batch({"in", "-o", "out", "-r", "--report", "report.jsonl", "-q", "-j", "3"});
  ASSERT_EQ(result.exitCode, 1) << describe(result);

  const Report report = readReport(work.file("report.jsonl"));
  ASSERT_TRUE(report.wellFormed);
  ASSERT_EQ(report.files.size(), members.size());
  // These totals are built from the members and from the files on disk, not from the records, and
  // are compared with the summary at the end. The summary is thus checked against independent
  // sums.
  std::uint64_t inputBytes = 0, outputBytes = 0;
  long long pictures = 0;
  std::map<std::string, int> counts;
  for (const Member& member : members) {
    SCOPED_TRACE(member.path);
    const JsonObject* record = report.record(member.path);
    ASSERT_NE(record, nullptr);
    ++counts[member.status];
    // The keys that all records share. The lines below add those that depend on the status, and
    // the record must then have exactly this set.
    std::set<std::string> keys = {"type",     "input",   "status", "size",
                                  "pictures", "seconds", "outputs"};
    // A skipped file is not read: it has a size and a reason, no SHA-256.
    keys.insert(member.status == "skipped" ? "reason" : "sha256");
    // The message's name is set for failed members alone, so this adds the two keys for failures.
    // Damaged files have a description of their own instead.
    if (!member.message.empty()) keys.insert({"message", "text"});
    // A damaged file says how and where; a file that wrote something, each output's size.
    if (member.status == "damaged") keys.insert({"damage", "picture", "reason"});
    // This depends on what is on disk, not on the status: shortkey.dlt has failed but wrote its
    // key frame, so its record carries a size, while invalid.dlt wrote nothing and has no such
    // key.
    if (!treeOf(work.path() / "out" / relativeName(member)).empty()) keys.insert("outputSizes");
    EXPECT_EQ(keysOf(*record), keys);
    EXPECT_EQ(record->at("status").text, member.status);
    EXPECT_EQ(record->at("seconds").kind, JsonValue::number);
    EXPECT_GE(std::stod(record->at("seconds").text), 0.0);
    EXPECT_EQ(numberAt(*record, "size"), static_cast<long long>(member.bytes.size()));
    // Added before the branch for skipped files, because the summary's inputBytes includes them
    // although they are not converted.
    inputBytes += member.bytes.size();
    if (member.status == "skipped") {
      EXPECT_EQ(record->at("reason").text, "not a delta file");
      EXPECT_EQ(numberAt(*record, "pictures"), 0);
      EXPECT_EQ(record->at("outputs").items, Names{});
      continue;
    }
    EXPECT_EQ(record->at("sha256").text, sha256sum(member.path));
    if (!member.message.empty()) {
      EXPECT_EQ(record->at("message").text, member.message);
      EXPECT_EQ(record->at("text").text, member.text);
    }
    // The outputs are exactly the files in the input's folder, in number order.
    Names onDisk;
    // The folder is missing for a file that wrote nothing, and onDisk then stays empty. treeOf()
    // sorts by name, and with three digits that is the order of the numbers, so the list can be
    // compared with the record as it stands.
    const fs::path folder = work.path() / "out" / relativeName(member);
    if (fs::exists(folder))
      for (const auto& [name, bytes] : treeOf(folder)) {
        onDisk.push_back("out/" + relativeName(member) + "/" + name);
        outputBytes += bytes.size();
      }
    EXPECT_EQ(record->at("outputs").items, onDisk);
    if (!onDisk.empty()) {
      Names sizes;
      // The sizes are compared as text, since the reader keeps the numbers of an array as their
      // digits.
      for (const std::string& output : onDisk)
        sizes.push_back(std::to_string(fs::file_size(work.path() / output)));
      EXPECT_EQ(record->at("outputSizes").items, sizes);
    }
    if (member.status == "damaged") {
      // cut.dlt has six frames and ends inside the last one. The key frame and five frames give
      // 000 to 005, six pictures, and the damage is reported for the next one, 006.PIC, which does
      // not exist.
      EXPECT_EQ(record->at("damage").text, "dataEnded");
      EXPECT_EQ(record->at("picture").text, "out/broken/cut/" + std::string("006.PIC"));
    }
    EXPECT_EQ(numberAt(*record, "pictures"), static_cast<long long>(onDisk.size()));
    pictures += numberAt(*record, "pictures");
  }
  // Pictures of a kind the walk names in order, and the key frame of the
  // file whose key frame was cut short is written all the same.
  EXPECT_EQ(report.record("in/a.dlt")->at("outputs").items.front(), "out/a/000.PIC");
  // Six frames and the key frame make seven pictures. The cut file of six frames loses its last
  // one and has six.
  EXPECT_EQ(numberAt(*report.record("in/a.dlt"), "pictures"), 7);
  EXPECT_EQ(numberAt(*report.record("in/broken/cut.dlt"), "pictures"), 6);
  EXPECT_EQ(numberAt(*report.record("in/broken/shortkey.dlt"), "pictures"), 1);

  ASSERT_TRUE(report.summary);
  const JsonObject& summary = *report.summary;
  // An exact comparison, so a key added to the summary has to be entered here too. The interrupted
  // flag is also there when the run was not stopped, with the value false.
  EXPECT_EQ(keysOf(summary), (std::set<std::string>{"type", "files", "converted", "damaged",
                                                    "failed", "skipped", "pictures", "inputBytes",
                                                    "outputBytes", "seconds", "interrupted"}));
  EXPECT_EQ(numberAt(summary, "files"), static_cast<long long>(members.size()));
  for (const char* status : {"converted", "damaged", "failed", "skipped"})
    EXPECT_EQ(numberAt(summary, status), counts[status]) << status;
  EXPECT_EQ(numberAt(summary, "pictures"), pictures);
  EXPECT_EQ(numberAt(summary, "inputBytes"), static_cast<long long>(inputBytes));
  EXPECT_EQ(numberAt(summary, "outputBytes"), static_cast<long long>(outputBytes));
  EXPECT_EQ(summary.at("interrupted").text, "false");
  EXPECT_NE(result.err.find("5 files converted, 1 damaged, 3 failed, 1 skipped; " +
                            std::to_string(pictures) + " pictures"),
            std::string::npos)
      << result.err;
}

// Without a terminal each file gets a line of its own as it finishes.
TEST_F(Batch, WithoutATerminalEachFileHasALine) {
  // The child's stderr is no terminal by default, so this run prints a line per file, where the
  // terminal test below expects a single line that is written over.
  const std::vector<Member> members = generatedCollection();
  for (const Member& member : members) place(member.path, member.bytes);

  const CommandResult result = batch({"in", "-o", "out", "-r"});

  ASSERT_EQ(result.exitCode, 1) << describe(result);
  // The invalid file is named twice, first by its message and then by its status line. Each of
  // these texts must occur exactly once, although the order of the files is left open.
  for (const char* line :
       {"in/a.dlt: converted, 7 pictures\n", "in/sub/noext: converted, 5 pictures\n",
        "in/sub/notes.txt: skipped, not a delta file\n",
        "in/broken/cut.dlt: damaged, 6 pictures (the delta data ends inside the frame for "
        "out/broken/cut/006.PIC)\n",
        "varnock-cli: Invalid deltafile: in/broken/invalid.dlt\n",
        "in/broken/invalid.dlt: failed, 0 pictures\n"})
    EXPECT_EQ(occurrences(result.err, line), 1u) << line << result.err;
}

// On a terminal one line, written over again, says where the batch stands:
// files done of all, pictures, bytes, the rate, the time left and the file
// in work; no file has a line of its own, and the counts follow at the end.
// With -q the terminal shows nothing. The line is shown every 100 ms, so
// the run is held still for longer than that once its first file is done.
TEST_F(Batch, OnATerminalOneProgressLineIsWrittenOver) {
  // Each file gives a key frame and 30 frames, so 31 pictures, and 200 files give the 6200
  // pictures checked below. The numbers start at 100 so that the names all have three digits.
  for (int i = 0; i < 200; ++i)
    place("many/f" + std::to_string(100 + i) + ".dlt",
          scatteredAnimation(48, 32, 1, 30, static_cast<unsigned>(i)));
  const std::vector<std::string> args{
      VARNOCK_CLI_PATH, "batch", "many", "-o", "out", "-j", "1", "--report", "report.jsonl"};
  ChildOptions terminal;
  terminal.workDir = work.path();
  terminal.errorTerminal = true;

  Child child(args, terminal);
  // Waits until the report has a byte in it, the sign that a file is done. On an error file_size()
  // returns the largest value, which is greater than 0, so the error code has to be looked at as
  // well. The deadline keeps a child that writes nothing from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::error_code unknown;
  while (!(fs::file_size(work.path() / "report.jsonl", unknown) > 0 && !unknown) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  // The clock runs on while the child is stopped. When it continues, more than the 100 ms between
  // two progress lines have passed with files still to do, so at least one line is due however
  // fast the machine is.
  child.sendSignal(SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  child.sendSignal(SIGCONT);
  const CommandResult result = child.wait();

  ASSERT_EQ(result.exitCode, 0) << describe(result);
  // The carriage return and ESC[K go back to the start of the line and erase it. The groups are
  // the files done, the pictures and the time left, which is optional because it need not be known
  // yet.
  const std::regex shown(
      "\r\x1b\\[K([0-9]+)/200 files  ([0-9]+) pictures  [0-9]+\\.[0-9] MB  [0-9.]+ files/s"
      "(  [0-9]+ s left)?  many/f[0-9]+\\.dlt");
  std::vector<int> done;
  bool left = false;
  for (std::sregex_iterator it(result.err.begin(), result.err.end(), shown), end; it != end; ++it) {
    done.push_back(std::stoi((*it)[1]));
    // With one job the pictures are counted when a file is finished, so every line must show
    // exactly 31 per file done. Five files done go with 155 pictures.
    EXPECT_EQ(std::stoi((*it)[2]), 31 * done.back()) << it->str();
    left = left || (*it)[3].matched;
  }
  ASSERT_FALSE(done.empty()) << result.err;
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end())) << result.err;
  // The first progress line must come from the middle of the run, since a line that shows just the
  // end would tell nothing about progress. Likewise the time left has to appear in at least one
  // line.
  EXPECT_LT(done.front(), 200) << result.err;
  EXPECT_TRUE(left) << result.err;
  EXPECT_EQ(result.err.find(": converted"), std::string::npos) << result.err;
  // The last progress line is cleared before the counts.
  EXPECT_NE(result.err.find("\r\x1b[K200 files converted, 0 damaged, 0 failed, 0 skipped; 6200 "
                            "pictures, "),
            std::string::npos)
      << result.err;

  // The same work is done again from the start with -q, on a terminal as before, so the empty
  // stderr is due to the option and not to a lack of files.
  fs::remove_all(work.path() / "out");
  const CommandResult quiet = batch({"many", "-o", "out", "-j", "1", "-q"}, terminal);
  ASSERT_EQ(quiet.exitCode, 0) << describe(quiet);
  EXPECT_EQ(quiet.err, "");
}

// ---------------------------------------------------------------------------
// Clashes: the files that would share an output are refused before anything
// is written, and the rest of the run goes on

struct CollisionCase {
  // The inputs, the refusals expected without --keep-extension, and the part of them that the
  // option resolves. Two tests run over the same cases, one for each setting of the option.
  const char* name;
  Names files;
  std::vector<std::string> args;
  Names clashing;   // the files refused
  Names said;       // a line for each refused file, as stderr names it
  // A subset of clashing. If both have the same length the option resolves the whole clash, and
  // the second test then expects exit status 0.
  Names keptApart;  // of those, the ones --keep-extension converts
};

class BatchCollision : public Batch, public ::testing::WithParamInterface<CollisionCase> {
 protected:
  // Different seeds give the files different contents. in/fine.dlt is added to each case as the
  // file that must be converted in spite of the clash, which is why the arguments of all cases
  // name "in" as an input.
  CommandResult run(bool keepExtension) {
    const CollisionCase& c = GetParam();
    unsigned seed = 1;
    for (const std::string& file : c.files) place(file, scatteredAnimation(4, 3, 1, 2, seed++));
    place("in/fine.dlt", scatteredAnimation(4, 3, 1, 2, 9));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out", "--report", "report.jsonl"});
    if (keepExtension) args.push_back("--keep-extension");
    return batch(args);
  }
  bool among(const Names& names, const std::string& name) const {
    return std::find(names.begin(), names.end(), name) != names.end();
  }
};

// Refusal must hit exactly the files listed: they are failed with a reason and no outputs, and the
// rest, in/fine.dlt among them, is converted. The exit status is 1 because of the refused ones.
TEST_P(BatchCollision, RefusesTheClashingFilesAloneAndConvertsTheRest) {
  const CollisionCase& c = GetParam();
  const CommandResult result = run(false);
  ASSERT_EQ(result.exitCode, 1) << describe(result);
  for (const std::string& line : c.said)
    EXPECT_EQ(occurrences(result.err, "varnock-cli: batch: " + line + "\n"), 1u) << line << "\n"
                                                                                 << result.err;
  const Report report = readReport(work.file("report.jsonl"));
  ASSERT_TRUE(report.wellFormed);
  Names files = c.files;
  files.push_back("in/fine.dlt");
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const JsonObject* record = report.record(file);
    ASSERT_NE(record, nullptr);
    if (!among(c.clashing, file)) {
      EXPECT_EQ(record->at("status").text, "converted");
      continue;
    }
    EXPECT_EQ(record->at("status").text, "failed");
    // The record gives the clash as its reason, so someone who reads the report alone can tell a
    // refused file from one whose data is bad.
    EXPECT_NE(record->at("reason").text.find("clashes with that of"), std::string::npos);
    EXPECT_EQ(record->at("outputs").items, Names{});
  }
  // Nothing of the refused files: every output is a converted file's.
  std::size_t outputs = 0;
  // The sum of the outputs named in the records must equal the number of files on disk. Anything
  // left behind by a refused file would make the tree larger than the sum.
  for (const JsonObject& record : report.files) outputs += record.at("outputs").items.size();
  EXPECT_EQ(treeOf(work.path() / "out").size(), outputs);
}

// Keeping the extension helps where the names differ in it. x/m.dlt and y/m.dlt both still lead to
// m.dlt and stay refused, while z/m.DLT gets m.DLT for itself.
TEST_P(BatchCollision, KeepingTheExtensionKeepsApartWhatOnlyTheExtensionJoined) {
  const CollisionCase& c = GetParam();
  const CommandResult result = run(true);
  // Comparing the lengths is enough because keptApart holds names from clashing. With one file
  // still refused the run has to end with 1.
  const bool allApart = c.keptApart.size() == c.clashing.size();
  ASSERT_EQ(result.exitCode, allApart ? 0 : 1) << describe(result);
  const Report report = readReport(work.file("report.jsonl"));
  for (const std::string& file : c.clashing) {
    SCOPED_TRACE(file);
    const bool apart = among(c.keptApart, file);
    ASSERT_NE(report.record(file), nullptr);
    EXPECT_EQ(report.record(file)->at("status").text, apart ? "converted" : "failed");
    if (apart) {
      // Named after the whole name: OUTDIR/<path below the INPUT, extension and all>.
      const Names outputs = report.record(file)->at("outputs").items;
      ASSERT_FALSE(outputs.empty());
      // Checks that the full file name appears as a part of the path, as in out/m.DLT/000.PIC. The
      // leading slash keeps a longer name with the same ending from matching.
      EXPECT_NE(outputs[0].find("/" + fs::path(file).filename().string()), std::string::npos)
          << outputs[0];
    }
  }
}

// Names that differ in case alone clash only where the file system folds
// case; the tests' folder does not (the folding is the plan's unit tests',
// and Windows' under wine).
INSTANTIATE_TEST_SUITE_P(
    Inputs, BatchCollision,
    ::testing::Values(
        CollisionCase{"SameNameUnderTwoInputs",
                      {"x/sub/m.dlt", "y/sub/m.dlt"},
                      {"in", "x", "y", "-r"},
                      {"x/sub/m.dlt", "y/sub/m.dlt"},
                      {"x/sub/m.dlt: refused, its output out/sub/m clashes with that of "
                       "y/sub/m.dlt"},
                      {}},
        CollisionCase{"AFileWithoutExtensionBesideItsNamesake",
                      {"in/m", "in/m.dlt"},
                      {"in"},
                      {"in/m", "in/m.dlt"},
                      {"in/m: refused, its output out/m clashes with that of in/m.dlt "
                       "(--keep-extension keeps them apart)"},
                      {"in/m", "in/m.dlt"}},
        CollisionCase{"ThreeAtOnce",
                      {"x/m.dlt", "y/m.dlt", "z/m.DLT"},
                      {"in", "x", "y", "z"},
                      {"x/m.dlt", "y/m.dlt", "z/m.DLT"},
                      {"x/m.dlt: refused, its output out/m clashes with that of y/m.dlt, "
                       "z/m.DLT",
                       "z/m.DLT: refused, its output out/m clashes with that of x/m.dlt, "
                       "y/m.dlt (--keep-extension keeps them apart)"},
                      {"z/m.DLT"}},
        CollisionCase{"APictureNameThatIsAnotherFilesFolder",
                      {"in/a.dlt", "in/a/0.dlt", "in/a/b.dlt"},
                      {"in", "-r", "-f", "%d"},
                      {"in/a.dlt", "in/a/0.dlt"},
                      {"in/a.dlt: refused, its output out/a clashes with that of in/a/0.dlt "
                       "(--keep-extension keeps them apart)"},
                      {"in/a.dlt", "in/a/0.dlt"}},
        CollisionCase{"AnAnimationWhereAFolderMustBe",
                      {"in/a.dlt", "in/a.gif/b.dlt"},
                      {"in", "-r", "--format", "gif"},
                      {"in/a.dlt", "in/a.gif/b.dlt"},
                      {"in/a.dlt: refused, its output out/a.gif clashes with that of "
                       "in/a.gif/b.dlt (--keep-extension keeps them apart)"},
                      {"in/a.dlt", "in/a.gif/b.dlt"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two frames and a key frame make 002.PIC the last picture, so finding it in both folders shows
// that each file was converted to its end under its own spelling. It needs a file system that
// tells a from A.
TEST_F(Batch, NamesThatDifferInCaseAloneGoTheirOwnWaysWhereCaseCounts) {
  place("in/a.dlt", scatteredAnimation(4, 3, 1, 2, 1));
  place("in/A.DLT", scatteredAnimation(4, 3, 1, 2, 2));
  const CommandResult result = batch({"in", "-o", "out", "-q"});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_TRUE(fs::exists(work.path() / "out/a/002.PIC"));
  EXPECT_TRUE(fs::exists(work.path() / "out/A/002.PIC"));
}

// A report among a file's outputs would be written over or replaced by them.
struct ReportPlaceCase {
  // Places for the report that lie among the outputs or are the input itself, some of them spelled
  // by another path, so comparing the names as plain text would not be enough.
  const char* name;
  std::vector<std::string> args;  // besides "in -o out"
  std::string said;
};

class BatchReportAmongOutputs : public Batch,
                                public ::testing::WithParamInterface<ReportPlaceCase> {};

TEST_P(BatchReportAmongOutputs, IsRefusedAndNothingIsWritten) {
  place("in/a.dlt", scatteredAnimation(4, 3, 1, 2, 1));
  std::vector<std::string> args{"in", "-o", "out"};
  // The cases are made before the fixture has its work folder, so they cannot contain an absolute
  // path to it. The prefix WORK/ stands for it and is replaced here; substr(5) drops exactly those
  // five characters.
  for (std::string arg : GetParam().args) {
    if (arg.starts_with("WORK/")) arg = (work.path() / arg.substr(5)).string();
    args.push_back(arg);
  }

  const CommandResult result = batch(args);

  // 2 is the status for a request that is refused as such, in contrast to 1, which the tests
  // expect when files fail during the run.
  ASSERT_EQ(result.exitCode, 2) << describe(result);
  EXPECT_NE(result.err.find(GetParam().said), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("nothing written"), std::string::npos) << result.err;
  // Neither out nor a report may exist, not even an empty one, so the check for the report's place
  // has to come before the first folder is made.
  EXPECT_EQ(files(), Names{"in"});
  EXPECT_EQ(treeOf(work.path() / "in").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Places, BatchReportAmongOutputs,
    ::testing::Values(
        ReportPlaceCase{"APictureName",
                        {"--report", "out/a/000.PIC"},
                        "the report out/a/000.PIC would be among the outputs of in/a.dlt (out/a)"},
        ReportPlaceCase{"ThePicturesFolderByAnotherPath", {"--report", "out/./a"}, "in/a.dlt"},
        ReportPlaceCase{"AnAbsoluteName", {"--report", "WORK/out/a/r.jsonl"}, "in/a.dlt"},
        ReportPlaceCase{"TheAnimation",
                        {"--format", "webp", "--report", "out/a.webp"},
                        "would be among the outputs of in/a.dlt (out/a.webp)"},
        // Truncated into the report before it was read, once.
        ReportPlaceCase{
            "AnInput", {"--report", "in/a.dlt"}, "the report in/a.dlt is the input in/a.dlt"},
        ReportPlaceCase{
            "AnInputByAnotherName", {"--report", "in/../in/./a.dlt"}, "is the input in/a.dlt"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// --resume

class BatchResume : public Batch {
 protected:
  // `count` files FOLDER/FOLDER000.dlt and on, each long enough that a stop
  // finds work in hand.
  void placeMany(const std::string& folder, int count, unsigned seed, std::int32_t width = 48,
                 std::int32_t height = 32) {
    // The digits are padded with zeros, so the order by name is the order by number: a/a000.dlt,
    // a/a001.dlt and on. A seed of its own gives each file different bytes, and 30 frames give 31
    // pictures.
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%03d.dlt", i);
      place(folder + "/" + folder + name,
            scatteredAnimation(width, height, 1, 30, seed + static_cast<unsigned>(i)));
    }
  }
  // Starts batch and sends `signal` once `lines` files were newly converted.
  CommandResult stopAfter(const std::vector<std::string>& args, int lines, int signal = SIGTERM) {
    // Reads stderr until enough files are done and signals at once, with no fixed delay. It looks
    // for ": converted, " with the comma, so the "converted already" lines of a resume do not
    // count.
    Child child = start(args);
    EXPECT_TRUE(child.readErrorUntil([&](const std::string& err) {
      return static_cast<int>(occurrences(err, ": converted, ")) >= lines;
    }));
    // More files may be finished between the last line read and the signal, so callers can rely on
    // at least this many conversions, not on exactly as many.
    child.sendSignal(signal);
    return child.wait();
  }
  // Folders a (`aFiles` files) and b (60), a run over both stopped after five
  // conversions, all in a: the report it left.
  Report stoppedInFolderA(int aFiles, unsigned seed) {
    // Folder a is given first and holds far more than five files, so a stop after five conversions
    // finds b untouched. The second seed is moved by 100, which keeps the contents of the two
    // folders apart for the sizes used here.
    placeMany("a", aFiles, seed);
    placeMany("b", 60, seed + 100);
    const CommandResult stopped =
        stopAfter({"a", "b", "-o", "out", "-j", "2", "--report", "report.jsonl"}, 5);
    // 143 is 128 + 15, the number of SIGTERM. Any other status means that the run was over before
    // the signal or ended in some other way, and the report would not be the interrupted one the
    // callers need.
    EXPECT_EQ(stopped.exitCode, 143) << describe(stopped);
    return readReport(work.file("report.jsonl"));
  }
  // Keeps the order of the records, so front() is the first file the run recorded as converted.
  // Callers use it to confirm that the work done was in folder a.
  static Names convertedIn(const Report& report) {
    Names inputs;
    for (const JsonObject& file : report.files)
      if (file.at("status").text == "converted") inputs.push_back(file.at("input").text);
    return inputs;
  }
};

// The run stopped with SIGTERM leaves a report of what it finished; the
// resumed run does the rest, and the files already whole keep their
// pictures (the same times) and their records (the same lines).
TEST_F(BatchResume, AStoppedRunResumedGivesTheWholeResultAndRedoesNothingWhole) {
  // An uninterrupted run over the same inputs serves as the reference, both for the pictures left
  // by the stopped run and for the full result after the resume.
  placeMany("many", 200, 100);
  const CommandResult clean = batch({"many", "-o", "clean", "-j", "2", "-q"});
  ASSERT_EQ(clean.exitCode, 0) << describe(clean);

  const std::vector<std::string> args{"many", "-o", "out", "-j", "2", "--report", "report.jsonl"};
  const CommandResult stopped = stopAfter(args, 20);
  ASSERT_EQ(stopped.exitCode, 143) << describe(stopped);
  EXPECT_NE(stopped.err.find("varnock-cli: stopped: "), std::string::npos) << stopped.err;
  const Report first = readReport(work.file("report.jsonl"));
  ASSERT_TRUE(first.wellFormed);
  ASSERT_TRUE(first.summary);
  EXPECT_EQ(first.summary->at("interrupted").text, "true");
  const Names done = convertedIn(first);
  // The two limits make sure the stop fell in the middle: at least the 20 files waited for are
  // recorded, and at least one of the 200 is left for the resume to do.
  ASSERT_GE(done.size(), 20u);
  ASSERT_LT(done.size(), 200u) << "the run ended before the stop";
  // Taken between the two runs. If the resumed run wrote a finished picture again, even with the
  // same bytes, its time would differ from this one.
  const auto timesBefore = timesOf(work.path() / "out");
  // The pictures in hand were finished: every one on disk is whole.
  const Tree cleanTree = treeOf(work.path() / "clean");
  // Compared picture by picture, since the stopped run has fewer of them. A picture cut short by
  // the signal would differ from the clean one, and a name that the clean run does not have makes
  // at() throw.
  for (const auto& [name, bytes] : treeOf(work.path() / "out"))
    EXPECT_EQ(bytes, cleanTree.at(name)) << name;

  std::vector<std::string> resume = args;
  resume.push_back("--resume");
  const CommandResult resumed = batch(resume);

  ASSERT_EQ(resumed.exitCode, 0) << describe(resumed);
  EXPECT_NE(
      resumed.err.find("200 files converted (" + std::to_string(done.size()) + " already before)"),
      std::string::npos)
      << resumed.err;
  EXPECT_EQ(treeOf(work.path() / "out"), cleanTree);
  const Report second = readReport(work.file("report.jsonl"));
  ASSERT_TRUE(second.wellFormed);
  EXPECT_EQ(convertedIn(second).size(), 200u);
  const auto timesAfter = timesOf(work.path() / "out");
  for (const std::string& input : done) {
    // The whole line has to be the same, including the seconds, which a second conversion would
    // hardly reproduce. The earlier record is therefore carried over and not made anew.
    EXPECT_EQ(second.line(input), first.line(input)) << input;
    EXPECT_EQ(occurrences(resumed.err, input + ": converted already\n"), 1u) << input;
    for (const std::string& output : first.record(input)->at("outputs").items) {
      // The report names pictures from the work folder, out/many000/000.PIC, while the map of
      // times is keyed from below out, so the first part is taken off.
      const std::string picture = fs::path(output).lexically_relative("out").string();
      EXPECT_EQ(timesAfter.at(picture), timesBefore.at(picture)) << picture;
    }
  }
}

// The status follows the shell's custom of 128 plus the signal's number: 2 gives 130, 15 gives 143
// and 1 gives 129.
struct SignalCase {
  const char* name;
  int signal;
  int exitCode;
};

class BatchStopped : public BatchResume, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(BatchStopped, ExitsWithTheSignalsStatusAndAWholeReport) {
  // Larger pictures and a single job make the run slow enough that a stop after three files still
  // finds most of the 120 to be done. The checks below need at least 3 and fewer than 120
  // conversions.
  placeMany("many", 120, 200, 96, 64);
  const CommandResult stopped =
      stopAfter({"many", "-o", "out", "-j", "1", "--report", "r.jsonl"}, 3, GetParam().signal);
  ASSERT_EQ(stopped.exitCode, GetParam().exitCode) << describe(stopped);
  const Report report = readReport(work.file("r.jsonl"));
  ASSERT_TRUE(report.wellFormed);
  ASSERT_TRUE(report.summary);
  EXPECT_EQ(report.summary->at("interrupted").text, "true");
  EXPECT_GE(convertedIn(report).size(), 3u);
  EXPECT_LT(convertedIn(report).size(), 120u);
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchStopped,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT, 130},
                                           SignalCase{"Terminate", SIGTERM, 143},
                                           SignalCase{"HangUp", SIGHUP, 129}),
                         [](const auto& info) { return std::string(info.param.name); });

// A resume that is itself stopped keeps the earlier records of the files it
// did not reach, so that the next resume does not redo them.
TEST_F(BatchResume, AResumeStoppedBeforeItReachedTheEarlierFilesKeepsTheirRecords) {
  // Three runs share one report: the first is stopped in folder a, the second in folder b, and the
  // third runs to the end. What the first one finished must survive the second, which did not come
  // to it.
  const Report first = stoppedInFolderA(60, 300);
  const Names done = convertedIn(first);
  ASSERT_FALSE(done.empty());
  ASSERT_TRUE(done.front().starts_with("a/"));
  const auto timesBefore = timesOf(work.path() / "out");

  // Folder b first: the stop comes before a's files are reached.
  const CommandResult again =
      stopAfter({"b", "a", "-o", "out", "-j", "2", "--report", "report.jsonl", "--resume"}, 5);
  // That it was stopped by the signal is the precondition of the test. The next line confirms that
  // folder a was not reached, as its first file is not mentioned.
  ASSERT_EQ(again.exitCode, 143) << describe(again);
  EXPECT_EQ(occurrences(again.err, "a/a000.dlt"), 0u) << again.err;

  const CommandResult last =
      batch({"a", "b", "-o", "out", "-j", "2", "--report", "report.jsonl", "--resume"});
  ASSERT_EQ(last.exitCode, 0) << describe(last);
  // Compared with the times from before the second run, so this covers both resumes: neither may
  // have written the pictures of the first run again.
  const auto timesAfter = timesOf(work.path() / "out");
  for (const std::string& input : done) {
    EXPECT_EQ(occurrences(last.err, input + ": converted already\n"), 1u) << input;
    for (const std::string& output : first.record(input)->at("outputs").items) {
      const std::string picture = fs::path(output).lexically_relative("out").string();
      EXPECT_EQ(timesAfter.at(picture), timesBefore.at(picture)) << picture;
    }
  }
}

// A resume killed outright (SIGKILL, a power cut) has no chance to write
// the earlier records of the files it did not reach: they must be in the
// report from its start, so that the next resume still skips those files.
TEST_F(BatchResume, AResumeKilledOutrightLosesNoEarlierRecord) {
  // Same plan as the test above, but the middle run gets no chance to finish its report. Besides,
  // the report it starts from ends in a torn line.
  const Names done = convertedIn(stoppedInFolderA(40, 500));
  ASSERT_FALSE(done.empty());
  ASSERT_TRUE(done.front().starts_with("a/"));
  // As if that run had been killed while writing its last line.
  fs::resize_file(work.path() / "report.jsonl", fs::file_size(work.path() / "report.jsonl") - 6);

  // Folder b first, killed before a's files are reached.
  const CommandResult killed = stopAfter(
      {"b", "a", "-o", "out", "-j", "2", "--report", "report.jsonl", "--resume"}, 5, SIGKILL);
  // A process ended by SIGKILL has a signal and no exit status of its own, so this proves that it
  // was killed and did not end by itself beforehand.
  ASSERT_EQ(killed.signal, SIGKILL) << describe(killed);
  // What the next resume reads: the earlier records, and those the killed run finished.
  const EarlierReport left = ::varnock::readReport(work.file("report.jsonl"));
  // Uses the program's own reader, named with its full scope because the helper in this file hides
  // it. That one is the right judge here, since it decides what the next resume will skip.
  for (const std::string& input : done) EXPECT_EQ(left.files.count(input), 1u) << input;
  // Every whole line the killed run added is a record that reads back, the
  // first one too, which follows the torn line.
  const Bytes raw = readFile(work.file("report.jsonl"));
  // Now the raw text is needed, because parsed records would not show how the first new line was
  // joined to the torn one before it.
  const std::string text(raw.begin(), raw.end());
  std::size_t added = 0;
  // Stops at the last line feed, so a line that the kill itself cut short is not judged. Nothing
  // can be promised about that one.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = text.substr(start, end - start);
    // The first run converted files of folder a alone, so a record for an input below b/ must come
    // from the killed run.
    if (line.find("\"input\":\"b/") == std::string::npos) continue;
    ++added;
    EXPECT_TRUE(parseReportLine(line)) << line;
  }
  // Each file's line goes to stderr before its record to the report: of the
  // five the kill waited for, the first four are surely recorded.
  EXPECT_GE(added, 4u);

  const CommandResult last =
      batch({"a", "b", "-o", "out", "-j", "2", "--report", "report.jsonl", "--resume"});
  ASSERT_EQ(last.exitCode, 0) << describe(last);
  for (const std::string& input : done)
    EXPECT_EQ(occurrences(last.err, input + ": converted already\n"), 1u) << input;
  // Finished, the report is one record an input again, and its summary.
  const Report whole = readReport(work.file("report.jsonl"));
  ASSERT_TRUE(whole.wellFormed);
  // 40 files of folder a and 60 of b. A total of exactly 100 shows that the finished report holds
  // no doubled records, although the killed run added lines to an existing file.
  EXPECT_EQ(whole.files.size(), 100u);
  EXPECT_EQ(convertedIn(whole).size(), 100u);
  ASSERT_TRUE(whole.summary);
  EXPECT_EQ(whole.summary->at("interrupted").text, "false");
}

// A name's bytes that are not UTF-8 are written \udcXX each, and the file
// they name is found again: in a report of this writer, and in one of the
// writer before it took a JSON library (control characters and DEL as
// \u00XX, seconds with three decimals), as a report left by an earlier
// version is.
TEST_F(BatchResume, NamesThatAreNotUtf8ResumeAsWrittenNowAndAsWrittenBefore) {
  // The first name has one byte that is not UTF-8, the second has control characters as well as
  // such a byte, and the third has control characters in valid UTF-8. The third is where the two
  // writers differ: the tab becomes \t and DEL stands as it is.
  const struct {
    std::string name;
    std::string escapedBefore;  // as the earlier writer wrote it
    std::string escapedNow;
  } names[] = {{"caf\xe9", "caf\\udce9", "caf\\udce9"},
               // Not UTF-8, so escaped as before throughout.
               {"tab\t\x7f\xff", "tab\\u0009\\u007f\\udcff", "tab\\u0009\\u007f\\udcff"},
               {"tab\t\x7f", "tab\\u0009\\u007f", "tab\\t\x7f"}};
  for (const auto& n : names)
    place("in/" + n.name + ".dlt", scatteredAnimation(8, 4, 1, 3, 11 + n.name.size()));
  std::vector<std::string> args{"in", "-o", "out", "--report", "report.jsonl"};
  const CommandResult first = batch(args);
  ASSERT_EQ(first.exitCode, 0) << describe(first);
  const Bytes raw = readFile(work.file("report.jsonl"));
  const std::string written(raw.begin(), raw.end());
  // Compares the raw text, since the point is the exact escaping. The JSON reader in this file
  // does not take these escapes and would refuse the line.
  for (const auto& n : names)
    EXPECT_NE(written.find("\"input\":\"in/" + n.escapedNow + ".dlt\""), std::string::npos)
        << written;
  args.push_back("--resume");
  // Run twice, once for each writer's report. It captures args by reference after --resume was
  // added, and it takes the times anew at each call, so each resume is measured on its own.
  const auto resumesEveryFile = [&](const std::string& what) {
    SCOPED_TRACE(what);
    const auto timesBefore = timesOf(work.path() / "out");
    const CommandResult resumed = batch(args);
    ASSERT_EQ(resumed.exitCode, 0) << describe(resumed);
    for (const auto& n : names)
      EXPECT_EQ(occurrences(resumed.err,
                            cli::shellQuoted("in/" + n.name + ".dlt") + ": converted already\n"),
                1u)
          << resumed.err;
    // A record that could not be read would cause a warning and a second conversion. No warning
    // and unchanged times together show that all three records were understood.
    EXPECT_EQ(occurrences(resumed.err, "warning"), 0u) << resumed.err;
    EXPECT_EQ(timesOf(work.path() / "out"), timesBefore);
  };
  resumesEveryFile("this writer's report");

  // Builds the earlier report by hand. Sizes, digests and picture names are taken from the real
  // files, because the resume compares them, while the escaping follows the earlier writer.
  std::string before;
  for (const auto& n : names) {
    const std::string input = "in/" + n.name + ".dlt";
    std::string outputs;
    const Tree pictures = treeOf(work.path() / "out" / n.name);
    for (const auto& [picture, bytes] : pictures)
      outputs += (outputs.empty() ? "\"out/" : ",\"out/") + n.escapedBefore + "/" + picture + "\"";
    // This record has no outputSizes, which the present writer does add. The resume has to accept
    // a record without them.
    before += "{\"type\":\"file\",\"input\":\"in/" + n.escapedBefore +
              ".dlt\",\"status\":\"converted\",\"size\":" +
              std::to_string(fs::file_size(work.path() / input)) + ",\"sha256\":\"" +
              sha256sum(input) + "\",\"pictures\":" + std::to_string(pictures.size()) +
              ",\"seconds\":0.004,\"outputs\":[" + outputs + "]}\n";
  }
  // Three files of four pictures make 12. The byte totals are invented, as 12 pictures take far
  // more than 1000 bytes, so the resume must not rely on the summary's sums.
  before +=
      "{\"type\":\"summary\",\"files\":3,\"converted\":3,\"damaged\":0,\"failed\":0,\"skipped\":0,"
      "\"pictures\":12,\"inputBytes\":900,\"outputBytes\":1000,\"seconds\":0.010,"
      "\"interrupted\":false}\n";
  place("report.jsonl", Bytes(before.begin(), before.end()));
  resumesEveryFile("the earlier writer's report");
}

// A line that is no record is named with its reason, and its file is
// converted again; the run is none the worse for it.
TEST_F(BatchResume, ALineThatIsNoRecordIsNamedWithItsReasonAndItsFileConvertedAgain) {
  // The letter's code serves as the seed, which gives the three files different contents.
  for (const char* name : {"a", "b", "c"})
    place(std::string("in/") + name + ".dlt", scatteredAnimation(8, 4, 1, 3, name[0]));
  std::vector<std::string> args{"in", "-o", "out", "--report", "report.jsonl"};
  ASSERT_EQ(batch(args).exitCode, 0);
  const Report first = readReport(work.file("report.jsonl"));
  const std::string b = first.line("in/b.dlt"), c = first.line("in/c.dlt");
  ASSERT_FALSE(b.empty());
  const std::string edited = first.line("in/a.dlt") + "\nnot json\n" +
                             std::regex_replace(b, std::regex("\"size\":[0-9]+"), "\"size\":-1") +
                             "\n" + c.substr(0, c.find("status") + 3);
  place("report.jsonl", Bytes(edited.begin(), edited.end()));

  args.push_back("--resume");
  const CommandResult resumed = batch(args);
  ASSERT_EQ(resumed.exitCode, 0) << describe(resumed);
  EXPECT_EQ(occurrences(resumed.err, "in/a.dlt: converted already\n"), 1u) << resumed.err;
  EXPECT_EQ(occurrences(resumed.err, "in/b.dlt: converted, "), 1u) << resumed.err;
  EXPECT_EQ(occurrences(resumed.err, "in/c.dlt: converted, "), 1u) << resumed.err;
  for (const char* warning :
       {"varnock-cli: warning: report.jsonl:2: passed over: not JSON: invalid literal\n",
        "varnock-cli: warning: report.jsonl:3: passed over: \"size\" is not a whole number of "
        "bytes\n",
        "varnock-cli: warning: report.jsonl:4: passed over: not JSON: invalid string: missing "
        "closing quote\n"})
    EXPECT_EQ(occurrences(resumed.err, warning), 1u) << resumed.err;
  // Exactly three, so the untouched first line causes none and no bad line is reported twice.
  EXPECT_EQ(occurrences(resumed.err, "warning"), 3u) << resumed.err;
  const Report second = readReport(work.file("report.jsonl"));
  EXPECT_TRUE(second.wellFormed);
  EXPECT_EQ(convertedIn(second).size(), 3u);
}

// Something is changed between a first run and its resume. The change concerns in/x.dlt or its
// outputs, while in/y.dlt stays as it was and must be skipped in each case.
struct ChangeCase {
  const char* name;
  void (*change)(Batch& test, const fs::path& work);
  std::vector<std::string> args;  // added to the resumed run's
  // Whether x is converted again. The case that changes nothing sets it to false and so proves
  // that the resume does not simply convert everything anew.
  bool convertedAgain;
  bool verify = false;  // both runs with --verify
};

class BatchResumeAfterChange : public BatchResume,
                               public ::testing::WithParamInterface<ChangeCase> {};

// A first run, the change, then the resume. Afterwards x must be what convert makes of the file
// now, y must keep its record and its picture's time, and outputs that are no longer made must be
// gone and named.
TEST_P(BatchResumeAfterChange, ConvertsAgainExactlyWhatChanged) {
  const ChangeCase& c = GetParam();
  place("in/x.dlt", scatteredAnimation(8, 4, 1, 5, 7));
  place("in/y.dlt", scatteredAnimation(8, 4, 1, 5, 8));
  std::vector<std::string> args{"in", "-o", "out", "--report", "report.jsonl"};
  if (c.verify) args.push_back("--verify");
  ASSERT_EQ(batch(args).exitCode, 0);
  const Report first = readReport(work.file("report.jsonl"));
  const auto timesBefore = timesOf(work.path() / "out");
  // Has to be read before the change and the resume, because the resume writes to the same report
  // and the earlier list would be lost.
  const Names earlierOutputs = first.record("in/x.dlt")->at("outputs").items;
  c.change(*this, work.path());

  std::vector<std::string> resume = args;
  resume.push_back("--resume");
  resume.insert(resume.end(), c.args.begin(), c.args.end());
  const CommandResult resumed = batch(resume);

  ASSERT_EQ(resumed.exitCode, 0) << describe(resumed);
  EXPECT_EQ(occurrences(resumed.err, "in/y.dlt: converted already\n"), 1u) << resumed.err;
  EXPECT_EQ(occurrences(resumed.err, "in/x.dlt: converted already\n"), c.convertedAgain ? 0u : 1u)
      << resumed.err;
  const Report second = readReport(work.file("report.jsonl"));
  ASSERT_NE(second.record("in/x.dlt"), nullptr);
  // The record of y must be the same text as before, which shows that a change to one file does
  // not cost the others their records.
  EXPECT_EQ(second.line("in/y.dlt"), first.line("in/y.dlt"));
  EXPECT_EQ(second.record("in/x.dlt")->at("sha256").text, sha256sum("in/x.dlt"));
  // The pictures are those of the file as it is now.
  fs::create_directory(work.path() / "ref");
  ASSERT_EQ(cli({"convert", "in/x.dlt", "-o", "ref/", "-q"}).exitCode, 0);
  EXPECT_EQ(treeOf(work.path() / "out/x"), treeOf(work.path() / "ref"));
  EXPECT_EQ(timesOf(work.path() / "out").at("y/000.PIC"), timesBefore.at("y/000.PIC"));
  // What the earlier run wrote and this one did not is gone, and said so.
  const Names outputs = second.record("in/x.dlt")->at("outputs").items;
  // The pictures of the earlier run that the new record does not list. Going from five frames to
  // two leaves 000 to 002, so 003, 004 and 005 have to be in the removed list, in that order.
  Names removed;
  for (const std::string& output : earlierOutputs)
    if (std::find(outputs.begin(), outputs.end(), output) == outputs.end())
      removed.push_back(output);
  // When nothing was removed the key must be absent, not an empty list.
  if (removed.empty())
    EXPECT_EQ(second.record("in/x.dlt")->count("removed"), 0u);
  else
    EXPECT_EQ(second.record("in/x.dlt")->at("removed").items, removed);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, BatchResumeAfterChange,
    ::testing::Values(
        ChangeCase{"Nothing", [](Batch&, const fs::path&) {}, {}, false},
        ChangeCase{"OtherBytesOfTheSameSize",
                   [](Batch&, const fs::path& work) {
                     // A key frame pixel: the last byte before the ODLT chunk.
                     Bytes bytes = readFile((work / "in/x.dlt").string());
                     // The chunk's tag is searched for because its position depends on the size of
                     // the key frame. The byte before it is inverted, which surely changes it
                     // while the length stays, so the size in the record cannot reveal the change.
                     const Bytes id = text("ODLT");
                     const auto at = std::search(bytes.begin(), bytes.end(), id.begin(), id.end());
                     ASSERT_NE(at, bytes.end());
                     *(at - 1) ^= 0xFF;
                     writeFile((work / "in/x.dlt").string(), bytes);
                   },
                   {},
                   true},
        ChangeCase{"AnotherSize",
                   [](Batch&, const fs::path& work) {
                     // Nine frames instead of five: the same picture size and seed, but a longer
                     // file, so the size already differs from the one in the record.
                     writeFile((work / "in/x.dlt").string(), scatteredAnimation(8, 4, 1, 9, 7));
                   },
                   {},
                   true},
        ChangeCase{"AnOutputDeleted",
                   [](Batch&, const fs::path& work) { fs::remove(work / "out/x/003.PIC"); },
                   {},
                   true},
        ChangeCase{
            "AnOutputCutShort",
            [](Batch&, const fs::path& work) { fs::resize_file(work / "out/x/003.PIC", 100); },
            {},
            true},
        // Of the same size, a picture changed in place is found by its digest alone.
        ChangeCase{"AnOutputChangedInPlaceVerified",
                   [](Batch&, const fs::path& work) {
                     // The last byte of the picture is inverted in place. The input and the size
                     // of each output still agree with the record, so this case needs the --verify
                     // set at its end.
                     Bytes bytes = readFile((work / "out/x/003.PIC").string());
                     bytes.back() ^= 0xFF;
                     writeFile((work / "out/x/003.PIC").string(), bytes);
                   },
                   {},
                   true,
                   true},
        // Replaced by a shorter animation: its pictures past the new end go.
        ChangeCase{"AShorterAnimation",
                   [](Batch&, const fs::path& work) {
                     // Two frames replace five, so three pictures of the first run have no
                     // successor. The loop over the earlier outputs in the test is there for this
                     // case.
                     writeFile((work / "in/x.dlt").string(), scatteredAnimation(8, 4, 1, 2, 7));
                   },
                   {},
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// Other outputs asked for: the earlier ones do not stand for them, so every
// file is converted again, into what the run asks for.
struct AskedCase {
  // The resume asks for other names or another format while the inputs and earlier outputs are
  // intact. The record is good in itself but describes something that is no longer wanted.
  const char* name;
  std::vector<std::string> args;     // added to the resumed run's
  // convert and batch spell the format differently, --png against --format png, so the reference
  // needs a list of its own.
  std::vector<std::string> convert;  // the same for convert alone
  std::string firstPicture;
};

class BatchResumeAskingOtherwise : public BatchResume,
                                   public ::testing::WithParamInterface<AskedCase> {};

// The line must say converted, with 6 pictures for five frames and the key frame, and not
// "converted already". The first picture is then compared with the one that convert makes under
// the same options.
TEST_P(BatchResumeAskingOtherwise, ConvertsEveryFileAgain) {
  const AskedCase& c = GetParam();
  place("in/x.dlt", scatteredAnimation(8, 4, 1, 5, 7));
  const std::vector<std::string> args{"in", "-o", "out", "--report", "report.jsonl"};
  ASSERT_EQ(batch(args).exitCode, 0);

  std::vector<std::string> resume = args;
  resume.push_back("--resume");
  resume.insert(resume.end(), c.args.begin(), c.args.end());
  const CommandResult resumed = batch(resume);

  ASSERT_EQ(resumed.exitCode, 0) << describe(resumed);
  EXPECT_EQ(occurrences(resumed.err, "in/x.dlt: converted, 6 pictures\n"), 1u) << resumed.err;
  const Report report = readReport(work.file("report.jsonl"));
  ASSERT_NE(report.record("in/x.dlt"), nullptr);
  EXPECT_EQ(report.record("in/x.dlt")->at("outputs").items.front(), "out/x/" + c.firstPicture);
  fs::create_directory(work.path() / "ref");
  std::vector<std::string> alone{"convert", "in/x.dlt", "-o", "ref/", "-q"};
  alone.insert(alone.end(), c.convert.begin(), c.convert.end());
  ASSERT_EQ(cli(alone).exitCode, 0);
  EXPECT_EQ(readFile(work.file("out/x/" + c.firstPicture)),
            readFile(work.file("ref/" + c.firstPicture)));
}

// The last case keeps the .PIC names and changes the format. The files the record names are all
// there under the right names, so a resume that looked at the names alone would wrongly skip the
// file.
INSTANTIATE_TEST_SUITE_P(
    Outputs, BatchResumeAskingOtherwise,
    ::testing::Values(
        AskedCase{"AnotherTemplate", {"-f", "p%d.bmp"}, {"-f", "p%d.bmp"}, "p0.bmp"},
        AskedCase{"PngInsteadOfBmp", {"--format", "png"}, {"--png", "-f", "%03d.png"}, "000.png"},
        AskedCase{
            "PngUnderTheBmpNames", {"--format", "png", "-f", "%03d.PIC"}, {"--png"}, "000.PIC"}),
    [](const auto& info) { return std::string(info.param.name); });

// A report as the build before the platform's SHA-256 wrote it, byte for
// byte: its digest is the one the library gives, so the resume converts
// nothing again and keeps the record as it stands.
TEST_F(BatchResume, AReportOfTheEarlierDigestsStillResumes) {
  place("in/walk.dlt", readFile(VARNOCK_SAMPLE_PATH));
  // This run makes the pictures without a report. The report is then written by hand, so that its
  // bytes are fixed and do not depend on the present writer.
  ASSERT_EQ(batch({"in", "-o", "out", "-q"}).exitCode, 0);
  std::string outputs;
  for (int n = 0; n < 24; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "%s\"out/walk/%03d.PIC\"", n ? "," : "", n);
    outputs += name;
  }
  // The size, the digest and the 24 pictures belong to the sample file. If that file is ever
  // replaced, these literals have to be changed with it, or the resume will find a changed input.
  const std::string earlier =
      "{\"type\":\"file\",\"input\":\"in/walk.dlt\",\"status\":\"converted\",\"size\":16046,"
      "\"sha256\":\"3ac53ea56f2c6dc8119d881cbbb8e85d234d942ef170c45ef22962fdfd54e55d\","
      "\"pictures\":24,\"seconds\":0.001,\"outputs\":[" +
      outputs + "]}";
  writeFile(work.file("report.jsonl"),
            text(earlier +
                 "\n{\"type\":\"summary\",\"files\":1,\"converted\":1,\"damaged\":0,\"failed\":0,"
                 "\"skipped\":0,\"pictures\":24,\"inputBytes\":16046,\"outputBytes\":148848,"
                 "\"seconds\":0.001,\"interrupted\":false}\n"));
  const auto timesBefore = timesOf(work.path() / "out");

  const CommandResult resumed = batch({"in", "-o", "out", "--report", "report.jsonl", "--resume"});

  ASSERT_EQ(resumed.exitCode, 0) << describe(resumed);
  EXPECT_EQ(occurrences(resumed.err, "in/walk.dlt: converted already\n"), 1u) << resumed.err;
  // The line must come back exactly as written above, seconds included, so the record is kept and
  // not brought into the present form.
  EXPECT_EQ(readReport(work.file("report.jsonl")).line("in/walk.dlt"), earlier);
  EXPECT_EQ(timesOf(work.path() / "out"), timesBefore);
}

// With no SHA-256 to be had (OpenSSL configured with its null provider
// alone), a report could name no input by its digest: the run is refused
// before anything is written, and an earlier report stays as it was. A
// batch without a report needs no digest and converts.
TEST_F(Batch, WithoutSha256AReportIsRefusedBeforeAnythingIsWritten) {
  // The report r.jsonl holds a line that is no record. It is there to be compared byte for byte
  // after the refusals, with and without --resume.
  place("in/a.dlt", scatteredAnimation(5, 3, 1, 2, 1));
  place("null.cnf", text("openssl_conf = init\n[init]\nproviders = providers\n"
                         "[providers]\nnull = null\n[null]\nactivate = 1\n"));
  place("r.jsonl", text("earlier\n"));
  const auto withoutSha256 = [&](std::vector<std::string> args) {
    // The variable is set through env and reaches the child alone, so the test program's own
    // process keeps its normal configuration.
    args.insert(args.begin(), {"/usr/bin/env", "OPENSSL_CONF=" + work.file("null.cnf"),
                               VARNOCK_CLI_PATH, "batch"});
    ChildOptions options;
    options.workDir = work.path();
    return runChild(args, options);
  };
  // Both ways are tried because a resume would first read the earlier report, and a plain run
  // would replace it. In either case the refusal must come before that file is touched.
  for (const bool resume : {false, true}) {
    SCOPED_TRACE(resume);
    std::vector<std::string> args{"in", "-o", "out", "--report", "r.jsonl"};
    if (resume) args.push_back("--resume");
    const CommandResult refused = withoutSha256(args);
    EXPECT_EQ(refused.exitCode, 1) << describe(refused);
    EXPECT_NE(refused.err.find("varnock-cli: batch: the report needs each input's SHA-256: "
                               "OpenSSL offers no SHA2-256 ("),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(work.path() / "out"));
    EXPECT_EQ(readFile(work.file("r.jsonl")), text("earlier\n"));
  }
  // The same configuration without a report has to succeed, which shows that the refusal is due to
  // the report and not to OpenSSL's configuration as such.
  const CommandResult plain = withoutSha256({"in", "-o", "out", "-q"});
  EXPECT_EQ(plain.exitCode, 0) << describe(plain);
  EXPECT_TRUE(fs::exists(work.path() / "out/a/000.PIC"));
}

// ---------------------------------------------------------------------------
// Output folders that cannot take the pictures

// As root, permissions bind no one: the run is made as nobody then.
TEST_F(Batch, AReadOnlyOutputFolderFailsEachFileByName) {
  place("in/x.dlt", scatteredAnimation(8, 4, 1, 3, 1));
  place("in/y.dlt", scatteredAnimation(8, 4, 1, 3, 2));
  fs::create_directories(work.path() / "logs");
  fs::create_directory(work.path() / "out");
  ChildOptions options;
  // Root may write to a folder whatever its permissions say, and the test would then find nothing
  // to fail. The child therefore runs as user 65534, who must own both folders: logs to write the
  // report there, out so that the owner's permissions apply.
  if (geteuid() == 0) {
    options.user = {65534, 65534};
    for (const char* folder : {"logs", "out"})
      ASSERT_EQ(chown(work.file(folder).c_str(), 65534, 65534), 0);
  }
  // Reading and entering are allowed and writing is not, so the folder can be looked into, but no
  // folder for a file can be made in it.
  fs::permissions(work.path() / "out", fs::perms::owner_read | fs::perms::owner_exec);

  const CommandResult result =
      batch({"in", "-o", "out", "-q", "--report", "logs/report.jsonl"}, options);

  // Given back right after the run and before the first ASSERT, which would leave the test.
  // Otherwise a failure would leave behind a folder whose contents cannot be changed.
  fs::permissions(work.path() / "out", fs::perms::owner_all);
  ASSERT_EQ(result.exitCode, 1) << describe(result);
  for (const char* name : {"x", "y"})
    EXPECT_EQ(occurrences(result.err, std::string("varnock-cli: Error opening output file: out/") +
                                          name + ": Permission denied\n"),
              1u)
        << result.err;
  EXPECT_EQ(treeOf(work.path() / "out"), Tree{});
  const Report report = readReport(work.file("logs/report.jsonl"));
  ASSERT_EQ(report.files.size(), 2u);
  for (const JsonObject& record : report.files) {
    EXPECT_EQ(record.at("status").text, "failed");
    EXPECT_EQ(record.at("message").text, "errorOpeningOutputFile");
    EXPECT_EQ(record.at("reason").text, "Permission denied");
  }
}

// A file where a file's folder must go fails that file, by name and reason;
// the others are converted.
TEST_F(Batch, AFolderThatCannotBeMadeFailsThatFileOnly) {
  // The file out/sub stands where the folder for in/sub/y.dlt has to go. in/x.dlt needs no such
  // folder and must be converted in the same run.
  place("in/x.dlt", scatteredAnimation(8, 4, 1, 3, 1));
  place("in/sub/y.dlt", scatteredAnimation(8, 4, 1, 3, 2));
  place("out/sub", text("in the way"));

  const CommandResult result = batch({"in", "-o", "out", "-r", "-q", "--report", "report.jsonl"});

  ASSERT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_EQ(occurrences(result.err, "varnock-cli: Error opening output file: out/sub/y: "), 1u)
      << result.err;
  const Report report = readReport(work.file("report.jsonl"));
  ASSERT_NE(report.record("in/sub/y.dlt"), nullptr);
  EXPECT_EQ(report.record("in/sub/y.dlt")->at("status").text, "failed");
  EXPECT_EQ(report.record("in/sub/y.dlt")->at("message").text, "errorOpeningOutputFile");
  EXPECT_FALSE(report.record("in/sub/y.dlt")->at("reason").text.empty());
  EXPECT_EQ(report.record("in/x.dlt")->at("status").text, "converted");
  // The file in the way may not be replaced or removed to make room for the folder.
  EXPECT_EQ(readFile(work.file("out/sub")), text("in the way"));
}

// A full disk shows as a failed write; a file-size limit fails the same
// write with its own reason. Every file fails alone; the report (smaller
// than the limit) is whole.
TEST_F(Batch, AWriteThatFailsIsThatFilesFailureWithTheSystemsReason) {
  // 64 x 48 pixels take 3072 bytes, with 1078 before them 4150, so the very first picture already
  // passes the limit of 3000.
  for (int i = 0; i < 3; ++i)
    place("in/f" + std::to_string(i) + ".dlt",
          scatteredAnimation(64, 48, 1, 3, static_cast<unsigned>(i)));
  ChildOptions small;
  small.fileBytes = 3000;  // less than one picture of 4150 bytes

  const CommandResult result =
      batch({"in", "-o", "out", "-q", "-j", "2", "--report", "report.jsonl"}, small);

  ASSERT_EQ(result.exitCode, 1) << describe(result);
  // Writing past a file size limit raises SIGXFSZ, which by default ends the process. No signal
  // here means that the program got the error from the write and reported it itself.
  EXPECT_EQ(result.signal, 0);
  const Report report = readReport(work.file("report.jsonl"));
  ASSERT_TRUE(report.wellFormed);
  ASSERT_EQ(report.files.size(), 3u);
  for (const JsonObject& record : report.files) {
    const std::string& input = record.at("input").text;
    EXPECT_EQ(record.at("status").text, "failed") << input;
    EXPECT_EQ(record.at("message").text, "errorWritingImage") << input;
    EXPECT_EQ(record.at("reason").text, "File too large") << input;
    EXPECT_EQ(
        occurrences(result.err, "varnock-cli: Error writing image: out/" +
                                    fs::path(input).stem().string() + "/000.PIC: File too large\n"),
        1u)
        << result.err;
  }
  EXPECT_EQ(numberAt(*report.summary, "failed"), 3);
}

// ---------------------------------------------------------------------------
// Links and names that could lead out of OUTDIR

TEST_F(Batch, LinksAndDotsNeverLeadAWriteOutOfTheOutputFolder) {
  // Ordinary files, files outside the input folder, links of three kinds, and two names that
  // become "." and ".." once .dlt is taken off.
  place("in/real.dlt", scatteredAnimation(6, 3, 1, 3, 1));
  place("elsewhere/inner/far.dlt", scatteredAnimation(6, 3, 1, 3, 2));
  place("elsewhere/linked.dlt", scatteredAnimation(6, 3, 1, 3, 3));
  place("in/..dlt", scatteredAnimation(6, 3, 1, 3, 4));
  place("in/...dlt", scatteredAnimation(6, 3, 1, 3, 5));
  fs::create_directory_symlink("../elsewhere", work.path() / "in/folderlink");
  fs::create_symlink("../elsewhere/linked.dlt", work.path() / "in/filelink.dlt");
  fs::create_symlink("../elsewhere/missing.dlt", work.path() / "in/dangling.dlt");
  // Taken over the whole work folder, not just over elsewhere, so that a file written in any other
  // place below it would be noticed too.
  const Tree before = treeOf(work.path());

  const CommandResult result = batch({"in", "-o", "out", "-r", "--report", "report.jsonl"});

  ASSERT_EQ(result.exitCode, 1) << describe(result);
  Tree after = treeOf(work.path());
  // Takes out what the run is allowed to create. The loop has no increment of its own because
  // erase() already returns the next position. What remains must equal the state from before.
  for (auto it = after.begin(); it != after.end();)
    it = it->first.starts_with("out/") || it->first == "report.jsonl" ? after.erase(it)
                                                                      : std::next(it);
  EXPECT_EQ(after, before);
  const Report report = readReport(work.file("report.jsonl"));
  ASSERT_TRUE(report.wellFormed);
  // The link to a file is taken under the link's own name.
  ASSERT_NE(report.record("in/filelink.dlt"), nullptr);
  EXPECT_EQ(report.record("in/filelink.dlt")->at("status").text, "converted");
  fs::create_directory(work.path() / "ref");
  ASSERT_EQ(cli({"convert", "elsewhere/linked.dlt", "-o", "ref/", "-q"}).exitCode, 0);
  EXPECT_EQ(treeOf(work.path() / "out/filelink"), treeOf(work.path() / "ref"));
  // The link to a folder is not walked into.
  ASSERT_NE(report.record("in/folderlink"), nullptr);
  EXPECT_EQ(report.record("in/folderlink")->at("status").text, "skipped");
  EXPECT_EQ(report.record("in/folderlink")->at("reason").text, "a link to a folder, not followed");
  EXPECT_NE(result.err.find("in/folderlink: skipped, a link to a folder, not followed\n"),
            std::string::npos)
      << result.err;
  // The file can be reached through folderlink alone, so a record under either path would mean
  // that the link was followed. The missing output folder confirms it.
  EXPECT_EQ(report.record("elsewhere/inner/far.dlt"), nullptr);
  EXPECT_FALSE(fs::exists(work.path() / "out/folderlink"));
  // A dangling link is a file that cannot be opened.
  ASSERT_NE(report.record("in/dangling.dlt"), nullptr);
  EXPECT_EQ(report.record("in/dangling.dlt")->at("message").text, "cannotOpenDeltaFile");
  // Names that would be "." and "..": refused, nothing made for them.
  for (const char* refused : {"in/..dlt", "in/...dlt"}) {
    ASSERT_NE(report.record(refused), nullptr) << refused;
    EXPECT_EQ(report.record(refused)->at("status").text, "failed") << refused;
    EXPECT_NE(result.err.find(std::string(refused) + ": refused"), std::string::npos) << result.err;
  }
  EXPECT_EQ(report.record("in/real.dlt")->at("status").text, "converted");
  // Lists folders as well as files, so an empty folder left for the dangling link or for a refused
  // name would show here, where treeOf() would not see it.
  std::set<std::string> made;
  for (const auto& entry : fs::directory_iterator(work.path() / "out"))
    made.insert(entry.path().filename().string());
  EXPECT_EQ(made, (std::set<std::string>{"filelink", "real"}));
}

// INPUTs named through ".." or by absolute paths: the outputs are named by
// the path below each INPUT alone, so they land in OUTDIR all the same.
TEST_F(Batch, InputsNamedThroughDotsOrAbsolutePathsLandInTheOutputFolder) {
  place("in/sub/x.dlt", scatteredAnimation(6, 3, 1, 3, 1));
  place("far/inner/y.dlt", scatteredAnimation(6, 3, 1, 3, 2));
  place("far/z.dlt", scatteredAnimation(6, 3, 1, 3, 3));
  const std::string absolute = (work.path() / "far/z.dlt").string();

  // Three ways to name an input: a file through "..", a folder through "..", and a file by its
  // absolute path. None of their folders may appear in the output, and the output's parent has to
  // be made too.
  const CommandResult result =
      batch({"in/sub/../sub/x.dlt", "in/../far/inner", absolute, "-o", "deep/out", "-q"});

  ASSERT_EQ(result.exitCode, 0) << describe(result);
  std::set<std::string> made;
  // The pictures' parent folders below the output. A result such as sub/x or inner/y would show
  // that a part of the input's own path had been taken over.
  for (const auto& [name, bytes] : treeOf(work.path() / "deep/out"))
    made.insert(fs::path(name).parent_path().string());
  EXPECT_EQ(made, (std::set<std::string>{"x", "y", "z"}));
  EXPECT_EQ(files(), (Names{"deep", "far", "in"}));
}

// OUTDIR inside the INPUT it walks: the pictures and animations an earlier
// run left there are not walked again, so a second run sees what the first
// saw, however OUTDIR is spelled.
TEST_F(Batch, AnOutputFolderInsideTheInputIsNotWalked) {
  place("game/a.dlt", scatteredAnimation(6, 3, 1, 3, 1));
  place("game/maps/b.dlt", scatteredAnimation(6, 3, 1, 3, 2));
  place("game/out/old.dlt", scatteredAnimation(6, 3, 1, 3, 3));  // under OUTDIR: not an input
  // The second spelling leads to the same folder. When it is used, the pictures of the first round
  // are already there, so this round also shows that earlier outputs are not walked.
  for (const char* outDir : {"game/out", "game/maps/../out/"}) {
    SCOPED_TRACE(outDir);
    const CommandResult result =
        batch({"game", "-r", "-o", outDir, "--format", "bmp", "--report", "r.jsonl"});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const Report report = readReport(work.file("r.jsonl"));
    // Every record is collected, whatever its status. If the pictures under the output folder were
    // walked they would show up here even as skipped files.
    Names inputs;
    for (const JsonObject& file : report.files) inputs.push_back(file.at("input").text);
    std::sort(inputs.begin(), inputs.end());
    EXPECT_EQ(inputs, (Names{"game/a.dlt", "game/maps/b.dlt"}));
  }
}

// Links that someone left below OUTDIR: batch never writes through one, so
// the file whose output they stand in fails by the link's name and the
// others are converted. OUTDIR itself may be a link: the user named it.
TEST_F(Batch, LinksBelowTheOutputFolderAreNeverWrittenThrough) {
  // Four inputs each meet a link in a different place: as the file's own folder, as one picture in
  // it, as a folder above it, and as a link to nothing. in/fine.dlt meets none and has to be
  // converted.
  place("in/folder.dlt", scatteredAnimation(6, 3, 1, 3, 1));
  place("in/picture.dlt", scatteredAnimation(6, 3, 1, 3, 2));
  place("in/sub/deeper.dlt", scatteredAnimation(6, 3, 1, 3, 3));
  place("in/dangling.dlt", scatteredAnimation(6, 3, 1, 3, 4));
  place("in/fine.dlt", scatteredAnimation(6, 3, 1, 3, 5));
  place("elsewhere/victim", text("precious"));
  fs::create_directories(work.path() / "target/picture");
  fs::create_directory_symlink("target", work.path() / "out");
  fs::create_directory_symlink("../elsewhere", work.path() / "target/folder");
  fs::create_directory_symlink("../elsewhere", work.path() / "target/sub");
  fs::create_symlink("../../elsewhere/victim", work.path() / "target/picture/001.PIC");
  fs::create_symlink("../nowhere", work.path() / "target/dangling");
  // Content and names outside the output folder, to be compared after the run. The file that a
  // picture's link points to must keep its text.
  const Tree before = treeOf(work.path() / "elsewhere");

  const CommandResult result = batch({"in", "-o", "out", "-r", "--report", "report.jsonl"});

  ASSERT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_EQ(treeOf(work.path() / "elsewhere"), before);
  EXPECT_FALSE(fs::exists(work.path() / "nowhere"));
  const Report report = readReport(work.file("report.jsonl"));
  // Pairs each input with the link its message must name. For in/sub/deeper.dlt that is the folder
  // out/sub above the output and not out/sub/deeper, which would not say where the link is.
  for (const auto& [input, link] :
       std::map<std::string, std::string>{{"in/folder.dlt", "out/folder"},
                                          {"in/picture.dlt", "out/picture/001.PIC"},
                                          {"in/sub/deeper.dlt", "out/sub"},
                                          {"in/dangling.dlt", "out/dangling"}}) {
    SCOPED_TRACE(input);
    ASSERT_NE(report.record(input), nullptr);
    EXPECT_EQ(report.record(input)->at("status").text, "failed");
    EXPECT_EQ(report.record(input)->at("message").text, "errorOpeningOutputFile");
    EXPECT_EQ(report.record(input)->at("outputs").items, Names{});
    EXPECT_EQ(occurrences(result.err, "varnock-cli: Error opening output file: " + link +
                                          ": a symbolic link, which batch does not write "
                                          "through\n"),
              1u)
        << result.err;
  }
  // The link stands at 001.PIC, so 000.PIC before it would have been possible to write. The tree
  // has to be empty all the same; links do not count in it.
  EXPECT_EQ(treeOf(work.path() / "target/picture"), Tree{});
  ASSERT_NE(report.record("in/fine.dlt"), nullptr);
  EXPECT_EQ(report.record("in/fine.dlt")->at("status").text, "converted");
  fs::create_directory(work.path() / "ref");
  ASSERT_EQ(cli({"convert", "in/fine.dlt", "-o", "ref/", "-q"}).exitCode, 0);
  EXPECT_EQ(treeOf(work.path() / "target/fine"), treeOf(work.path() / "ref"));
}

// A name template with a folder in it would put one file's pictures beside
// another's, or outside OUTDIR: refused before anything is written.
TEST_F(Batch, ATemplateThatNamesAFolderIsRefused) {
  // Two templates lead upwards, one downwards and one is absolute. The output lies one level deep,
  // so that even "../" would still end inside the work folder and be seen by files().
  place("in/x.dlt", scatteredAnimation(6, 3, 1, 3, 1));
  for (const char* nameTemplate : {"../../escaped%03d.PIC", "../%d.PIC", "sub/%d.PIC", "/%d"}) {
    SCOPED_TRACE(nameTemplate);
    const CommandResult result = batch({"in", "-o", "out/deep", "-f", nameTemplate});
    EXPECT_EQ(result.exitCode, 2) << describe(result);
    EXPECT_NE(result.err.find("name template"), std::string::npos) << result.err;
    EXPECT_EQ(files(), Names{"in"});
  }
}

// ---------------------------------------------------------------------------
// Exit statuses

struct ExitCase {
  // A small set of files, a command line, and the status and words expected for it. Each case
  // starts in a fresh work folder that holds nothing but these files.
  const char* name;
  std::vector<std::pair<std::string, Bytes>> files;
  std::vector<std::string> args;
  int exitCode;
  std::string said;             // a part of stderr
  bool nothingWritten = false;  // refused before anything is written
};

class BatchExit : public Batch, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(BatchExit, SaysHowTheRunWent) {
  const ExitCase& c = GetParam();
  for (const auto& [path, bytes] : c.files) place(path, bytes);
  // Noted before the run because one case makes r.jsonl in advance, as a folder. For
  // nothingWritten its presence has to be the same afterwards, whichever it was.
  const bool reportThere = fs::exists(work.path() / "r.jsonl");

  const CommandResult result = batch(c.args);

  EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
  EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
  if (c.nothingWritten) {
    EXPECT_FALSE(fs::exists(work.path() / "out"));
    EXPECT_EQ(fs::exists(work.path() / "r.jsonl"), reportThere);
  }
}

// Used by many of the cases below. It has two frames and a key frame, three pictures in all. The
// damaged one has three frames of which the last is cut, and gives three pictures as well.
const Bytes good = scatteredAnimation(5, 3, 1, 2, 1);
const Bytes damaged = scatteredAnimation(5, 3, 1, 3, 2, true);

// As the cases show, 0 means converted, with skipped files allowed, 3 that something was damaged
// and nothing failed, and 1 that something failed, which outweighs damage. 2 is for command lines
// that are refused, though a bad name template gives 1.
INSTANTIATE_TEST_SUITE_P(
    Statuses, BatchExit,
    ::testing::Values(
        ExitCase{"AnAnimationsOptionForPictures",
                 {{"in/a.dlt", good}},
                 {"in", "-o", "out", "--scale", "2"},
                 2,
                 "are for animations (--format gif or webp)",
                 true},
        ExitCase{"VerifyWithoutAReport",
                 {{"in/a.dlt", good}},
                 {"in", "-o", "out", "--verify"},
                 2,
                 "--verify needs --report FILE",
                 true},
        ExitCase{"ResumeFromStandardOutput",
                 {{"in/a.dlt", good}},
                 {"in", "-o", "out", "--report", "-", "--resume"},
                 2,
                 "--resume needs --report FILE",
                 true},
        ExitCase{"AListWithoutItsFolder",
                 {{"in/a.dlt", good}, {"list", text("a.dlt\n")}},
                 {"in/a.dlt", "-o", "out", "--files-from", "list"},
                 2,
                 "--files-from takes one INPUT, the folder its paths are below",
                 true},
        ExitCase{"AListThatIsNotThere",
                 {{"in/a.dlt", good}},
                 {"in", "-o", "out", "--files-from", "list"},
                 1,
                 "cannot read the list list: No such file or directory",
                 true},
        ExitCase{"AnUnusableGlob",
                 {{"in/a.dlt", good}},
                 {"in", "-o", "out", "--include", "[ab"},
                 2,
                 "no such glob: '[ab'",
                 true},
        ExitCase{"AllConverted",
                 {{"in/a.dlt", good}, {"in/b.txt", text("text")}},
                 {"in", "-o", "out"},
                 0,
                 "1 file converted, 0 damaged, 0 failed, 1 skipped"},
        ExitCase{"DamagedAndNoneFailed",
                 {{"in/a.dlt", good}, {"in/b.dlt", damaged}},
                 {"in", "-o", "out"},
                 3,
                 "1 file converted, 1 damaged, 0 failed"},
        ExitCase{"DamagedAndFailed",
                 {{"in/a.dlt", damaged}, {"in/b.dlt", invalidFile()}},
                 {"in", "-o", "out"},
                 1,
                 "0 files converted, 1 damaged, 1 failed"},
        ExitCase{"AMissingInput",
                 {{"in/a.dlt", good}},
                 {"in", "missing", "-o", "out"},
                 1,
                 "varnock-cli: Cannot open deltafile: missing: "},
        ExitCase{"QuietStillSaysTheCountsOfAFailure",
                 {{"in/b.dlt", invalidFile()}},
                 {"in", "-o", "out", "-q"},
                 1,
                 "0 files converted, 0 damaged, 1 failed"},
        ExitCase{"AnInvalidTemplate",
                 {{"in/a.dlt", good}},
                 {"in", "-o", "out", "-f", "%s", "--report", "r.jsonl"},
                 1,
                 "varnock-cli: Invalid name template: %s\n",
                 true},
        ExitCase{"ATemplateTooLong",
                 {{"in/a.dlt", good}},
                 {"in", "-o", "out", "-f", std::string(300, 'x') + "%d", "--report", "r.jsonl"},
                 1,
                 "varnock-cli: Name template too long",
                 true},
        ExitCase{"ResumeWithoutReport",
                 {{"in/a.dlt", good}},
                 {"in", "-o", "out", "--resume"},
                 2,
                 "--resume needs --report",
                 true},
        ExitCase{"UnknownFormat",
                 {{"in/a.dlt", good}},
                 {"in", "-o", "out", "--format", "tiff", "--report", "r.jsonl"},
                 2,
                 "tiff",
                 true},
        ExitCase{"AReportThatCannotBeMade",
                 {{"in/a.dlt", good}},
                 {"in", "-o", "out", "--report", "in/a.dlt/r.jsonl"},
                 1,
                 "varnock-cli: cannot write the report in/a.dlt/r.jsonl: cannot create "
                 "in/a.dlt/r.jsonl.partial-",
                 true},
        ExitCase{"AnEarlierReportThatCannotBeRead",
                 {{"in/a.dlt", good}, {"r.jsonl/not-a-report", text("")}},
                 {"in", "-o", "out", "--report", "r.jsonl", "--resume"},
                 1,
                 "varnock-cli: cannot read the report r.jsonl: ",
                 true},
        ExitCase{"NoTiming",
                 {{"in/a.dlt", good}},
                 {"in", "-o", "out", "--format", "gif", "--fps", "0"},
                 2,
                 "--fps: 0 is not a number of frames per second",
                 true},
        ExitCase{"NoJobs", {{"in/a.dlt", good}}, {"in", "-o", "out", "-j", "0"}, 2, "-j", true},
        ExitCase{"NoOutputFolder", {{"in/a.dlt", good}}, {"in"}, 2, "--output", true},
        ExitCase{"NoInput", {}, {"-o", "out"}, 2, "INPUT", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// --dry-run: the plan, and nothing created

// Every path below `root`, folders too, for what a dry run must leave alone.
std::set<std::string> everything(const fs::path& root) {
  // The slash marks folders, so a file and a folder of the same name are told apart, and an empty
  // folder left behind is found too.
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    paths.insert(entry.path().lexically_relative(root).string() +
                 (entry.is_directory() ? "/" : ""));
  return paths;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    // Without a line feed at the end, end is npos and the length becomes very large, which
    // substr() cuts to the rest of the text. So "a\nb" gives two lines, and "a\n" gives one and no
    // empty line after it.
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

struct DryRunCase {
  const char* name;
  std::vector<std::string> args;  // besides "in -r -o out --report r.jsonl"
};

class BatchDryRun : public Batch, public ::testing::WithParamInterface<DryRunCase> {};

// The dry run's line for each input, from what the real run did with it.
std::string plannedLine(const JsonObject& record, bool animation) {
  // The bar in the line for a failed file is no output but a mark for the caller: what stands
  // before it must begin the printed line, and what follows must occur somewhere in it.
  const std::string input = record.at("input").text;
  const std::string status = record.at("status").text;
  const Names& outputs = record.at("outputs").items;
  if (status == "skipped") return "pass over " + input + ": " + record.at("reason").text;
  // Asked before the status, because a file refused for a clash is recorded as failed too and
  // would otherwise get the wrong line.
  if (record.count("reason") && record.at("reason").text.find("clashes") != std::string::npos)
    return "refuse " + input + ": " + record.at("reason").text;
  // The dry run names the message the run then gave.
  if (status == "failed")
    return "convert " + input + " -> |: would fail, " + record.at("text").text;
  // Pictures are announced by their folder and animations by their file. For out/a/000.PIC to
  // out/a/004.PIC the line reads "convert in/a.dlt -> out/a: 5 pictures, 000.PIC to 004.PIC". A
  // record without outputs makes at() throw.
  const std::string output =
      animation ? outputs.at(0) : fs::path(outputs.at(0)).parent_path().string();
  const long long pictures = std::stoll(record.at("pictures").text);
  std::string line = "convert " + input + " -> " + output + ": " + std::to_string(pictures) +
                     (pictures == 1 ? " picture" : " pictures");
  if (!animation) {
    line += ", " + fs::path(outputs.front()).filename().string();
    if (pictures > 1) line += " to " + fs::path(outputs.back()).filename().string();
  }
  if (status == "damaged") line += " (damaged: the data ends inside a frame or is cut short)";
  return line;
}

// The dry run comes first and the real one after it with the same arguments. The expected lines
// are then made from the real run's report, so the plan is measured by what really happened.
TEST_P(BatchDryRun, PrintsWhatTheRunThenDoesAndCreatesNothing) {
  if (const std::string why = unavailable("gif"); !why.empty()) GTEST_SKIP() << why;
  place("in/a.dlt", scatteredAnimation(5, 3, 1, 4, 1));
  place("in/sub/b.DLT", scatteredAnimation(6, 4, 2, 6, 2));
  place("in/sub/B.dlt", scatteredAnimation(6, 4, 1, 2, 3));  // clashes with b.DLT
  place("in/broken/cut.dlt", scatteredAnimation(7, 5, 1, 6, 6, true));
  place("in/broken/invalid.dlt", invalidFile());
  place("in/broken/shortkey.dlt", keyFrameCutShort());
  place("in/notes.txt", text("not one\n"));
  std::vector<std::string> args{"in", "-r", "-o", "out", "--report", "r.jsonl"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  // The format decides whether plannedLine() expects a file or a folder. It is read from the
  // arguments, so another animation format among the cases would have to be added here.
  const bool animation = std::find(args.begin(), args.end(), "gif") != args.end();
  const std::set<std::string> before = everything(work.path());

  std::vector<std::string> dryArgs = args;
  dryArgs.push_back("--dry-run");
  const CommandResult dry = batch(dryArgs);
  EXPECT_EQ(everything(work.path()), before) << "a dry run created something";
  const CommandResult real = batch(args);

  EXPECT_EQ(dry.exitCode, real.exitCode) << describe(dry) << describe(real);
  const Report report = readReport(work.file("r.jsonl"));
  // One record for each of the seven files placed above, the skipped text file included. The plan
  // must have just as many lines, so nothing can be left out or printed twice.
  ASSERT_EQ(report.files.size(), 7u);
  const std::vector<std::string> planned = linesOf(dry.out);
  ASSERT_EQ(planned.size(), report.files.size()) << dry.out;
  for (const JsonObject& record : report.files) {
    SCOPED_TRACE(record.at("input").text);
    const std::string expected = plannedLine(record, animation);
    // Lines with no bar must match completely. Where there is one, the beginning and the message
    // are compared, and the text between them is left open.
    const std::size_t bar = expected.find('|');
    const auto found = std::find_if(planned.begin(), planned.end(), [&](const std::string& line) {
      return line == expected ||
             (bar != std::string::npos && line.starts_with(expected.substr(0, bar)) &&
              line.find(expected.substr(bar + 1)) != std::string::npos);
    });
    EXPECT_NE(found, planned.end()) << expected << "\n" << dry.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Plans, BatchDryRun,
                         ::testing::Values(DryRunCase{"Pictures", {}},
                                           DryRunCase{"PictureNumbers",
                                                      {"--from", "5", "--to", "8"}},
                                           DryRunCase{"Png", {"--format", "png", "-f", "p%d.png"}},
                                           DryRunCase{"Animations", {"--format", "gif"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Batch, ADryRunResumeSaysWhatItWouldSkipAndWhyNot) {
  place("in/x.dlt", scatteredAnimation(8, 4, 1, 5, 7));
  place("in/y.dlt", scatteredAnimation(8, 4, 1, 5, 8));
  const std::vector<std::string> args{"in", "-o", "out", "--report", "r.jsonl"};
  ASSERT_EQ(batch(args).exitCode, 0);
  // One frame more than before, so the input no longer fits its record and would give 7 pictures,
  // 000 to 006. The file y is unchanged and is announced as skipped.
  place("in/x.dlt", scatteredAnimation(8, 4, 1, 6, 7));
  const Bytes reportBefore = readFile(work.file("r.jsonl"));
  const auto timesBefore = timesOf(work.path() / "out");

  std::vector<std::string> dryArgs = args;
  dryArgs.insert(dryArgs.end(), {"--resume", "--dry-run"});
  const CommandResult dry = batch(dryArgs);

  ASSERT_EQ(dry.exitCode, 0) << describe(dry);
  EXPECT_EQ(dry.out,
            "convert in/x.dlt -> out/x: 7 pictures, 000.PIC to 006.PIC [not skipped: the input "
            "changed]\n"
            "skip in/y.dlt: converted already into out/y\n");
  EXPECT_EQ(readFile(work.file("r.jsonl")), reportBefore);
  EXPECT_EQ(timesOf(work.path() / "out"), timesBefore);
}

// ---------------------------------------------------------------------------
// For scripts: the report on standard output, the summary as JSON

TEST_F(Batch, TheReportGoesToStandardOutputForADash) {
  place("in/a.dlt", scatteredAnimation(5, 3, 1, 2, 1));
  place("in/b.dlt", invalidFile());
  // With --summary-json too there are two reasons to print the summary to the same stream. It may
  // still appear once, as a second one would spoil the report for its reader.
  for (const bool summaryToo : {false, true}) {
    SCOPED_TRACE(summaryToo);
    std::vector<std::string> args{"in", "-o", "out", "--report", "-", "-q"};
    if (summaryToo) args.push_back("--summary-json");
    const CommandResult result = batch(args);
    ASSERT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_FALSE(fs::exists(work.path() / "-"));
    // readReport() works on files, so the captured output is saved to one first. Nothing but the
    // report may be on stdout, or wellFormed would be false.
    writeFile(work.file("stdout.jsonl"), text(result.out));
    const Report report = readReport(work.file("stdout.jsonl"));
    EXPECT_TRUE(report.wellFormed) << result.out;
    EXPECT_EQ(report.files.size(), 2u);
    ASSERT_TRUE(report.summary);
    // One summary, the report's own last line.
    EXPECT_EQ(occurrences(result.out, "\"type\":\"summary\""), 1u) << result.out;
  }
}

TEST_F(Batch, TheSummaryAsJsonIsTheOnlyLineOnStandardOutput) {
  place("in/a.dlt", scatteredAnimation(5, 3, 1, 2, 1));
  place("in/c.dlt", scatteredAnimation(5, 3, 1, 3, 2, true));
  place("in/t.txt", text("no"));
  const CommandResult result = batch({"in", "-o", "out", "--summary-json"});
  ASSERT_EQ(result.exitCode, 3) << describe(result);
  // The last character is taken off because the reader refuses text after the object. Had there
  // been a further line, the object would not parse either, so this also proves that it is the
  // only one.
  const std::optional<JsonObject> summary =
      JsonReader(result.out.substr(0, result.out.size() - 1)).object();
  ASSERT_TRUE(summary) << result.out;
  EXPECT_EQ(result.out.back(), '\n');
  EXPECT_EQ(summary->at("type").text, "summary");
  EXPECT_EQ(summary->at("files").text, "3");
  EXPECT_EQ(summary->at("converted").text, "1");
  EXPECT_EQ(summary->at("damaged").text, "1");
  EXPECT_EQ(summary->at("skipped").text, "1");
  // Three from the whole file, and three from the damaged one, whose third frame is cut.
  EXPECT_EQ(summary->at("pictures").text, "6");
}

// ---------------------------------------------------------------------------
// Names as the terminal must see them

TEST_F(Batch, NamesWithControlsReachTheTerminalQuoted) {
  // The name holds an escape character, which begins a colour sequence on a terminal, and a tab.
  // The second name has an apostrophe, which needs another way of quoting.
  const std::string name = "in/a\033[31mred\tb.dlt";
  place(name, invalidFile());
  place("in/it's.dlt", invalidFile());
  const CommandResult result = batch({"in", "-o", "out", "--report", "r.jsonl"});
  ASSERT_EQ(result.exitCode, 1) << describe(result);
  // Possible because stderr is no terminal here. The progress line would bring escape characters
  // of its own.
  EXPECT_EQ(result.err.find('\033'), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find('\t'), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("'in/a'$'\\033''[31mred'$'\\t''b.dlt'"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("\"in/it's.dlt\""), std::string::npos) << result.err;
  // The report keeps the name's bytes.
  const Bytes report = readFile(work.file("r.jsonl"));
  EXPECT_NE(std::string(report.begin(), report.end()).find("\"in/a\\u001b[31mred\\tb.dlt\""),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// Choosing the files: globs and lists

struct SelectionCase {
  // The options that choose files, an optional list, and the folders that must come out. Since the
  // folders keep the input's tree, their names tell exactly which files were chosen.
  const char* name;
  std::vector<std::string> args;  // besides "in -r -o out -q"
  std::string list;               // written to "list" when not empty
  // Must be given in sorted order, because it is compared with the contents of a std::set.
  Names converted;                // the pictures' folders made below out/
};

class BatchSelection : public Batch, public ::testing::WithParamInterface<SelectionCase> {};

// Six files at different depths, two of them in folders called old, one with an upper case
// extension and one with a space in its name. Files not chosen must leave no folder, and the
// status stays 0.
TEST_P(BatchSelection, ConvertsWhatIsChosenAndKeepsItsTree) {
  const SelectionCase& c = GetParam();
  unsigned seed = 1;
  for (const char* file : {"in/a.dlt", "in/old/a.dlt", "in/maps/b.dlt", "in/maps/deep/c.DLT",
                           "in/maps/deep/old/d.dlt", "in/x y.dlt"})
    place(file, scatteredAnimation(4, 3, 1, 1, seed++));
  if (!c.list.empty()) writeFile(work.file("list"), text(c.list));
  std::vector<std::string> args{"in", "-r", "-o", "out", "-q"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const CommandResult result = batch(args);

  ASSERT_EQ(result.exitCode, 0) << describe(result);
  // Each file gives two pictures in one folder, and the set reduces them to one entry per file.
  std::set<std::string> folders;
  for (const auto& [path, bytes] : treeOf(work.path() / "out"))
    folders.insert(fs::path(path).parent_path().string());
  EXPECT_EQ(Names(folders.begin(), folders.end()), c.converted);
}

// A plain name such as old/ applies at every depth, and "*.DLT" minds the case. The list with NUL
// separators needs its length given, 10 + 1 + 7 + 1 = 19, because a string made from the literal
// alone would end at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Globs, BatchSelection,
    ::testing::Values(
        SelectionCase{"Everything",
                      {},
                      "",
                      {"a", "maps/b", "maps/deep/c", "maps/deep/old/d", "old/a", "x y"}},
        SelectionCase{
            "ANameAtAnyDepth", {"--exclude", "old/"}, "", {"a", "maps/b", "maps/deep/c", "x y"}},
        SelectionCase{"AcrossFolders",
                      {"--include", "maps/**"},
                      "",
                      {"maps/b", "maps/deep/c", "maps/deep/old/d"}},
        SelectionCase{"ExcludeWins", {"--include", "maps/**", "--exclude", "deep"}, "", {"maps/b"}},
        SelectionCase{"ByExtensionInAnyCase", {"--include", "*.DLT"}, "", {"maps/deep/c"}},
        SelectionCase{"AList",
                      {"--files-from", "list"},
                      "maps/deep/c.DLT\n./x y.dlt\n\nold/a.dlt\n",
                      {"maps/deep/c", "old/a", "x y"}},
        SelectionCase{"ANulList",
                      {"--files-from", "list", "-0"},
                      std::string("maps/b.dlt\0x y.dlt\0", 19),
                      {"maps/b", "x y"}},
        SelectionCase{"AListedFolder",
                      {"--files-from", "list"},
                      "maps/deep\n",
                      {"maps/deep/c", "maps/deep/old/d"}},
        SelectionCase{"AListFiltered",
                      {"--files-from", "list", "--exclude", "old"},
                      "old/a.dlt\na.dlt\n",
                      {"a"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Batch, AListedPathThatLeadsOutIsRefusedAndTheRestConverted) {
  // The list has four entries: one that climbs out of the input folder, one absolute path, one
  // good file and one that does not exist. The file they lead to is real, so its refusal is not
  // due to its absence.
  place("in/a.dlt", scatteredAnimation(4, 3, 1, 1, 1));
  place("elsewhere.dlt", scatteredAnimation(4, 3, 1, 1, 2));
  writeFile(work.file("list"),
            text("../elsewhere.dlt\n" + work.file("elsewhere.dlt") + "\na.dlt\nmissing.dlt\n"));
  const CommandResult result =
      batch({"in", "-o", "out", "--files-from", "list", "--report", "r.jsonl"});
  ASSERT_EQ(result.exitCode, 1) << describe(result);
  const Report report = readReport(work.file("r.jsonl"));
  // The refused and the missing entries have records as well, so the report accounts for the whole
  // list and not just for the converted file.
  EXPECT_EQ(report.files.size(), 4u) << result.err;
  EXPECT_TRUE(fs::exists(work.path() / "out/a/000.PIC"));
  // One frame and the key frame of a.dlt. Two files in total show that nothing was written for the
  // other three entries.
  EXPECT_EQ(treeOf(work.path() / "out").size(), 2u);
}

}  // namespace
}  // namespace varnock::testing
