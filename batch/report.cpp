#include "batch/report.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "batch/sha256.h"
#include "format/info_json.h"

namespace varnock {
namespace {

// The keys in the order they are given, as a line is written.
using Json = nlohmann::ordered_json;

constexpr const char* statusNames[] = {"converted", "damaged", "failed", "skipped"};

// Past this a line is refused unread; a record of a million pictures is
// about 40 MB.
constexpr std::size_t maxLineBytes = std::size_t{64} << 20;
constexpr const char* tooLong = "longer than 64 MiB";
// Our lines nest two deep. The parser keeps a state for every open bracket
// and a deep tree is freed by recursion, so deeper lines are refused.
constexpr int maxDepth = 16;
// The refused lines kept with their reasons; the rest are only counted.
constexpr std::size_t keptRefusals = 20;

// Seconds to the millisecond; JSON has no infinity nor NaN.
double seconds(double value) {
  const double rounded = std::round(value * 1000) / 1000;
  return std::isfinite(rounded) ? rounded : 0;
}

// One line of the report. nlohmann writes only UTF-8, so a string that is
// not (a file name's bytes) stands in the object as a lone NUL, which no
// string it writes holds, and jsonString writes it in that place after the
// dump, its bytes as \udcXX (see InvalidUtf8).
class LineWriter {
 public:
  Json object = Json::object();

  Json string(std::string_view text) {
    if (isUtf8(text) && text.find('\0') == std::string_view::npos) return std::string(text);
    escaped_.push_back(jsonString(text, InvalidUtf8::escape));
    return std::string(1, '\0');
  }

  std::string line() const {
    std::string text = object.dump();
    constexpr std::string_view standIn = "\"\\u0000\"";
    std::size_t at = 0;
    for (const std::string& escaped : escaped_) {
      at = text.find(standIn, at);
      text.replace(at, standIn.size(), escaped);
      at += escaped.size();
    }
    return text + "\n";
  }

 private:
  std::vector<std::string> escaped_;  // in the order they stand in the object
};

// Why a line is no record.
struct Refusal {
  std::string reason;
};
[[noreturn]] void refuse(std::string reason) { throw Refusal{std::move(reason)}; }

// Exactly four hex digits at the start of `text`.
bool hex4(std::string_view text, unsigned& value) {
  const char* end = text.data() + std::min<std::size_t>(text.size(), 4);
  const auto result = std::from_chars(text.data(), end, value, 16);
  return result.ec == std::errc() && result.ptr == text.data() + 4;
}

// The parser refuses a lone surrogate, which is how a report keeps the bytes
// of a name that are not UTF-8 (\udc80-\udcff for the byte 80-ff). Before
// the parse each such escape becomes \u0000\u00XX, and a \u0000 of the
// line \u0000\u0000, so that unmarked() finds the bytes in what the parser
// decoded. A surrogate pair stays as it is.
std::string markByteEscapes(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    out += line[i];
    if (line[i] != '\\' || i + 1 == line.size()) continue;
    out += line[++i];  // the character escaped, a backslash too
    unsigned first = 0, second = 0;
    if (line[i] != 'u' || !hex4(line.substr(i + 1), first)) continue;
    if (first >= 0xD800 && first <= 0xDBFF && line.substr(i + 5, 2) == "\\u" &&
        hex4(line.substr(i + 7), second) && second >= 0xDC00 && second <= 0xDFFF) {
      out.append(line.substr(i + 1, 10));
      i += 10;
    } else if (first == 0 || (first >= 0xDC80 && first <= 0xDCFF)) {
      char marked[16];
      std::snprintf(marked, sizeof marked, "0000\\u00%02x", first & 0xFF);
      out += marked;
      i += 4;
    }
  }
  return out;
}

// A string as the line held it: markByteEscapes undone.
std::string unmarked(std::string text) {
  if (text.find('\0') == std::string::npos) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\0' || i + 1 == text.size()) {
      out += text[i];
    } else if (text[++i] != '\0' && i + 1 < text.size()) {
      // U+0080-U+00FF in UTF-8: 110000xx 10xxxxxx.
      out += static_cast<char>((text[i] & 0x03) << 6 | (text[i + 1] & 0x3F));
      ++i;
    } else {
      out += '\0';
    }
  }
  return out;
}

