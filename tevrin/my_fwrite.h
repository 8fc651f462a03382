// Stand-in for the maker's write routine. Every byte of every picture, and
// everything the IFF writer puts into a file, goes through My_fwrite.
#pragma once

#include <cstddef>
#include <cstdio>

namespace varnock {

// Same arguments and result as std::fwrite: the number of whole items written.
// Safe to call from several threads, each with its own stream.
std::size_t My_fwrite(const void* buffer, std::size_t itemSize, std::size_t itemCount,
                      std::FILE* stream);

// Test seam: after `items` more whole items, every further call writes
// nothing and returns 0. A negative value (the default) switches this off.
// Calls from several threads share the one count.
void failWritesAfterItems(long items);

}  // namespace varnock
