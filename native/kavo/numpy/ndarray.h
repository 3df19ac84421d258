// What the module reads from NumPy arrays' own fields (no NumPy C API table is used): whether an
// object is an array, whether a call may read an array directly instead of through the buffer
// protocol, and a record that tells whether an array's memory was freed, moved or reshaped while
// the call ran Python code.
#ifndef KAVO_NUMPY_NDARRAY_H
#define KAVO_NUMPY_NDARRAY_H

#include <Python.h>

#include <cstddef>

#include "kavo/ref.h"

namespace kavo::numpy_module {

// An instance of numpy.ndarray or of a subclass of it.
bool is_ndarray(PyObject* object) noexcept;

// The data pointer and extent of a one-dimensional, C-contiguous, writable, native float64
// numpy.ndarray (the type itself, not a subclass), exactly what its buffer request would hand
// out. False, and nothing written, for any other object.
bool read_ndarray(PyObject* object, void*& data, Py_ssize_t& extent) noexcept;

// The fields of an array that its memory and its layout consist of.
struct ArrayLayout {
  void* data = nullptr;
  std::size_t bytes = 0;  // item size times the element count
  Py_ssize_t extent = 0;  // of the first dimension (0 for a 0-d array)
  Py_ssize_t stride = 0;  // of the first dimension
  int ndim = 0;
  int flags = 0;
  int type_num = 0;
  char byteorder = 0;

  bool operator==(const ArrayLayout&) const = default;
};

// An array that a call reads or writes through a data pointer it took from it, and the array
// that owns that memory (found along the chain of bases), as they were when the pointer was
// taken. NumPy lets ndarray.__setstate__ and ndarray.resize(refcheck=False) free or move an
// array's memory although the array is viewed, and an array read directly has no export at all,
// so a call compares both again after its last Python code and before its kernel runs.
class ArrayWatch {
 public:
  // Starts watching `array` if it is an ndarray instance; a no-op for anything else. The caller
  // keeps `array` alive while the watch lives (the call holds it, or the exported buffer does).
  void watch(PyObject* array) noexcept;
  // True when nothing is watched, or when the array and its memory owner still have the
  // layout that was recorded.
  bool unchanged() const noexcept;
  // Drops the references the watch holds.
  void clear() noexcept;

 private:
  PyObject* array_ = nullptr;  // borrowed
  ArrayLayout layout_;
  Ref owner_;  // strong, so that the owner's memory outlives the call even if the array drops it
  ArrayLayout owner_layout_;
};

}  // namespace kavo::numpy_module

#endif  // KAVO_NUMPY_NDARRAY_H
