#include "batch/collection.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#elif !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "ui/messages.h"

namespace varnock {
namespace {

namespace fs = std::filesystem;

bool hasDeltaExtension(const fs::path& name) {
  const std::string extension = name.extension().string();
  return extension.size() == 4 && extension[0] == '.' &&
         std::tolower(static_cast<unsigned char>(extension[1])) == 'd' &&
         std::tolower(static_cast<unsigned char>(extension[2])) == 'l' &&
         std::tolower(static_cast<unsigned char>(extension[3])) == 't';
}

std::string joinRelative(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "/" + name;
}

// The selection's globs, compiled once for the walk.
class Selector {
 public:
  // False, with the glob and its reason in `failed`, when one cannot be used.
  bool compile(const Selection& selection, std::vector<PathError>& failed) {
    const auto compileAll = [&failed](const std::vector<std::string>& globs,
                                      std::vector<PathGlob>& into) {
      for (const std::string& glob : globs) {
        std::string reason;
        if (std::optional<PathGlob> compiled = PathGlob::compile(glob, reason))
          into.push_back(std::move(*compiled));
        else
          failed.push_back({glob, "cannot be used as a glob: " + reason});
      }
    };
    const std::size_t before = failed.size();
    compileAll(selection.include, include_);
    compileAll(selection.exclude, exclude_);
    return failed.size() == before;
  }

  bool excluded(std::string_view relative, bool folder) const {
    for (const PathGlob& glob : exclude_)
      if (glob.matches(relative, folder)) return true;
    return false;
  }

  // The first of the folders `relative` is in that an exclude matches.
  std::optional<std::string_view> excludedFolder(std::string_view relative) const {
    if (exclude_.empty()) return std::nullopt;
    for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
         slash = relative.find('/', slash + 1))
      if (excluded(relative.substr(0, slash), true)) return relative.substr(0, slash);
    return std::nullopt;
  }

  // A file the walk met: not excluded (its folders were, or were not
  // walked) and, with includes, matched by one, itself or a folder it is in.
  bool takesFile(std::string_view relative) const {
    if (excluded(relative, false)) return false;
    if (include_.empty()) return true;
    for (const PathGlob& glob : include_) {
      if (glob.matches(relative, false)) return true;
      for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
           slash = relative.find('/', slash + 1))
        if (glob.matches(relative.substr(0, slash), true)) return true;
    }
    return false;
  }

 private:
  std::vector<PathGlob> include_;
  std::vector<PathGlob> exclude_;
};

// Gathers into one Collection; each function takes what it found to its list.
class Walk {
 public:
  Walk(bool recursive, const std::string& outputFolder, const Selector& selector, Collection& out)
      : recursive_(recursive), selector_(selector), out_(out) {
    std::error_code missing;
    if (recursive && !outputFolder.empty() && fs::is_directory(outputFolder, missing))
      outputFolder_ = outputFolder;
  }

  // Files taken once each, by their path below the INPUT: a list may name
  // a file twice, or a file and a folder holding it.
  void takeOnce() { once_ = true; }

