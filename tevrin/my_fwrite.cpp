#include "tevrin/my_fwrite.h"

namespace varnock {
namespace {
long itemsBeforeFailure = -1;
}

std::size_t My_fwrite(const void* buffer, std::size_t itemSize, std::size_t itemCount,
                      std::FILE* stream) {
  // Nothing to write; an empty buffer may also have no address.
  if (itemSize == 0 || itemCount == 0) return 0;
  if (itemsBeforeFailure >= 0) {
    std::size_t allowed = itemCount;
    if (static_cast<std::size_t>(itemsBeforeFailure) < allowed) allowed = itemsBeforeFailure;
    std::size_t written = allowed == 0 ? 0 : std::fwrite(buffer, itemSize, allowed, stream);
    itemsBeforeFailure -= static_cast<long>(written);
    return written;
  }
  return std::fwrite(buffer, itemSize, itemCount, stream);
}

void failWritesAfterItems(long items) { itemsBeforeFailure = items; }

}  // namespace varnock
