/*
 * Builds Python function objects around native entry points, so that calls run C++ while
 * introspection reads ordinary function attributes. make_code builds the code object first:
 * line_table encodes its line numbers, and its instructions are filler. The caller hands that
 * object to make_function, which creates the shared type on first use and fills in one instance.
 * Calls then go through the instance's vectorcall pointer straight to the C function and do not
 * consult the code object.
 */
#include "kavo/numpy/function.h"

#include <algorithm>
#include <cstddef>

#include "kavo/ref.h"

namespace kavo {

namespace {

// Each PyObject* field is an owned reference, dropped by function_clear. `method` is a plain
// pointer that is not counted, so the PyMethodDef must outlive the function object.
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

// Passes the function object itself as the C function's first argument, not a module.
// PyVectorcall_NARGS strips the flag bit that callers may set in nargsf, leaving the positional
// count. The entry must have the METH_FASTCALL | METH_KEYWORDS signature, because the cast does
// not check it.
PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf,
                              PyObject* kwnames) {
  auto* function = reinterpret_cast<FunctionObject*>(self);
  auto entry = reinterpret_cast<PyCFunctionFastWithKeywords>(
      reinterpret_cast<void (*)()>(function->method->ml_meth));
  return entry(self, args, PyVectorcall_NARGS(nargsf), kwnames);
}

int function_traverse(PyObject* self, visitproc visit, void* arg) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  Py_VISIT(f->name);
  Py_VISIT(f->qualname);
  Py_VISIT(f->module);
  Py_VISIT(f->doc);
  Py_VISIT(f->globals);
  Py_VISIT(f->code);
  return 0;
}

// Also serves as the field cleanup of function_dealloc. Py_CLEAR nulls each field before dropping
// its reference, so code that runs during the drop cannot reach a dying object through it.
int function_clear(PyObject* self) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  Py_CLEAR(f->name);
  Py_CLEAR(f->qualname);
  Py_CLEAR(f->module);
  Py_CLEAR(f->doc);
  Py_CLEAR(f->globals);
  Py_CLEAR(f->defaults);
  Py_CLEAR(f->kwdefaults);
  Py_CLEAR(f->code);
  return 0;
}

void function_dealloc(PyObject* self) {
  // Untracked first, so that a collection started while the fields are dropped does not traverse a
  // half-cleared object.
  PyObject_GC_UnTrack(self);
  function_clear(self);
  PyObject_GC_Del(self);
}

