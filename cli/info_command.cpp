// varnock-cli info: what a delta file holds, as text or as one JSON object.
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/command_line_interface.h"
#include "cli/commands.h"
#include "cli/stop_signals.h"
#include "delta/delta_info.h"
#include "delta/process_state.h"

namespace varnock::cli {
namespace {

// Chunk ids are any four bytes; show them so that every one can be told apart.
std::string idText(const std::array<char, 4>& id, bool json) {
  std::string out;
  for (char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    char escaped[8];
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      out += c;
    } else {
      std::snprintf(escaped, sizeof escaped, json ? "\\u%04x" : "\\x%02x", byte);
      out += escaped;
    }
  }
  return out;
}

// The length of the well-formed UTF-8 sequence at `text[i]`, or 0 when the
// bytes there are not one (overlong forms, surrogates and values beyond
// U+10FFFF included).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = byte(i);
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  return length;
}

// A JSON string: valid UTF-8 passes through, control characters are
// escaped, and bytes that are not UTF-8 become U+FFFD.
std::string jsonString(std::string_view text) {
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
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out + "\"";
}

void printJson(const std::string& path, const DeltaFileInfo& info) {
  std::printf("{\n  \"file\": %s,\n", jsonString(path).c_str());
  std::printf("  \"width\": %d,\n  \"height\": %d,\n  \"stride\": %d,\n  \"bitCount\": %d,\n",
              info.width, info.height, info.stride, info.bitCount);
  std::printf("  \"elementWidth\": %d,\n  \"elementBytes\": %d,\n", info.elementWidth,
              info.elementBytes);
  std::printf("  \"keyFrameComplete\": %s,\n  \"keyFrameMissingBytes\": %lld,\n",
              info.keyFrameComplete ? "true" : "false",
              static_cast<long long>(info.keyFrameMissingBytes));
  std::printf("  \"frames\": %lld,\n  \"streamBytes\": %d,\n  \"complete\": %s,\n",
              static_cast<long long>(info.frames), info.streamBytes,
              info.complete ? "true" : "false");
  if (info.breakOffset < 0)
    std::printf("  \"breakOffset\": null,\n");
  else
    std::printf("  \"breakOffset\": %d,\n", info.breakOffset);
  std::printf("  \"chunks\": [");
  for (std::size_t i = 0; i < info.chunks.size(); ++i) {
    const ChunkRecord& chunk = info.chunks[i];
    std::printf("%s\n    {\"id\": \"%s\", \"offset\": %lld, \"size\": %d}", i ? "," : "",
                idText(chunk.id, true).c_str(), static_cast<long long>(chunk.offset), chunk.size);
  }
  std::printf("%s]\n}\n", info.chunks.empty() ? "" : "\n  ");
}

void printText(const std::string& path, const DeltaFileInfo& info) {
  std::printf("%s\n", path.c_str());
  std::printf("  picture   %d x %d, %d bits, stride %d\n", info.width, info.height, info.bitCount,
              info.stride);
  if (info.elementBytes)
    std::printf("  elements  %d byte%s\n", info.elementBytes, info.elementBytes == 1 ? "" : "s");
  else
    std::printf("  elements  unsupported element width %d\n", info.elementWidth);
  if (info.keyFrameComplete)
    std::printf("  key frame complete\n");
  else
    std::printf("  key frame cut short: %lld pixel bytes missing (left zero)\n",
                static_cast<long long>(info.keyFrameMissingBytes));
  std::printf("  frames    %lld after the key frame\n", static_cast<long long>(info.frames));
  std::printf("  stream    %d bytes, ", info.streamBytes);
  if (info.breakOffset < 0)
    std::printf("complete\n");
  else
    std::printf("breaks at byte %d (frame %lld after the key frame)\n", info.breakOffset,
                static_cast<long long>(info.frames + 1));
  std::printf("  chunks\n");
  for (const ChunkRecord& chunk : info.chunks)
    std::printf("    %-6s at %8lld, %d bytes\n", idText(chunk.id, false).c_str(),
                static_cast<long long>(chunk.offset), chunk.size);
}

}  // namespace

int runInfo(const InfoOptions& options) {
  CommandLineInterface ui(true, false);
  process.mainDialog = &ui;
  process.runSettings.deltaPath = applyInputOptions(options, ui);
  DeltaFileInfo info;
  const bool loaded = inspectDeltaFile(info);
  process.mainDialog = nullptr;
  // A stop while the file was read (a pipe gives up at once) ends without a result.
  if (const int signal = stopSignal()) return exitStatusForSignal(signal);
  // A key frame cut short loads, with its message: the file is described
  // all the same, and the command fails.
  if (!loaded) return exitFailed;
  if (options.json)
    printJson(options.deltaFile, info);
  else
    printText(options.deltaFile, info);
  return ui.errorShown() ? exitFailed : exitOk;
}

}  // namespace varnock::cli
