// The call and the type cache of kavo's generic functions: the type kavo._dispatch.Dispatcher,
// which kavo.generic.GenericFunction extends in Python.
#ifndef KAVO_DISPATCH_DISPATCHER_H
#define KAVO_DISPATCH_DISPATCHER_H

#include <Python.h>

namespace kavo::dispatch {

// A cache holds at most this many types, so that classes made on the fly do not pile up.
inline constexpr Py_ssize_t cache_limit = 256;

// Makes the type Dispatcher for `module` (a new reference, or nullptr with an exception set).
PyObject* make_dispatcher_type(PyObject* module);

}  // namespace kavo::dispatch

#endif  // KAVO_DISPATCH_DISPATCHER_H
