// What batch takes from the user to choose its files, from arbitrary bytes:
// a glob and a path (the bytes before and after the first newline), and
// the same bytes as a --files-from list, both ways.
//
// A glob is refused with a reason or compiled, and either way invalidGlob
// says the same; a compiled one answers for any path, folder or not, in
// time that stays linear in the path. A path's every character escaped is a
// glob that matches that path and nothing else of the same components. The
// NUL-separated list gives the bytes back joined by NULs; the line list
// refuses a NUL and else gives every line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "batch/file_list.h"
#include "batch/path_glob.h"

namespace {

using namespace varnock;

std::string escaped(std::string_view path) {
  std::string glob = "/";  // anchored: the whole path, not its last component
  for (const char c : path) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') glob += '\\';
    glob += c;
  }
  return glob;
}

FileList listOf(std::string_view bytes, bool nulSeparated) {
  std::FILE* file = std::tmpfile();
  if (!file) std::abort();
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
  std::rewind(file);
  FileList list = readFileList(file, nulSeparated);
  std::fclose(file);
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = bytes.find('\n');
  const std::string_view glob = bytes.substr(0, newline);
  const std::string_view path =
      newline == std::string_view::npos ? std::string_view() : bytes.substr(newline + 1);

  std::string reason;
  const std::optional<PathGlob> compiled = PathGlob::compile(glob, reason);
  if (compiled.has_value() == invalidGlob(glob).has_value()) std::abort();
  if (!compiled && reason.empty()) std::abort();
  if (compiled) {
    (void)compiled->matches(path, false);
    (void)compiled->matches(path, true);
  }

  // A path of plain components (no empty one, no NUL) is matched by itself escaped.
  bool plain = !path.empty() && path.find('\0') == std::string_view::npos && path.front() != '/' &&
               path.back() != '/' && path.find("//") == std::string_view::npos;
  if (plain) {
    const std::optional<PathGlob> literal = PathGlob::compile(escaped(path), reason);
    if (!literal || !literal->matches(path, false)) std::abort();
  }

  const FileList nul = listOf(bytes, true);
  if (nul.error) std::abort();
  std::string joined;
  for (std::size_t i = 0; i < nul.paths.size(); ++i) {
    if (i) joined += '\0';
    joined += nul.paths[i];
  }
  const std::string_view whole =
      !bytes.empty() && bytes.back() == '\0' ? bytes.substr(0, bytes.size() - 1) : bytes;
  if (joined != whole) std::abort();
  const FileList lines = listOf(bytes, false);
  if (lines.error.has_value() != (bytes.find('\0') != std::string_view::npos)) std::abort();
  return 0;
}
