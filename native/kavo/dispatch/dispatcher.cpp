// The type Dispatcher behaves as if it were this Python class, which kavo.generic keeps as
// _PythonDispatcher and uses where this module is missing:
//
//   class Dispatcher:
//       def __init__(self):
//           self._state = ({}, {})                       # (registry, cache)
//
//       def __call__(self, /, *args, **kwargs):
//           if not args:
//               return self._no_argument(**kwargs)       # the first argument by keyword, or
//                                                        # TypeError
//           cls = type(args[0])
//           impl = self._find(cls)
//           if impl is None:
//               impl = self._dispatch(cls)               # loads a backend, or raises TypeError
//           return impl(*args, **kwargs)
//
//       def _find(self, cls):
//           registry, cache = self._state
//           impl = cache.get(cls)
//           if impl is None:
//               for base in cls.__mro__:
//                   impl = registry.get(base)
//                   if impl is not None:
//                       if len(cache) < CACHE_LIMIT:
//                           cache[cls] = impl
//                       break
//           return impl
//
// _no_argument and _dispatch are methods of the Python subclass, GenericFunction.
//
// `_state` is replaced as a whole, and read and written only under a critical section on the
// instance; a registry is never changed once installed and a cache only gains entries, so a
// dispatch that read one state fills only the cache that belongs to the registry it looked in.
//
// Written with the interpreter's C API rather than nanobind, for two reasons. nanobind keeps its
// types in one process-wide registry and refuses a second interpreter (an isolated one raises
// ImportError, a legacy one gets a module without the type), which would make `import kavo` fail
// there. And it gives its types no vectorcall entry of their own: a __call__ method goes through
// its argument parser (measured at about 1.45 times a direct call of kavo.numpy.dct2dlt at
// n = 8), a tp_call slot through an argument tuple (about 1.12 times), against about 1.06 times
// for the vectorcall here.
#include "kavo/dispatch/dispatcher.h"

#include <cstddef>

#include "kavo/ref.h"

namespace kavo::dispatch {

namespace {

struct Dispatcher {
  PyObject_HEAD
  vectorcallfunc vectorcall;
  PyObject* state;  // (registry, cache); nullptr only after the garbage collector's clear
};

Dispatcher* as_dispatcher(PyObject* self) { return reinterpret_cast<Dispatcher*>(self); }

// A new, empty (registry, cache) pair.
PyObject* empty_state() {
  Ref registry(PyDict_New());
  if (!registry) return nullptr;
  Ref cache(PyDict_New());
  if (!cache) return nullptr;
  return PyTuple_Pack(2, registry.get(), cache.get());
}

// The state as a new reference; nullptr without an exception when there is none.
PyObject* read_state(PyObject* self) {
  PyObject* state;
  Py_BEGIN_CRITICAL_SECTION(self);
  state = Py_XNewRef(as_dispatcher(self)->state);
  Py_END_CRITICAL_SECTION();
  return state;
}

// Installs `state` (a new reference) and releases the old one outside the critical section,
// since dropping the last reference to it may run code.
void replace_state(PyObject* self, PyObject* state) {
  PyObject* old;
  Py_BEGIN_CRITICAL_SECTION(self);
  old = as_dispatcher(self)->state;
  as_dispatcher(self)->state = state;
  Py_END_CRITICAL_SECTION();
  Py_XDECREF(old);
}

// The implementation for type `cls` as a new reference: the cached one, or else the one of the
// first class along cls.__mro__ that the registry has (then cached while the cache has room).
// nullptr with an exception set when a lookup raised; nullptr without one when there is none.
PyObject* find(PyObject* self, PyObject* cls) {
  Ref state(read_state(self));
  if (!state) return nullptr;
  PyObject* registry = PyTuple_GET_ITEM(state.get(), 0);
  PyObject* cache = PyTuple_GET_ITEM(state.get(), 1);
  PyObject* impl = nullptr;
  if (PyDict_GetItemRef(cache, cls, &impl) != 0) return impl;  // cached, or the lookup raised

  Ref mro(PyObject_GetAttrString(cls, "__mro__"));
  if (!mro) return nullptr;
  Ref bases(PyObject_GetIter(mro.get()));
  if (!bases) return nullptr;
  for (;;) {
    PyObject* item = nullptr;
    if (PyIter_NextItem(bases.get(), &item) <= 0) return nullptr;  // at the end, or it raised
    Ref base(item);
    if (PyDict_GetItemRef(registry, base.get(), &impl) < 0) return nullptr;
    if (impl == nullptr) continue;
    // Without a GIL, lookups that fill the cache at the same moment may each pass the size
    // check, so it can exceed the limit by a few entries; it stays bounded all the same.
    if (PyDict_Size(cache) < cache_limit && PyDict_SetItem(cache, cls, impl) < 0) {
      Py_DECREF(impl);
      return nullptr;
    }
    return impl;
  }
}

// self.<name>(*args): the generic function's Python side, reached only off the fast path.
template <typename... Args>
PyObject* call_method(PyObject* self, const char* name, Args... args) {
  Ref method_name(PyUnicode_InternFromString(name));
  if (!method_name) return nullptr;
  PyObject* vector[] = {self, args...};
  return PyObject_VectorcallMethod(method_name.get(), vector, sizeof...(Args) + 1, nullptr);
}

// self._no_argument(**kwargs): the Python side dispatches on the first argument given by keyword.
PyObject* call_without_positional(PyObject* self, PyObject* const* args, PyObject* kwnames) {
  Ref method(PyObject_GetAttrString(self, "_no_argument"));
  if (!method) return nullptr;
  return PyObject_Vectorcall(method.get(), args, 0, kwnames);
}

PyObject* call(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  if (PyVectorcall_NARGS(nargsf) == 0) return call_without_positional(self, args, kwnames);
  // A strong reference: the lookups may run Python code (a metaclass's __hash__), and that code
  // may give the argument another class.
  Ref cls = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(args[0])));
  Ref impl(find(self, cls.get()));
  if (!impl) {
    if (PyErr_Occurred()) return nullptr;
    impl.reset(call_method(self, "_dispatch", cls.get()));
    if (!impl) return nullptr;
  }
  return PyObject_Vectorcall(impl.get(), args, nargsf, kwnames);
}

