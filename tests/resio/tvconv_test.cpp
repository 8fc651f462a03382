// The typed element routines, one table row per width: what the readers do
// with nativeByteOrder, that the writers never convert, and how a short
// transfer is reported.
#include "resio/tvconv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "resio/diagnostics.h"
#include "tests/support/delta_file_builder.h"
#include "tevrin/my_fwrite.h"
#include "tests/support/resio_fixture.h"

namespace {

using varnock::testing::contentsOf;
using varnock::testing::Diagnostic;
using varnock::testing::ResioParamTest;
using varnock::testing::Stream;
using varnock::testing::streamHolding;

using varnock::testing::Bytes;
using varnock::testing::cat;

constexpr const char* tvconvPath = "\\v3\\resio\\tvconv";

// --- the routines --------------------------------------------------------------

using Writer = int (*)(const void*, std::int32_t, std::FILE*);
using Reader = int (*)(void*, std::int32_t, std::FILE*);

// The tests take `twoElements` to be 2 * width bytes long and pass it with a count of 2, so a new
// row must keep to that. `twoElementsConverted` has the same length.
struct Routines {
  const char* name;
  std::size_t width;
  Writer write;
  Reader read;
  Bytes twoElements;           // as they stand in the file
  Bytes twoElementsConverted;  // what the reader makes of them while nativeByteOrder is 0
};

void PrintTo(const Routines& r, std::ostream* os) { *os << r.name; }

// Gives 1, 2, 3 and on, so a byte that lands in the wrong place shows. Values wrap past 255, but
// up to n = 256 no two are equal.
Bytes counting(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  return bytes;
}

// Reverses each run of `part` bytes by itself: 16 counting bytes with part 8 become 8 down to 1,
// then 16 down to 9. The length must be a multiple of `part`, and `part` not zero, or the iterator
// misses end().
Bytes reversedInParts(Bytes bytes, std::size_t part) {
  for (auto it = bytes.begin(); it != bytes.end(); it += static_cast<std::ptrdiff_t>(part))
    std::reverse(it, it + static_cast<std::ptrdiff_t>(part));
  return bytes;
}

// The width 1 and raw rows expect the same bytes in both orders, since nothing is to be turned
// there; the raw row differs from Width4 in just that.
std::vector<Routines> allRoutines() {
  using namespace varnock;
  return {
      {"Width1", 1, writeElements1, readElements1, {0x12, 0x34}, {0x12, 0x34}},
      {"Width2",
       2,
       writeElements2,
       readElements2,
       {0x12, 0x34, 0x56, 0x78},
       {0x34, 0x12, 0x78, 0x56}},
      {"Width4", 4, writeElements4, readElements4, counting(8), {4, 3, 2, 1, 8, 7, 6, 5}},
      {"Width8", 8, writeElements8, readElements8, counting(16), reversedInParts(counting(16), 8)},
      // Three 8-byte parts per element, each turned on its own.
      {"Width24", 24, writeElements24, readElements24, counting(48),
       reversedInParts(counting(48), 8)},
      {"Width4Raw", 4, writeElements4Raw, readElements4Raw, counting(8), counting(8)},
  };
}

class TypedElements : public ResioParamTest<Routines> {};

TEST_P(TypedElements, ReaderConvertsOnlyWhileByteOrderIsForeign) {
  const Routines& r = GetParam();
  for (int native : {1, 0}) {
    SCOPED_TRACE(native ? "native order" : "foreign order");
    varnock::nativeByteOrder = native;
    Stream stream = streamHolding(r.twoElements);
    Bytes buffer(r.twoElements.size());
    // The return value is a success flag, not a count: two elements are asked for and 1 comes
    // back.
    EXPECT_EQ(r.read(buffer.data(), 2, stream.get()), 1);
    EXPECT_EQ(buffer, native ? r.twoElements : r.twoElementsConverted);
    EXPECT_EQ(std::ftell(stream.get()), static_cast<long>(r.twoElements.size()));
  }
  EXPECT_TRUE(diagnostics().empty());
}

TEST_P(TypedElements, WriterStoresHostOrderWhateverTheFlag) {
  const Routines& r = GetParam();
  for (int native : {1, 0}) {
    SCOPED_TRACE(native ? "native order" : "foreign order");
    varnock::nativeByteOrder = native;
    Stream stream = streamHolding({});
    EXPECT_EQ(r.write(r.twoElements.data(), 2, stream.get()), 1);
    EXPECT_EQ(contentsOf(stream.get()), r.twoElements);
  }
  EXPECT_TRUE(diagnostics().empty());
}

TEST_P(TypedElements, ShortReadFailsAndConvertsNothing) {
  const Routines& r = GetParam();
  varnock::nativeByteOrder = 0;
  // Two whole elements and all but the last byte of a third.
  Stream stream = streamHolding(cat({r.twoElements, Bytes(r.width - 1, 0xEE)}));
  // Room for all three elements, because part of the third may be stored before the read comes up
  // short. Width 24 asks for 72 bytes and the file holds 71.
  Bytes buffer(3 * r.width, 0);
  EXPECT_EQ(r.read(buffer.data(), 3, stream.get()), 0);
  // The two whole elements must still be in file order. With the flag at 0 the converting widths
  // would show them turned around if conversion came before the check for a short read.
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(2 * r.width)),
            r.twoElements);
  EXPECT_EQ(
      diagnostics(),
      (std::vector<Diagnostic>{{tvconvPath, varnock::RESIO_ERR_READ, std::nullopt, std::nullopt}}));
}

TEST_P(TypedElements, ShortWriteFails) {
  const Routines& r = GetParam();
  Stream stream = streamHolding({});
  // One whole element may still be stored before writing fails, so for width 24 the file keeps 24
  // of the 48 bytes.
  varnock::failWritesAfterItems(1);
  EXPECT_EQ(r.write(r.twoElements.data(), 2, stream.get()), 0);
  // Takes the limit off again. It is set without naming a stream, so left in place it could reach
  // the writes of later tests.
  varnock::failWritesAfterItems(-1);
  EXPECT_EQ(
      contentsOf(stream.get()),
      Bytes(r.twoElements.begin(), r.twoElements.begin() + static_cast<std::ptrdiff_t>(r.width)));
  EXPECT_EQ(diagnostics(), (std::vector<Diagnostic>{{tvconvPath, varnock::RESIO_ERR_WRITE,
                                                     std::nullopt, std::nullopt}}));
}

// Moving no elements is what was asked for here, so both directions must answer 1 and not treat it
// as a short transfer.
TEST_P(TypedElements, ZeroCountTransfersNothingAndSucceeds) {
  const Routines& r = GetParam();
  varnock::nativeByteOrder = 0;
  Stream stream = streamHolding({});
  Bytes buffer = r.twoElements;
  EXPECT_EQ(r.read(buffer.data(), 0, stream.get()), 1);
  EXPECT_EQ(buffer, r.twoElements);
  EXPECT_EQ(r.write(buffer.data(), 0, stream.get()), 1);
  EXPECT_TRUE(contentsOf(stream.get()).empty());
  EXPECT_TRUE(diagnostics().empty());
}

INSTANTIATE_TEST_SUITE_P(Tvconv, TypedElements, ::testing::ValuesIn(allRoutines()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
