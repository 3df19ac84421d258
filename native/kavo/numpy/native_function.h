// Python function objects for the module's native functions: callable through vectorcall, with
// the attributes of a Python function (__name__, __qualname__, __module__, __doc__, __globals__,
// __defaults__, __kwdefaults__, __code__) so that introspection sees an ordinary signature.
#ifndef KAVO_NUMPY_NATIVE_FUNCTION_H
#define KAVO_NUMPY_NATIVE_FUNCTION_H

#include <Python.h>

namespace kavo::numpy_module {

// What the code object of a native function says about its Python form.
struct CodeShape {
  const char* name;         // co_name and co_qualname
  const char* dotted_name;  // the module name, a dot and the name, for the error of a run
  int first_line;           // co_firstlineno
  const char* varnames[5];  // the parameter first, then the locals
  const int body_lines[7];  // source lines of the body, starting with first_line
};

// Makes the code object that describes `shape`. The function object never runs it; a Python
// function made from it (types.FunctionType, exec) raises TypeError "<dotted name> is a native
// function; its code object cannot be run" at the first line. New reference or nullptr.
PyObject* make_code(const CodeShape& shape, const char* file_name) noexcept;

// Makes a function object for `method` (METH_FASTCALL | METH_KEYWORDS). New reference or nullptr.
// Function objects pickle by reference, as builtin functions do (__reduce__ gives the qualified
// name, looked up in __module__), so copy and deepcopy return the function itself.
PyObject* make_function(PyMethodDef* method, PyObject* module_name, PyObject* globals, PyObject* code) noexcept;

}  // namespace kavo::numpy_module

#endif  // KAVO_NUMPY_NATIVE_FUNCTION_H
