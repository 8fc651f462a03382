/*
 * Turns a delta file's inspection results into one JSON object and supplies the string escaping it
 * needs. The object is built by appending text in a fixed key order, with number fields going
 * through a small formatting buffer and the file name through the JSON string writer. That writer
 * and the UTF-8 test share one sequence check, so they agree on which bytes are valid. Chunk ids
 * have their own escaping, since they are raw bytes rather than text.
 */
#include "format/info_json.h"

#include <cstdio>

namespace varnock {
namespace {

// The length of the well-formed UTF-8 sequence at `text[i]`, or 0 when the
// bytes there are not one (overlong forms, surrogates and values beyond
// U+10FFFF included).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = byte(i);
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the allowed range of the second byte
  // C0 and C1 are left out because they could only start overlong forms of ASCII. ASCII itself
  // also gets 0 here, so callers handle bytes below 0x80 first.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80..9F would encode values below U+0800, and ED A0..BF the surrogates from U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length test must come first: it keeps the reads of the later bytes inside `text`.
  if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

// Chunk ids are any four bytes; show them so that every one can be told apart.
std::string chunkIdText(const std::array<char, 4>& id, bool json) {
  std::string out;
  for (char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    char escaped[8];
    // Quote and backslash are escaped in both forms, so a backslash in the result always starts an
    // escape.
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      out += c;
    } else {
      std::snprintf(escaped, sizeof escaped, json ? "\\u%04x" : "\\x%02x", byte);
      out += escaped;
    }
  }
  return out;
}

bool isUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length =
        static_cast<unsigned char>(text[i]) < 0x80 ? 1 : utf8SequenceLength(text, i);
    // A length of 0 must end the loop, as `i` would no longer advance.
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string jsonString(std::string_view text, InvalidUtf8 invalid) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += text[i++];
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
      ++i;
    } else if (byte < 0x80) {
      out += text[i++];
    } else if (const std::size_t length = utf8SequenceLength(text, i)) {
      out.append(text.substr(i, length));
      i += length;
    } else if (invalid == InvalidUtf8::escape) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\udc%02x", byte);
      out += escaped;
      ++i;
    } else {
      // One replacement per byte, not per broken sequence: a text ending in E2 82 gets two.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out + "\"";
}

std::string infoJson(const DeltaFileInfo& info, const std::optional<std::string>& file) {
  std::string json = "{\n";
  char line[160];
  // Each call's text must fit 159 characters, as snprintf cuts off the rest.
  const auto add = [&](const char* format, auto... values) {
    std::snprintf(line, sizeof line, format, values...);
    json += line;
  };
  // Appended directly because a name can be longer than `line`.
  if (file) json += "  \"file\": " + jsonString(*file) + ",\n";
  add("  \"width\": %d,\n  \"height\": %d,\n  \"stride\": %d,\n  \"bitCount\": %d,\n", info.width,
      info.height, info.stride, info.bitCount);
  add("  \"elementWidth\": %d,\n  \"elementBytes\": %d,\n", info.elementWidth, info.elementBytes);
  add("  \"keyFrameComplete\": %s,\n  \"keyFrameMissingBytes\": %lld,\n",
      info.keyFrameComplete ? "true" : "false", static_cast<long long>(info.keyFrameMissingBytes));
  add("  \"frames\": %lld,\n  \"streamBytes\": %d,\n  \"complete\": %s,\n",
      static_cast<long long>(info.frames), info.streamBytes, info.complete ? "true" : "false");
  // A negative offset stands for no break.
  if (info.breakOffset < 0)
    json += "  \"breakOffset\": null,\n";
  else
    add("  \"breakOffset\": %d,\n", info.breakOffset);
  // Only for a file cut short, so that a whole file's object is as it always was.
  const DeltaCut& cut = info.cut;
  if (cut.containerCutShort())
    add("  \"containerBytes\": %lld,\n  \"containerHeldBytes\": %lld,\n",
        static_cast<long long>(cut.containerBytes), static_cast<long long>(cut.containerHeldBytes));
  if (cut.chunkCutShort())
    add("  \"cutChunk\": {\"id\": \"ODLT\", \"offset\": %lld, \"size\": %d, \"held\": %d},\n",
        static_cast<long long>(cut.chunkOffset), cut.chunkBytes, cut.chunkHeldBytes);
  json += "  \"chunks\": [";
  for (std::size_t i = 0; i < info.chunks.size(); ++i) {
    const ChunkRecord& chunk = info.chunks[i];
    json += i ? ",\n" : "\n";
    // The id is already escaped for JSON; jsonString would double its backslashes.
    add("    {\"id\": \"%s\", \"offset\": %lld, \"size\": %d}", chunkIdText(chunk.id, true).c_str(),
        static_cast<long long>(chunk.offset), chunk.size);
  }
  json += info.chunks.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return json;
}

}  // namespace varnock
