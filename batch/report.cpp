#include "batch/report.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <variant>

#include "format/info_json.h"

namespace varnock {
namespace {

constexpr const char* statusNames[] = {"converted", "damaged", "failed", "skipped"};

std::string jsonText(std::string_view text) { return jsonString(text, InvalidUtf8::escape); }

template <typename Integer>
std::string number(Integer value) {
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

// Seconds to the millisecond, the same whatever the locale; JSON has no
// infinity nor NaN.
std::string seconds(double value) {
  if (!std::isfinite(value)) value = 0;
  char digits[64];
  const auto result =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 3);
  return result.ec == std::errc() ? std::string(digits, result.ptr) : "0";
}

// A number as it stands in the line; each key reads it as its own type.
struct Number {
  std::string_view text;
};
// The values our lines hold: a string, a number, a boolean, null, an
// array of strings.
using Value = std::variant<std::string, Number, bool, std::nullptr_t, std::vector<std::string>>;

// A reader of one line's object; any departure from what reportLine
// writes (or plain JSON of those kinds) fails the line.
class LineParser {
 public:
  explicit LineParser(std::string_view text) : text_(text) {}

  // Calls `field(key, value)` for each member of the object that is the
  // whole line; false when the line is not one.
  template <typename Field>
  bool object(Field&& field) {
    if (!take('{')) return false;
    if (!take('}')) {
      do {
        std::string key;
        if (!string(key) || !take(':') || !value(key, field)) return false;
      } while (take(','));
      if (!take('}')) return false;
    }
    space();
    return at_ == text_.size();
  }

 private:
  template <typename Field>
  bool value(const std::string& key, Field& field) {
    space();
    if (at_ == text_.size()) return false;
    const char c = text_[at_];
    if (c == '"') {
      std::string text;
      if (!string(text)) return false;
      field(key, Value(std::move(text)));
    } else if (c == '[') {
      ++at_;
      std::vector<std::string> items;
      if (!take(']')) {
        do {
          if (!string(items.emplace_back())) return false;
        } while (take(','));
        if (!take(']')) return false;
      }
      field(key, Value(std::move(items)));
    } else if (word("true")) {
      field(key, Value(true));
    } else if (word("false")) {
      field(key, Value(false));
    } else if (word("null")) {
      field(key, Value(nullptr));
    } else {
      const std::size_t start = at_;
      while (at_ < text_.size() &&
             std::string_view("+-.0123456789eE").find(text_[at_]) != std::string_view::npos)
        ++at_;
      if (at_ == start) return false;
      field(key, Value(Number{text_.substr(start, at_ - start)}));
    }
    return true;
  }

  bool string(std::string& out) {
    if (!take('"')) return false;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ == text_.size()) return false;
      const char escape = text_[at_++];
      if (escape == 'u') {
        if (!unicode(out)) return false;
        continue;
      }
      static constexpr std::string_view escapes = "\"\\/bfnrt", meanings = "\"\\/\b\f\n\r\t";
      const std::size_t which = escapes.find(escape);
      if (which == std::string_view::npos) return false;
      out += meanings[which];
    }
    return false;
  }

  // After "\u": a code point, a surrogate pair, or \udc80-\udcff alone for
  // the byte 80-ff it stands for.
  bool unicode(std::string& out) {
    unsigned first = 0;
    if (!hex4(first)) return false;
    unsigned point = first;
    if (first >= 0xDC80 && first <= 0xDCFF) {
      out += static_cast<char>(first - 0xDC00);
      return true;
    }
    if (first >= 0xD800 && first <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
      at_ += 2;
      unsigned second = 0;
      if (!hex4(second) || second < 0xDC00 || second > 0xDFFF) return false;
      point = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    } else if (first >= 0xD800 && first <= 0xDFFF) {
      point = 0xFFFD;  // a lone surrogate of no byte
    }
    appendUtf8(out, point);
    return true;
  }

