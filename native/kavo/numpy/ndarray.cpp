#include "kavo/numpy/ndarray.h"

#include <atomic>
#include <cstring>

#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#define NPY_TARGET_VERSION NPY_2_0_API_VERSION
#include <numpy/ndarraytypes.h>

namespace kavo::numpy_module {

namespace {

// Array flags whose meaning is public; any other flag set keeps an array on the buffer path.
constexpr int public_flags = NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_F_CONTIGUOUS | NPY_ARRAY_OWNDATA | NPY_ARRAY_ALIGNED |
                             NPY_ARRAY_WRITEABLE | NPY_ARRAY_WRITEBACKIFCOPY;

// Links followed at most from an array to the owner of its memory. NumPy collapses chains of
// views of one type to their owner, so real chains are a few links long.
constexpr int max_base_links = 64;

// The type numpy.ndarray, once seen.
std::atomic<PyTypeObject*> ndarray_type{nullptr};

// numpy.ndarray itself (not a subclass): a static type of that name, never a Python class that
// took the name.
bool is_ndarray_type(PyTypeObject* type) noexcept {
  if (type == ndarray_type.load(std::memory_order_relaxed)) return true;
  if ((type->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0 || std::strcmp(type->tp_name, "numpy.ndarray") != 0 ||
      type->tp_basicsize < static_cast<Py_ssize_t>(sizeof(PyArrayObject_fields))) {
    return false;
  }
  ndarray_type.store(type, std::memory_order_relaxed);
  return true;
}

PyArrayObject* as_array(PyObject* object) noexcept { return reinterpret_cast<PyArrayObject*>(object); }

ArrayLayout layout_of(PyObject* object) noexcept {
  PyArrayObject* array = as_array(object);
  const int ndim = PyArray_NDIM(array);
  const npy_intp* dims = PyArray_DIMS(array);
  const PyArray_Descr* descr = PyArray_DESCR(array);
  // Unsigned, so that no product can overflow into undefined behaviour; NumPy keeps the true
  // product below 2**63 anyway.
  std::size_t bytes = static_cast<std::size_t>(descr->elsize);
  for (int i = 0; i < ndim; ++i) bytes *= static_cast<std::size_t>(dims[i]);
  ArrayLayout layout;
  layout.data = PyArray_DATA(array);
  layout.bytes = bytes;
  layout.extent = ndim > 0 ? dims[0] : 0;
  layout.stride = ndim > 0 ? PyArray_STRIDES(array)[0] : 0;
  layout.ndim = ndim;
  // NumPy itself clears NPY_ARRAY_WARN_ON_WRITE along a chain of bases when one of them is
  // exported writable; the flags kept are the ones that describe memory and layout.
  layout.flags = PyArray_FLAGS(array) & public_flags;
  layout.type_num = descr->type_num;
  layout.byteorder = descr->byteorder;
  return layout;
}

// The last array along the chain from `array` to the owner of its memory: through the bases of
// arrays that do not own their data and through memoryviews to the object they view. Nullptr
// when `array` owns its memory or the chain reaches no other array. Borrowed.
PyObject* memory_owner(PyObject* array) noexcept {
  PyObject* owner = nullptr;
  PyObject* current = array;
  for (int link = 0; link < max_base_links; ++link) {
    PyObject* next = nullptr;
    if (is_ndarray(current)) {
      if ((PyArray_FLAGS(as_array(current)) & NPY_ARRAY_OWNDATA) != 0) break;
      next = PyArray_BASE(as_array(current));
    } else if (PyMemoryView_Check(current)) {
      next = PyMemoryView_GET_BASE(current);
    }
    if (next == nullptr) break;
    if (is_ndarray(next)) owner = next;
    current = next;
  }
  return owner;
}

}  // namespace

bool is_ndarray(PyObject* object) noexcept {
  // tp_base is the base whose instance layout a type extends, so a subclass of numpy.ndarray,
  // however it was made, has numpy.ndarray on this chain.
  for (PyTypeObject* type = Py_TYPE(object); type != nullptr; type = type->tp_base) {
    if (is_ndarray_type(type)) return true;
  }
  return false;
}

bool read_ndarray(PyObject* object, void*& data, Py_ssize_t& extent) noexcept {
  if (!is_ndarray_type(Py_TYPE(object))) return false;
  PyArrayObject* array = as_array(object);
  const PyArray_Descr* descr = PyArray_DESCR(array);
  const int flags = PyArray_FLAGS(array);
  if (PyArray_NDIM(array) != 1 || descr->type_num != NPY_DOUBLE || descr->byteorder == '>' ||
      (flags & ~public_flags) != 0 || (flags & NPY_ARRAY_C_CONTIGUOUS) == 0 || (flags & NPY_ARRAY_WRITEABLE) == 0) {
    return false;
  }
  extent = PyArray_DIMS(array)[0];
  data = PyArray_DATA(array);
  return true;
}

void ArrayWatch::watch(PyObject* array) noexcept {
  if (array == nullptr || !is_ndarray(array)) return;
  array_ = array;
  layout_ = layout_of(array);
  if (PyObject* owner = memory_owner(array)) {
    owner_ = Ref::borrow(owner);
    owner_layout_ = layout_of(owner);
  }
}

bool ArrayWatch::unchanged() const noexcept {
  if (array_ != nullptr && !(layout_of(array_) == layout_)) return false;
  return !owner_ || layout_of(owner_.get()) == owner_layout_;
}

void ArrayWatch::clear() noexcept {
  array_ = nullptr;
  owner_.reset();
}

}  // namespace kavo::numpy_module
