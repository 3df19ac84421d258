// The module's constant objects: interned names and the integer 1, made once by the execution
// step and kept until the process ends.
#ifndef KAVO_NUMPY_CONSTANTS_H
#define KAVO_NUMPY_CONSTANTS_H

#include <Python.h>

namespace kavo::numpy_module {

struct Constants {
  // Names bound or read in the module namespace.
  PyObject* partial;
  PyObject* np;
  PyObject* scipy;
  PyObject* kavo;
  PyObject* dct2dlt;
  PyObject* dlt2dct;
  PyObject* test;  // __test__
  // Module names.
  PyObject* functools;
  PyObject* numpy;
  PyObject* scipy_fft;
  PyObject* kavo_generic;
  PyObject* kavo_numpy;
  // Attribute names.
  PyObject* size;
  PyObject* empty;
  PyObject* dtype;
  PyObject* generic;
  PyObject* fft;
  PyObject* dct;
  PyObject* idct;
  PyObject* dct1;
  PyObject* idct1;
  PyObject* ndarray;
  PyObject* register_;
  PyObject* type;
  // Parameter names of the conversion callables.
  PyObject* a;
  PyObject* b;
  // The value bound to `type` in the two partial objects.
  PyObject* one;
  // Keyword names of the calls np.empty(n, dtype=float) and partial(f, type=1).
  PyObject* dtype_keyword;
  PyObject* type_keyword;
};

// Null until make_constants has succeeded once.
extern Constants constants;

// Makes every constant that does not exist yet; 0, or -1 with an exception set.
int make_constants() noexcept;

}  // namespace kavo::numpy_module

#endif  // KAVO_NUMPY_CONSTANTS_H
