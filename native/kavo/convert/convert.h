// The functions of kavo._convert: cheb2leg and leg2cheb for NumPy arrays and sequences.
#ifndef KAVO_CONVERT_CONVERT_H
#define KAVO_CONVERT_CONVERT_H

#include <Python.h>
#include <nanobind/nanobind.h>

#include "kavo/engine/engine.h"

namespace kavo::convert {

// The objects the functions use, made once at import and kept until the process ends.
struct Globals {
  PyObject* axis_error;       // numpy.exceptions.AxisError
  PyObject* default_workers;  // kavo._workers.default_workers, a contextvars.ContextVar
  PyObject* resolve_workers;  // kavo._workers.resolve_workers
  PyObject* automatic;        // "auto", the default method
  PyObject* direct;           // "direct"
  PyObject* fmm;              // "fmm"
};
extern Globals globals;

// cheb2leg(c, axis=-1, *, out=None, workers=None, method="auto") and leg2cheb(a, ...): the
// result; a Python exception leaves as nanobind::python_error. `name` is the function's dotted
// name for messages ("kavo.cheb2leg").
nanobind::object convert(engine::SeriesConversion conversion, const char* name, PyObject* x, PyObject* axis,
                         PyObject* out, PyObject* workers, PyObject* method);

}  // namespace kavo::convert

#endif  // KAVO_CONVERT_CONVERT_H