PyObject* function_repr(PyObject* self) {
  auto* f = reinterpret_cast<FunctionObject*>(self);
  // %U needs str objects, so the module name given to make_function must be a str.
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
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(FunctionObject, vectorcall), Py_READONLY,
     nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// PyVectorcall_Call unpacks a tuple and dict call into the vectorcall form, so both ways of
// calling end in function_vectorcall. The type finds that pointer through the __vectorcalloffset__
// member.
PyType_Slot function_slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_traverse, reinterpret_cast<void*>(function_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(function_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(function_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(function_repr)},
    {Py_tp_members, function_members},
    {0, nullptr},
};

PyType_Spec function_spec = {
    "kavo.numpy.native_function",
    sizeof(FunctionObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
        Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    function_slots,
};

// The type is made once per process and kept, like the function objects it makes.
PyObject* function_type = nullptr;

// The body: 78 code units (156 zero bytes, never run), 11 units for each of the first six source
// lines and the rest for the last.
constexpr int code_units = 78;
constexpr int units_per_line = 11;
// One line-table entry without column information covers up to 8 code units.
constexpr int units_per_entry = 8;

// Line table mapping the body's code units to body_lines, in the interpreter's location format:
// each entry is the byte 0x80 | (13 << 3) | (units - 1), "no columns", followed by the line delta
// as a signed varint (zigzag, 6 bits a byte). The deltas here are small, so each fits one byte.
struct LineTable {
  // The table takes 28 bytes: each of the seven lines needs two entries (8 + 3 units, or 8 + 4 for
  // the last) of two bytes each. Recheck this bound when the unit counts change.
  char bytes[32];
  Py_ssize_t length;
};

LineTable line_table(const CodeShape& shape) {
  LineTable table{};
  int previous = shape.first_line;
  int remaining = code_units;
  constexpr int line_count = sizeof shape.body_lines / sizeof shape.body_lines[0];
  for (int i = 0; i < line_count; ++i) {
    // The last line takes what is left: 78 - 6 * 11 = 12 units.
    int units = i + 1 < line_count ? units_per_line : remaining;
    remaining -= units;
    int delta = shape.body_lines[i] - previous;  // 0 <= delta < 32
    previous = shape.body_lines[i];
    // Only a line's first entry carries the delta; the next ones continue on the same line with
    // delta 0.
    for (; units > 0; units -= units_per_entry, delta = 0) {
      int chunk = units < units_per_entry ? units : units_per_entry;
      // For example, 8 units give 0xEF and 3 units give 0xEA.
      table.bytes[table.length++] = static_cast<char>(0x80 | (13 << 3) | (chunk - 1));
      // Zigzag stores a non-negative delta as twice its value, so 31 becomes 62, the largest that
      // fits 6 bits without a continuation bit.
      table.bytes[table.length++] = static_cast<char>(delta << 1);
    }
  }
  return table;
}

}  // namespace

PyObject* make_code(const CodeShape& shape, const char* file_name) noexcept {
  const LineTable lines = line_table(shape);
  Ref instructions(PyBytes_FromStringAndSize(nullptr, 2 * code_units));
  if (!instructions) return nullptr;
  // PyBytes_FromStringAndSize leaves the bytes uninitialised when given a null pointer.
  std::fill_n(PyBytes_AS_STRING(instructions.get()), 2 * code_units, '\0');
  Ref linetable(PyBytes_FromStringAndSize(lines.bytes, lines.length));
  Ref exceptiontable(PyBytes_FromStringAndSize(nullptr, 0));
  Ref empty(PyTuple_New(0));
  Ref varnames(PyTuple_New(5));
  Ref filename(PyUnicode_FromString(file_name));
  Ref name(PyUnicode_InternFromString(shape.name));
  if (!linetable || !exceptiontable || !empty || !varnames || !filename || !name) return nullptr;
  for (Py_ssize_t i = 0; i < 5; ++i) {
    PyObject* varname = PyUnicode_InternFromString(shape.varnames[i]);
    if (varname == nullptr) return nullptr;
    // The tuple takes over the reference, so varname needs no release, and an early return frees
    // the names already stored.
    PyTuple_SET_ITEM(varnames.get(), i, varname);
  }
  // The leading numbers declare one parameter, no positional-only or keyword-only ones, five
  // locals and no stack. The locals count must equal the length of varnames.
  return reinterpret_cast<PyObject*>(PyUnstable_Code_NewWithPosOnlyArgs(
      1, 0, 0, 5, 0, CO_OPTIMIZED | CO_NEWLOCALS, instructions.get(), empty.get(), empty.get(),
      varnames.get(), empty.get(), empty.get(), filename.get(), name.get(), name.get(),
      shape.first_line, linetable.get(), exceptiontable.get()));
}

PyObject* make_function(PyMethodDef* method, PyObject* module_name, PyObject* globals,
                        PyObject* code) noexcept {
  if (function_type == nullptr) {
    function_type = PyType_FromSpec(&function_spec);
    if (function_type == nullptr) return nullptr;
  }
  // Whatever can fail comes before the allocation: a new object's fields are uninitialised, and
  // deallocating it then would read garbage pointers. ml_name and ml_doc must not be null.
  Ref name(PyUnicode_InternFromString(method->ml_name));
  Ref doc(PyUnicode_FromString(method->ml_doc));
  if (!name || !doc) return nullptr;
  auto* f = PyObject_GC_New(FunctionObject, reinterpret_cast<PyTypeObject*>(function_type));
  if (f == nullptr) return nullptr;
  f->method = method;
  f->vectorcall = function_vectorcall;
  // Must precede the next line, since release() empties `name`.
  f->qualname = Py_NewRef(name.get());
  f->name = name.release();
  f->module = Py_NewRef(module_name);
  f->doc = doc.release();
  f->globals = Py_NewRef(globals);
  f->defaults = Py_NewRef(Py_None);
  f->kwdefaults = Py_NewRef(Py_None);
  f->code = Py_NewRef(code);
  // Tracked last, once every field that function_traverse visits is valid.
  PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
  return reinterpret_cast<PyObject*>(f);
}

}  // namespace kavo
