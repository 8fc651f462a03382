// Where the runs of one frame wrote in its pixel area.
#pragma once

#include <cstddef>

namespace varnock {

// Bytes of the pixel area that the runs of the frame just decoded wrote to,
// [first, end) in stored row order; empty when the frame had no runs. Only
// a hint of where to look: a run may write the values that were there.
struct WrittenSpan {
  std::size_t first = 0;
  std::size_t end = 0;
  bool empty() const { return first >= end; }
};

}  // namespace varnock
