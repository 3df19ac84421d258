// Traceback entries for errors that leave the module's native functions.
//
// The interpreter keeps no frames for native code, so a native function that lets an exception
// leave it adds an entry of its own: a frame whose code object names the function and the source
// file, whose globals are the module's namespace and whose line is the failing statement. A Python
// traceback then reads, for example,
//
//     File "src/kavo/numpy", line 28, in kavo.numpy.dct2dlt
#ifndef KAVO_TRACEBACK_TRACEBACK_H
#define KAVO_TRACEBACK_TRACEBACK_H

#include <Python.h>

namespace kavo::traceback {

// Adds one entry (function name, file, line; frame globals = `globals`) to the traceback of the
// pending exception.
//
// `function_name` and `file_name` are NUL-terminated UTF-8 texts with static storage duration:
// the process-wide code-object cache keeps the pointers. `line` is a positive source line and
// `globals` the module's namespace dict. Call it only while an exception is pending (without
// one, or without globals, it does nothing). Afterwards the same
// exception is pending with one more entry at the head of its traceback, unless making the entry
// failed: if the code object cannot be made, its error (typically MemoryError) replaces the
// exception; if the frame cannot be made, its error is pending. Never raises anything else.
void add_entry(const char* function_name, int line, const char* file_name, PyObject* globals) noexcept;

}  // namespace kavo::traceback

#endif  // KAVO_TRACEBACK_TRACEBACK_H