  // A listed path, `relative` below the folder `top`, its components
  // checked; `shown` is how failures name it.
  void listed(const fs::path& top, const std::string& relative) {
    fs::path path = top;
    for (std::size_t start = 0; start < relative.size();) {
      const std::size_t end = std::min(relative.find('/', start), relative.size());
      path /= relative.substr(start, end - start);
      start = end + 1;
    }
    const std::string shown = path.string();
    if (const auto folder = selector_.excludedFolder(relative)) {
      leftOut(std::string(*folder));
      return;
    }
    std::error_code error;
    const fs::file_status status = fs::status(path, error);  // the list names it: followed
    if (error || !fs::exists(status)) {
      fail(shown, error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    } else if (fs::is_directory(status)) {
      if (!relative.empty() && selector_.excluded(relative, true))
        leftOut(relative);
      else
        folder(path, relative);
    } else if (!selector_.takesFile(relative)) {
      leftOut(relative);
    } else if (fs::is_regular_file(status)) {
      const std::size_t slash = relative.rfind('/');
      const std::string folderPart =
          slash == std::string::npos ? std::string() : relative.substr(0, slash);
      file(shown, path, joinRelative(folderPart, path.filename().stem().string()), relative);
    } else {
      out_.skipped.push_back({shown, SkipReason::notRegularFile});
    }
  }

  void input(const std::string& given) {
    const fs::path path(given);
    std::error_code error;
    const fs::file_status status = fs::status(path, error);  // an INPUT link is followed
    if (error || !fs::exists(status)) {
      fail(given, error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    } else if (fs::is_directory(status)) {
      folder(path, {});
    } else if (fs::is_regular_file(status)) {
      file(given, path, path.stem().string(), path.filename().string());
    } else {
      out_.skipped.push_back({given, SkipReason::notRegularFile});
    }
  }

 private:
  struct Entry {
    fs::path name;
    fs::file_type type;  // of the entry itself, links not followed
  };
  struct Level {
    fs::path path;
    std::string relative;
    std::vector<Entry> entries;
    std::size_t next = 0;
  };

  // Depth first with a stack of its own: a deep tree costs heap, not the
  // stack of the thread that walks it.
  void folder(const fs::path& top, const std::string& prefix) {
    std::vector<Level> levels;
    levels.push_back({top, prefix, list(top), 0});
    while (!levels.empty()) {
      Level& level = levels.back();
      if (level.next == level.entries.size()) {
        levels.pop_back();
        continue;
      }
      const Entry entry = level.entries[level.next++];
      const fs::path path = level.path / entry.name;
      std::string relative = joinRelative(level.relative, entry.name.string());
      if (entry.type == fs::file_type::directory) {
        if (recursive_ && !isOutputFolder(path)) {
          // Left out, it is not listed at all.
          if (selector_.excluded(relative, true)) {
            leftOut(relative);
            continue;
          }
          std::vector<Entry> entries = list(path);
          levels.push_back({path, std::move(relative), std::move(entries), 0});
        }
        continue;
      }
      if (!selector_.takesFile(relative)) {
        leftOut(relative);
        continue;
      }
      const std::string name = joinRelative(level.relative, entry.name.stem().string());
      if (entry.type == fs::file_type::symlink) {
        link(path, name, relative);
      } else if (entry.type == fs::file_type::regular) {
        file(path.string(), path, name, relative);
      } else {
        out_.skipped.push_back({path.string(), SkipReason::notRegularFile});
      }
    }
  }

  // The folder's entries by name, bytewise; a failure to list it (or to
  // list it to its end) is reported and what was listed is kept.
  std::vector<Entry> list(const fs::path& path) {
    std::vector<Entry> entries;
    std::error_code error;
    fs::directory_iterator it(path, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      std::error_code typeError;
      const fs::file_status status = it->symlink_status(typeError);
      const fs::path name = it->path().filename();
      if (typeError)
        fail(it->path().string(), typeError);
      else if (status.type() == fs::file_type::directory && isLink(it->path()))
        entries.push_back({name, fs::file_type::symlink});  // a junction, on Windows
      else
        entries.push_back({name, status.type()});
    }
    if (error) fail(path.string(), error);
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name.native() < b.name.native(); });
    return entries;
  }

