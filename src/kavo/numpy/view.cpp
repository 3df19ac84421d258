#include "kavo/numpy/view.h"

#include <cstring>

#include "kavo/buffer_format/buffer_format.h"

#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#define NPY_TARGET_VERSION NPY_2_0_API_VERSION
#include <numpy/ndarraytypes.h>

namespace kavo {

namespace {

constexpr int request_flags = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | PyBUF_WRITABLE;
constexpr Py_ssize_t double_size = sizeof(double);

// The structural checks of a fresh buffer, in order: dimensions, element type, item size,
// contiguity and direct access. 0, or -1 with ValueError set.
int check_buffer(const Py_buffer& buffer) noexcept {
  if (buffer.ndim != 1) {
    PyErr_Format(PyExc_ValueError, "Buffer has wrong number of dimensions (expected %d, got %d)", 1,
                 buffer.ndim);
    return -1;
  }
  buffer_format::Report report;
  // A buffer without a format holds unsigned bytes.
  const char* format = buffer.format != nullptr ? buffer.format : "B";
  if (!buffer_format::check_element_type(buffer_format::double_element_type, format, report)) {
    if (PyObject* message = PyUnicode_DecodeUTF8(report.text, static_cast<Py_ssize_t>(report.length),
                                                 "replace")) {
      PyErr_SetObject(PyExc_ValueError, message);
      Py_DECREF(message);
    }
    return -1;
  }
  if (buffer.itemsize != double_size) {
    PyErr_Format(PyExc_ValueError,
                 "Item size of buffer (%zu byte%s) does not match size of '%s' (%zu byte%s)",
                 static_cast<size_t>(buffer.itemsize), buffer.itemsize > 1 ? "s" : "", "double",
                 static_cast<size_t>(double_size), "s");
    return -1;
  }
  if (buffer.len > 0) {
    if (buffer.shape[0] > 1) {
      if (buffer.strides != nullptr) {
        if (buffer.strides[0] != buffer.itemsize) {
          PyErr_SetString(PyExc_ValueError,
                          "Buffer and memoryview are not contiguous in the same dimension.");
          return -1;
        }
      } else if (buffer.suboffsets != nullptr) {
        PyErr_SetString(PyExc_ValueError, "Buffer exposes suboffsets but no strides");
        return -1;
      }
    }
    if (buffer.suboffsets != nullptr && buffer.suboffsets[0] >= 0) {
      PyErr_Format(PyExc_ValueError, "Buffer not compatible with direct access in dimension %d.", 0);
      return -1;
    }
  }
  return 0;
}

}  // namespace

namespace {

// Array flags whose meaning is public; any other flag set keeps an array on the buffer path.
constexpr int public_flags = NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_F_CONTIGUOUS | NPY_ARRAY_OWNDATA |
                             NPY_ARRAY_ALIGNED | NPY_ARRAY_WRITEABLE | NPY_ARRAY_WRITEBACKIFCOPY;

// The type numpy.ndarray, once seen.
std::atomic<PyTypeObject*> ndarray_type{nullptr};

// numpy.ndarray itself (not a subclass): a static type of that name, never a Python class that
// took the name.
bool is_ndarray(PyTypeObject* type) {
  if (type == ndarray_type.load(std::memory_order_relaxed)) return true;
  if ((type->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0 ||
      std::strcmp(type->tp_name, "numpy.ndarray") != 0 ||
      type->tp_basicsize < static_cast<Py_ssize_t>(sizeof(PyArrayObject_fields))) {
    return false;
  }
  ndarray_type.store(type, std::memory_order_relaxed);
  return true;
}

}  // namespace

bool TypedView::acquire_ndarray(PyObject* object) noexcept {
  if (!is_ndarray(Py_TYPE(object))) return false;
  auto* array = reinterpret_cast<PyArrayObject*>(object);
  const PyArray_Descr* descr = PyArray_DESCR(array);
  int flags = PyArray_FLAGS(array);
  if (PyArray_NDIM(array) != 1 || descr->type_num != NPY_DOUBLE || descr->byteorder == '>' ||
      (flags & ~public_flags) != 0 || (flags & NPY_ARRAY_C_CONTIGUOUS) == 0 ||
      (flags & NPY_ARRAY_WRITEABLE) == 0) {
    return false;
  }
  extent_ = PyArray_DIMS(array)[0];
  data_ = PyArray_DATA(array);
  source_ = Source::ndarray;
  return true;
}

int TypedView::acquire(PyObject* object) noexcept {
  if (acquire_ndarray(object)) return 0;
  if (PyObject_GetBuffer(object, &holder_.buffer, request_flags) < 0) return -1;
  if (check_buffer(holder_.buffer) < 0) {
    PyBuffer_Release(&holder_.buffer);  // the holder is dropped before any view refers to it
    return -1;
  }
  extent_ = holder_.buffer.shape[0];
  data_ = holder_.buffer.buf;
  holder_.acquisition_count.fetch_add(1);
  source_ = Source::buffer;
  return 0;
}

void TypedView::release() noexcept {
  const Source source = source_;
  source_ = Source::none;
  data_ = nullptr;
  if (source == Source::buffer && holder_.acquisition_count.fetch_sub(1) == 1) {
    PyBuffer_Release(&holder_.buffer);
  }
}

}  // namespace kavo
