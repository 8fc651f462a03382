// The compiled part's arguments, checked as Python checks its own: a wrong
// type names the parameter and the type given, a path follows open()'s
// rules. The package's Python code checks them too; these checks hold for
// whoever calls the private functions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "python/src/module_parts.h"

namespace py = pybind11;

namespace varnock::python {

// Turns Python objects handed to the bindings into C++ values, throwing a pybind11 exception when
// one does not fit. The converters check the type before touching the value, mostly through
// wrongType, which never returns, so the code after a check can rely on the type. Where a CPython
// call fails, the exception it set is passed on unchanged. All of this works on Python objects, so
// the caller must hold the GIL.
std::string typeName(const py::handle& object) { return Py_TYPE(object.ptr())->tp_name; }

void wrongType(const char* parameter, const char* wanted, const py::handle& given) {
  throw py::type_error(std::string(parameter) + " must be " + wanted + ", not " + typeName(given));
}

std::string pathArgument(const py::handle& object, const char* parameter) {
  if (!PyUnicode_Check(object.ptr()) && !PyBytes_Check(object.ptr()) &&
      !PyObject_HasAttrString(object.ptr(), "__fspath__"))
    wrongType(parameter, "a path (str or os.PathLike)", object);
  // CPython's own conversion: the file system's encoding, surrogates
  // escaped back to their bytes, and ValueError for an embedded null byte.
  PyObject* encoded = nullptr;
  if (!PyUnicode_FSConverter(object.ptr(), &encoded)) throw py::error_already_set();
  // The converter hands over a new reference; stealing it frees the bytes object on return, after
  // the copy below.
  const py::bytes bytes = py::reinterpret_steal<py::bytes>(encoded);
  return std::string(PyBytes_AS_STRING(bytes.ptr()),
                     static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

std::string textArgument(const py::handle& object, const char* parameter) {
  if (!PyUnicode_Check(object.ptr())) wrongType(parameter, "str", object);
  Py_ssize_t size = 0;
  // The buffer belongs to the str object, hence the copy; a lone surrogate has no UTF-8 form and
  // fails here.
  const char* text = PyUnicode_AsUTF8AndSize(object.ptr(), &size);
  if (!text) throw py::error_already_set();
  return std::string(text, static_cast<std::size_t>(size));
}

std::optional<std::string> optionalText(const py::handle& object, const char* parameter) {
  if (object.is_none()) return std::nullopt;
  // Checked here as well, since textArgument's message would leave out None.
  if (!PyUnicode_Check(object.ptr())) wrongType(parameter, "str or None", object);
  return textArgument(object, parameter);
}

std::int64_t intArgument(const py::handle& object, const char* parameter) {
  // bool is a subclass of int and would pass the index check, so True is refused first.
  if (PyBool_Check(object.ptr()) || !PyIndex_Check(object.ptr()))
    wrongType(parameter, "an int", object);
  const py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(object.ptr()));
  if (!number) throw py::error_already_set();
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  // 2**63 sets overflow to 1 and returns -1 without a Python exception, so this comes before the
  // test for -1.
  if (overflow != 0)
    throw py::value_error(std::string(parameter) +
                          " is out of range: " + py::str(number).cast<std::string>());
  // -1 is also a valid argument; only a pending exception makes it a failure.
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  return value;
}

bool boolArgument(const py::handle& object, const char* parameter) {
  if (!PyBool_Check(object.ptr())) wrongType(parameter, "a bool", object);
  return object.ptr() == Py_True;
}

py::array_t<std::uint8_t, py::array::c_style> bytesArray(const py::handle& object,
                                                         const char* parameter) {
  if (!py::isinstance<py::array>(object)) wrongType(parameter, "a NumPy array of uint8", object);
  // Tests the element type alone, whatever the layout; without it, ensure would quietly convert a
  // bool array.
  if (!py::isinstance<py::array_t<std::uint8_t>>(object))
    throw py::type_error(
        std::string(parameter) + " must be a NumPy array of uint8, not of " +
        py::str(py::reinterpret_borrow<py::array>(object).dtype()).cast<std::string>());
  // A C-contiguous array comes back without a copy, a strided one such as a[:, ::2] as a packed
  // copy.
  auto array = py::array_t<std::uint8_t, py::array::c_style>::ensure(object);
  if (!array) throw py::error_already_set();
  return array;
}

}  // namespace varnock::python
