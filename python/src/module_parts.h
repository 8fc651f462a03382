// What the parts of varnock._varnock share: the failure that becomes a
// varnock.Error, the arguments checked as Python checks its own, the GIL
// let go safely, and the functions that write files.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

#include <cxxabi.h>
#include <pybind11/numpy.h>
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

// Takes the GIL back after work done without it. Never from a destructor
// (as py::gil_scoped_release does): a daemon thread that comes back while
// the interpreter finalizes is ended there by pthread_exit, whose unwinding
// through a destructor aborted the process ("terminate called without an
// active exception"). Such a thread waits instead, until the process ends.
inline void retakeGil(PyThreadState* state) {
#if PY_VERSION_HEX >= 0x030D0000
  const bool finalizing = Py_IsFinalizing();
#else
  const bool finalizing = _Py_IsFinalizing();
#endif
  while (finalizing) std::this_thread::sleep_for(std::chrono::hours(1));
  PyEval_RestoreThread(state);
}

// `work` run without the GIL; it must not touch Python objects. The GIL is
// taken back outside any try block, so that pthread_exit's unwinding meets
// no handler.
template <class Work>
auto withoutGil(Work&& work) {
  if constexpr (std::is_void_v<decltype(work())>) {
    std::exception_ptr failed;
    PyThreadState* state = PyEval_SaveThread();
    try {
      work();
    } catch (abi::__forced_unwind&) {
      throw;  // a thread ended by pthread_exit inside the work (the run's Ctrl-C check)
    } catch (...) {
      failed = std::current_exception();
    }
    retakeGil(state);
    if (failed) std::rethrow_exception(failed);
  } else {
    std::optional<decltype(work())> result;
    withoutGil([&] { result.emplace(work()); });
    return std::move(*result);
  }
}

// Arguments taken as Python objects and checked here, so that a wrong type
// is a TypeError naming the parameter and the type given rather than
// pybind11's list of every argument's repr.
std::string typeName(const pybind11::handle& object);
[[noreturn]] void wrongType(const char* parameter, const char* wanted,
                            const pybind11::handle& given);
// A path as open() takes one (str, bytes or os.PathLike), in the file
// system's encoding; a NUL in it is "ValueError: embedded null byte".
std::string pathArgument(const pybind11::handle& object, const char* parameter);
std::optional<std::string> optionalText(const pybind11::handle& object, const char* parameter);
std::string textArgument(const pybind11::handle& object, const char* parameter);
std::int64_t intArgument(const pybind11::handle& object, const char* parameter);
bool boolArgument(const pybind11::handle& object, const char* parameter);
// A NumPy array of uint8, made C-contiguous (a copy only when it is not).
pybind11::array_t<std::uint8_t, pybind11::array::c_style> bytesArray(const pybind11::handle& object,
                                                                     const char* parameter);

// encode's writer.
void defineWriters(pybind11::module_& m);
// convert and animate, through the conversion run.
void defineConversions(pybind11::module_& m);

}  // namespace varnock::python
