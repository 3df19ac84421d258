// Typed views: a call's access to one exporter buffer as a one-dimensional, C-contiguous,
// writable array of float64.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>

#include "kavo/buffer_format/buffer_format.h"

namespace kavo {

// Owner of one exporter buffer. Its acquisition count is the number of typed views that refer to
// it: 0 when made, 1 while its typed view lives; the buffer is released when it falls back to 0.
struct ViewHolder {
  Py_buffer buffer{};
  const buffer_format::ElementType* element_type = nullptr;
  std::atomic<std::int32_t> acquisition_count{0};
};

// One acquired buffer as a call sees it. The holder lives inside the view: holders never leave the
// call that made them, so a call's views are plain stack objects. Releases its buffer on
// destruction if release() was not called before.
class TypedView {
 public:
  static constexpr int max_dims = 8;

  TypedView() noexcept = default;
  TypedView(const TypedView&) = delete;
  TypedView& operator=(const TypedView&) = delete;
  ~TypedView() { release(); }

  // View acquisition of `object`: 0, or -1 with an exception set and the view left empty.
  int acquire(PyObject* object) noexcept;
  // Typed view release; does nothing on an empty view.
  void release() noexcept;

  bool empty() const noexcept { return holder_ == nullptr && !direct_; }
  double* data() const noexcept { return static_cast<double*>(data_); }
  Py_ssize_t extent() const noexcept { return shape_[0]; }

 private:
  // A NumPy array that the buffer request would hand out as it is is read directly, without a
  // buffer export; its owner (the call) keeps it alive.
  bool acquire_ndarray(PyObject* object) noexcept;

  ViewHolder storage_;
  ViewHolder* holder_ = nullptr;
  bool direct_ = false;
  void* data_ = nullptr;
  Py_ssize_t shape_[max_dims] = {};
  Py_ssize_t strides_[max_dims] = {};
  Py_ssize_t suboffsets_[max_dims] = {};
};

}  // namespace kavo
