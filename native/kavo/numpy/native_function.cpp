#include "kavo/numpy/native_function.h"

#include <opcode.h>

#include <cstddef>

#include "kavo/ref.h"

namespace kavo::numpy_module {

namespace {

struct FunctionObject {
  PyObject_HEAD
  PyMethodDef* method;
  vectorcallfunc vectorcall;
  PyObject* name;
  PyObject* qualname;
  PyObject* module;
  PyObject* doc;
  PyObject* globals;
  PyObject* defaults;    // always None
  PyObject* kwdefaults;  // always None
  PyObject* code;
};

PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  auto* function = reinterpret_cast<FunctionObject*>(self);
  auto entry = reinterpret_cast<PyCFunctionFastWithKeywords>(reinterpret_cast<void (*)()>(function->method->ml_meth));
  return entry(self, args, PyVectorcall_NARGS(nargsf), kwnames);
}

// Every object the function holds: none is ever null while the function lives.
constexpr PyObject* FunctionObject::* held_objects[] = {
    &FunctionObject::name,    &FunctionObject::qualname, &FunctionObject::module,     &FunctionObject::doc,
    &FunctionObject::globals, &FunctionObject::defaults, &FunctionObject::kwdefaults, &FunctionObject::code,
};

int function_traverse(PyObject* self, visitproc visit, void* arg) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  Py_VISIT(Py_TYPE(self));  // an instance of a heap type owns a reference to it
  for (PyObject* FunctionObject::* held : held_objects) Py_VISIT(f->*held);
  return 0;
}

// The attributes never change; the collector breaks the one cycle (function, __globals__,
// function) through the namespace dict, so the type needs no tp_clear.
void function_dealloc(PyObject* self) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  for (PyObject* FunctionObject::* held : held_objects) Py_DECREF(f->*held);
  PyObject_GC_Del(self);
  Py_DECREF(type);
}

// Pickled by reference, as builtin functions are: the qualified name, which pickle looks up in
// __module__; copy and deepcopy then return the function itself.
PyObject* function_reduce(PyObject* self, PyObject*) {
  return Py_NewRef(reinterpret_cast<FunctionObject*>(self)->qualname);
}

PyObject* function_repr(PyObject* self) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  return PyUnicode_FromFormat("<function %U.%U>", f->module, f->qualname);
}

PyMemberDef function_members[] = {
    {"__name__", Py_T_OBJECT_EX, offsetof(FunctionObject, name), Py_READONLY, nullptr},
    {"__qualname__", Py_T_OBJECT_EX, offsetof(FunctionObject, qualname), Py_READONLY, nullptr},
    {"__module__", Py_T_OBJECT_EX, offsetof(FunctionObject, module), Py_READONLY, nullptr},
    {"__doc__", Py_T_OBJECT_EX, offsetof(FunctionObject, doc), Py_READONLY, nullptr},
    {"__globals__", Py_T_OBJECT_EX, offsetof(FunctionObject, globals), Py_READONLY, nullptr},
    {"__defaults__", Py_T_OBJECT_EX, offsetof(FunctionObject, defaults), Py_READONLY, nullptr},
    {"__kwdefaults__", Py_T_OBJECT_EX, offsetof(FunctionObject, kwdefaults), Py_READONLY, nullptr},
    {"__code__", Py_T_OBJECT_EX, offsetof(FunctionObject, code), Py_READONLY, nullptr},
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(FunctionObject, vectorcall), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, "Return the qualified name: pickle by reference."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot function_slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_traverse, reinterpret_cast<void*>(function_traverse)},
    {Py_tp_dealloc, reinterpret_cast<void*>(function_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(function_repr)},
    {Py_tp_members, function_members},
    {Py_tp_methods, function_methods},
    {0, nullptr},
};