// What nlohmann says is wrong, without the text it last read (a hostile
// line's, of any length): "unexpected end of input", "invalid literal".
std::string parserWords(const Json::exception& error) {
  if (error.id == 406) return "a number too large";
  std::string_view words = error.what();
  const std::size_t dash = words.find(" - ");
  if (dash != std::string_view::npos) words.remove_prefix(dash + 3);
  return std::string(words.substr(0, std::min<std::size_t>(words.find("; "), 100)));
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

bool isKey(const Json& key) {
  static const std::string keys[] = {"type",    "input",       "status",       "size",
                                     "sha256",  "pictures",    "frames",       "message",
                                     "reason",  "damage",      "picture",      "seconds",
                                     "outputs", "outputSizes", "outputSha256", "removed"};
  return std::find(std::begin(keys), std::end(keys), key.get_ref<const std::string&>()) !=
         std::end(keys);
}

// The member `key` of the line, refused unless `is` it; null when missing.
Json* member(Json& line, const char* key, bool (Json::*is)() const noexcept, const char* kind) {
  const auto found = line.find(key);
  if (found == line.end()) return nullptr;
  if (!((*found).*is)()) refuse(std::string("\"") + key + "\" is not " + kind);
  return &*found;
}

std::string text(Json& value) { return unmarked(std::move(value.get_ref<std::string&>())); }

std::int64_t wholeNumber(const Json& value, const char* key) {
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > std::uint64_t{std::numeric_limits<std::int64_t>::max()})
    refuse(std::string("\"") + key + "\" is too large");
  return value.get<std::int64_t>();
}

std::string name(Json& value, const char* key) {
  std::string path = text(value);
  if (path.find('\0') != std::string::npos)
    refuse(std::string("\"") + key + "\" holds a NUL byte, which no name does");
  return path;
}

