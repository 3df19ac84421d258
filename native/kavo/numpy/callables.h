// The conversion callables dct2dlt(b) and dlt2dct(a).
#ifndef KAVO_NUMPY_CALLABLES_H
#define KAVO_NUMPY_CALLABLES_H

#include <Python.h>

#include "kavo/numpy/native_function.h"

namespace kavo::numpy_module {

inline constexpr const char* source_file = "src/kavo/numpy";

// Method records and code shapes of the two callables, for the execution step.
extern PyMethodDef dct2dlt_method;
extern PyMethodDef dlt2dct_method;
extern const CodeShape dct2dlt_shape;
extern const CodeShape dlt2dct_shape;

}  // namespace kavo::numpy_module

#endif  // KAVO_NUMPY_CALLABLES_H
