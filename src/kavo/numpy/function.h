// Python function objects for the module's native functions: callable through vectorcall, with
// the attributes of a Python function (__name__, __qualname__, __module__, __doc__, __globals__,
// __defaults__, __kwdefaults__, __code__) so that introspection sees an ordinary signature.
#pragma once

#include <Python.h>

namespace kavo {

// What the code object of a native function says about its Python form.
struct CodeShape {
  const char* name;           // co_name and co_qualname
  int first_line;             // co_firstlineno
  const char* varnames[5];    // the parameter first, then the locals
  const int body_lines[7];    // source lines of the body, starting with first_line
};

// Makes the code object that describes `shape` (never run). New reference or nullptr.
PyObject* make_code(const CodeShape& shape, const char* file_name) noexcept;

// Makes a function object for `method` (METH_FASTCALL | METH_KEYWORDS). New reference or nullptr.
PyObject* make_function(PyMethodDef* method, PyObject* module_name, PyObject* globals,
                        PyObject* code) noexcept;

}  // namespace kavo
