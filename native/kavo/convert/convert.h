// The functions of kavo._convert: cheb2leg, leg2cheb and convert for NumPy arrays and sequences.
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
  // The classes of kavo._bases, in the order of families::Family (Chebyshev, ChebyshevU,
  // Legendre, Ultraspherical, Jacobi), and the name of their parameters' slot.
  PyObject* bases[5];
  PyObject* parameters;  // "_parameters"
};
extern Globals globals;

// Which function is called.
enum class Function : unsigned char { cheb2leg, leg2cheb, convert };

// The arguments of a call, borrowed, the defaults filled in (source and target only for
// convert).
struct Arguments {
  PyObject* x;
  PyObject* source;
  PyObject* target;
  PyObject* axis;
  PyObject* out;
  PyObject* workers;
  PyObject* method;
  PyObject* transpose;
};

// cheb2leg(c, axis=-1, *, out=None, workers=None, method="auto", transpose=False), leg2cheb(a,
// ...) and convert(c, source, target, axis=-1, ...): the result; a Python exception leaves as
// nanobind::python_error. `name` is the function's dotted name for messages ("kavo.cheb2leg").
nanobind::object convert(Function function, const char* name, const Arguments& arguments);

}  // namespace kavo::convert

#endif  // KAVO_CONVERT_CONVERT_H
