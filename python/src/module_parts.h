// What the parts of varnock._varnock share: the failure that becomes a
// varnock.Error, and the functions that write files.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include <pybind11/pybind11.h>

#include "ui/messages.h"
#include "varnock/delta_file.h"

namespace varnock::python {

// A message of the table and its reason, with the file it is about when
// one was named; raised in Python as the message's Error subclass.
struct Failure : std::runtime_error {
  Failure(const lib::Error& error, std::optional<std::string> file = std::nullopt);
  Failure(Message message, const std::string& reason,
          std::optional<std::string> file = std::nullopt);
  lib::Error error;
  std::optional<std::string> file;
  int picturesWritten = -1;  // by a conversion before it failed; -1 for none
};

// A failure of the encoder, which names no message: varnock.EncodeError.
struct EncodeFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// encode's writer.
void defineWriters(pybind11::module_& m);
// convert and animate, through the conversion run.
void defineConversions(pybind11::module_& m);

}  // namespace varnock::python