// ---- type slots, methods and the _state attribute ------------------------------------------

PyObject* dispatcher_new(PyTypeObject* type, PyObject*, PyObject*) {
  // The arguments are the subclass's, for its __init__.
  Ref state(empty_state());
  if (!state) return nullptr;
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  as_dispatcher(self)->vectorcall = call;
  as_dispatcher(self)->state = state.release();
  return self;
}

int dispatcher_init(PyObject* self, PyObject* args, PyObject* kwargs) {
  if (PyTuple_GET_SIZE(args) != 0 || (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0)) {
    PyErr_SetString(PyExc_TypeError, "Dispatcher.__init__() takes no arguments");
    return -1;
  }
  PyObject* state = empty_state();
  if (state == nullptr) return -1;
  replace_state(self, state);
  return 0;
}

int dispatcher_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(as_dispatcher(self)->state);
  return 0;
}

int dispatcher_clear(PyObject* self) {
  replace_state(self, nullptr);
  return 0;
}

void dispatcher_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  Py_CLEAR(as_dispatcher(self)->state);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* dispatcher_find(PyObject* self, PyObject* cls) {
  PyObject* impl = find(self, cls);
  if (impl == nullptr && !PyErr_Occurred()) Py_RETURN_NONE;
  return impl;
}

PyObject* get_state(PyObject* self, void*) {
  PyObject* state = read_state(self);
  if (state == nullptr) PyErr_SetString(PyExc_AttributeError, "_state");
  return state;
}

int set_state(PyObject* self, PyObject* value, void*) {
  if (value == nullptr) {
    PyErr_SetString(PyExc_AttributeError, "_state cannot be deleted");
    return -1;
  }
  if (!PyTuple_CheckExact(value) || PyTuple_GET_SIZE(value) != 2 || !PyDict_CheckExact(PyTuple_GET_ITEM(value, 0)) ||
      !PyDict_CheckExact(PyTuple_GET_ITEM(value, 1))) {
    PyErr_SetString(PyExc_TypeError, "_state takes a tuple of two dicts, (registry, cache)");
    return -1;
  }
  replace_state(self, Py_NewRef(value));
  return 0;
}

PyMethodDef methods[] = {
    {"_find", dispatcher_find, METH_O,
     PyDoc_STR("_find($self, cls, /)\n--\n\n"
               "The implementation for instances of `cls`, or None; caches what the MRO walk "
               "finds.")},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"_state", get_state, set_state,
     PyDoc_STR("The pair (registry, cache) of dicts from type to implementation, replaced as "
               "a whole."),
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef members[] = {
    {"__vectorcalloffset__", Py_T_PYSSIZET, offsetof(Dispatcher, vectorcall), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

constexpr const char* dispatcher_doc =
    "Dispatcher()\n--\n\n"
    "The fast part of a generic function: a call looks up the type of its first argument in a\n"
    "cache of at most CACHE_LIMIT types, then along the type's MRO in the registry, and calls\n"
    "what it finds with the arguments unchanged. A call without arguments goes to\n"
    "self._no_argument(), a type without implementation to self._dispatch(cls), which a\n"
    "subclass defines.";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(dispatcher_doc)},
    {Py_tp_new, reinterpret_cast<void*>(dispatcher_new)},
    {Py_tp_init, reinterpret_cast<void*>(dispatcher_init)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_traverse, reinterpret_cast<void*>(dispatcher_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(dispatcher_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dispatcher_dealloc)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {Py_tp_members, members},
    {0, nullptr},
};

PyType_Spec spec = {
    "kavo._dispatch.Dispatcher",
    sizeof(Dispatcher),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL,
    slots,
};

}  // namespace

PyObject* make_dispatcher_type(PyObject* module) { return PyType_FromModuleAndSpec(module, &spec, nullptr); }

}  // namespace kavo::dispatch
