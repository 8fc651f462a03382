// reverseBytes turns every IFF size read around and converts the typed
// elements, so odd counts and bytes beyond the count matter as much as sizes.
#include "resio/byte_order.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using varnock::testing::Bytes;

// `count` may be smaller than the buffer, and `after` is the whole buffer, so a case also fixes
// the bytes that must stay put.
struct ReversalCase {
  const char* name;
  Bytes before;
  std::size_t count;
  Bytes after;
};

// gtest finds this by argument-dependent lookup and shows the case name on failure instead of the
// struct's raw bytes.
void PrintTo(const ReversalCase& c, std::ostream* os) { *os << c.name; }

class ReverseBytes : public ::testing::TestWithParam<ReversalCase> {};

TEST_P(ReverseBytes, ReversesTheFirstCountBytesInPlace) {
  // The parameter is const, so the test reverses a copy. In the empty case data() may be null,
  // which goes together with a count of 0.
  Bytes bytes = GetParam().before;
  varnock::reverseBytes(bytes.data(), GetParam().count);
  EXPECT_EQ(bytes, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    ByteOrder, ReverseBytes,
    ::testing::Values(
        ReversalCase{"EmptyBuffer", {}, 0, {}},
        ReversalCase{"ZeroCountChangesNothing", {1, 2}, 0, {1, 2}},
        ReversalCase{"OneByteStays", {7}, 1, {7}}, ReversalCase{"TwoBytesSwap", {1, 2}, 2, {2, 1}},
        ReversalCase{"OddCountKeepsMiddleByte", {1, 2, 3}, 3, {3, 2, 1}},
        ReversalCase{
            "BigEndianSizeTurnsAround", {0x00, 0x00, 0x01, 0x2C}, 4, {0x2C, 0x01, 0x00, 0x00}},
        ReversalCase{"EightBytes", {1, 2, 3, 4, 5, 6, 7, 8}, 8, {8, 7, 6, 5, 4, 3, 2, 1}},
        ReversalCase{"BytesPastCountUntouched", {1, 2, 3, 4, 5}, 3, {3, 2, 1, 4, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
