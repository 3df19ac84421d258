/*
 * Binds NumPy arrays to their implementations by walking a constant table and calling `register`
 * on one generic function per row. Names are resolved through the module's globals at the time of
 * each row, so the globals a row uses must be set before registration runs. The first failed
 * lookup or call ends the walk with its Python exception left set.
 */
#include "kavo/numpy/registration.h"

#include <Python.h>

#include "kavo/numpy/constants.h"
#include "kavo/numpy/module_state.h"
#include "kavo/ref.h"

namespace kavo::numpy_module {

namespace {

// What a row registers: a function of scipy.fft, that function with type=1 bound, or a global.
enum class Origin { scipy_function, scipy_type1_partial, module_global };

struct Row {
  int line;
  PyObject* Constants::* generic_name;  // attribute of kavo.generic
  Origin origin;
  // For a type1 partial this names the function to be wrapped, so the `dct1` row holds `dct`.
  PyObject* Constants::* implementation_name;  // attribute of scipy.fft, or a module global
};

constexpr Row rows[] = {
    {57, &Constants::dct, Origin::scipy_function, &Constants::dct},
    {58, &Constants::idct, Origin::scipy_function, &Constants::idct},
    {59, &Constants::dct1, Origin::scipy_type1_partial, &Constants::dct},
    {60, &Constants::idct1, Origin::scipy_type1_partial, &Constants::idct},
    {61, &Constants::dct2dlt, Origin::module_global, &Constants::dct2dlt},
    {62, &Constants::dlt2dct, Origin::module_global, &Constants::dlt2dct},
};

// global.first.second, each read afresh.
PyObject* lookup_path(PyObject* global, PyObject* first, PyObject* second) {
  Ref root(lookup_global(global));
  if (!root) return nullptr;
  Ref middle(PyObject_GetAttr(root.get(), first));
  if (!middle) return nullptr;
  return PyObject_GetAttr(middle.get(), second);
}

PyObject* implementation(const Row& row) {
  PyObject* name = constants.*row.implementation_name;
  switch (row.origin) {
    case Origin::scipy_function: return lookup_path(constants.scipy, constants.fft, name);
    case Origin::scipy_type1_partial: {
      Ref partial(lookup_global(constants.partial));
      if (!partial) return nullptr;
      Ref function(lookup_path(constants.scipy, constants.fft, name));
      if (!function) return nullptr;
      PyObject* args[] = {function.get(), constants.one};
      // Keyword values follow the positional ones in `args` and are not counted: the 1 covers
      // `function` alone, and `constants.one` is the value for `type_keyword`.
      return PyObject_Vectorcall(partial.get(), args, 1, constants.type_keyword);
    }
    case Origin::module_global: return lookup_global(name);
  }
  return nullptr;
}

// kavo.generic.<name>.register(np.ndarray, implementation)
int register_row(const Row& row) {
  Ref generic(lookup_path(constants.kavo, constants.generic, constants.*row.generic_name));
  if (!generic) return -1;
  Ref np(lookup_global(constants.np));
  if (!np) return -1;
  Ref type(PyObject_GetAttr(np.get(), constants.ndarray));
  if (!type) return -1;
  Ref impl(implementation(row));
  if (!impl) return -1;
  PyObject* args[] = {generic.get(), type.get(), impl.get()};
  // The count of 3 includes `generic`, the object whose method is called, so `register` itself
  // receives two arguments.
  Ref result(PyObject_VectorcallMethod(constants.register_, args, 3, nullptr));
  return result ? 0 : -1;
}

}  // namespace

int register_backend(int& line) noexcept {
  for (const Row& row : rows) {
    // Set before the attempt, so a failure in the `idct` row leaves 58; rows already registered
    // are not undone.
    line = row.line;
    if (register_row(row) < 0) return -1;
  }
  return 0;
}

}  // namespace kavo::numpy_module