PyType_Spec function_spec = {
    "kavo.numpy.native_function",
    sizeof(FunctionObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_DISALLOW_INSTANTIATION |
        Py_TPFLAGS_IMMUTABLETYPE,
    function_slots,
};

// The type is made once per process and kept, like the function objects it makes.
PyObject* function_type = nullptr;

// The body, in the interpreter's 3.14 instruction set: RESUME, then for each of the seven
// source lines of the body the statement `raise TypeError(message)`. The function object never
// runs it, but a Python function made from the code object does: it raises at the first line,
// and every line holds well-formed instructions that cannot run off the end. One statement is
// LOAD_GLOBAL (TypeError + NULL) with its 4 inline cache units, LOAD_CONST (message), CALL 1
// with its 3 cache units and RAISE_VARARGS 1: 11 code units, as the compiler emits them.
constexpr int body_line_count = 7;
constexpr int statement_units = 11;
constexpr int code_units = 1 + body_line_count * statement_units;  // 78, 156 bytes
constexpr int stack_size = 3;                                      // TypeError, NULL, message

struct Body {
  char bytes[2 * code_units];
};

Body body() {
  Body body{};
  int at = 0;
  auto unit = [&](int opcode, int oparg, int caches = 0) {
    body.bytes[at++] = static_cast<char>(opcode);
    body.bytes[at++] = static_cast<char>(oparg);
    for (; caches > 0; --caches) {
      body.bytes[at++] = static_cast<char>(CACHE);
      body.bytes[at++] = 0;
    }
  };
  unit(RESUME, 0);
  for (int line = 0; line < body_line_count; ++line) {
    unit(LOAD_GLOBAL, (0 << 1) | 1, 4);  // co_names[0], with NULL for the call
    unit(LOAD_CONST, 0);
    unit(CALL, 1, 3);
    unit(RAISE_VARARGS, 1);
  }
  return body;
}

// One line-table entry without column information covers up to 8 code units.
constexpr int units_per_entry = 8;

// Line table mapping the body's statements to body_lines (RESUME belongs to the first), in the
// interpreter's location format: each entry is the byte 0x80 | (13 << 3) | (units - 1), "no
// columns", followed by the line delta as a signed varint (zigzag, 6 bits a byte). The deltas
// here are small, so each fits one byte.
struct LineTable {
  char bytes[32];
  Py_ssize_t length;
};

LineTable line_table(const CodeShape& shape) {
  static_assert(sizeof shape.body_lines / sizeof shape.body_lines[0] == body_line_count);
  LineTable table{};
  int previous = shape.first_line;
  for (int i = 0; i < body_line_count; ++i) {
    int units = i == 0 ? 1 + statement_units : statement_units;
    int delta = shape.body_lines[i] - previous;  // 0 <= delta < 32
    previous = shape.body_lines[i];
    for (; units > 0; units -= units_per_entry, delta = 0) {
      int chunk = units < units_per_entry ? units : units_per_entry;
      table.bytes[table.length++] = static_cast<char>(0x80 | (13 << 3) | (chunk - 1));
      table.bytes[table.length++] = static_cast<char>(delta << 1);
    }
  }
  return table;
}

}  // namespace

PyObject* make_code(const CodeShape& shape, const char* file_name) noexcept {
  const Body code = body();
  const LineTable lines = line_table(shape);
  Ref message(PyUnicode_FromFormat("%s is a native function; its code object cannot be run", shape.dotted_name));
  Ref type_error(PyUnicode_InternFromString("TypeError"));
  if (!message || !type_error) return nullptr;
  Ref instructions(PyBytes_FromStringAndSize(code.bytes, sizeof code.bytes));
  Ref linetable(PyBytes_FromStringAndSize(lines.bytes, lines.length));
  Ref exceptiontable(PyBytes_FromStringAndSize(nullptr, 0));
  Ref consts(PyTuple_Pack(1, message.get()));
  Ref names(PyTuple_Pack(1, type_error.get()));
  Ref empty(PyTuple_New(0));
  Ref varnames(PyTuple_New(5));
  Ref filename(PyUnicode_FromString(file_name));
  Ref name(PyUnicode_InternFromString(shape.name));
  if (!instructions || !linetable || !exceptiontable || !consts || !names || !empty || !varnames || !filename ||
      !name) {
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < 5; ++i) {
    PyObject* varname = PyUnicode_InternFromString(shape.varnames[i]);
    if (varname == nullptr) return nullptr;
    PyTuple_SET_ITEM(varnames.get(), i, varname);
  }
  return reinterpret_cast<PyObject*>(PyUnstable_Code_NewWithPosOnlyArgs(
      1, 0, 0, 5, stack_size, CO_OPTIMIZED | CO_NEWLOCALS, instructions.get(), consts.get(), names.get(),
      varnames.get(), empty.get(), empty.get(), filename.get(), name.get(), name.get(), shape.first_line,
      linetable.get(), exceptiontable.get()));
}

PyObject* make_function(PyMethodDef* method, PyObject* module_name, PyObject* globals, PyObject* code) noexcept {
  if (function_type == nullptr) {
    function_type = PyType_FromSpec(&function_spec);
    if (function_type == nullptr) return nullptr;
  }
  Ref name(PyUnicode_InternFromString(method->ml_name));
  Ref doc(PyUnicode_FromString(method->ml_doc));
  if (!name || !doc) return nullptr;
  auto* f = PyObject_GC_New(FunctionObject, reinterpret_cast<PyTypeObject*>(function_type));
  if (f == nullptr) return nullptr;
  f->method = method;
  f->vectorcall = function_vectorcall;
  f->qualname = Py_NewRef(name.get());
  f->name = name.release();
  f->module = Py_NewRef(module_name);
  f->doc = doc.release();
  f->globals = Py_NewRef(globals);
  f->defaults = Py_NewRef(Py_None);
  f->kwdefaults = Py_NewRef(Py_None);
  f->code = Py_NewRef(code);
  PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
  return reinterpret_cast<PyObject*>(f);
}

}  // namespace kavo::numpy_module
