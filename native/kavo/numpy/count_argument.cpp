/*
 * Turns a Python object into an unsigned 32-bit count. An int goes straight to the sign and range
 * checks, while another object is first converted through its type's nb_int slot and its result
 * then takes the same path.
 */
#include "kavo/numpy/count_argument.h"

#include "kavo/ref.h"

namespace kavo::numpy_module {

namespace {

std::uint32_t convert_int(PyObject* value) noexcept {
  int sign = 0;
  if (PyLong_GetSign(value, &sign) < 0) return count_error;
  if (sign < 0) {
    PyErr_SetString(PyExc_OverflowError, "can't convert negative value to unsigned int");
    return count_error;
  }
  std::uint32_t count = 0;
  // 4294967295 passes and equals count_error with no exception set; 4294967296 fails with
  // OverflowError.
  if (PyLong_AsUInt32(value, &count) < 0) return count_error;
  return count;
}

}  // namespace

std::uint32_t convert_count(PyObject* n) noexcept {
  if (PyLong_Check(n)) return convert_int(n);
  PyNumberMethods* number = Py_TYPE(n)->tp_as_number;
  if (number == nullptr || number->nb_int == nullptr) {
    PyErr_SetString(PyExc_TypeError, "an integer is required");
    return count_error;
  }
  Ref converted(number->nb_int(n));
  if (!converted) {
    // Callers recognise failure by the pending exception, so a null result without one needs an
    // error here.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "an integer is required");
    return count_error;
  }
  if (!PyLong_CheckExact(converted.get())) {
    if (!PyLong_Check(converted.get())) {
      PyErr_Format(PyExc_TypeError, "__int__ returned non-int (type %.200s)", Py_TYPE(converted.get())->tp_name);
      return count_error;
    }
    // An int subclass is accepted unless the warning is raised as an error: True from __int__
    // gives 1.
    if (PyErr_WarnFormat(PyExc_DeprecationWarning, 1,
                         "__int__ returned non-int (type %.200s).  The ability to return an "
                         "instance of a strict subclass of int is deprecated, and may be removed "
                         "in a future version of Python.",
                         Py_TYPE(converted.get())->tp_name) < 0) {
      return count_error;
    }
  }
  return convert_int(converted.get());
}

}  // namespace kavo::numpy_module
