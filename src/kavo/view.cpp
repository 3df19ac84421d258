/*
 * Lends a call direct access to the doubles in a Python object's buffer. acquire() requests the
 * buffer into the holder inside the view, has check_buffer() judge it, and only then copies its
 * geometry and sets holder_. A non-null holder_ therefore means that a buffer is still to be given
 * back, which release() does once, called by hand or by the destructor.
 */
#include "kavo/view.h"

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
    // Undecodable bytes are replaced rather than raising an error of their own. If no message can
    // be made, the error of that failure stays pending, so -1 still comes with an exception.
    if (PyObject* message = PyUnicode_DecodeUTF8(report.text, static_cast<Py_ssize_t>(report.length),
                                                 "replace")) {
      PyErr_SetObject(PyExc_ValueError, message);
      Py_DECREF(message);
    }
    return -1;
  }
  // The format alone does not settle the spacing: "dx" passes the type check, but its items may
  // take 9 bytes.
  if (buffer.itemsize != double_size) {
    PyErr_Format(PyExc_ValueError,
                 "Item size of buffer (%zu byte%s) does not match size of '%s' (%zu byte%s)",
                 static_cast<size_t>(buffer.itemsize), buffer.itemsize > 1 ? "s" : "", "double",
                 static_cast<size_t>(double_size), "s");
    return -1;
  }
  if (buffer.len > 0) {
    // With a single element the stride is never stepped, so its value does not matter; three
    // doubles need a stride of 8.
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

int TypedView::acquire(PyObject* object) noexcept {
  ViewHolder& holder = storage_;
  if (PyObject_GetBuffer(object, &holder.buffer, request_flags) < 0) return -1;
  holder.element_type = &buffer_format::double_element_type;
  if (check_buffer(holder.buffer) < 0) {
    PyBuffer_Release(&holder.buffer);  // the holder is dropped before any view refers to it
    return -1;
  }
  const Py_buffer& buffer = holder.buffer;
  shape_[0] = buffer.shape[0];
  strides_[0] = buffer.strides != nullptr ? buffer.strides[0] : buffer.itemsize;
  suboffsets_[0] = buffer.suboffsets != nullptr ? buffer.suboffsets[0] : -1;
  data_ = buffer.buf;
  holder.acquisition_count.fetch_add(1);
  holder_ = &holder;
  return 0;
}

void TypedView::release() noexcept {
  if (holder_ == nullptr) return;
  ViewHolder* holder = holder_;
  // Emptied before the buffer goes back, so a second release() returns at the null check.
  holder_ = nullptr;
  data_ = nullptr;
  if (holder->acquisition_count.fetch_sub(1) == 1) PyBuffer_Release(&holder->buffer);
}

}  // namespace kavo
