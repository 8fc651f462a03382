#include "batch/collection.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>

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

// Gathers into one Collection; each function takes what it found to its list.
class Walk {
 public:
  Walk(bool recursive, const std::string& outputFolder, Collection& out)
      : recursive_(recursive), out_(out) {
    std::error_code missing;
    if (recursive && !outputFolder.empty() && fs::is_directory(outputFolder, missing))
      outputFolder_ = outputFolder;
  }

  void input(const std::string& given) {
    const fs::path path(given);
    std::error_code error;
    const fs::file_status status = fs::status(path, error);  // an INPUT link is followed
    if (error || !fs::exists(status)) {
      fail(given, error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    } else if (fs::is_directory(status)) {
      folder(path);
    } else if (fs::is_regular_file(status)) {
      file(given, path, path.stem().string());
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
  void folder(const fs::path& top) {
    std::vector<Level> levels;
    levels.push_back({top, {}, list(top), 0});
    while (!levels.empty()) {
      Level& level = levels.back();
      if (level.next == level.entries.size()) {
        levels.pop_back();
        continue;
      }
      const Entry entry = level.entries[level.next++];
      const fs::path path = level.path / entry.name;
      if (entry.type == fs::file_type::directory) {
        if (recursive_ && !isOutputFolder(path)) {
          std::string relative = joinRelative(level.relative, entry.name.string());
          std::vector<Entry> entries = list(path);
          levels.push_back({path, std::move(relative), std::move(entries), 0});
        }
      } else if (entry.type == fs::file_type::symlink) {
        link(path, joinRelative(level.relative, entry.name.stem().string()));
      } else if (entry.type == fs::file_type::regular) {
        file(path.string(), path, joinRelative(level.relative, entry.name.stem().string()));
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

  void link(const fs::path& path, const std::string& relative) {
    std::error_code error;
    const fs::file_status target = fs::status(path, error);
    if (error || !fs::exists(target)) {
      fail(path.string(),
           error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    } else if (fs::is_regular_file(target)) {
      file(path.string(), path, relative);
    } else if (fs::is_directory(target)) {
      if (recursive_) out_.skipped.push_back({path.string(), SkipReason::linkedFolder});
    } else {
      out_.skipped.push_back({path.string(), SkipReason::notRegularFile});
    }
  }

  // A regular file (or a link to one): taken by its extension or its magic.
  void file(const std::string& shown, const fs::path& path, const std::string& relative) {
    if (hasDeltaExtension(path.filename())) {
      out_.files.push_back({shown, relative});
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
      out_.files.push_back({shown, relative});
    } else {
      out_.skipped.push_back({shown, SkipReason::notDeltaFile});
    }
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
  Collection& out_;
};

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

bool hasDeltaMagic(std::string_view head) {
  return head.size() >= 12 && head.substr(0, 4) == "FORM" && head.substr(8, 4) == "ORVO";
}

Collection collectDeltaFiles(const std::vector<std::string>& inputs, bool recursive,
                             const std::string& outputFolder) {
  Collection out;
  Walk walk(recursive, outputFolder, out);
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
                       OutputKind kind) {
  const char* extension = kind == OutputKind::gif    ? ".gif"
                          : kind == OutputKind::webp ? ".webp"
                                                     : "";
  OutputPlan plan;
  plan.outputs.resize(files.size());
  std::map<std::string, std::vector<std::size_t>> byOutput;  // ASCII case folded
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& relative = files[i].relativeName;
    if (!safeRelativeName(relative)) {
      plan.refused.push_back(i);
      continue;
    }
    // Windows' separators throughout on Windows, for the names shown.
    std::filesystem::path output = std::filesystem::path(outDir) / relative;
    plan.outputs[i] = output.make_preferred().string() + extension;
    byOutput[lowerAscii(relative) + extension].push_back(i);
  }
  for (auto& [key, indexes] : byOutput)
    if (indexes.size() > 1) plan.collisions.push_back({plan.outputs[indexes[0]], indexes});
  // An animation where another file's animation needs a folder: a.gif
  // beside a.gif/b.gif (from a.dlt and a.gif/b.dlt).
  if (*extension) {
    for (const auto& [key, indexes] : byOutput) {
      for (std::size_t slash = key.find('/'); slash != std::string::npos;
           slash = key.find('/', slash + 1)) {
        const auto there = byOutput.find(key.substr(0, slash));
        if (there == byOutput.end()) continue;
        std::vector<std::size_t> both = {there->second[0], indexes[0]};
        std::sort(both.begin(), both.end());
        plan.collisions.push_back({plan.outputs[there->second[0]], both});
      }
    }
  }
  std::sort(
      plan.collisions.begin(), plan.collisions.end(),
      [](const OutputCollision& a, const OutputCollision& b) { return a.files[0] < b.files[0]; });
  return plan;
}

}  // namespace varnock
