// NumPy's C API for the files of kavo._convert: one table of functions, filled by module.cpp
// (PyArray_ImportNumPyAPI) and shared by the others.
#ifndef KAVO_CONVERT_NUMPY_API_H
#define KAVO_CONVERT_NUMPY_API_H

#include <Python.h>

#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL kavo_convert_numpy_api
#ifndef KAVO_CONVERT_IMPORTS_NUMPY
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

#endif  // KAVO_CONVERT_NUMPY_API_H
