#include "batch/report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace varnock::testing {
namespace {

namespace fs = std::filesystem;

const std::string digest(64, 'a');

FileRecord converted(const std::string& input, std::vector<std::string> outputs) {
  FileRecord record;
  record.input = input;
  record.size = 1234;
  record.sha256 = digest;
  record.status = FileStatus::converted;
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
  record.message = Message::deltaFileReadError;
  record.reason = "Input/output error";
  record.seconds = 12.5;
  EXPECT_EQ(reportLine(record),
            "{\"type\":\"file\",\"input\":\"in/a.dlt\",\"status\":\"damaged\",\"size\":1234,"
            "\"sha256\":\"" +
                digest +
                "\",\"pictures\":2,\"message\":\"deltaFileReadError\","
                "\"text\":\"Deltafile read error\",\"reason\":\"Input/output error\","
                "\"seconds\":12.500,\"outputs\":[\"out/a/000.PIC\",\"out/a/001.PIC\"]}\n");

  FileRecord animation = converted("b.dlt", {"out/b.gif"});
  animation.frames = 40;
  animation.pictures = 41;
  EXPECT_NE(reportLine(animation).find(",\"pictures\":41,\"frames\":40,"), std::string::npos);

  FileRecord unread;
  unread.input = "gone.dlt";
  EXPECT_EQ(reportLine(unread),
            "{\"type\":\"file\",\"input\":\"gone.dlt\",\"status\":\"failed\",\"size\":0,"
            "\"pictures\":0,\"seconds\":0.000,\"outputs\":[]}\n");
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
  summary.outputBytes = 99;
  summary.seconds = 3;
  summary.interrupted = true;
  EXPECT_EQ(summaryLine(summary),
            "{\"type\":\"summary\",\"files\":5,\"converted\":2,\"damaged\":1,\"failed\":1,"
            "\"skipped\":1,\"pictures\":5,\"inputBytes\":2486,\"outputBytes\":99,"
            "\"seconds\":3.000,\"interrupted\":true}\n");
  // Not a record.
  EXPECT_FALSE(parseReportLine(summaryLine(summary)));
}

TEST(ReportLine, AwkwardNamesComeBackByteForByte) {
  const std::string names[] = {
      "quote\"d and back\\slashed",
      "new\nline\ttab\x01\x1f\x7f and \r",
      "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\x9e",  // UTF-8 of 2, 3 and 4 bytes
      "latin-1 \xe9t\xe9, a lone \xc3 and \xff\xfe, \xed\xa0\x80 a surrogate's bytes",
      "/",
      "",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    FileRecord record = converted(name + ".dlt", {name + "/000.PIC", "\"" + name});
    record.status = FileStatus::failed;
    record.message = Message::cannotOpenDeltaFile;
    record.reason = "\"" + name + "\"";
    record.frames = 3;
    const std::string line = reportLine(record);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    for (const char c : line.substr(0, line.size() - 1))
      EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "a raw control character";
    const auto back = parseReportLine(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, record);
  }
}

TEST(ReportLine, ParsesOnlyWholeRecordsOfOurs) {
  const std::string good = "{\"type\":\"file\",\"input\":\"a\",\"status\":\"converted\"";
  const struct {
    std::string line;
    bool record;
  } cases[] = {
      {good + "}", true},
      {good + ",\"later\":[\"x\"],\"more\":null,\"flag\":false,\"n\":-1.5e3}", true},
      {" { \"type\" : \"file\" , \"input\" : \"a\" , \"status\" : \"skipped\" } \r\n", true},
      {"{\"input\":\"a\",\"status\":\"converted\"}", false},  // no type
      {"{\"type\":\"file\",\"status\":\"converted\"}", false},
      {"{\"type\":\"file\",\"input\":\"a\"}", false},
      {good.substr(0, good.size() - 1) + "done\"}", false},
      {good + ",\"size\":\"12\"}", false},
      {good + ",\"size\":-1}", false},
      {good + ",\"size\":1.5}", false},
      {good + ",\"outputs\":\"x\"}", false},
      {good + ",\"outputs\":[1]}", false},
      {good + ",\"nested\":{}}", false},
      {good + "} x", false},
      {good + ",}", false},
      {good, false},
      {"{\"type\":\"file\",\"input\":\"a\\q\",\"status\":\"converted\"}", false},
      {"{\"type\":\"file\",\"input\":\"a\\u12\",\"status\":\"converted\"}", false},
      {"{\"type\":\"file\",\"input\":\"a\tb\",\"status\":\"converted\"}", false},
      {"", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parseReportLine(c.line).has_value(), c.record);
  }
  // Escapes a writer of another kind may use.
  const auto other = parseReportLine(
      "{\"type\":\"file\",\"input\":\"\\u00e9\\ud83c\\udf9e\\/\\b\\f\",\"status\":\"failed\","
      "\"message\":\"noSuchMessage\"}");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->input, "\xc3\xa9\xf0\x9f\x8e\x9e/\b\f");
  EXPECT_FALSE(other->message);
}

