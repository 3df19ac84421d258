// The module's process-wide records and the lookups of its module-level names.
#ifndef KAVO_NUMPY_MODULE_STATE_H
#define KAVO_NUMPY_MODULE_STATE_H

#include <Python.h>

#include <cstdint>

namespace kavo::numpy_module {

// One set per process, shared by every module object the definition ever produces. Written only
// by the creation and execution steps, which run under the import machinery.
struct ProcessRecords {
  std::int64_t owning_interpreter = -1;  // -1: no interpreter has created the module yet
  PyObject* module = nullptr;            // strong; set while executing and after success
  PyObject* namespace_dict = nullptr;    // strong; the module's __dict__
  PyObject* builtins = nullptr;          // strong; the builtins module
};
extern ProcessRecords process;

// Global-name lookup: the module namespace first, then the builtins module. New reference, or
// nullptr with NameError "name '...' is not defined" (or the error of the builtins read).
PyObject* lookup_global(PyObject* name) noexcept;

// Module import of a dotted name, optionally with a from-list (a list of names, or nullptr).
// Without a from-list a dotted name gives the top-level package. New reference or nullptr.
PyObject* import_module(PyObject* name, PyObject* from_list) noexcept;

// Name import: `from module import name`. New reference, or nullptr with ImportError.
PyObject* import_name(PyObject* module, PyObject* name) noexcept;

}  // namespace kavo::numpy_module

#endif  // KAVO_NUMPY_MODULE_STATE_H
