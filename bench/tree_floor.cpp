// The floor of a batch: every file of a tree written again under another
// root, with nothing else done. The files are read into memory first
// (untimed); then THREADS threads each take the next folder, make it and
// write its files, each with one open, one write and one close, as a batch
// writes one delta file's pictures into its folder on one thread. (Taking
// the next file instead had the threads write into one folder at once,
// contending for it: slower than the batch it is the floor of.) Prints the
// seconds the writing took.
//
//   varnock-bench-tree-floor THREADS FROM TO
//
// Deliberately independent of the core: plain POSIX calls and nothing else.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: varnock-bench-tree-floor THREADS FROM TO\n");
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  const fs::path from = argv[2], to = argv[3];
  struct File {
    std::string path;
    std::vector<char> bytes;
  };
  struct Folder {
    fs::path path;
    std::vector<File> files;
  };
  std::vector<Folder> folders;
  const auto folderOf = [&](const fs::path& target) -> Folder& {
    for (std::size_t i = folders.size(); i-- > 0;)
      if (folders[i].path == target) return folders[i];
    return folders.emplace_back(Folder{target, {}});
  };
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory()) {
      folderOf(target);
    } else if (entry.is_regular_file()) {
      std::FILE* in = std::fopen(entry.path().c_str(), "rb");
      if (!in) return 1;
      File file{target.string(), std::vector<char>(entry.file_size())};
      const bool read =
          std::fread(file.bytes.data(), 1, file.bytes.size(), in) == file.bytes.size();
      std::fclose(in);
      if (!read) return 1;
      folderOf(target.parent_path()).files.push_back(std::move(file));
    }
  }
  const auto start = std::chrono::steady_clock::now();
  fs::create_directories(to);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < folders.size();) {
        // A batch makes each file's folder as it starts that file: so does the floor.
        std::error_code error;
        fs::create_directories(folders[i].path, error);
        if (error) failed = true;
        for (const File& file : folders[i].files) {
          const int fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
          if (fd < 0 || ::write(fd, file.bytes.data(), file.bytes.size()) !=
                            static_cast<ssize_t>(file.bytes.size()))
            failed = true;
          if (fd >= 0) ::close(fd);
        }
      }
    });
  for (std::thread& worker : workers) worker.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.4f\n", seconds);
  return failed ? 1 : 0;
}
