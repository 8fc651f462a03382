// Each core test starts from the state at program start, with a recording
// interface as the dialog and a fresh directory for its files.
#pragma once

#include <gtest/gtest.h>

#include "run/process_state.h"
#include "tests/support/scripted_dialog.h"
#include "tests/support/temp_dir.h"
#include "tevrin/my_fwrite.h"

namespace varnock::testing {

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetProcessState();
    failWritesAfterItems(-1);
    process.mainDialog = &ui;
  }
  void TearDown() override {
    failWritesAfterItems(-1);
    resetProcessState();
  }

  // Writes `bytes` as the delta file that the next load opens.
  void useDeltaFile(const Bytes& bytes, const std::string& name = "in.dlt") {
    writeFile(dir.file(name), bytes);
    process.runSettings.deltaPath = dir.file(name);
  }

  ScriptedDialog ui;
  TempDir dir;
};

}  // namespace varnock::testing
