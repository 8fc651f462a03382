#include "tevrin/my_fwrite.h"

#include <atomic>

namespace varnock {
namespace {
// Atomic, because pictures may be written from several threads at once:
// each call takes its share of the items left before anything is written.
std::atomic<long> itemsBeforeFailure{-1};
}  // namespace

std::size_t My_fwrite(const void* buffer, std::size_t itemSize, std::size_t itemCount,
                      std::FILE* stream) {
  // Nothing to write; an empty buffer may also have no address.
  if (itemSize == 0 || itemCount == 0) return 0;
  long left = itemsBeforeFailure.load(std::memory_order_relaxed);
  std::size_t allowed = itemCount;
  for (;;) {
    if (left < 0) return std::fwrite(buffer, itemSize, itemCount, stream);
    allowed = itemCount;
    if (static_cast<std::size_t>(left) < allowed) allowed = static_cast<std::size_t>(left);
    if (itemsBeforeFailure.compare_exchange_weak(left, left - static_cast<long>(allowed),
                                                 std::memory_order_relaxed))
      break;
  }
  return allowed == 0 ? 0 : std::fwrite(buffer, itemSize, allowed, stream);
}

void failWritesAfterItems(long items) { itemsBeforeFailure.store(items); }

}  // namespace varnock
