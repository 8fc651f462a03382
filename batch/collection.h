// The delta files a batch converts and where each one's output goes.
//
// collectDeltaFiles walks the command's INPUTs (files and folders) in a
// stable order: the INPUTs as given, and within a folder its entries by
// name, bytewise, each subfolder walked in full where its name falls. In a
// folder, files named *.dlt in any case are taken, and other files whose
// first 12 bytes are "FORM", a size and "ORVO" (the only bytes read);
// other files are skipped. An INPUT that is a file is taken whatever its
// name when it has the extension or the magic.
//
// Symbolic links: an INPUT that is a link is followed, as the user named
// it. Inside the walk a link to a regular file is taken like a file (it is
// only read, and named by the link's own name); a link to a folder is
// never descended into (on Windows, nor is a junction), so the walk cannot
// loop or leave the INPUT's tree.
// Only regular files are opened: FIFOs, devices and sockets are skipped
// unread, so that a walk never blocks.
//
// planOutputs names each file's output under OUTDIR from its relative
// name alone, refuses names that could lead out of OUTDIR, and finds the
// inputs that would land on one output, for the command to refuse before
// writing anything.
//
// Nothing here prints, throws or keeps state between calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "batch/path_error.h"

namespace varnock {

struct DeltaSource {
  // As given for an INPUT file; the INPUT folder joined with the names
  // found below it otherwise.
  std::string path;
  // The path below the INPUT folder it was found under, '/'-separated,
  // without the file's extension ("maps/level1" for maps/level1.DLT); an
  // INPUT file's own name without its extension.
  std::string relativeName;
};

enum class SkipReason {
  notDeltaFile,    // neither the .dlt extension nor the magic
  notRegularFile,  // a FIFO, device or socket: never opened
  linkedFolder,    // a link to a folder met in a recursive walk: not followed
};

struct SkippedFile {
  std::string path;
  SkipReason reason;
};

struct Collection {
  std::vector<DeltaSource> files;    // in the walk's order
  std::vector<SkippedFile> skipped;  // in the walk's order
  // Missing INPUTs, folders that could not be listed, dangling links and
  // files whose magic could not be read: the walk goes on past each one.
  std::vector<PathError> failed;
};

// The delta files among `inputs`; subfolders are walked when `recursive`,
// else ignored (not counted as skipped). A subfolder that is `outputFolder`
// (the same folder, however named) is ignored too: the outputs of an
// earlier run into a folder inside an INPUT are not inputs.
Collection collectDeltaFiles(const std::vector<std::string>& inputs, bool recursive,
                             const std::string& outputFolder = {});

// Whether a file whose first bytes are `head` is a delta file: "FORM",
// four bytes of size, "ORVO".
bool hasDeltaMagic(std::string_view head);

// Pictures: a folder per file, OUTDIR/<relative name>/. Animations: a
// file per file, OUTDIR/<relative name>.gif or .webp.
enum class OutputKind { pictures, gif, webp };

// Inputs that would write the same output, or (animations) one whose
// animation file stands where another's needs a folder: a.gif beside
// a.gif/b.gif. Outputs are compared ignoring ASCII case: on a
// case-insensitive file system (Windows, macOS, a FAT stick, many network
// shares) one would overwrite the other. Other letters' case is not folded.
struct OutputCollision {
  std::string output;              // the first one's output
  std::vector<std::size_t> files;  // indexes into the files planned, ascending
};

struct OutputPlan {
  // outputs[i] is files[i]'s folder (pictures, no trailing separator) or
  // animation file; empty for a refused file.
  std::vector<std::string> outputs;
  std::vector<OutputCollision> collisions;  // ordered by their first file
  // Files whose relative name is empty, absolute or has an empty, "." or
  // ".." component (or, on Windows, a '\' or ':'): their output could
  // leave OUTDIR. The walk makes none of these but a file named "..dlt".
  std::vector<std::size_t> refused;
};

// Whether `relativeName` stays below the folder it is joined to.
bool safeRelativeName(std::string_view relativeName);

OutputPlan planOutputs(const std::vector<DeltaSource>& files, const std::string& outDir,
                       OutputKind kind);

}  // namespace varnock
