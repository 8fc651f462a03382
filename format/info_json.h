// What a delta file holds as JSON, the one form varnock-cli info --json
// prints and the page reads; and the JSON strings both make.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "format/delta_info.h"

namespace varnock {

// What jsonString makes of bytes that are not UTF-8.
enum class InvalidUtf8 {
  replace,  // U+FFFD, what every reader shows alike
  // Byte XX as \udcXX, a lone low surrogate (Python's "surrogateescape"):
  // still JSON, and a reader that knows it gets the bytes back, as a file
  // name must be when it names the file again.
  escape,
};

// Whether `text` is UTF-8 throughout, which jsonString writes as it stands.
bool isUtf8(std::string_view text);

// A JSON string: valid UTF-8 passes through, control characters are
// escaped, and bytes that are not UTF-8 become U+FFFD or escapes.
std::string jsonString(std::string_view text, InvalidUtf8 invalid = InvalidUtf8::replace);

// A chunk's four id bytes, each one told apart: as they stand when
// printable, else \u00XX (`json`) or \xXX.
std::string chunkIdText(const std::array<char, 4>& id, bool json);

// One JSON object with the keys file (when given), width, height, stride,
// bitCount, elementWidth, elementBytes, keyFrameComplete,
// keyFrameMissingBytes, frames, streamBytes, complete, breakOffset and
// chunks, two spaces an indent, ending in a newline. A file that holds
// less than its container declares adds containerBytes and
// containerHeldBytes before chunks, and one whose ODLT chunk a salvaging
// inspection found cut short adds cutChunk ({id, offset, size, held}).
// A whole file's object is the same as before these keys.
std::string infoJson(const DeltaFileInfo& info, const std::optional<std::string>& file);

}  // namespace varnock