  bool hex4(unsigned& value) {
    if (text_.size() - at_ < 4) return false;
    const auto result = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, value, 16);
    if (result.ec != std::errc() || result.ptr != text_.data() + at_ + 4) return false;
    at_ += 4;
    return true;
  }

  static void appendUtf8(std::string& out, unsigned point) {
    const auto put = [&](unsigned bits) { out += static_cast<char>(bits); };
    if (point < 0x80) {
      put(point);
    } else if (point < 0x800) {
      put(0xC0 | point >> 6);
      put(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      put(0xE0 | point >> 12);
      put(0x80 | (point >> 6 & 0x3F));
      put(0x80 | (point & 0x3F));
    } else {
      put(0xF0 | point >> 18);
      put(0x80 | (point >> 12 & 0x3F));
      put(0x80 | (point >> 6 & 0x3F));
      put(0x80 | (point & 0x3F));
    }
  }

  bool word(std::string_view expected) {
    if (text_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }

  void space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r'))
      ++at_;
  }

  bool take(char c) {
    space();
    if (at_ == text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

template <typename Integer>
bool parseInteger(std::string_view text, Integer& out) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::optional<Message> messageNamed(std::string_view name) {
  for (int i = 0; i <= static_cast<int>(lastMessage); ++i)
    if (name == messageName(static_cast<Message>(i))) return static_cast<Message>(i);
  return std::nullopt;
}

std::optional<FileStatus> statusNamed(std::string_view name) {
  for (int i = 0; i < static_cast<int>(std::size(statusNames)); ++i)
    if (name == statusNames[i]) return static_cast<FileStatus>(i);
  return std::nullopt;
}

// The path with "." and doubled separators gone, and no trailing one.
std::filesystem::path normalPath(std::string_view path) {
  std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
  return normal.has_filename() ? normal : normal.parent_path();
}

// The line's "type" and, for a whole record, the record.
std::optional<FileRecord> parseLine(std::string_view line, std::string& type) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  FileRecord record;
  bool haveInput = false, haveStatus = false, valid = true;
  const auto field = [&](const std::string& key, Value value) {
    std::string* text = std::get_if<std::string>(&value);
    const Number* number = std::get_if<Number>(&value);
    const auto integer = [&](auto& out) {
      valid = valid && number && parseInteger(number->text, out);
    };
    if (key == "type") {
      if (text) type = *text;
    } else if (key == "input") {
      valid = valid && text;
      if (text) record.input = std::move(*text);
      haveInput = true;
    } else if (key == "status") {
      const auto status = text ? statusNamed(*text) : std::nullopt;
      valid = valid && status;
      if (status) record.status = *status;
      haveStatus = true;
    } else if (key == "size") {
      integer(record.size);
    } else if (key == "pictures") {
      integer(record.pictures);
    } else if (key == "frames") {
      integer(record.frames.emplace());
    } else if (key == "sha256" && text) {
      record.sha256 = std::move(*text);
    } else if (key == "message" && text) {
      record.message = messageNamed(*text);  // a name of a later table: none
    } else if (key == "reason" && text) {
      record.reason = std::move(*text);
    } else if (key == "seconds") {
      valid = valid && number &&
              std::from_chars(number->text.data(), number->text.data() + number->text.size(),
                              record.seconds)
                      .ec == std::errc();
    } else if (key == "outputs") {
      auto* outputs = std::get_if<std::vector<std::string>>(&value);
      valid = valid && outputs;
      if (outputs) record.outputs = std::move(*outputs);
    }
  };
  if (!LineParser(line).object(field)) {
    type.clear();
    return std::nullopt;
  }
  if (!valid || type != "file" || !haveInput || !haveStatus) return std::nullopt;
  return record;
}

}  // namespace

const char* statusName(FileStatus status) { return statusNames[static_cast<int>(status)]; }

void addToSummary(Summary& summary, const FileRecord& record) {
  std::int64_t Summary::*const counts[] = {&Summary::converted, &Summary::damaged, &Summary::failed,
                                           &Summary::skipped};
  ++(summary.*counts[static_cast<int>(record.status)]);
  summary.pictures += record.pictures;
  summary.inputBytes += record.size;
}

std::string reportLine(const FileRecord& record) {
  std::string line = "{\"type\":\"file\",\"input\":" + jsonText(record.input);
  line += ",\"status\":\"" + std::string(statusName(record.status)) + "\"";
  line += ",\"size\":" + number(record.size);
  if (!record.sha256.empty()) line += ",\"sha256\":" + jsonText(record.sha256);
  line += ",\"pictures\":" + number(record.pictures);
  if (record.frames) line += ",\"frames\":" + number(*record.frames);
  if (record.message) {
    line += ",\"message\":" + jsonText(messageName(*record.message));
    line += ",\"text\":" + jsonText(messageText(*record.message));
  }
  if (!record.reason.empty()) line += ",\"reason\":" + jsonText(record.reason);
  line += ",\"seconds\":" + seconds(record.seconds);
  line += ",\"outputs\":[";
  for (std::size_t i = 0; i < record.outputs.size(); ++i)
    line += (i ? "," : "") + jsonText(record.outputs[i]);
  return line + "]}\n";
}

std::string summaryLine(const Summary& summary) {
  const std::int64_t files = summary.converted + summary.damaged + summary.failed + summary.skipped;
  return "{\"type\":\"summary\",\"files\":" + number(files) +
         ",\"converted\":" + number(summary.converted) + ",\"damaged\":" + number(summary.damaged) +
         ",\"failed\":" + number(summary.failed) + ",\"skipped\":" + number(summary.skipped) +
         ",\"pictures\":" + number(summary.pictures) +
         ",\"inputBytes\":" + number(summary.inputBytes) +
         ",\"outputBytes\":" + number(summary.outputBytes) +
         ",\"seconds\":" + seconds(summary.seconds) +
         ",\"interrupted\":" + (summary.interrupted ? "true" : "false") + "}\n";
}

std::optional<FileRecord> parseReportLine(std::string_view line) {
  std::string type;
  return parseLine(line, type);
}

EarlierReport readReport(const std::string& path) {
  EarlierReport report;
  const InputFile file = openInput(path, report.error);
  if (!file) return report;
  const auto take = [&](std::string_view line) {
    if (line.empty()) return;
    std::string type;
    if (auto record = parseLine(line, type)) {
      std::string input = record->input;
      report.files.insert_or_assign(std::move(input), std::move(*record));
    } else if (type != "summary") {
      ++report.ignoredLines;
    }
  };
  std::string pending;
  std::vector<char> piece(64 * 1024);
  errno = 0;
  for (;;) {
    const std::size_t read = std::fread(piece.data(), 1, piece.size(), file.get());
    pending.append(piece.data(), read);
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
      take(std::string_view(pending).substr(start, end - start));
    pending.erase(0, start);
    if (read < piece.size()) break;
  }
  if (std::ferror(file.get())) {
    report.error = PathError{path, systemReason(errno ? errno : EIO)};
    return report;
  }
  take(pending);  // the last line, unended: whole only if it still parses
  return report;
}

bool canSkip(const FileRecord& earlier, std::uint64_t size, std::string_view sha256,
             std::string_view plannedOutput) {
  if (earlier.status != FileStatus::converted || earlier.size != size || earlier.sha256 != sha256 ||
      sha256.empty() || earlier.outputs.empty())
    return false;
  const std::filesystem::path planned = normalPath(plannedOutput);
  const bool single = earlier.outputs.size() == 1 && normalPath(earlier.outputs[0]) == planned;
  for (const std::string& output : earlier.outputs) {
    if (!single && normalPath(output).parent_path() != planned) return false;
    std::error_code error;
    if (!std::filesystem::is_regular_file(output, error)) return false;
  }
  return true;
}

}  // namespace varnock
