// cheb2leg, leg2cheb and convert as functions of the C API: their arguments bound as Python binds
// those of
//   def cheb2leg(c, axis=-1, *, out=None, workers=None, method="auto", transpose=False)
//   def convert(c, source, target, axis=-1, *, out=None, workers=None, method="auto", transpose=False)
// (and leg2cheb(a, ...)), with Python's own messages for arguments that do not fit, and handed
// to convert().
#ifndef KAVO_CONVERT_BINDING_H
#define KAVO_CONVERT_BINDING_H

#include <Python.h>

namespace kavo::convert {

// Adds cheb2leg, leg2cheb and convert to `module`: 0, or -1 with an exception set. Run once, at import,
// after `globals` is filled.
int add_functions(PyObject* module) noexcept;

}  // namespace kavo::convert

#endif  // KAVO_CONVERT_BINDING_H
