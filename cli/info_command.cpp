// varnock-cli info: what a delta file holds, as text or as one JSON object.
#include <cstdio>
#include <string>

#include "cli/command_line_interface.h"
#include "cli/commands.h"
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

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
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
  std::printf("  \"frames\": %lld,\n  \"streamBytes\": %d,\n  \"complete\": %s,\n",
              static_cast<long long>(info.frames), info.streamBytes,
              info.complete ? "true" : "false");
  if (info.complete)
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
  std::printf("  frames    %lld after the key frame\n", static_cast<long long>(info.frames));
  std::printf("  stream    %d bytes, ", info.streamBytes);
  if (info.complete)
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
  process.runSettings.deltaPath = options.deltaFile;
  DeltaFileInfo info;
  const bool loaded = inspectDeltaFile(info);
  process.mainDialog = nullptr;
  if (!loaded) return exitFailed;
  if (options.json)
    printJson(options.deltaFile, info);
  else
    printText(options.deltaFile, info);
  return exitOk;
}

}  // namespace varnock::cli
