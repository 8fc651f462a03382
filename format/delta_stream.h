// The delta bytes of a load: the payloads of all ODLT chunks in file order.
#pragma once

#include <cstdint>
#include <memory>

namespace varnock {

// Only the stream reads move `position`, never beyond `size`.
struct DeltaStream {
  std::unique_ptr<std::uint8_t[]> data;  // none until a key frame was read
  // Bytes read where they lie instead of `data`, when set (the library's
  // reader of a file in memory); the run never sets it.
  const std::uint8_t* borrowed = nullptr;
  const std::uint8_t* bytes() const { return borrowed ? borrowed : data.get(); }
  std::int32_t capacity = 0;  // room in `data`: the file after the key frame
  std::int32_t size = 0;      // valid bytes
  std::int32_t position = 0;  // next unread byte
};

}  // namespace varnock