  void link(const fs::path& path, const std::string& name, const std::string& relative) {
    std::error_code error;
    const fs::file_status target = fs::status(path, error);
    if (error || !fs::exists(target)) {
      fail(path.string(),
           error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    } else if (fs::is_regular_file(target)) {
      file(path.string(), path, name, relative);
    } else if (fs::is_directory(target)) {
      if (recursive_) out_.skipped.push_back({path.string(), SkipReason::linkedFolder});
    } else {
      out_.skipped.push_back({path.string(), SkipReason::notRegularFile});
    }
  }

  // A regular file (or a link to one): taken by its extension or its magic.
  void file(const std::string& shown, const fs::path& path, const std::string& name,
            const std::string& relative) {
    if (once_ && !taken_.insert(relative).second) return;
    if (hasDeltaExtension(path.filename())) {
      out_.files.push_back({shown, name, relative});
      return;
    }
    std::optional<PathError> error;
    const InputFile stream = openInput(shown, error);
    if (!stream) {
      out_.failed.push_back(*error);
      return;
    }
    char head[12];
    errno = 0;
    const std::size_t read = std::fread(head, 1, sizeof head, stream.get());
    if (read < sizeof head && std::ferror(stream.get())) {
      out_.failed.push_back({shown, systemReason(errno ? errno : EIO)});
    } else if (hasDeltaMagic({head, read})) {
      out_.files.push_back({shown, name, relative});
    } else {
      out_.skipped.push_back({shown, SkipReason::notDeltaFile});
    }
  }

  // Counted once, however often a list leads to it.
  void leftOut(const std::string& relative) {
    if (!once_ || leftOut_.insert(relative).second) ++out_.excluded;
  }

  void fail(const std::string& path, const std::error_code& error) {
    out_.failed.push_back({path, errorReason(error)});
  }

  bool isOutputFolder(const fs::path& path) const {
    std::error_code unknown;
    return !outputFolder_.empty() && fs::equivalent(path, outputFolder_, unknown);
  }

  bool recursive_;
  fs::path outputFolder_;  // an existing output folder, when the walk goes into subfolders
  const Selector& selector_;
  Collection& out_;
  bool once_ = false;
  std::set<std::string> taken_;    // relative paths met, when taking once
  std::set<std::string> leftOut_;  // and those the selection left out
};

// The simple lower-case mapping of the scripts foldedName names.
char32_t lowerCase(char32_t c) {
  const auto pairs = [c](char32_t first, char32_t last, bool upperEven) -> char32_t {
    return c >= first && c <= last && ((c % 2 == 0) == upperEven) ? c + 1 : c;
  };
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c == 0x178) return 0xFF;  // Ÿ
  if (c >= 0x100 && c <= 0x17F) {
    if (c <= 0x12F || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
      return pairs(0x100, 0x177, true);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return pairs(0x139, 0x17E, false);
    return c;
  }
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c == 0x3C2) return 0x3C3;  // final sigma
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x460 && c <= 0x481) return pairs(0x460, 0x481, true);
  if (c >= 0x48A && c <= 0x4BF) return pairs(0x48A, 0x4BF, true);
  if (c >= 0x4C1 && c <= 0x4CE) return pairs(0x4C1, 0x4CE, false);
  if (c >= 0x4D0 && c <= 0x52F) return pairs(0x4D0, 0x52F, true);
  if (c >= 0x531 && c <= 0x556) return c + 48;
  if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF))
    return pairs(0x1E00, 0x1EFF, true);
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

// A listed path made '/'-separated, without "." or empty components;
// none, with `reason`, when it would lead out of the folder it is below.
std::optional<std::string> listedRelative(std::string entry, std::string& reason) {
#ifdef _WIN32
  std::replace(entry.begin(), entry.end(), '\\', '/');
  const bool absolute = entry.starts_with('/') || (entry.size() >= 2 && entry[1] == ':');
#else
  const bool absolute = entry.starts_with('/');
#endif
  if (absolute) {
    reason = "an absolute path: a list's paths are taken below the input folder";
    return std::nullopt;
  }
  std::string relative;
  for (std::size_t start = 0; start <= entry.size();) {
    const std::size_t end = std::min(entry.find('/', start), entry.size());
    const std::string_view component = std::string_view(entry).substr(start, end - start);
    if (component == "..") {
      reason = "a \"..\" component: a list's paths must stay below the input folder";
      return std::nullopt;
    }
    if (!component.empty() && component != ".") {
      if (!relative.empty()) relative += '/';
      relative += component;
    }
    start = end + 1;
  }
  return relative;
}

// Keeps the first of each path: a list may name one file or folder twice.
template <class Item>
void keepFirstOfEach(std::vector<Item>& items) {
  std::set<std::string> seen;
  std::erase_if(items, [&seen](const Item& item) { return !seen.insert(item.path).second; });
}

// The names' key in the plan: each component compared as the rules say.
struct NameKey {
  std::vector<std::string> components;  // as named
  std::vector<std::string> keys;        // as compared
};

NameKey nameKey(std::string_view name, std::string_view extension, bool foldCase) {
  NameKey key;
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    std::string component(name.substr(start, end - start));
    if (end == name.size()) component += extension;
    key.keys.push_back(foldCase ? foldedName(component) : component);
    key.components.push_back(std::move(component));
    start = end + 1;
  }
  return key;
}

std::string joined(const std::vector<std::string>& components, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += (i ? "/" : "") + components[i];
  return text;
}

std::string foldedForTemplate(std::string_view name) { return foldedName(name); }

}  // namespace

bool hasDeltaMagic(std::string_view head) {
  return head.size() >= 12 && head.substr(0, 4) == "FORM" && head.substr(8, 4) == "ORVO";
}

