// The styles of message boxes, with the window system's own values.
#pragma once

namespace varnock {

enum class BoxStyle : unsigned {
  plain = 0x00,     // one OK button, no icon
  error = 0x10,     // one OK button, the error icon
  question = 0x24,  // Yes and No buttons, the question icon
};

}  // namespace varnock
