// varnock-cli info: what a delta file holds, as text or as one JSON object.
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/command_line_interface.h"
#include "cli/commands.h"
#include "cli/stop_signals.h"
#include "format/delta_info.h"
#include "format/info_json.h"
#include "format/delta_loader.h"

namespace varnock::cli {
namespace {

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
  // What the file holds ends cleanly; that the file is cut short, the container line says.
  if (info.breakOffset < 0 && info.cut.cutShort())
    std::printf("ends after a frame, where the file is cut short\n");
  else if (info.breakOffset < 0)
    std::printf("complete\n");
  else
    std::printf("breaks at byte %d (frame %lld after the key frame)\n", info.breakOffset,
                static_cast<long long>(info.frames) + 1);
  const DeltaCut& cut = info.cut;
  if (cut.containerCutShort())
    std::printf("  container %lld bytes declared, %lld held\n",
                static_cast<long long>(cut.containerBytes),
                static_cast<long long>(cut.containerHeldBytes));
  else
    std::printf("  container %lld bytes, complete\n", static_cast<long long>(cut.containerBytes));
  if (cut.chunkCutShort())
    std::printf("  cut short ODLT at %lld, %d bytes declared, %d held\n",
                static_cast<long long>(cut.chunkOffset), cut.chunkBytes, cut.chunkHeldBytes);
  std::printf("  chunks\n");
  for (const ChunkRecord& chunk : info.chunks)
    std::printf("    %-6s at %8lld, %d bytes\n", chunkIdText(chunk.id, false).c_str(),
                static_cast<long long>(chunk.offset), chunk.size);
}

}  // namespace

int runInfo(const InfoOptions& options) {
  // The file is read with objects of its own: nothing of the run is used.
  RunState unused;
  CommandLineInterface ui(true, false, unused);
  const std::string path = inputPath(options, ui);
  if (options.deltaFile != "-") ui.nameDeltaFile(path);  // messages name it
  const MessageSink report = [&ui](Message message, const std::string& reason) {
    ui.report(message, reason);
  };
  DeltaFileInfo info;
  DeltaInput input(report);
  const bool loaded =
      input.open(path) &&
      inspectDeltaStream(input.stream(), info, pictureLimit(options), report, options.salvage);
  // A stop while the file was read (a pipe gives up at once) ends without a result.
  if (const int signal = stopSignal()) return exitStatusForSignal(signal);
  // A key frame cut short loads, with its message: the file is described
  // all the same, and the command fails.
  if (!loaded) return exitFailed;
  if (options.json)
    std::fputs(infoJson(info, options.deltaFile).c_str(), stdout);
  else
    printText(options.deltaFile, info);
  // Salvaged, the frames are those up to the cut, and the file is damaged.
  if (options.salvage && info.cut.cutShort())
    ui.report(Message::deltaFileCutShort, deltaCutReason(info.cut));
  if (ui.errorShown()) return exitFailed;
  return ui.cutShown() ? exitDataEnded : exitOk;
}

}  // namespace varnock::cli
