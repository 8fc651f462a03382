// Opening and closing one output picture. An existing picture of the same
// name is written over in place and then cut to the bytes written; only a
// regular file (or, opened by name, a link to one) is ever written.
#pragma once

#include <cstdio>
#include <string>

namespace varnock {

class OutputFolder;  // resio/output_folder.h

// A picture's file, open for writing at its start, and how long the file of
// that name was before (0 when it is new).
struct PictureFile {
  std::FILE* stream = nullptr;
  long long oldLength = 0;
};

// Opens `name` for writing without truncating it. On failure the stream is
// null and `error` holds the errno value, or 0 when the name exists but is
// no regular file (a FIFO, device, socket or directory), which is refused
// without blocking.
//
// With `folder`, `name` must be a plain name in it (OutputFolder::nameIn)
// and is opened relative to the folder's descriptor (made on the first
// picture) with no link followed: a link there fails with
// linkRefusedError. A file with more than one hard link is not written in
// place but removed and made anew, so that a link to a file elsewhere is
// never written through either.
PictureFile openPicture(const std::string& name, int& error, OutputFolder* folder = nullptr);

// Flushes and closes; what is left of a longer old picture behind the bytes
// written is cut off first. False when any of it failed, with `error` the
// errno value of the first failure.
bool closePicture(PictureFile& picture, int& error);

// The reason to give beside "Error opening output file" for openPicture's `error`.
std::string openFailureReason(int error);

}  // namespace varnock
