// dct2dlt(b) and dlt2dct(a): bind the one argument, allocate the result with np.empty, acquire
// both buffers as float64 views, convert the count and run the kernel. Every error that leaves a
// callable gets one traceback entry with the source line of the failing step.
#include "kavo/numpy/callables.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "kavo/kernels/kernels.h"
#include "kavo/numpy/constants.h"
#include "kavo/numpy/count_argument.h"
#include "kavo/numpy/messages.h"
#include "kavo/numpy/module_state.h"
#include "kavo/numpy/view.h"
#include "kavo/ref.h"
#include "kavo/traceback/traceback.h"

namespace kavo::numpy_module {

namespace {

using Kernel = void (*)(std::uint32_t, const double*, double*) noexcept;

// What one conversion callable is: its names, its parameter, its kernel and its source lines.
struct CallableRecord {
  const char* name;         // "dct2dlt"
  const char* dotted_name;  // "kavo.numpy.dct2dlt"
  PyObject* Constants::* parameter;
  bool argument_is_a;  // dlt2dct's argument is `a`; dct2dlt's is `b`
  Kernel kernel;       // reads the view of the argument, writes the view of the result
  // Source lines of the steps: binding, size, np.empty, view of a, view of b, count and kernel.
  int bind_line, size_line, empty_line, view_a_line, view_b_line, kernel_line;
};

constexpr CallableRecord dct2dlt_record = {
    "dct2dlt", "kavo.numpy.dct2dlt", &Constants::b, false, dct2dlt_kernel, 17, 21, 24, 27, 28, 31};
constexpr CallableRecord dlt2dct_record = {
    "dlt2dct", "kavo.numpy.dlt2dct", &Constants::a, true, dlt2dct_kernel, 37, 41, 44, 47, 48, 51};

void positional_count_error(const CallableRecord& callable, Py_ssize_t given) {
  PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", callable.name, "exactly",
               static_cast<Py_ssize_t>(1), "", given);
}

// Exact str equality as the dict lookup does it: hash first, then length, width and contents.
bool same_text(PyObject* left, PyObject* right) {
  if (PyObject_Hash(left) != PyObject_Hash(right)) return false;
  Py_ssize_t length = PyUnicode_GET_LENGTH(left);
  if (length != PyUnicode_GET_LENGTH(right) || PyUnicode_KIND(left) != PyUnicode_KIND(right)) {
    return false;
  }
  return std::memcmp(PyUnicode_DATA(left), PyUnicode_DATA(right), static_cast<size_t>(length) * PyUnicode_KIND(left)) ==
         0;
}

// 1 when `keyword` equals `parameter`, 0 when not, -1 on an error of a str subclass's ==.
int keyword_matches(PyObject* keyword, PyObject* parameter) {
  if (PyUnicode_CheckExact(keyword)) return same_text(keyword, parameter) ? 1 : 0;
  return PyObject_RichCompareBool(keyword, parameter, Py_EQ);
}

// Binding step: a new reference to the one argument, or nullptr with TypeError set.
PyObject* bind_argument(const CallableRecord& callable, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Py_ssize_t keyword_count = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  if (keyword_count == 0) {
    if (nargs != 1) {
      positional_count_error(callable, nargs);
      return nullptr;
    }
    return Py_NewRef(args[0]);
  }
  if (nargs >= 2) {
    positional_count_error(callable, nargs);
    return nullptr;
  }
  PyObject* parameter = constants.*callable.parameter;
  PyObject* bound = nargs == 1 ? args[0] : nullptr;
  const bool positional = nargs == 1;
  for (Py_ssize_t i = 0; i < keyword_count; ++i) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, i);
    PyObject* value = args[nargs + i];
    if (!positional && keyword == parameter) {
      bound = value;
      continue;
    }
    if (!PyUnicode_Check(keyword)) {
      PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", callable.name);
      return nullptr;
    }
    int match = keyword_matches(keyword, parameter);
    if (match < 0) return nullptr;
    if (match == 1 && !positional) {
      bound = value;
      continue;
    }
    if (match == 1) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", callable.name, keyword);
    } else {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", callable.name, keyword);
    }
    return nullptr;
  }
  return Py_NewRef(bound);
}

// a = np.empty(n, dtype=float), with np looked up afresh.
PyObject* allocate_result(PyObject* n) {
  Ref np(lookup_global(constants.np));
  if (!np) return nullptr;
  Ref empty(PyObject_GetAttr(np.get(), constants.empty));
  if (!empty) return nullptr;
  PyObject* args[] = {n, reinterpret_cast<PyObject*>(&PyFloat_Type)};
  return PyObject_Vectorcall(empty.get(), args, 1, constants.dtype_keyword);
}

// The kernel reads `count` elements of the input and writes `count` elements of the output, so
// the input must hold that many; the output must hold exactly that many, since the kernel
// writes only `count` of them and the rest would return whatever memory np.empty found.
int check_extents(const CallableRecord& callable, std::uint32_t count, const TypedView& input,
                  const TypedView& output) {
  const char* parameter = callable.argument_is_a ? "a" : "b";
  if (input.extent() < static_cast<Py_ssize_t>(count)) {
    PyErr_Format(PyExc_ValueError, "%s() argument '%s' has size %u but its buffer holds %zd element%s", callable.name,
                 parameter, static_cast<unsigned>(count), input.extent(), plural(input.extent()));
    return -1;
  }
  if (output.extent() != static_cast<Py_ssize_t>(count)) {
    PyErr_Format(PyExc_ValueError, "%s() argument '%s' has size %u but np.empty gave a result of %zd element%s",
                 callable.name, parameter, static_cast<unsigned>(count), output.extent(), plural(output.extent()));
    return -1;
  }
  return 0;
}

