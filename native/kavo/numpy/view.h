// Typed views: a call's access to one exporter buffer as a one-dimensional, C-contiguous,
// writable array of float64.
#ifndef KAVO_NUMPY_VIEW_H
#define KAVO_NUMPY_VIEW_H

#include <Python.h>

#include <atomic>
#include <cstdint>

#include "kavo/numpy/ndarray.h"

namespace kavo::numpy_module {

// Owner of one exporter buffer. Its acquisition count is the number of typed views that refer to
// it: 0 when made, 1 while its typed view lives; the buffer is released when it falls back to 0.
struct ViewHolder {
  Py_buffer buffer{};
  std::atomic<std::int32_t> acquisition_count{0};
};

// One acquired buffer as a call sees it: its first element and its extent. The holder lives
// inside the view: holders never leave the call that made them, so a call's views are plain
// stack objects. Releases its buffer on destruction if release() was not called before.
//
// The data pointer stays untyped: a buffer need not be aligned for double, and the kernels are
// handed aligned memory only (see callables.cpp).
class TypedView {
 public:
  TypedView() noexcept = default;
  TypedView(const TypedView&) = delete;
  TypedView& operator=(const TypedView&) = delete;
  ~TypedView() { release(); }

  // View acquisition of `object`: 0, or -1 with an exception set and the view left empty.
  int acquire(PyObject* object) noexcept;
  // Typed view release; does nothing on an empty view.
  void release() noexcept;

  void* data() const noexcept { return data_; }
  Py_ssize_t extent() const noexcept { return extent_; }
  // False when the NumPy array behind the view, or the array that owns its memory, no longer
  // has the data pointer, shape, strides, flags or element type it had when it was acquired.
  bool unchanged() const noexcept { return watch_.unchanged(); }

 private:
  // Where the memory came from: nothing yet, the holder's exported buffer, or a NumPy array that
  // the buffer request would hand out as it is, read directly (the call keeps it alive).
  enum class Source { none, buffer, ndarray };

  ViewHolder holder_;
  Source source_ = Source::none;
  void* data_ = nullptr;
  Py_ssize_t extent_ = 0;
  ArrayWatch watch_;
};

}  // namespace kavo::numpy_module

#endif  // KAVO_NUMPY_VIEW_H
