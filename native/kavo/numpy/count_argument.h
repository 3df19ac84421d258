// Unsigned count conversion of an element count object.
#ifndef KAVO_NUMPY_COUNT_ARGUMENT_H
#define KAVO_NUMPY_COUNT_ARGUMENT_H

#include <Python.h>

#include <cstdint>

namespace kavo::numpy_module {

inline constexpr std::uint32_t count_error = UINT32_MAX;

// Converts an int, or an object whose type has __int__, to an unsigned 32-bit count (the
// __index__ protocol is not used). count_error means failure only when an exception is set.
std::uint32_t convert_count(PyObject* n) noexcept;

}  // namespace kavo::numpy_module

#endif  // KAVO_NUMPY_COUNT_ARGUMENT_H
