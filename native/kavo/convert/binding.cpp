// The entry points of cheb2leg and leg2cheb (binding.h): METH_FASTCALL | METH_KEYWORDS functions
// that bind their arguments in C, so that a call costs no more than the C API's, and leave the
// messages of arguments that do not fit to Python itself.
//
// Steps of a call:
//  1. Bind: at most two positional arguments (the series and axis); keywords by name, each once;
//     the series given one way or the other. The defaults fill the rest.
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

using engine::SeriesConversion;

// The series, axis, out, workers, method: the first two by position or keyword, the others by
// keyword only.
constexpr int parameter_count = 5;
constexpr int positional_count = 2;

struct Signature {
  SeriesConversion conversion;
  const char* name;    // the function's name in this module
  const char* dotted;  // the name callers know, for the messages
  const char* parameters[parameter_count];
  PyObject* names[parameter_count];  // the parameters as interned strings, made at import
  PyObject* twin;                    // the Python function of the same signature, made at import
};

Signature signatures[] = {
    {SeriesConversion::cheb2leg, "cheb2leg", "kavo.cheb2leg", {"c", "axis", "out", "workers", "method"}, {}, nullptr},
    {SeriesConversion::leg2cheb, "leg2cheb", "kavo.leg2cheb", {"a", "axis", "out", "workers", "method"}, {}, nullptr},
};

// The twins, which get the dotted names as their __qualname__, the name Python's messages use.
constexpr const char* twins_source = "def cheb2leg(c, axis=-1, *, out=None, workers=None, method='auto'): pass\n"
                                     "def leg2cheb(a, axis=-1, *, out=None, workers=None, method='auto'): pass\n";

PyObject* default_axis;  // -1

int position_of(const Signature& s, PyObject* keyword) noexcept {
  for (int p = 0; p < parameter_count; ++p)
    if (keyword == s.names[p]) return p;
  // A name made at run time, as f(**{"ax" + "is": 0}) makes: equal, but not the same object.
  for (int p = 0; p < parameter_count; ++p)
    if (PyUnicode_Compare(keyword, s.names[p]) == 0) return p;
  return -1;
}

// The arguments of a vectorcall by parameter, borrowed (null for those not given); false when
// they do not fit the signature.
bool bind(const Signature& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          PyObject* (&bound)[parameter_count]) noexcept {
  if (nargs > positional_count) return false;
  for (Py_ssize_t k = 0; k < nargs; ++k) bound[k] = args[k];
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    const int p = position_of(s, PyTuple_GET_ITEM(kwnames, k));
    if (p < 0 || bound[p] != nullptr) return false;
    bound[p] = args[nargs + k];
  }
  return bound[0] != nullptr;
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
  try {
    return convert(s.conversion, s.dotted, bound[0], or_default(bound[1], default_axis), or_default(bound[2], Py_None),
                   or_default(bound[3], Py_None), or_default(bound[4], globals.automatic))
        .release()
        .ptr();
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
     "cheb2leg($module, c, axis=-1, *, out=None, workers=None, method='auto')\n--\n\n"
     "The NumPy implementation of kavo.cheb2leg: Legendre coefficients of the Chebyshev series c,\n"
     "along `axis`. See kavo.cheb2leg for the arguments."},
    {"leg2cheb", entry<1>(), METH_FASTCALL | METH_KEYWORDS,
     "leg2cheb($module, a, axis=-1, *, out=None, workers=None, method='auto')\n--\n\n"
     "The NumPy implementation of kavo.leg2cheb: Chebyshev coefficients of the Legendre series a,\n"
     "along `axis`. See kavo.leg2cheb for the arguments."},
    {nullptr, nullptr, 0, nullptr},
};

// Makes the twins and the interned names.
int prepare(Signature& s, PyObject* twins) noexcept {
  for (int p = 0; p < parameter_count; ++p)
    if ((s.names[p] = PyUnicode_InternFromString(s.parameters[p])) == nullptr) return -1;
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