// The line's record; none for a summary.
std::optional<FileRecord> recordIn(std::string_view line) {
  if (line.size() > maxLineBytes) refuse(tooLong);
  // JSON holds a NUL only escaped, and nlohmann would end the line at one.
  if (line.find('\0') != std::string_view::npos) refuse("holds a NUL byte");
  // The parse keeps only what a record is read from: any other key's value
  // is passed over as it is read, and each output is taken as it comes,
  // never held as a JSON value, so that no line costs much more memory than
  // its record.
  using Event = Json::parse_event_t;
  // The arrays taken item by item; a later one of a name wins.
  std::vector<std::string> outputs, digests, removed;
  std::vector<std::uint64_t> sizes;
  const char* inArray = nullptr;
  std::vector<std::string>* names = nullptr;
  const auto keep = [&](int depth, Event event, Json& value) {
    if ((event == Event::object_start || event == Event::array_start) && depth >= maxDepth)
      refuse("nested more than 16 deep");
    if (event == Event::key && depth == 1) {
      const std::string& key = value.get_ref<const std::string&>();
      inArray = nullptr;
      names = key == "outputs"        ? &outputs
              : key == "outputSha256" ? &digests
              : key == "removed"      ? &removed
                                      : nullptr;
      if (names) {
        names->clear();
        inArray = names == &outputs ? "outputs" : names == &digests ? "outputSha256" : "removed";
      } else if (key == "outputSizes") {
        sizes.clear();
        inArray = "outputSizes";
      }
      return isKey(value);
    }
    if (!inArray || depth != 2) return true;
    if (names) {
      if (event != Event::value || !value.is_string())
        refuse(std::string("\"") + inArray + "\" is not an array of names");
      names->push_back(name(value, inArray));
    } else {
      if (event != Event::value || !value.is_number_unsigned())
        refuse("\"outputSizes\" is not an array of whole numbers of bytes");
      sizes.push_back(value.get<std::uint64_t>());
    }
    return false;
  };
  Json object = Json::parse(markByteEscapes(line), keep);
  if (!object.is_object()) refuse("not a JSON object");
  const Json* type = member(object, "type", &Json::is_string, "a string");
  if (!type) refuse("no \"type\"");
  if (*type == "summary") return std::nullopt;
  if (*type != "file") refuse("\"type\" is neither \"file\" nor \"summary\"");

  FileRecord record;
  Json* input = member(object, "input", &Json::is_string, "a string");
  if (!input) refuse("no \"input\"");
  record.input = name(*input, "input");
  const Json* status = member(object, "status", &Json::is_string, "a string");
  const auto named = status ? statusNamed(status->get_ref<const std::string&>()) : std::nullopt;
  if (!named) refuse("no \"status\" of converted, damaged, failed or skipped");
  record.status = *named;
  if (const Json* size =
          member(object, "size", &Json::is_number_unsigned, "a whole number of bytes"))
    record.size = size->get<std::uint64_t>();
  if (const Json* pictures = member(object, "pictures", &Json::is_number_integer, "a whole number"))
    record.pictures = wholeNumber(*pictures, "pictures");
  if (const Json* frames = member(object, "frames", &Json::is_number_integer, "a whole number"))
    record.frames = wholeNumber(*frames, "frames");
  if (Json* sha256 = member(object, "sha256", &Json::is_string, "a string"))
    record.sha256 = text(*sha256);
  if (Json* message = member(object, "message", &Json::is_string, "a string"))
    record.message = messageNamed(text(*message));  // a name of a later table: none
  if (Json* reason = member(object, "reason", &Json::is_string, "a string"))
    record.reason = text(*reason);
  if (const Json* seconds = member(object, "seconds", &Json::is_number, "a number"))
    record.seconds = seconds->get<double>();
  if (Json* damage = member(object, "damage", &Json::is_string, "a string"))
    record.damage = text(*damage);
  if (Json* picture = member(object, "picture", &Json::is_string, "a string"))
    record.picture = name(*picture, "picture");
  if (member(object, "outputs", &Json::is_array, "an array of names"))
    record.outputs = std::move(outputs);
  if (member(object, "outputSizes", &Json::is_array, "an array of whole numbers of bytes"))
    record.outputSizes = std::move(sizes);
  if (member(object, "outputSha256", &Json::is_array, "an array of names"))
    record.outputSha256 = std::move(digests);
  if (member(object, "removed", &Json::is_array, "an array of names"))
    record.removed = std::move(removed);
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
  LineWriter out;
  Json& line = out.object;
  line["type"] = "file";
  line["input"] = out.string(record.input);
  line["status"] = statusName(record.status);
  line["size"] = record.size;
  if (!record.sha256.empty()) line["sha256"] = out.string(record.sha256);
  line["pictures"] = record.pictures;
  if (record.frames) line["frames"] = *record.frames;
  if (record.message) {
    line["message"] = messageName(*record.message);
    line["text"] = out.string(messageText(*record.message));
  }
  if (!record.reason.empty()) line["reason"] = out.string(record.reason);
  if (!record.damage.empty()) line["damage"] = out.string(record.damage);
  if (!record.picture.empty()) line["picture"] = out.string(record.picture);
  line["seconds"] = seconds(record.seconds);
  const auto names = [&](const char* key, const std::vector<std::string>& values) {
    Json& array = line[key] = Json::array();
    for (const std::string& value : values) array.push_back(out.string(value));
  };
  names("outputs", record.outputs);
  if (!record.outputSizes.empty()) line["outputSizes"] = record.outputSizes;
  if (!record.outputSha256.empty()) names("outputSha256", record.outputSha256);
  if (!record.removed.empty()) names("removed", record.removed);
  return out.line();
}

std::string summaryLine(const Summary& summary) {
  const std::int64_t files = summary.converted + summary.damaged + summary.failed + summary.skipped;
  const Json line = {{"type", "summary"},
                     {"files", files},
                     {"converted", summary.converted},
                     {"damaged", summary.damaged},
                     {"failed", summary.failed},
                     {"skipped", summary.skipped},
                     {"pictures", summary.pictures},
                     {"inputBytes", summary.inputBytes},
                     {"outputBytes", summary.outputBytes},
                     {"seconds", seconds(summary.seconds)},
                     {"interrupted", summary.interrupted}};
  return line.dump() + "\n";
}

