// kavo.numpy: the NumPy backend of kavo.
//
// The module behaves as if it were this Python source, "src/kavo/numpy"; the line numbers are the
// ones that its traceback entries report.
//
//    1  __test__ = {}                                   # bound last, after line 62
//    3  from functools import partial
//    5  import numpy as np
//    6  import scipy.fft
//    8  import kavo.generic
//
//   17  def dct2dlt(b):
//   18      """dct2dlt(b)
//   19
//   20      Native implementation of dct2dlt"""
//   21      n = b.size
//   24      a = np.empty(n, dtype=float)
//   27      _a = float64_view(a)                         # 1-d, C-contiguous, writable float64
//   28      _b = float64_view(b)
//   31      dct2dlt_kernel(uint32(n), _b.data, _a.data)
//   34      return a
//
//   37  def dlt2dct(a):
//   38      """dlt2dct(a)
//   39
//   40      Native implementation of dlt2dct"""
//   41      n = a.size
//   44      b = np.empty(n, dtype=float)
//   47      _a = float64_view(a)
//   48      _b = float64_view(b)
//   51      dlt2dct_kernel(uint32(n), _a.data, _b.data)
//   54      return b
//
//   57  kavo.generic.dct.register(np.ndarray, scipy.fft.dct)
//   58  kavo.generic.idct.register(np.ndarray, scipy.fft.idct)
//   59  kavo.generic.dct1.register(np.ndarray, partial(scipy.fft.dct, type=1))
//   60  kavo.generic.idct1.register(np.ndarray, partial(scipy.fft.idct, type=1))
//   61  kavo.generic.dct2dlt.register(np.ndarray, dct2dlt)
//   62  kavo.generic.dlt2dct.register(np.ndarray, dlt2dct)
//
// The module is loaded into one interpreter per process and executed successfully once: later
// imports and reloads hand back the same module object without running anything again.
#include <Python.h>

#include <cstdint>

#include "kavo/numpy/callables.h"
#include "kavo/numpy/constants.h"
#include "kavo/numpy/module_state.h"
#include "kavo/numpy/native_function.h"
#include "kavo/numpy/registration.h"
#include "kavo/ref.h"
#include "kavo/traceback/traceback.h"

// The interpreter version (major and minor) the module is built for. Test builds override it to
// see the version warning on the one interpreter at hand.
#ifndef KAVO_BUILT_FOR_VERSION
#define KAVO_BUILT_FOR_VERSION (PY_VERSION_HEX & 0xFFFF0000UL)
#endif

