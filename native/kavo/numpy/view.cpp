#include "kavo/numpy/view.h"

#include "kavo/buffer_format/buffer_format.h"
#include "kavo/numpy/messages.h"

namespace kavo::numpy_module {

namespace {

constexpr int request_flags = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | PyBUF_WRITABLE;
constexpr Py_ssize_t double_size = sizeof(double);

int check_element_type(const Py_buffer& buffer) noexcept {
  buffer_format::Report report;
  // A buffer without a format holds unsigned bytes.
  const char* format = buffer.format != nullptr ? buffer.format : "B";
  if (buffer_format::check_element_type(buffer_format::double_element_type, format, report)) {
    return 0;
  }
  if (PyObject* message = PyUnicode_DecodeUTF8(report.text, static_cast<Py_ssize_t>(report.length), "replace")) {
    PyErr_SetObject(PyExc_ValueError, message);
    Py_DECREF(message);
  }
  return -1;
}

// The extent of a one-dimensional buffer of 8-byte items, checked against the memory the
// exporter says it hands out: 0, or -1 with ValueError set. A buffer without a shape is read as
// memoryview reads it, as len / itemsize items.
int read_extent(const Py_buffer& buffer, Py_ssize_t& extent) noexcept {
  extent = buffer.shape != nullptr ? buffer.shape[0] : buffer.len / buffer.itemsize;
  if (extent < 0) {
    PyErr_Format(PyExc_ValueError, "Malformed buffer: negative extent %zd", extent);
    return -1;
  }
  // extent * itemsize > len, without overflow.
  if (extent > buffer.len / buffer.itemsize) {
    PyErr_Format(PyExc_ValueError, "Malformed buffer: length of %zd byte%s, too short for %zd item%s of %zd bytes",
                 buffer.len, plural(buffer.len), extent, plural(extent), buffer.itemsize);
    return -1;
  }
  if (buffer.buf == nullptr && extent > 0) {
    PyErr_Format(PyExc_ValueError, "Malformed buffer: NULL data pointer for %zd item%s", extent, plural(extent));
    return -1;
  }
  return 0;
}

// The structural checks of a fresh buffer, in order: writability, dimensions, element type,
// item size, extent, contiguity and direct access. Sets `extent`; 0, or -1 with ValueError set.
int check_buffer(const Py_buffer& buffer, Py_ssize_t& extent) noexcept {
  // The request asked for writable memory: an exporter that answers with read-only memory
  // ignored it, and its memory must not be written.
  if (buffer.readonly) {
    PyErr_SetString(PyExc_ValueError, "Malformed buffer: read-only although requested writable");
    return -1;
  }
  if (buffer.ndim != 1) {
    PyErr_Format(PyExc_ValueError, "Buffer has wrong number of dimensions (expected %d, got %d)", 1, buffer.ndim);
    return -1;
  }
  if (check_element_type(buffer) < 0) return -1;
  if (buffer.itemsize != double_size) {
    PyErr_Format(PyExc_ValueError, "Item size of buffer (%zu byte%s) does not match size of '%s' (%zu byte%s)",
                 static_cast<size_t>(buffer.itemsize), plural(buffer.itemsize), "double",
                 static_cast<size_t>(double_size), "s");
    return -1;
  }
  if (read_extent(buffer, extent) < 0) return -1;
  if (buffer.len > 0) {
    if (extent > 1) {
      if (buffer.strides != nullptr) {
        if (buffer.strides[0] != buffer.itemsize) {
          PyErr_SetString(PyExc_ValueError, "Buffer and memoryview are not contiguous in the same dimension.");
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
  if (read_ndarray(object, data_, extent_)) {
    source_ = Source::ndarray;
    watch_.watch(object);
    return 0;
  }
  if (PyObject_GetBuffer(object, &holder_.buffer, request_flags) < 0) return -1;
  Py_ssize_t extent = 0;
  if (check_buffer(holder_.buffer, extent) < 0) {
    PyBuffer_Release(&holder_.buffer);  // the holder is dropped before any view refers to it
    return -1;
  }
  extent_ = extent;
  data_ = holder_.buffer.buf;
  holder_.acquisition_count.fetch_add(1);
  source_ = Source::buffer;
  // NumPy arrays (subclasses take this path) may lose their memory while exported.
  watch_.watch(holder_.buffer.obj);
  return 0;
}

void TypedView::release() noexcept {
  const Source source = source_;
  source_ = Source::none;
  data_ = nullptr;
  watch_.clear();
  if (source == Source::buffer && holder_.acquisition_count.fetch_sub(1) == 1) {
    PyBuffer_Release(&holder_.buffer);
  }
}

}  // namespace kavo::numpy_module
