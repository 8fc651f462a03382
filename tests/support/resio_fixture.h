// Shared by the resio tests: scratch streams in temporary files, and a
// recorder of the diagnostic hooks installed around each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "resio/diagnostics.h"
#include "resio/tvconv.h"
#include "tests/support/temp_dir.h"
#include "tevrin/my_fwrite.h"

namespace varnock::testing {

// unique_ptr does not call its deleter for a null pointer, so fclose never gets one from a Stream.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using Stream = std::unique_ptr<std::FILE, FileCloser>;

// A temporary file holding `bytes`, positioned at its start.
inline Stream streamHolding(const Bytes& bytes) {
  Stream stream(std::tmpfile());
  if (!stream) throw std::runtime_error("no temporary file");
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream.get());
  // Besides going to the start, this is the repositioning that C requires between writing a stream
  // and reading it.
  std::rewind(stream.get());
  return stream;
}

// The whole file; the position is kept.
inline Bytes contentsOf(std::FILE* stream) {
  const long position = std::ftell(stream);
  std::fseek(stream, 0, SEEK_END);
  Bytes bytes(static_cast<std::size_t>(std::ftell(stream)));
  std::fseek(stream, 0, SEEK_SET);
  // A short read shrinks the result to the bytes really read.
  if (!bytes.empty()) bytes.resize(std::fread(bytes.data(), 1, bytes.size(), stream));
  std::fseek(stream, position, SEEK_SET);
  return bytes;
}

struct Diagnostic {
  std::string modulePath;
  int code = 0;
  std::optional<std::string> containerId;  // RESIO_ERR_FORM_TYPE only
  std::optional<std::string> formType;
  bool operator==(const Diagnostic&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Diagnostic's namespace.
inline void PrintTo(const Diagnostic& d, std::ostream* os) {
  *os << d.modulePath << " " << d.code;
  if (d.containerId) *os << " \"" << *d.containerId << "\"";
  if (d.formType) *os << " \"" << *d.formType << "\"";
}

// Joins two calls into one Diagnostic: errorAt stores the path in pendingPath_, and the next error
// takes it and empties it. A break in that order fails the test but recording goes on, with an
// empty path when none is pending.
class DiagnosticRecorder : public varnock::ResioDiagnosticSink {
 public:
  std::vector<Diagnostic> reports;
  bool awaitingCode() const { return pendingPath_.has_value(); }

  void errorAt(const char* modulePath, int line) override {
    EXPECT_FALSE(pendingPath_) << "two locations without a code between them";
    EXPECT_GT(line, 0);
    pendingPath_ = modulePath;
  }
  void error(int code, const char* containerId, const char* formType) override {
    EXPECT_TRUE(pendingPath_) << "code " << code << " without its location";
    reports.push_back({pendingPath_.value_or(""), code, textOf(containerId), textOf(formType)});
    pendingPath_.reset();
  }

 private:
  static std::optional<std::string> textOf(const char* s) {
    // A null pointer becomes nullopt, so that it stays distinct from an empty string.
    return s ? std::optional<std::string>(s) : std::nullopt;
  }
  std::optional<std::string> pendingPath_;
};

class ResioTest : public ::testing::Test {
 protected:
  void SetUp() override { previousSink_ = varnock::setResioDiagnosticSink(&recorder_); }
  // Puts the global state back, so that these settings do not leak into the next test; a derived
  // class that overrides this or SetUp must call the base version. The last check catches a
  // location that no code followed.
  void TearDown() override {
    varnock::setResioDiagnosticSink(previousSink_);
    varnock::failWritesAfterItems(-1);
    varnock::nativeByteOrder = 1;
    EXPECT_FALSE(recorder_.awaitingCode());
  }
  const std::vector<Diagnostic>& diagnostics() const { return recorder_.reports; }

 private:
  DiagnosticRecorder recorder_;
  varnock::ResioDiagnosticSink* previousSink_ = nullptr;
};

// Takes WithParamInterface rather than TestWithParam, which would bring in a second
// ::testing::Test base.
template <class Param>
class ResioParamTest : public ResioTest, public ::testing::WithParamInterface<Param> {};

}  // namespace varnock::testing