// numpy_module, not numpy: the code of kavo.numpy, kept apart from the names of NumPy itself.
namespace kavo::numpy_module {

namespace {

constexpr const char* init_name = "init kavo.numpy";

// ---- creation step -------------------------------------------------------------------------

struct SpecAttribute {
  const char* attribute;
  const char* key;
  bool store_none;
};

constexpr SpecAttribute spec_attributes[] = {
    {"loader", "__loader__", true},
    {"origin", "__file__", true},
    {"parent", "__package__", true},
    {"submodule_search_locations", "__path__", false},
};

int copy_spec_attributes(PyObject* spec, PyObject* dict) {
  for (const SpecAttribute& row : spec_attributes) {
    Ref value(PyObject_GetAttrString(spec, row.attribute));
    if (!value) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
      PyErr_Clear();
      continue;
    }
    if (value.get() == Py_None && !row.store_none) continue;
    if (PyDict_SetItemString(dict, row.key, value.get()) < 0) return -1;
  }
  return 0;
}

PyObject* create_module(PyObject* spec, PyModuleDef*) {
  std::int64_t id = PyInterpreterState_GetID(PyThreadState_GetInterpreter(PyThreadState_Get()));
  if (id == -1) return nullptr;
  // The id is recorded first, so that even a failed creation binds the process to it.
  if (process.owning_interpreter == -1) {
    process.owning_interpreter = id;
  } else if (process.owning_interpreter != id) {
    PyErr_SetString(PyExc_ImportError, "Interpreter change detected - this module can only be loaded into one "
                                       "interpreter per process.");
    return nullptr;
  }
  if (process.module != nullptr) return Py_NewRef(process.module);
  Ref name(PyObject_GetAttrString(spec, "name"));
  if (!name) return nullptr;
  Ref module(PyModule_NewObject(name.get()));
  if (!module) return nullptr;
  PyObject* dict = PyModule_GetDict(module.get());
  if (dict == nullptr || copy_spec_attributes(spec, dict) < 0) return nullptr;
  return module.release();
}

// ---- execution step ------------------------------------------------------------------------

int bind(PyObject* name, PyObject* value) {
  return value != nullptr ? PyDict_SetItem(process.namespace_dict, name, value) : -1;
}

// Binds the result of a statement that makes a new reference.
int bind_new(PyObject* name, PyObject* value) {
  Ref owned(value);
  return bind(name, owned.get());
}

// Warns when the running interpreter's minor version is not the one the module was built for.
int check_version() {
  constexpr unsigned long built_for = KAVO_BUILT_FOR_VERSION;
  if ((Py_Version & 0xFFFF0000UL) == built_for) return 0;
  char message[200];
  PyOS_snprintf(message, sizeof message,
                "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                static_cast<int>(built_for >> 24), static_cast<int>((built_for >> 16) & 0xFF), "kavo.numpy",
                "does not match", static_cast<int>(Py_Version >> 24), static_cast<int>((Py_Version >> 16) & 0xFF));
  return PyErr_WarnEx(nullptr, message, 1);
}

// Steps 3 to 7: namespace, builtins, __builtins__, version check and constants.
int prepare(PyObject* module) {
  PyObject* dict = PyModule_GetDict(module);
  if (dict == nullptr) return -1;
  Py_XSETREF(process.namespace_dict, Py_NewRef(dict));
  PyObject* builtins = PyImport_AddModuleRef("builtins");
  if (builtins == nullptr) return -1;
  Py_XSETREF(process.builtins, builtins);
  if (PyObject_SetAttrString(module, "__builtins__", builtins) < 0) return -1;
  if (check_version() < 0) return -1;
  return make_constants();
}

// Steps 8 and 9: enter the module in sys.modules as "kavo.numpy", make the code objects.
int register_and_make_code(PyObject* module, Ref& dct2dlt_code, Ref& dlt2dct_code) {
  PyObject* modules = PyImport_GetModuleDict();
  if (PyDict_GetItemString(modules, "kavo.numpy") == nullptr &&
      PyDict_SetItemString(modules, "kavo.numpy", module) < 0) {
    return -1;
  }
  dct2dlt_code.reset(make_code(dct2dlt_shape, source_file));
  if (!dct2dlt_code) return -1;
  dlt2dct_code.reset(make_code(dlt2dct_shape, source_file));
  return dlt2dct_code ? 0 : -1;
}

int define_function(PyObject* name, PyMethodDef* method, PyObject* code) {
  Ref function(make_function(method, constants.kavo_numpy, process.namespace_dict, code));
  if (!function) return -1;
  PyUnstable_Object_EnableDeferredRefcount(function.get());
  return bind(name, function.get());
}

// Line 3: from functools import partial
PyObject* import_partial() {
  Ref from_list(PyList_New(1));
  if (!from_list) return nullptr;
  PyList_SET_ITEM(from_list.get(), 0, Py_NewRef(constants.partial));
  Ref functools(import_module(constants.functools, from_list.get()));
  if (!functools) return nullptr;
  return import_name(functools.get(), constants.partial);
}

// Step 10: the module's statements. Sets `line` to the line of the failing statement.
int run_statements(Ref& dct2dlt_code, Ref& dlt2dct_code, int& line) {
  line = 3;
  if (bind_new(constants.partial, import_partial()) < 0) return -1;
  line = 5;
  if (bind_new(constants.np, import_module(constants.numpy, nullptr)) < 0) return -1;
  line = 6;
  if (bind_new(constants.scipy, import_module(constants.scipy_fft, nullptr)) < 0) return -1;
  line = 8;
  if (bind_new(constants.kavo, import_module(constants.kavo_generic, nullptr)) < 0) return -1;
  line = 17;
  if (define_function(constants.dct2dlt, &dct2dlt_method, dct2dlt_code.get()) < 0) return -1;
  line = 37;
  if (define_function(constants.dlt2dct, &dlt2dct_method, dlt2dct_code.get()) < 0) return -1;
  if (register_backend(line) < 0) return -1;
  line = 1;
  return bind_new(constants.test, PyDict_New());
}

int exec_module(PyObject* module) {
  if (process.module != nullptr) {
    if (process.module == module) return 0;
    PyErr_SetString(PyExc_RuntimeError, "Module 'numpy' has already been imported. Re-initialisation is not "
                                        "supported.");
    return -1;
  }
  process.module = Py_NewRef(module);
#ifdef Py_GIL_DISABLED
  PyUnstable_Module_SetGIL(module, Py_MOD_GIL_USED);
#endif
  bool report_entry = false;  // on once the constants exist
  int line = 1;
  Ref dct2dlt_code;
  Ref dlt2dct_code;
  int status = prepare(module);
  if (status == 0) {
    report_entry = true;
    status = register_and_make_code(module, dct2dlt_code, dlt2dct_code);
  }
  if (status == 0) status = run_statements(dct2dlt_code, dlt2dct_code, line);
  if (status == 0) return 0;
  // Nothing done so far is undone: imports, bindings and registrations stay in force.
  if (report_entry) traceback::add_entry(init_name, line, source_file, process.namespace_dict);
  Py_CLEAR(process.module);
  return -1;
}

// ---- module definition ---------------------------------------------------------------------

PyMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_module)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_gil, Py_MOD_GIL_USED},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "numpy",       // m_name
    nullptr,       // m_doc
    0,             // m_size: the module's state is process-wide
    no_methods,    // m_methods
    module_slots,  // m_slots
    nullptr,       // m_traverse
    nullptr,       // m_clear
    nullptr,       // m_free
};

}  // namespace

}  // namespace kavo::numpy_module

PyMODINIT_FUNC PyInit_numpy() { return PyModuleDef_Init(&kavo::numpy_module::module_definition); }