// Python code runs after the views are taken (the count's __int__, a result's buffer request),
// and NumPy lets it free or move an array's memory although the array is viewed: refuse the call
// when either array changed since its view was taken.
int check_unchanged(const CallableRecord& callable, const TypedView& input, const TypedView& output) {
  if (!input.unchanged()) {
    PyErr_Format(PyExc_RuntimeError, "%s() argument '%s' had its memory or layout changed during the call",
                 callable.name, callable.argument_is_a ? "a" : "b");
    return -1;
  }
  if (!output.unchanged()) {
    PyErr_Format(PyExc_RuntimeError, "%s() result of np.empty had its memory or layout changed during the call",
                 callable.name);
    return -1;
  }
  return 0;
}

bool aligned_for_double(const void* data) { return reinterpret_cast<std::uintptr_t>(data) % alignof(double) == 0; }

bool overlap(const void* first, const void* second, std::size_t bytes) {
  const auto a = reinterpret_cast<std::uintptr_t>(first);
  const auto b = reinterpret_cast<std::uintptr_t>(second);
  return a < b + bytes && b < a + bytes;
}

// Runs the kernel on `count` values. The kernels read and write through double pointers, with
// input and output apart: an input that is not aligned for double, or that shares memory with
// the output, is copied to aligned memory first, and an output that is not aligned is written
// through aligned memory and copied out; the copies keep every bit. 0, or -1 with MemoryError.
int run_kernel(Kernel kernel, std::uint32_t count, const void* input, void* output) {
  if (count == 0) return 0;  // nothing to read or write
  const std::size_t bytes = std::size_t{count} * sizeof(double);
  std::unique_ptr<double[]> input_copy;
  std::unique_ptr<double[]> output_copy;
  if (!aligned_for_double(input) || overlap(input, output, bytes)) {
    input_copy.reset(new (std::nothrow) double[count]);
    if (!input_copy) {
      PyErr_NoMemory();
      return -1;
    }
    std::memcpy(input_copy.get(), input, bytes);
  }
  if (!aligned_for_double(output)) {
    output_copy.reset(new (std::nothrow) double[count]);
    if (!output_copy) {
      PyErr_NoMemory();
      return -1;
    }
  }
  const double* source = input_copy ? input_copy.get() : static_cast<const double*>(input);
  double* target = output_copy ? output_copy.get() : static_cast<double*>(output);
  kernel(count, source, target);
  if (output_copy) std::memcpy(output, output_copy.get(), bytes);
  return 0;
}

// The call sequence after binding. Returns the result, or nullptr with the failing step's line in
// `line`. Locals are declared so that they are released in the order n, result, _a, _b, on
// success and on failure alike.
PyObject* convert(const CallableRecord& callable, PyObject* argument, int& line) {
  TypedView view_b;
  TypedView view_a;
  Ref result;
  line = callable.size_line;
  Ref n(PyObject_GetAttr(argument, constants.size));
  if (!n) return nullptr;
  line = callable.empty_line;
  result.reset(allocate_result(n.get()));
  if (!result) return nullptr;
  PyObject* a = callable.argument_is_a ? argument : result.get();
  PyObject* b = callable.argument_is_a ? result.get() : argument;
  line = callable.view_a_line;
  if (view_a.acquire(a) < 0) return nullptr;
  line = callable.view_b_line;
  if (view_b.acquire(b) < 0) return nullptr;
  line = callable.kernel_line;
  std::uint32_t count = convert_count(n.get());
  if (count == count_error && PyErr_Occurred()) return nullptr;
  // No Python code runs from here on.
  const TypedView& input = callable.argument_is_a ? view_a : view_b;
  const TypedView& output = callable.argument_is_a ? view_b : view_a;
  if (check_unchanged(callable, input, output) < 0) return nullptr;
  if (check_extents(callable, count, input, output) < 0) return nullptr;
  if (run_kernel(callable.kernel, count, input.data(), output.data()) < 0) return nullptr;
  return result.release();  // then n, _a and _b are released, in that order
}

PyObject* call(const CallableRecord& callable, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Ref argument(bind_argument(callable, args, nargs, kwnames));
  if (!argument) {
    traceback::add_entry(callable.dotted_name, callable.bind_line, source_file, process.namespace_dict);
    return nullptr;
  }
  int line = 0;
  PyObject* result = convert(callable, argument.get(), line);
  if (result == nullptr) {
    traceback::add_entry(callable.dotted_name, line, source_file, process.namespace_dict);
  }
  return result;
}

PyObject* dct2dlt_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call(dct2dlt_record, args, nargs, kwnames);
}

PyObject* dlt2dct_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call(dlt2dct_record, args, nargs, kwnames);
}

}  // namespace

PyMethodDef dct2dlt_method = {"dct2dlt", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(dct2dlt_entry)),
                              METH_FASTCALL | METH_KEYWORDS, "dct2dlt(b)\n\nNative implementation of dct2dlt"};
PyMethodDef dlt2dct_method = {"dlt2dct", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(dlt2dct_entry)),
                              METH_FASTCALL | METH_KEYWORDS, "dlt2dct(a)\n\nNative implementation of dlt2dct"};

const CodeShape dct2dlt_shape = {
    "dct2dlt", dct2dlt_record.dotted_name, 17, {"b", "n", "a", "_a", "_b"}, {17, 21, 24, 27, 28, 31, 34}};
const CodeShape dlt2dct_shape = {
    "dlt2dct", dlt2dct_record.dotted_name, 37, {"a", "n", "b", "_a", "_b"}, {37, 41, 44, 47, 48, 51, 54}};

}  // namespace kavo::numpy_module
