// A test that runs varnock-cli in a fresh folder of its own, where the
// files it is given are put and whatever it writes can be listed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace varnock::testing {

class CliInFolder : public ::testing::Test {
 protected:
  // varnock-cli with `args`, in the folder.
  CommandResult cli(std::vector<std::string> args, ChildOptions options = {}) {
    args.insert(args.begin(), VARNOCK_CLI_PATH);
    options.workDir = work.path();
    return runChild(args, options);
  }
  // Puts a file into the folder; its name comes back.
  std::string put(const std::string& name, const Bytes& bytes) {
    writeFile(work.file(name), bytes);
    return name;
  }
  std::vector<std::string> files() const { return work.fileNames(); }

  TempDir work;
};

}  // namespace varnock::testing
