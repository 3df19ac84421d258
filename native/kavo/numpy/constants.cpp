/*
 * Fills one process-wide record of Python objects by walking a table that pairs record slots with
 * their texts, then builds the integer and the keyword tuples. Slots already set are skipped, so a
 * call after a failed one keeps what exists and makes only the rest. The strings have to come
 * first, because the tuples are packed from two of them.
 */
#include "kavo/numpy/constants.h"

#include <cstddef>

namespace kavo::numpy_module {

Constants constants{};

namespace {

struct Name {
  PyObject* Constants::* slot;
  const char* text;
};

constexpr Name names[] = {
    {&Constants::partial, "partial"},
    {&Constants::np, "np"},
    {&Constants::scipy, "scipy"},
    {&Constants::kavo, "kavo"},
    {&Constants::dct2dlt, "dct2dlt"},
    {&Constants::dlt2dct, "dlt2dct"},
    {&Constants::test, "__test__"},
    {&Constants::functools, "functools"},
    {&Constants::numpy, "numpy"},
    {&Constants::scipy_fft, "scipy.fft"},
    {&Constants::kavo_generic, "kavo.generic"},
    {&Constants::kavo_numpy, "kavo.numpy"},
    {&Constants::size, "size"},
    {&Constants::empty, "empty"},
    {&Constants::dtype, "dtype"},
    {&Constants::generic, "generic"},
    {&Constants::fft, "fft"},
    {&Constants::dct, "dct"},
    {&Constants::idct, "idct"},
    {&Constants::dct1, "dct1"},
    {&Constants::idct1, "idct1"},
    {&Constants::ndarray, "ndarray"},
    {&Constants::register_, "register"},
    {&Constants::type, "type"},
    {&Constants::a, "a"},
    {&Constants::b, "b"},
};

}  // namespace

int make_constants() noexcept {
  for (const Name& name : names) {
    PyObject*& slot = constants.*name.slot;
    // A failed creation stores null back in the slot, which leaves it open for a later call.
    if (slot == nullptr && (slot = PyUnicode_InternFromString(name.text)) == nullptr) return -1;
  }
  if (constants.one == nullptr && (constants.one = PyLong_FromLong(1)) == nullptr) return -1;
  // The tuple holds its own reference to the name, separate from the slot's.
  if (constants.dtype_keyword == nullptr && (constants.dtype_keyword = PyTuple_Pack(1, constants.dtype)) == nullptr) {
    return -1;
  }
  if (constants.type_keyword == nullptr && (constants.type_keyword = PyTuple_Pack(1, constants.type)) == nullptr) {
    return -1;
  }
  return 0;
}

}  // namespace kavo::numpy_module
