// Owning references to Python objects.
#ifndef KAVO_REF_H
#define KAVO_REF_H

#include <Python.h>

#include <utility>

namespace kavo {

// A strong reference, dropped when the owner goes out of scope. An empty Ref holds nullptr.
class Ref {
 public:
  Ref() noexcept = default;
  // Takes over a new reference (or nullptr, as returned by a failing API call).
  explicit Ref(PyObject* owned) noexcept : object_(owned) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  ~Ref() { Py_XDECREF(object_); }

  // Takes a new reference to a borrowed object.
  static Ref borrow(PyObject* borrowed) noexcept { return Ref(Py_XNewRef(borrowed)); }

  PyObject* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  // Hands the reference to the caller.
  PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  void reset(PyObject* owned = nullptr) noexcept {
    PyObject* old = std::exchange(object_, owned);
    Py_XDECREF(old);
  }

 private:
  PyObject* object_ = nullptr;
};

}  // namespace kavo

#endif  // KAVO_REF_H
