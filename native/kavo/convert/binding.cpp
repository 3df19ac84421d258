// The entry points of cheb2leg, leg2cheb and convert (binding.h): METH_FASTCALL | METH_KEYWORDS
// functions that bind their arguments in C, so that a call costs no more than the C API's, and
// leave the messages of arguments that do not fit to Python itself.
//
// Steps of a call:
//  1. Bind: at most the positional arguments the signature has (the series and axis; for
//     convert the series, source, target and axis); keywords by name, each once; every argument
//     without a default given one way or the other. The defaults fill the rest.
//  2. Arguments that do not bind go to the function's twin, a Python function of the same
//     signature and name, whose TypeError is the one Python gives: "kavo.cheb2leg() got an
//     unexpected keyword argument 'norm'", "takes from 1 to 2 positional arguments but 3 were
//     given", "missing 1 required positional argument: 'c'", and a "Did you mean" for a
//     misspelt keyword.
//  3. convert() does the rest; its C++ exceptions end here, as Python exceptions.
#include "kavo/convert/binding.h"

#include <nanobind/nanobind.h>

#include <exception>
#include <new>

#include "kavo/convert/convert.h"

namespace nb = nanobind;

namespace kavo::convert {
namespace {

// The parameters of the functions, in the order of Arguments: the series, source, target, axis,
// out, workers, method, transpose. cheb2leg and leg2cheb have no source and target; the series,
// (source, target,) axis come by position or keyword, the others by keyword only.
enum Parameter : int { series, source, target, axis, out, workers, method, transpose, parameter_count };

struct Signature {
  Function function;
  const char* name;                  // the function's name in this module
  const char* dotted;                // the name callers know, for the messages
  const char* first;                 // the name of the series
  bool bases;                        // whether it takes source and target (after the series, before axis)
  PyObject* names[parameter_count];  // the parameters as interned strings, made at import; null
                                     // for those it has not
  PyObject* twin;                    // the Python function of the same signature, made at import
};

Signature signatures[] = {
    {Function::cheb2leg, "cheb2leg", "kavo.cheb2leg", "c", false, {}, nullptr},
    {Function::leg2cheb, "leg2cheb", "kavo.leg2cheb", "a", false, {}, nullptr},
    {Function::convert, "convert", "kavo.convert", "c", true, {}, nullptr},
};

// The names of the parameters but the series.
constexpr const char* parameter_names[parameter_count] = {nullptr, "source",  "target", "axis",
                                                          "out",   "workers", "method", "transpose"};

// How many arguments come by position (the series, the bases and axis), and how many of them
// have no default.
int positional_count(const Signature& s) noexcept { return s.bases ? 4 : 2; }
int required_count(const Signature& s) noexcept { return s.bases ? 3 : 1; }

// The twins, which get the dotted names as their __qualname__, the name Python's messages use.
constexpr const char* twins_source =
    "def cheb2leg(c, axis=-1, *, out=None, workers=None, method='auto', transpose=False): pass\n"
    "def leg2cheb(a, axis=-1, *, out=None, workers=None, method='auto', transpose=False): pass\n"
    "def convert(c, source, target, axis=-1, *, out=None, workers=None, method='auto', transpose=False): pass\n";

PyObject* default_axis;  // -1

int position_of(const Signature& s, PyObject* keyword) noexcept {
  for (int p = 0; p < parameter_count; ++p)
    if (s.names[p] != nullptr && keyword == s.names[p]) return p;
  // A name made at run time, as f(**{"ax" + "is": 0}) makes: equal, but not the same object.
  for (int p = 0; p < parameter_count; ++p)
    if (s.names[p] != nullptr && PyUnicode_Compare(keyword, s.names[p]) == 0) return p;
  return -1;
}

// The k-th parameter of `s` in the order of its signature, k < positional_count(s).
int nth_parameter(const Signature& s, int k) noexcept { return k == 0 || s.bases ? k : k + 2; }

// The arguments of a vectorcall by parameter, borrowed (null for those not given); false when
// they do not fit the signature.
bool bind(const Signature& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          PyObject* (&bound)[parameter_count]) noexcept {
  if (nargs > positional_count(s)) return false;
  for (int k = 0; k < nargs; ++k) bound[nth_parameter(s, k)] = args[k];
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    const int p = position_of(s, PyTuple_GET_ITEM(kwnames, k));
    if (p < 0 || bound[p] != nullptr) return false;
    bound[p] = args[nargs + k];
  }
  for (int k = 0; k < required_count(s); ++k)
    if (bound[nth_parameter(s, k)] == nullptr) return false;
  return true;
}

PyObject* refuse(const Signature& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  PyObject* none = PyObject_Vectorcall(s.twin, args, static_cast<std::size_t>(nargs), kwnames);
  if (none == nullptr) return nullptr;
  Py_DECREF(none);
  PyErr_Format(PyExc_SystemError, "%s() refused arguments that Python binds", s.dotted);
  return nullptr;
}

PyObject* or_default(PyObject* given, PyObject* otherwise) noexcept { return given != nullptr ? given : otherwise; }

template <int which>
PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  const Signature& s = signatures[which];
  PyObject* bound[parameter_count] = {};
  if (!bind(s, args, nargs, kwnames, bound)) return refuse(s, args, nargs, kwnames);
  const Arguments arguments{bound[series],
                            bound[source],
                            bound[target],
                            or_default(bound[axis], default_axis),
                            or_default(bound[out], Py_None),
                            or_default(bound[workers], Py_None),
                            or_default(bound[method], globals.automatic),
                            or_default(bound[transpose], Py_False)};
  try {
    return convert(s.function, s.dotted, arguments).release().ptr();
  } catch (nb::python_error& error) {
    error.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_Format(PyExc_SystemError, "%s(): %s", s.dotted, error.what());
  }
  return nullptr;
}

