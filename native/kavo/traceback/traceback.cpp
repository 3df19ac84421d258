// traceback::add_entry: one frame per error, its code object taken from the process-wide cache.
#include "kavo/traceback/traceback.h"

#include <frameobject.h>

#include "kavo/ref.h"
#include "kavo/traceback/code_cache.h"

namespace kavo::traceback {
namespace {

PyObject* as_object(PyCodeObject* code) noexcept { return reinterpret_cast<PyObject*>(code); }
PyCodeObject* as_code(PyObject* object) noexcept { return reinterpret_cast<PyCodeObject*>(object); }

// Makes the code object of an entry. Creating objects may run arbitrary code (a collection, a
// finalizer) that expects no pending exception or clears it, so the exception is set aside
// meanwhile and put back afterwards with the traceback it had. If the creation fails, its error
// is what is pending afterwards and the exception being reported is dropped.
Ref make_entry_code(const detail::CodeKey& key) noexcept {
  Ref exception{PyErr_GetRaisedException()};
  Ref traceback{PyException_GetTraceback(exception.get())};
  Ref code{as_object(PyCode_NewEmpty(key.file_name, key.function_name, key.line))};
  if (!code) return code;
  Ref traceback_now{PyException_GetTraceback(exception.get())};
  if (traceback_now.get() != traceback.get()) {
    PyException_SetTraceback(exception.get(), traceback ? traceback.get() : Py_None);
  }
  PyErr_SetRaisedException(exception.release());
  return code;
}

}  // namespace

void add_entry(const char* function_name, int line, const char* file_name, PyObject* globals) noexcept {
  if (!globals || !PyErr_Occurred()) return;  // nothing to attach an entry to
  const detail::CodeKey key{line, function_name, file_name};
  Ref code{as_object(detail::cached_code(key))};
  if (!code) {
    code = make_entry_code(key);
    if (!code) return;
    detail::cache_code(as_code(code.get()), key);
  }
  // The code object maps its single instruction to its first line, which is `line`, so the
  // frame and the traceback entry report that line.
  Ref frame{reinterpret_cast<PyObject*>(PyFrame_New(PyThreadState_Get(), as_code(code.get()), globals, nullptr))};
  if (!frame) return;
  PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

}  // namespace kavo::traceback
