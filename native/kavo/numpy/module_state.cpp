#include "kavo/numpy/module_state.h"

#include "kavo/ref.h"

namespace kavo::numpy_module {

ProcessRecords process;

PyObject* lookup_global(PyObject* name) noexcept {
  PyObject* value = nullptr;
  if (process.namespace_dict != nullptr) {
    int found = PyDict_GetItemRef(process.namespace_dict, name, &value);
    if (found > 0) return value;
    if (found < 0) PyErr_Clear();  // an unhashable or failing key counts as absent
  }
  if (process.builtins != nullptr) {
    if (PyObject_GetOptionalAttr(process.builtins, name, &value) != 0) return value;  // found, or error
  }
  PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  return nullptr;
}

namespace {

// sys.modules[name] if present and every name of from_list is an attribute of it. Returns a new
// reference, nullptr when the import system must be asked, and sets `failed` on an error.
PyObject* find_imported(PyObject* name, PyObject* from_list, bool& failed) noexcept {
  failed = false;
  Ref module(PyImport_GetModule(name));
  if (!module) {
    failed = PyErr_Occurred() != nullptr;
    return nullptr;
  }
  if (from_list != nullptr) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(from_list); ++i) {
      int has = PyObject_HasAttrWithError(module.get(), PyList_GET_ITEM(from_list, i));
      if (has < 0) {
        failed = true;
        return nullptr;
      }
      if (has == 0) return nullptr;
    }
    return module.release();
  }
  Py_ssize_t dot = PyUnicode_FindChar(name, '.', 0, PyUnicode_GET_LENGTH(name), 1);
  if (dot == -2) {
    failed = true;
    return nullptr;
  }
  if (dot == -1) return module.release();
  Ref top_name(PyUnicode_Substring(name, 0, dot));
  if (!top_name) {
    failed = true;
    return nullptr;
  }
  PyObject* top = PyImport_GetModule(top_name.get());
  failed = top == nullptr && PyErr_Occurred() != nullptr;
  return top;
}

}  // namespace

PyObject* import_module(PyObject* name, PyObject* from_list) noexcept {
  bool failed = false;
  if (PyObject* found = find_imported(name, from_list, failed)) return found;
  if (failed) return nullptr;
  Ref locals(PyDict_New());
  if (!locals) return nullptr;
  Ref list;
  if (from_list != nullptr) {
    list.reset(PyList_GetSlice(from_list, 0, PyList_GET_SIZE(from_list)));
    if (!list) return nullptr;
  }
  return PyImport_ImportModuleLevelObject(name, process.namespace_dict, locals.get(), list.get(), 0);
}

PyObject* import_name(PyObject* module, PyObject* name) noexcept {
  if (PyObject* value = PyObject_GetAttr(module, name)) return value;
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    if (const char* module_name = PyModule_GetName(module)) {
      Ref full(PyUnicode_FromFormat("%s.%U", module_name, name));
      if (full) {
        if (PyObject* submodule = PyImport_GetModule(full.get())) return submodule;
      }
    }
  }
  // The ImportError replaces whatever is pending at this point.
  PyErr_Format(PyExc_ImportError, "cannot import name %S", name);
  return nullptr;
}

}  // namespace kavo::numpy_module