TEST(EarlierReportTest, KeepsEveryWholeRecordAndIgnoresATruncatedLastLine) {
  TempDir dir;
  const FileRecord a = converted("a.dlt", {"out/a.gif"});
  FileRecord aAgain = a;
  aAgain.sha256 = std::string(64, 'b');
  const FileRecord b = converted("b.dlt", {"out/b.gif"});
  const std::string c = reportLine(converted("c.dlt", {"out/c.gif"}));
  writeText(dir.file("report.jsonl"), reportLine(a) + reportLine(b) + "not json\n\n" +
                                          reportLine(aAgain) + summaryLine({}) +
                                          c.substr(0, c.size() / 2));
  const EarlierReport report = readReport(dir.file("report.jsonl"));
  EXPECT_FALSE(report.error);
  ASSERT_EQ(report.files.size(), 2u);
  EXPECT_EQ(report.files.at("a.dlt"), aAgain);  // the later line wins
  EXPECT_EQ(report.files.at("b.dlt"), b);
  EXPECT_EQ(report.ignoredLines, 2u);

  // A last line whole but for its newline is whole.
  writeText(dir.file("unended.jsonl"), reportLine(a) + c.substr(0, c.size() - 1));
  EXPECT_EQ(readReport(dir.file("unended.jsonl")).files.size(), 2u);

  // Lines far longer than one read.
  std::vector<std::string> outputs;
  for (int i = 0; i < 5000; ++i) outputs.push_back("out/long/" + std::to_string(i) + ".PIC");
  const FileRecord longRecord = converted("long.dlt", outputs);
  writeText(dir.file("long.jsonl"), reportLine(a) + reportLine(longRecord) + reportLine(b));
  const EarlierReport longReport = readReport(dir.file("long.jsonl"));
  ASSERT_EQ(longReport.files.size(), 3u);
  EXPECT_EQ(longReport.files.at("long.dlt"), longRecord);

  const EarlierReport missing = readReport(dir.file("missing.jsonl"));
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
  for (const auto& picture : pictures) writeText(picture, "BM");
  const FileRecord earlier = converted("a.dlt", pictures);
  EXPECT_TRUE(canSkip(earlier, 1234, digest, folder));
  EXPECT_TRUE(canSkip(earlier, 1234, digest, folder + "/"));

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
  none.outputs.clear();
  EXPECT_FALSE(canSkip(none, 1234, digest, folder));

  fs::remove(pictures[1]);
  EXPECT_FALSE(canSkip(earlier, 1234, digest, folder));
  // A folder where a picture was is no picture.
  fs::create_directory(pictures[1]);
  EXPECT_FALSE(canSkip(earlier, 1234, digest, folder));

  const std::string gif = dir.file("out/b.gif");
  const FileRecord animation = converted("b.dlt", {gif});
  EXPECT_FALSE(canSkip(animation, 1234, digest, gif));
  writeText(gif, "GIF89a");
  EXPECT_TRUE(canSkip(animation, 1234, digest, gif));
  EXPECT_FALSE(canSkip(animation, 1234, digest, dir.file("out/b.webp")));
}

}  // namespace
}  // namespace varnock::testing
