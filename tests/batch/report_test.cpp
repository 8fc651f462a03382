/*
 * Fixes the batch report both as a text format and as the ground for resuming a batch. A
 * FileRecord becomes one JSON line through reportLine and returns through parseReportLine;
 * readReport does this for a whole file, sorting its lines into records by input and refusals by
 * line number. canSkip then judges from an earlier record whether an input can be left alone.
 * Summary lines share the file but are not records. Most tests start from converted() and alter
 * the fields they are about.
 */
#include "batch/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace varnock::testing {
namespace {

namespace fs = std::filesystem;

// 64 characters, the length of a SHA-256 digest written in hexadecimal.
const std::string digest(64, 'a');

// Makes a record with fixed size, digest and time. The picture count follows the number of
// outputs, so a test about an animation, which has many pictures in one output, must set the
// counts itself.
FileRecord converted(const std::string& input, std::vector<std::string> outputs) {
  FileRecord record;
  record.input = input;
  record.size = 1234;
  record.sha256 = digest;
  record.status = FileStatus::converted;
  // Counted before outputs is moved from below; after the move its size could not be relied on.
  record.pictures = static_cast<std::int64_t>(outputs.size());
  record.seconds = 0.25;
  record.outputs = std::move(outputs);
  return record;
}

void writeText(const std::string& path, const std::string& text) {
  writeFile(path, Bytes(text.begin(), text.end()));
}

TEST(ReportLine, IsOneObjectOfTheDocumentedKeys) {
  FileRecord record = converted("in/a.dlt", {"out/a/000.PIC", "out/a/001.PIC"});
  record.status = FileStatus::damaged;
  // One value fills two keys: its name goes under "message" and its wording under "text".
  record.message = Message::deltaFileReadError;
  record.reason = "Input/output error";
  record.seconds = 12.5;
  EXPECT_EQ(reportLine(record),
            "{\"type\":\"file\",\"input\":\"in/a.dlt\",\"status\":\"damaged\",\"size\":1234,"
            "\"sha256\":\"" +
                digest +
                "\",\"pictures\":2,\"message\":\"deltaFileReadError\","
                "\"text\":\"Deltafile read error\",\"reason\":\"Input/output error\","
                "\"seconds\":12.5,\"outputs\":[\"out/a/000.PIC\",\"out/a/001.PIC\"]}\n");

  // "frames" stands between "pictures" and what follows. The record above left frames unset, and
  // its line has no such key.
  FileRecord animation = converted("b.dlt", {"out/b.gif"});
  animation.frames = 40;
  animation.pictures = 41;
  EXPECT_NE(reportLine(animation).find(",\"pictures\":41,\"frames\":40,"), std::string::npos);

  // A record left as constructed reads as failed. Digest, frames, message, text and reason drop
  // out of the line when unset, while size, pictures, seconds and outputs are written even when
  // zero or empty.
  FileRecord unread;
  unread.input = "gone.dlt";
  EXPECT_EQ(reportLine(unread),
            "{\"type\":\"file\",\"input\":\"gone.dlt\",\"status\":\"failed\",\"size\":0,"
            "\"pictures\":0,\"seconds\":0.0,\"outputs\":[]}\n");

  // Seconds to the millisecond, and a time that is no number as none.
  const struct {
    double seconds;
    const char* written;
  } times[] = {{0.0004, "0.0"},
               {1.23456, "1.235"},
               {0.25, "0.25"},
               {86400.0005, "86400.001"},
               {std::numeric_limits<double>::infinity(), "0.0"},
               {std::nan(""), "0.0"}};
  // The commas around the number make the match exact: 0.0004 rounds to no thousandths and has to
  // read 0.0, so neither 0.000 nor 0.0004 would be found.
  for (const auto& t : times) {
    unread.seconds = t.seconds;
    EXPECT_NE(reportLine(unread).find(std::string(",\"seconds\":") + t.written + ","),
              std::string::npos)
        << t.seconds;
  }
}

TEST(ReportLine, SummaryCountsEachStatus) {
  Summary summary;
  FileRecord record = converted("a", {"x", "y"});
  addToSummary(summary, record);
  addToSummary(summary, record);
  record.status = FileStatus::failed;
  record.pictures = 0;
  record.size = 6;
  addToSummary(summary, record);
  record.status = FileStatus::skipped;
  addToSummary(summary, record);
  record.status = FileStatus::damaged;
  record.pictures = 1;
  addToSummary(summary, record);
  // These three are set directly, so the line shows them as given: seconds is 3.0, not a sum of
  // the records' 0.25.
  summary.outputBytes = 99;
  summary.seconds = 3;
  summary.interrupted = true;
  // Traced through the five records, inputBytes is 1234 + 1234 + 6 + 6 + 6 = 2486 and pictures is
  // 2 + 2 + 0 + 0 + 1 = 5. Failed and skipped files count their input bytes too.
  EXPECT_EQ(summaryLine(summary),
            "{\"type\":\"summary\",\"files\":5,\"converted\":2,\"damaged\":1,\"failed\":1,"
            "\"skipped\":1,\"pictures\":5,\"inputBytes\":2486,\"outputBytes\":99,"
            "\"seconds\":3.0,\"interrupted\":true}\n");
  // Not a record.
  EXPECT_FALSE(parseReportLine(summaryLine(summary)));
}

TEST(ReportLine, AwkwardNamesComeBackByteForByte) {
  const std::string names[] = {
      "quote\"d and back\\slashed",
      "new\nline\ttab\x01\x1f\x7f and \r",
      "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\x9e",  // UTF-8 of 2, 3 and 4 bytes
      "latin-1 \xe9t\xe9, a lone \xc3 and \xff\xfe, \xed\xa0\x80 a surrogate's bytes",
      // The escapes of bytes and of a NUL, as text, beside a byte and a backslash.
      "\\udce9 \\\\udc80 \\u0000 \\ud83c\\udf9e \xe9\\",
      "/",
      "",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The name is tried as the start of a path, as a folder and right after a quote, both in a
    // plain string and inside the outputs array.
    FileRecord record = converted(name + ".dlt", {name + "/000.PIC", "\"" + name});
    record.status = FileStatus::failed;
    record.message = Message::cannotOpenDeltaFile;
    // The length 2 keeps the NUL and the quote after it; a plain literal would end at the NUL and
    // add nothing.
    record.reason = "\"" + name + std::string("\0\"", 2);  // a reason may hold a NUL, a name not
    record.frames = 3;
    const std::string line = reportLine(record);
    // The only newline is the one that ends the line. One left raw inside a name would split the
    // record in two for readReport, which works line by line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    for (const char c : line.substr(0, line.size() - 1))
      EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "a raw control character";
    const auto back = parseReportLine(line);
    ASSERT_TRUE(back);
    // Compares the whole record, so a lost count, message or reason shows up as well as a changed
    // name.
    EXPECT_EQ(*back, record);
  }
  // Bytes that are not UTF-8 are written as they always were: \udcXX each.
  EXPECT_NE(
      reportLine(converted("caf\xe9\xff.dlt", {})).find("\"input\":\"caf\\udce9\\udcff.dlt\""),
      std::string::npos);
}

// What reportLine wrote before it wrote with the JSON library: seconds with
// three decimals, every control character and DEL as \u00XX, bytes that are
// not UTF-8 as \udcXX. Such a report still resumes.
TEST(ReportLine, ReadsTheLinesOfTheEarlierWriter) {
  const std::string lines =
      "{\"type\":\"file\",\"input\":\"in/caf\\udce9 \\u0001\\u007f\\\"\\\\ \xe6\x97\xa5.dlt\","
      "\"status\":\"converted\",\"size\":1354,\"sha256\":\"" +
      digest +
      "\",\"pictures\":2,\"seconds\":0.000,\"outputs\":[\"out/caf\\udce9 "
      "\\u0001\\u007f\\\"\\\\ \xe6\x97\xa5/000.PIC\",\"out/caf\\udce9 \\u0001\\u007f\\\"\\\\ "
      "\xe6\x97\xa5/001.PIC\"]}\n"
      "{\"type\":\"file\",\"input\":\"in/\\udcff\\udcfe.dlt\",\"status\":\"failed\",\"size\":12,"
      "\"pictures\":0,\"frames\":7,\"message\":\"invalidDeltaFile\",\"text\":\"Invalid "
      "deltafile\",\"reason\":\"tab\\u0009here\",\"seconds\":1.235,\"outputs\":[]}\n"
      "{\"type\":\"summary\",\"files\":2,\"converted\":1,\"damaged\":0,\"failed\":1,\"skipped\":0,"
      "\"pictures\":2,\"inputBytes\":1366,\"outputBytes\":3330,\"seconds\":2.000,"
      "\"interrupted\":false}\n";
  TempDir dir;
  writeText(dir.file("earlier.jsonl"), lines);
  const EarlierReport report = readReport(dir.file("earlier.jsonl"));
  // Three lines give two records and no refusal, because the summary counts as neither.
  EXPECT_EQ(report.refusedLines, 0u);
  const std::string name = "caf\xe9 \x01\x7f\"\\ \xe6\x97\xa5";
  FileRecord first =
      converted("in/" + name + ".dlt", {"out/" + name + "/000.PIC", "out/" + name + "/001.PIC"});
  first.size = 1354;
  first.seconds = 0;
  // Status, digest and picture count keep their defaults: the line says failed and 0 pictures, and
  // has no "sha256".
  FileRecord second;
  second.input = "in/\xff\xfe.dlt";
  second.size = 12;
  second.frames = 7;
  second.message = Message::invalidDeltaFile;
  second.reason = "tab\there";
  second.seconds = 1.235;
  ASSERT_EQ(report.files.size(), 2u);
  EXPECT_EQ(report.files.at(first.input), first);
  EXPECT_EQ(report.files.at(second.input), second);
  // Written again, the names' bytes are escaped as before.
  EXPECT_NE(reportLine(second).find("\"input\":\"in/\\udcff\\udcfe.dlt\""), std::string::npos);
}

TEST(ReportLine, RefusesAnyOtherLineAndSaysWhy) {
  // Left open, without its '}', so that a case can append keys to it; closed at once, it is the
  // shortest record accepted here.
  const std::string good = "{\"type\":\"file\",\"input\":\"a\",\"status\":\"converted\"";
  // The record's own object is the first level, so 15 brackets inside it reach the 16 allowed and
  // 16 inside it go one too deep.
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  // The number cases sit on the limits. The unsigned size accepts 18446744073709551615 and refuses
  // one more; the signed pictures accepts -9223372036854775808 and refuses 9223372036854775808. A
  // repeated key gets no pass from its first value: a good "outputs" followed by a string is still
  // refused.
  const struct {
    std::string line;
    const char* refusal;  // "" for a record
  } cases[] = {
      {good + "}", ""},
      // Keys of later writers, of any kind, are passed over.
      {good + ",\"later\":[\"x\"],\"more\":null,\"flag\":false,\"n\":-1.5e3,\"nested\":{}}", ""},
      {good + ",\"deep\":" + nested(15) + "}", ""},
      {" { \"type\" : \"file\" , \"input\" : \"a\" , \"status\" : \"skipped\" } \r\n", ""},
      {good + ",\"size\":18446744073709551615,\"pictures\":-9223372036854775808}", ""},
      {"{\"input\":\"a\",\"status\":\"converted\"}", "no \"type\""},
      {"{\"type\":5}", "\"type\" is not a string"},
      {"{\"type\":\"note\"}", "\"type\" is neither \"file\" nor \"summary\""},
      {"{\"type\":\"file\",\"status\":\"converted\"}", "no \"input\""},
      {"{\"type\":\"file\",\"input\":[\"a\"],\"status\":\"converted\"}",
       "\"input\" is not a string"},
      {"{\"type\":\"file\",\"input\":\"a\"}",
       "no \"status\" of converted, damaged, failed or skipped"},
      {good.substr(0, good.size() - 1) + "done\"}",
       "no \"status\" of converted, damaged, failed or skipped"},
      {good + ",\"size\":\"12\"}", "\"size\" is not a whole number of bytes"},
      {good + ",\"size\":-1}", "\"size\" is not a whole number of bytes"},
      {good + ",\"size\":1.5}", "\"size\" is not a whole number of bytes"},
      {good + ",\"size\":18446744073709551616}", "\"size\" is not a whole number of bytes"},
      {good + ",\"pictures\":9223372036854775808}", "\"pictures\" is too large"},
      {good + ",\"frames\":true}", "\"frames\" is not a whole number"},
      {good + ",\"seconds\":\"1\"}", "\"seconds\" is not a number"},
      {good + ",\"seconds\":1e400}", "not JSON: a number too large"},
      {good + ",\"reason\":{}}", "\"reason\" is not a string"},
      {good + ",\"outputs\":\"x\"}", "\"outputs\" is not an array of names"},
      {good + ",\"outputs\":[1]}", "\"outputs\" is not an array of names"},
      {good + ",\"outputs\":[[\"a\"]]}", "\"outputs\" is not an array of names"},
      {good + ",\"outputs\":{\"a\":\"b\"}}", "\"outputs\" is not an array of names"},
      {good + ",\"outputs\":[\"a\"],\"outputs\":\"b\"}", "\"outputs\" is not an array of names"},
      {good + ",\"outputs\":[\"a\\u0000b\"]}", "\"outputs\" holds a NUL byte, which no name does"},
      {good + ",\"deep\":" + nested(16) + "}", "nested more than 16 deep"},
      {std::string(10'000'000, '['), "nested more than 16 deep"},
      {good + "} x", "not JSON: invalid literal"},
      {good + ",}", "not JSON: unexpected '}'"},
      {good, "not JSON: unexpected end of input"},
      {"{\"type\":\"file\",\"input\":\"a\\q\",\"status\":\"converted\"}",
       "not JSON: invalid string: forbidden character after backslash"},
      {"{\"type\":\"file\",\"input\":\"a\\u12\",\"status\":\"converted\"}",
       "not JSON: invalid string: '\\u' must be followed by 4 hex digits"},
      {"{\"type\":\"file\",\"input\":\"a\tb\",\"status\":\"converted\"}",
       "not JSON: invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t"},
      {std::string("{\"type\":\"file\",\"input\":\"a\0b\",\"status\":\"converted\"}", 46),
       "holds a NUL byte"},
      {good + std::string("}\0{", 3), "holds a NUL byte"},
      // A lone surrogate that stands for no byte.
      {"{\"type\":\"file\",\"input\":\"\\ud800\",\"status\":\"converted\"}",
       "not JSON: invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
      {"{\"type\":\"file\",\"input\":\"\\udc7f\",\"status\":\"converted\"}",
       "not JSON: invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF"},
      {"", "not JSON: unexpected end of input"},
      {"[]", "not a JSON object"},
      {"{\"type\":\"file\",\"input\":\"" + std::string(64 << 20, 'a') + "\",\"status\":\"failed\"}",
       "longer than 64 MiB"},
  };
  for (const auto& c : cases) {
    // Cut short because one case is ten million brackets and another holds a name of 64 MiB, which
    // the keys around it push over the limit.
    SCOPED_TRACE(c.line.substr(0, 200));
    // New for each case, so that a reason left by the case before cannot pass for this one's.
    std::string refusal;
    // An empty expected reason means the line must yield a record. The next check then also proves
    // that an accepted line leaves the reason empty.
    EXPECT_EQ(parseReportLine(c.line, &refusal).has_value(), *c.refusal == '\0');
    EXPECT_EQ(refusal, c.refusal);
  }
  // A summary is no record, and no refusal.
  std::string refusal;
  EXPECT_FALSE(parseReportLine(summaryLine({}), &refusal));
  EXPECT_EQ(refusal, "");
  // Escapes a writer of another kind may use, a surrogate pair whose second
  // half is in the range that otherwise stands for a byte among them.
  const auto other = parseReportLine(
      "{\"type\":\"file\",\"input\":\"\\u00e9\\ud83c\\udf9e\\/\\b\\f\\uD83C\\uDC80\\UDCE9\","
      "\"status\":\"failed\",\"message\":\"noSuchMessage\"}",
      &refusal);
  EXPECT_FALSE(other) << "\\U is no escape";
  // Here "outputs" comes before "type", so a reader cannot count on knowing the kind of line
  // before it meets the other keys.
  const auto pairs = parseReportLine(
      "{\"outputs\":[\"o\",\"p\"],\"type\":\"file\","
      "\"input\":\"\\u00e9\\ud83c\\udf9e\\/\\b\\f\\uD83C\\uDC80\\uDCE9\","
      "\"status\":\"failed\",\"message\":\"noSuchMessage\"}");
  ASSERT_TRUE(pairs);
  EXPECT_EQ(pairs->input, "\xc3\xa9\xf0\x9f\x8e\x9e/\b\f\xf0\x9f\x82\x80\xe9");
  // An unknown message name leaves the field empty instead of refusing the line, so the record and
  // its outputs are still read.
  EXPECT_FALSE(pairs->message);
  EXPECT_EQ(pairs->outputs, (std::vector<std::string>{"o", "p"}));
}

TEST(EarlierReportTest, KeepsEveryWholeRecordAndNamesEachLineItRefuses) {
  TempDir dir;
  const FileRecord a = converted("a.dlt", {"out/a.gif"});
  // The same input with another digest, to tell which of two lines for one file is kept.
  FileRecord aAgain = a;
  aAgain.sha256 = std::string(64, 'b');
  const FileRecord b = converted("b.dlt", {"out/b.gif"});
  const std::string c = reportLine(converted("c.dlt", {"out/c.gif"}));
  // By line: 1 is a, 2 is b, 3 is no JSON, 4 is empty, 5 is a again, 6 is the summary and 7 is
  // half a record without a newline. The empty line is not refused but still counts, which is why
  // the cut record is number 7.
  writeText(dir.file("report.jsonl"), reportLine(a) + reportLine(b) + "not json\n\n" +
                                          reportLine(aAgain) + summaryLine({}) +
                                          c.substr(0, c.size() / 2));
  const EarlierReport report = readReport(dir.file("report.jsonl"));
  // Refused lines are not an error of the report as a whole; the good records around them stay
  // usable.
  EXPECT_FALSE(report.error);
  ASSERT_EQ(report.files.size(), 2u);
  EXPECT_EQ(report.files.at("a.dlt"), aAgain);  // the later line wins
  EXPECT_EQ(report.files.at("b.dlt"), b);
  EXPECT_EQ(report.refusedLines, 2u);
  ASSERT_EQ(report.refused.size(), 2u);
  EXPECT_EQ(report.refused[0].line, 3u);
  EXPECT_EQ(report.refused[0].reason, "not JSON: invalid literal");
  EXPECT_EQ(report.refused[1].line, 7u);
  // Half of that line ends inside the 64 characters of the digest, hence the unclosed string.
  EXPECT_EQ(report.refused[1].reason, "not JSON: invalid string: missing closing quote");

  // A last line whole but for its newline is whole.
  writeText(dir.file("unended.jsonl"), reportLine(a) + c.substr(0, c.size() - 1));
  EXPECT_EQ(readReport(dir.file("unended.jsonl")).files.size(), 2u);

  // Lines far longer than one read, and one longer than any record, which is
  // refused without being held; the lines after it are read.
  std::vector<std::string> outputs;
  for (int i = 0; i < 5000; ++i) outputs.push_back("out/long/" + std::to_string(i) + ".PIC");
  const FileRecord longRecord = converted("long.dlt", outputs);
  const std::string huge = "{\"type\":\"file\",\"input\":\"" + std::string(100 << 20, 'x') + "\"}";
  writeText(dir.file("long.jsonl"),
            reportLine(a) + reportLine(longRecord) + huge + "\n" + reportLine(b) + huge);
  const EarlierReport longReport = readReport(dir.file("long.jsonl"));
  ASSERT_EQ(longReport.files.size(), 3u);
  EXPECT_EQ(longReport.files.at("long.dlt"), longRecord);
  ASSERT_EQ(longReport.refused.size(), 2u);
  EXPECT_EQ(longReport.refused[0].line, 3u);
  EXPECT_EQ(longReport.refused[0].reason, "longer than 64 MiB");
  EXPECT_EQ(longReport.refused[1].line, 5u);

  // Only the first few refusals are kept; the rest are counted.
  std::string garbage;
  for (int i = 0; i < 1000; ++i) garbage += "x\n";
  writeText(dir.file("garbage.jsonl"), garbage + reportLine(b));
  const EarlierReport garbageReport = readReport(dir.file("garbage.jsonl"));
  EXPECT_EQ(garbageReport.files.size(), 1u);
  EXPECT_EQ(garbageReport.refusedLines, 1000u);
  EXPECT_EQ(garbageReport.refused.size(), 20u);
  EXPECT_EQ(garbageReport.refused.back().line, 20u);

  const EarlierReport missing = readReport(dir.file("missing.jsonl"));
  // A report that cannot be opened also has no files, just like an empty one, so a caller can tell
  // them apart only by looking at error.
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->path, dir.file("missing.jsonl"));
  EXPECT_EQ(missing.error->reason, systemReason(ENOENT));
  EXPECT_TRUE(missing.files.empty());
}

TEST(CanSkip, OnlyAConvertedFileUnchangedWithEveryOutputThere) {
  TempDir dir;
  const std::string folder = dir.file("out/a");
  fs::create_directories(folder);
  const std::vector<std::string> pictures = {folder + "/000.PIC", folder + "/001.PIC"};
  // Two bytes are no whole picture, yet the files count as present in the calls below: canSkip
  // does not hold the outputs' content against them.
  for (const auto& picture : pictures) writeText(picture, "BM");
  const FileRecord earlier = converted("a.dlt", pictures);
  EXPECT_TRUE(canSkip(earlier, 1234, digest, folder));
  // A '/' at the end of the planned folder does not make it another place.
  EXPECT_TRUE(canSkip(earlier, 1234, digest, folder + "/"));

  // Each case departs from the accepted call in one thing. The status is put on the earlier
  // record, while size, sha256 and planned describe the input and its destination as they are now.
  // In the last case the outputs lie in out/a/ but a single file out/a.gif is planned.
  const struct {
    const char* name;
    FileStatus status;
    std::uint64_t size;
    std::string sha256;
    std::string planned;
  } changed[] = {
      {"damaged", FileStatus::damaged, 1234, digest, folder},
      {"failed", FileStatus::failed, 1234, digest, folder},
      {"skipped", FileStatus::skipped, 1234, digest, folder},
      {"another size", FileStatus::converted, 1235, digest, folder},
      {"another digest", FileStatus::converted, 1234, std::string(64, 'c'), folder},
      {"no digest", FileStatus::converted, 1234, "", folder},
      {"another folder", FileStatus::converted, 1234, digest, dir.file("elsewhere/a")},
      {"an animation now", FileStatus::converted, 1234, digest, dir.file("out/a.gif")},
  };
  for (const auto& c : changed) {
    SCOPED_TRACE(c.name);
    FileRecord record = earlier;
    record.status = c.status;
    EXPECT_FALSE(canSkip(record, c.size, c.sha256, c.planned));
  }

  FileRecord none = earlier;
  // A check that each listed output exists would hold for an empty list, so a record without
  // outputs has to be turned down separately.
  none.outputs.clear();
  EXPECT_FALSE(canSkip(none, 1234, digest, folder));

  fs::remove(pictures[1]);
  // The first picture is still there; one missing output of two is enough to convert again.
  EXPECT_FALSE(canSkip(earlier, 1234, digest, folder));
  // A folder where a picture was is no picture.
  fs::create_directory(pictures[1]);
  EXPECT_FALSE(canSkip(earlier, 1234, digest, folder));

  const std::string gif = dir.file("out/b.gif");
  // For an animation the planned path is the output file itself, not a folder that holds the
  // outputs. The same call turns from false to true once that file exists.
  const FileRecord animation = converted("b.dlt", {gif});
  EXPECT_FALSE(canSkip(animation, 1234, digest, gif));
  writeText(gif, "GIF89a");
  EXPECT_TRUE(canSkip(animation, 1234, digest, gif));
  // Only the extension differs: a .gif from an earlier run does not stand in for the .webp planned
  // now.
  EXPECT_FALSE(canSkip(animation, 1234, digest, dir.file("out/b.webp")));
}

}  // namespace
}  // namespace varnock::testing
