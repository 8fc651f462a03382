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
// A Selection chooses among what a folder's walk finds, by globs
// (batch/path_glob.h) matched against the path below the INPUT: an
// excluded folder is not walked at all, an excluded file is never opened.
// An INPUT named as a file is taken as named.
//
// collectListedFiles takes the paths of a list (--files-from) below one
// folder, each keeping its tree below it.
//
// planOutputs names each file's output under OUTDIR from its relative
// name alone, refuses names that could lead out of OUTDIR, and finds every
// output name that one file's outputs and another's share, so that only
// those files are refused, before anything is written.
//
// Nothing here prints, throws or keeps state between calls; only
// outputFoldsCase looks at the disk, and it writes nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/path_error.h"
#include "batch/path_glob.h"
#include "pictures/name_template.h"

namespace varnock {

struct DeltaSource {
  // As given for an INPUT file; the INPUT folder joined with the names
  // found below it otherwise.
  std::string path;
  // The path below the INPUT folder it was found under, '/'-separated,
  // without the file's extension ("maps/level1" for maps/level1.DLT); an
  // INPUT file's own name without its extension.
  std::string relativeName;
  // The same with the file's own name whole ("maps/level1.DLT"); an INPUT
  // file's own name.
  std::string relativePath;
};

// Globs as rsync and ripgrep match them (batch/path_glob.h), against a
// file's or folder's path below the INPUT.
struct Selection {
  // When any: a file is taken only if one matches it or a folder it is in.
  std::vector<std::string> include;
  // A file or folder that one matches is left out, whatever the includes
  // say; a folder left out is not walked.
  std::vector<std::string> exclude;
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
  // Files and folders the selection left out (a folder counts once, what
  // is below it not at all).
  std::size_t excluded = 0;
};

// The delta files among `inputs`; subfolders are walked when `recursive`,
// else ignored (not counted as skipped). A subfolder that is `outputFolder`
// (the same folder, however named) is ignored too: the outputs of an
// earlier run into a folder inside an INPUT are not inputs. The selection
// chooses among what a folder's walk finds. A glob of it that cannot be
// used is a failure, and then nothing is walked: a file the user meant to
// leave out is never taken.
Collection collectDeltaFiles(const std::vector<std::string>& inputs, bool recursive,
                             const std::string& outputFolder = {}, const Selection& selection = {});

// The paths of a --files-from list, each taken below `inputFolder` and
// keeping its tree: relativeName and relativePath are the listed path
// below it. A leading "./" is dropped and an empty entry passed over. An
// absolute path or one with a ".." component fails, with the reason why,
// and the rest go on; a missing one fails as a missing INPUT does. A
// listed folder is walked as an INPUT folder is (its subfolders when
// `recursive`), its path kept in front of what is found; "." is
// `inputFolder` itself. The selection applies to listed files too (and to
// the folders above them). A file listed twice, or found twice, is taken
// once, where it first came. When `inputFolder` is no folder that one
// failure is all.
Collection collectListedFiles(const std::string& inputFolder,
                              const std::vector<std::string>& listed, bool recursive,
                              const std::string& outputFolder = {},
                              const Selection& selection = {});

// Whether a file whose first bytes are `head` is a delta file: "FORM",
// four bytes of size, "ORVO".
bool hasDeltaMagic(std::string_view head);

// Pictures: a folder per file, OUTDIR/<relative name>/. Animations: a
// file per file, OUTDIR/<relative name>.gif or .webp.
enum class OutputKind { pictures, gif, webp };

// Output names that several files would use. Each lists all the files
// that share it; a file may be in several.
//  - Two outputs that are one name: a.dlt beside A.DLT, x beside x.dlt.
//  - Animations: one file's animation where another's needs a folder,
//    a.gif beside a.gif/b.gif.
//  - Pictures (with PlanRules::pictureNames): a folder that one file's
//    outputs need inside another file's picture folder, under a name its
//    pictures could have: under -f %d, OUT/a/0/ of a/0.dlt beside OUT/a/0
//    of a.dlt. A picture folder that is only another's folder's parent is
//    no clash: a/ and a/b/ hold different names.
// Names are compared as foldedName makes them when PlanRules::foldCase.
struct OutputCollision {
  // The name they share: the first file's output when their outputs are
  // one, else the path of the folder or picture they both need.
  std::string output;
  std::vector<std::size_t> files;  // indexes into the files planned, ascending
};

struct OutputPlan {
  // outputs[i] is files[i]'s folder (pictures, no trailing separator) or
  // animation file; empty only for a refused file (a clashing one keeps
  // its output).
  std::vector<std::string> outputs;
  std::vector<OutputCollision> collisions;  // ordered by their first file
  // Files whose relative name is empty, absolute or has an empty, "." or
  // ".." component (or, on Windows, a '\' or ':'): their output could
  // leave OUTDIR. The walk makes none of these but a file named "..dlt".
  std::vector<std::size_t> refused;
};

struct PlanRules {
  OutputKind kind = OutputKind::pictures;
  // OUTDIR/<relativePath>/ (or <relativePath>.gif) instead of
  // <relativeName>: a.dlt and A.DLT, x and x.dlt no longer meet.
  bool keepExtension = false;
  // Compare output names as a file system that ignores case does
  // (outputFoldsCase says whether OUTDIR's does).
  bool foldCase = true;
  // Pictures: the template they are named by, to find a folder that
  // another file's picture could be. Null: no such check.
  const NameTemplate* pictureNames = nullptr;
};

// Whether `relativeName` stays below the folder it is joined to.
bool safeRelativeName(std::string_view relativeName);

// `name` as the plan compares names on a file system that ignores case:
// each character made lower case by the simple mapping, for ASCII, the
// Latin letters (Latin-1, Extended-A and Additional, fullwidth), Greek
// (final sigma as sigma), Cyrillic and Armenian. No other folding: "ß" is
// not "ss", and composed and decomposed accents stay apart (on macOS and
// with ext4's casefolding they are one name). On Windows, where a name's
// trailing dots and spaces are dropped, each component loses them too.
// Bytes that are not UTF-8 are kept as they are.
std::string foldedName(std::string_view name);

// Whether names that differ only in case are one name where `outDir` lies
// or would be made: always on Windows and macOS; elsewhere found for the
// nearest existing folder of `outDir`: ext4's and f2fs's casefold
// attribute, else the folder's own name looked up with its case changed,
// else the file system's type (FAT, exFAT, NTFS, CIFS/SMB, HFS fold).
// Nothing is created or written.
bool outputFoldsCase(const std::string& outDir);

OutputPlan planOutputs(const std::vector<DeltaSource>& files, const std::string& outDir,
                       const PlanRules& rules);
// The same with the default rules for that kind.
OutputPlan planOutputs(const std::vector<DeltaSource>& files, const std::string& outDir,
                       OutputKind kind);

}  // namespace varnock