Collection collectDeltaFiles(const std::vector<std::string>& inputs, bool recursive,
                             const std::string& outputFolder, const Selection& selection) {
  Collection out;
  Selector selector;
  if (!selector.compile(selection, out.failed)) return out;
  Walk walk(recursive, outputFolder, selector, out);
  for (const std::string& input : inputs) {
    // A name the system cannot convert, or memory running out, ends this
    // INPUT only.
    try {
      walk.input(input);
    } catch (const std::exception& error) {
      out.failed.push_back({input, error.what()});
    }
  }
  return out;
}

Collection collectListedFiles(const std::string& inputFolder,
                              const std::vector<std::string>& listed, bool recursive,
                              const std::string& outputFolder, const Selection& selection) {
  Collection out;
  Selector selector;
  if (!selector.compile(selection, out.failed)) return out;
  std::error_code error;
  const fs::file_status status = fs::status(inputFolder, error);
  if (error || !fs::is_directory(status)) {
    const std::errc why = error || !fs::exists(status) ? std::errc::no_such_file_or_directory
                                                       : std::errc::not_a_directory;
    out.failed.push_back({inputFolder, errorReason(error ? error : std::make_error_code(why))});
    return out;
  }
  Walk walk(recursive, outputFolder, selector, out);
  walk.takeOnce();
  for (const std::string& entry : listed) {
    if (entry.empty()) continue;
    std::string reason;
    const std::optional<std::string> relative = listedRelative(entry, reason);
    if (!relative) {
      out.failed.push_back({entry, reason});
      continue;
    }
    try {
      walk.listed(inputFolder, *relative);
    } catch (const std::exception& thrown) {
      out.failed.push_back({entry, thrown.what()});
    }
  }
  keepFirstOfEach(out.skipped);
  keepFirstOfEach(out.failed);
  return out;
}

std::string foldedName(std::string_view name) {
  std::vector<char32_t> chars = decodeUtf8(name);
  for (char32_t& c : chars) c = lowerCase(c);
  std::string folded = encodeUtf8(chars);
#ifdef _WIN32
  // "a. " and "a" are one name to Windows.
  std::string trimmed;
  for (std::size_t start = 0; start <= folded.size();) {
    const std::size_t end = std::min(folded.find('/', start), folded.size());
    std::string_view component = std::string_view(folded).substr(start, end - start);
    const std::size_t keep = component.find_last_not_of(". ");
    // A name of dots alone ("..") keeps them: it is refused, not folded.
    if (keep != std::string_view::npos) component = component.substr(0, keep + 1);
    trimmed += (start ? "/" : "") + std::string(component);
    start = end + 1;
  }
  folded = std::move(trimmed);
#endif
  return folded;
}

bool outputFoldsCase(const std::string& outDir) {
#if defined(_WIN32) || defined(__APPLE__)
  (void)outDir;
  return true;
#else
  std::error_code error;
  fs::path folder = fs::absolute(outDir.empty() ? "." : outDir, error).lexically_normal();
  if (error) return false;
  struct stat info {};
  while (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    if (folder == folder.parent_path()) return false;
    folder = folder.parent_path();
  }
#ifdef __linux__
  struct statfs system {};
  const bool typeKnown = statfs(folder.c_str(), &system) == 0;
  // ext4 and f2fs fold per folder, and a new folder takes its parent's
  // attribute: the nearest existing folder's says it for all below it.
  if (typeKnown && (system.f_type == 0xEF53 || system.f_type == 0xF2F52010)) {
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0) {
      int flags = 0;
      const bool read = ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
      close(descriptor);
      if (read) return (flags & 0x40000000) != 0;  // FS_CASEFOLD_FL
    }
  }
#endif
  // The folder's own name with one letter's case changed: found as the
  // same folder, its parent's file system folds; not found, it does not.
  std::string name = folder.filename().string();
  const auto letter = std::find_if(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  struct stat own {};
  struct stat parent {};
  if (letter != name.end() && lstat(folder.c_str(), &own) == 0 && S_ISDIR(own.st_mode) &&
      stat(folder.parent_path().c_str(), &parent) == 0 && parent.st_dev == own.st_dev) {
    *letter = static_cast<char>(*letter ^ 0x20);
    struct stat changed {};
    if (lstat((folder.parent_path() / name).c_str(), &changed) != 0) return false;
    return changed.st_dev == own.st_dev && changed.st_ino == own.st_ino;
  }
#ifdef __linux__
  if (typeKnown) {
    switch (static_cast<unsigned long>(system.f_type) & 0xFFFFFFFFu) {
      case 0x4d44:      // FAT
      case 0x2011BAB0:  // exFAT
      case 0x5346544e:  // NTFS
      case 0xFF534D42:  // CIFS
      case 0xFE534D42:  // SMB2
      case 0x517B:      // SMB
      case 0x4244:      // HFS
      case 0x482b:      // HFS+
        return true;
      default:
        break;
    }
  }
#endif
  return false;
#endif
}