template <int which>
PyCFunction entry() noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call<which>));
}

// The docstrings, after the signature that inspect.signature reads.
PyMethodDef functions[] = {
    {"cheb2leg", entry<0>(), METH_FASTCALL | METH_KEYWORDS,
     "cheb2leg($module, c, axis=-1, *, out=None, workers=None, method='auto', transpose=False)\n--\n\n"
     "The NumPy implementation of kavo.cheb2leg: Legendre coefficients of the Chebyshev series c,\n"
     "along `axis`. See kavo.cheb2leg for the arguments."},
    {"leg2cheb", entry<1>(), METH_FASTCALL | METH_KEYWORDS,
     "leg2cheb($module, a, axis=-1, *, out=None, workers=None, method='auto', transpose=False)\n--\n\n"
     "The NumPy implementation of kavo.leg2cheb: Chebyshev coefficients of the Legendre series a,\n"
     "along `axis`. See kavo.leg2cheb for the arguments."},
    {"convert", entry<2>(), METH_FASTCALL | METH_KEYWORDS,
     "convert($module, c, source, target, axis=-1, *, out=None, workers=None, method='auto', "
     "transpose=False)\n--\n\n"
     "The NumPy implementation of kavo.convert: the coefficients in the basis `target` of the series\n"
     "c in the basis `source`, along `axis`. See kavo.convert for the arguments."},
    {nullptr, nullptr, 0, nullptr},
};

// Makes the twins and the interned names.
int prepare(Signature& s, PyObject* twins) noexcept {
  for (int p = 0; p < parameter_count; ++p) {
    const char* name = p == series ? s.first : parameter_names[p];
    if ((p == source || p == target) && !s.bases) continue;
    if ((s.names[p] = PyUnicode_InternFromString(name)) == nullptr) return -1;
  }
  PyObject* twin = nullptr;
  if (PyDict_GetItemStringRef(twins, s.name, &twin) <= 0) {
    if (!PyErr_Occurred()) PyErr_Format(PyExc_SystemError, "no twin for %s", s.name);
    return -1;
  }
  s.twin = twin;
  PyObject* qualname = PyUnicode_FromString(s.dotted);
  const int set = qualname == nullptr ? -1 : PyObject_SetAttrString(twin, "__qualname__", qualname);
  Py_XDECREF(qualname);
  return set;
}

}  // namespace

int add_functions(PyObject* module) noexcept {
  if ((default_axis = PyLong_FromLong(-1)) == nullptr) return -1;
  PyObject* twins = PyDict_New();
  if (twins == nullptr) return -1;
  PyObject* ran = PyRun_String(twins_source, Py_file_input, twins, twins);
  int status = ran == nullptr ? -1 : 0;
  Py_XDECREF(ran);
  for (Signature& s : signatures)
    if (status == 0) status = prepare(s, twins);
  Py_DECREF(twins);
  return status == 0 ? PyModule_AddFunctions(module, functions) : -1;
}

}  // namespace kavo::convert