std::optional<FileRecord> parseReportLine(std::string_view line, std::string* refusal) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  try {
    return recordIn(line);
  } catch (const Refusal& refused) {
    if (refusal) *refusal = refused.reason;
  } catch (const Json::exception& error) {
    if (refusal) *refusal = "not JSON: " + parserWords(error);
  } catch (const std::bad_alloc&) {
    if (refusal) *refusal = "too large to hold in memory";
  }
  return std::nullopt;
}

EarlierReport readReport(const std::string& path) {
  EarlierReport report;
  const InputFile file = openInput(path, report.error);
  if (!file) return report;
  std::size_t number = 0;
  const auto refused = [&](std::string reason) {
    if (report.refused.size() < keptRefusals) report.refused.push_back({number, std::move(reason)});
    ++report.refusedLines;
  };
  std::string pending;
  bool overlong = false;  // the line in hand is longer than maxLineBytes
  const auto take = [&] {
    ++number;
    std::string reason;
    if (overlong) {
      refused(tooLong);
    } else if (auto record = parseReportLine(pending, &reason)) {
      std::string input = record->input;
      report.files.insert_or_assign(std::move(input), std::move(*record));
    } else if (!reason.empty() && !pending.empty()) {  // neither a summary nor an empty line
      refused(std::move(reason));
    }
    pending.clear();
    overlong = false;
  };
  std::vector<char> piece(64 * 1024);
  errno = 0;
  for (;;) {
    const std::size_t read = std::fread(piece.data(), 1, piece.size(), file.get());
    for (std::string_view rest(piece.data(), read);;) {
      const std::size_t end = rest.find('\n');
      const std::string_view part = rest.substr(0, end);
      overlong = overlong || pending.size() + part.size() > maxLineBytes;
      if (overlong)
        std::string().swap(pending);  // read to its end, not held
      else
        pending.append(part);
      if (end == std::string_view::npos) break;
      take();
      rest.remove_prefix(end + 1);
    }
    if (read < piece.size()) break;
  }
  if (std::ferror(file.get())) {
    report.error = PathError{path, systemReason(errno ? errno : EIO)};
    return report;
  }
  if (!pending.empty() || overlong)
    take();  // the last line, unended: whole only if it still parses
  return report;
}

bool canSkip(const FileRecord& earlier, std::uint64_t size, std::string_view sha256,
             std::string_view plannedOutput, bool verify, std::string* why) {
  const auto no = [&](std::string reason) {
    if (why) *why = std::move(reason);
    return false;
  };
  if (earlier.status != FileStatus::converted) return no("not converted before");
  if (earlier.size != size || earlier.sha256 != sha256 || sha256.empty())
    return no("the input changed");
  if (earlier.outputs.empty()) return no("no output recorded");
  // An older writer kept no sizes; its outputs are checked by their own bytes (the caller's).
  const bool sized = !earlier.outputSizes.empty();
  if (sized && earlier.outputSizes.size() != earlier.outputs.size())
    return no("the output sizes do not match the outputs");
  if (verify && earlier.outputSha256.size() != earlier.outputs.size())
    return no("no output digests recorded to verify");
  const std::filesystem::path planned = normalPath(plannedOutput);
  const bool single = earlier.outputs.size() == 1 && normalPath(earlier.outputs[0]) == planned;
  for (std::size_t i = 0; i < earlier.outputs.size(); ++i) {
    const std::string& output = earlier.outputs[i];
    if (!single && normalPath(output).parent_path() != planned)
      return no(output + " is not where this run puts it");
    std::error_code error;
    const auto status = std::filesystem::symlink_status(output, error);
    if (error || !std::filesystem::is_regular_file(status)) return no(output + " is missing");
    const std::uintmax_t bytes = std::filesystem::file_size(output, error);
    if (sized && (error || bytes != earlier.outputSizes[i]))
      return no(output + " has " + std::to_string(bytes) + " bytes, not the " +
                std::to_string(earlier.outputSizes[i]) + " written");
    if (verify) {
      const FileDigest digest = sha256File(output);
      if (digest.sha256 != earlier.outputSha256[i]) return no(output + " is not as written");
    }
  }
  return true;
}

}  // namespace varnock
