// kavo._dispatch: the call and the type cache of kavo's generic functions (dispatcher.cpp has
// the same steps written as Python). kavo.generic.GenericFunction extends Dispatcher with
// registration, the error messages and the lazy loading of backends, all in Python.
//
// The module has no state of its own: each interpreter that imports it gets its own type, so it
// loads into any interpreter, also one with a GIL of its own, and into the free-threaded build.
#include <Python.h>

#include "kavo/dispatch/dispatcher.h"
#include "kavo/ref.h"

namespace kavo::dispatch {

namespace {

int exec_module(PyObject* module) {
  Ref type(make_dispatcher_type(module));
  if (!type) return -1;
  if (PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(type.get())) < 0) return -1;
  return PyModule_AddIntConstant(module, "CACHE_LIMIT", cache_limit);
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "kavo._dispatch",
    PyDoc_STR("The call and the type cache of kavo's generic functions "
              "(kavo.generic.GenericFunction)."),
    0,        // m_size: no module state
    nullptr,  // m_methods
    module_slots,
    nullptr,  // m_traverse
    nullptr,  // m_clear
    nullptr,  // m_free
};

}  // namespace

}  // namespace kavo::dispatch

PyMODINIT_FUNC PyInit__dispatch() { return PyModuleDef_Init(&kavo::dispatch::module_definition); }
