// The delta bytes of a load: the payloads of all ODLT chunks in file order.
#pragma once

#include <cstdint>
#include <memory>

namespace varnock {

// How far the data a stream came from reached: what its container declares
// against what the data held, and the ODLT chunk a salvaging load
// (DeltaLoad::salvage) found cut short by the end of the data, whose bytes
// end the stream. Nothing is cut until a load says so.
struct DeltaCut {
  // 8 + the FORM's size: its header and every byte its size counts. The
  // pad byte after a container of odd size is not counted; a file that
  // lacks only that byte has lost nothing.
  std::int64_t containerBytes = 0;
  std::int64_t containerHeldBytes = 0;  // of those, the bytes the data held
  std::int64_t chunkOffset = -1;        // of the cut ODLT chunk's header; -1 for none
  std::int32_t chunkBytes = 0;          // the size that chunk declares
  std::int32_t chunkHeldBytes = 0;      // of those, the bytes the data held, all in the stream

  bool containerCutShort() const { return containerHeldBytes < containerBytes; }
  bool chunkCutShort() const { return chunkOffset >= 0; }
  bool cutShort() const { return containerCutShort() || chunkCutShort(); }
  bool operator==(const DeltaCut&) const = default;
};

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
  DeltaCut cut;               // set by the load that made `data`
};

}  // namespace varnock