bool safeRelativeName(std::string_view relativeName) {
  if (relativeName.empty()) return false;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(relativeName.find('/', start), relativeName.size());
    const std::string_view component = relativeName.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
#ifdef _WIN32
    if (component.find_first_of("\\:") != std::string_view::npos) return false;
#endif
    if (end == relativeName.size()) return true;
    start = end + 1;
  }
}

OutputPlan planOutputs(const std::vector<DeltaSource>& files, const std::string& outDir,
                       const PlanRules& rules) {
  const char* extension = rules.kind == OutputKind::gif    ? ".gif"
                          : rules.kind == OutputKind::webp ? ".webp"
                                                           : "";
  OutputPlan plan;
  plan.outputs.resize(files.size());
  std::vector<NameKey> names(files.size());
  std::map<std::string, std::vector<std::size_t>> byOutput;  // key: the whole output
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& relative =
        rules.keepExtension ? files[i].relativePath : files[i].relativeName;
    if (!safeRelativeName(relative)) {
      plan.refused.push_back(i);
      continue;
    }
    // Windows' separators throughout on Windows, for the names shown.
    std::filesystem::path output = std::filesystem::path(outDir) / relative;
    plan.outputs[i] = output.make_preferred().string() + extension;
    names[i] = nameKey(relative, extension, rules.foldCase);
    byOutput[joined(names[i].keys, names[i].keys.size())].push_back(i);
  }

  // Each shared name once, with every file that needs it.
  struct Shared {
    std::string output;
    std::set<std::size_t> files;
  };
  std::map<std::string, Shared> shared;
  for (const auto& [key, indexes] : byOutput)
    if (indexes.size() > 1)
      shared[key] = {plan.outputs[indexes[0]], {indexes.begin(), indexes.end()}};
  const bool pictures = rules.kind == OutputKind::pictures;
  for (std::size_t j = 0; j < files.size(); ++j) {
    const NameKey& name = names[j];
    // Each folder this file's output is in, below OUTDIR: another file's
    // output there?
    std::string folder;  // the first `depth` components' key, grown as it goes down
    for (std::size_t depth = 1; depth < name.keys.size(); ++depth) {
      folder += (depth > 1 ? "/" : "") + name.keys[depth - 1];
      const auto holder = byOutput.find(folder);
      if (holder == byOutput.end()) continue;
      std::size_t sharedDepth = depth;  // an animation where a folder must be
      if (pictures) {
        // A picture folder: only a name its pictures could have clashes.
        if (!rules.pictureNames ||
            !couldBeTemplateName(*rules.pictureNames, name.components[depth],
                                 rules.foldCase ? foldedForTemplate : nullptr))
          continue;
        sharedDepth = depth + 1;
      }
      const std::string key = pictures ? folder + "/" + name.keys[depth] : folder;
      Shared& clash = shared[key];
      if (clash.files.empty()) {
        std::filesystem::path output =
            std::filesystem::path(outDir) / joined(name.components, sharedDepth);
        clash.output = output.make_preferred().string();
      }
      clash.files.insert(holder->second.begin(), holder->second.end());
      clash.files.insert(j);
      if (const auto same = byOutput.find(key); same != byOutput.end())
        clash.files.insert(same->second.begin(), same->second.end());
    }
  }
  for (auto& [key, clash] : shared)
    plan.collisions.push_back({std::move(clash.output), {clash.files.begin(), clash.files.end()}});
  std::stable_sort(
      plan.collisions.begin(), plan.collisions.end(),
      [](const OutputCollision& a, const OutputCollision& b) { return a.files[0] < b.files[0]; });
  return plan;
}

OutputPlan planOutputs(const std::vector<DeltaSource>& files, const std::string& outDir,
                       OutputKind kind) {
  return planOutputs(files, outDir, PlanRules{.kind = kind});
}

}  // namespace varnock
