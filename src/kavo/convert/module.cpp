// kavo._convert: the NumPy implementations of kavo.cheb2leg and kavo.leg2cheb.
//
// The module behaves as if it were this Python source:
//
//   import numpy, numpy.exceptions
//   import kavo._workers
//   import kavo.generic
//
//   def cheb2leg(c, axis=-1, *, out=None, workers=None, method="exact"): ...  # convert.cpp
//   def leg2cheb(a, axis=-1, *, out=None, workers=None, method="exact"): ...
//
//   for cls in (numpy.ndarray, list, tuple):
//       kavo.generic.cheb2leg.register(cls, cheb2leg)
//       kavo.generic.leg2cheb.register(cls, leg2cheb)
#define KAVO_CONVERT_IMPORTS_NUMPY
#include "kavo/convert/numpy_api.h"

#include <nanobind/nanobind.h>

#include <string>

#include "kavo/convert/convert.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

using kavo::convert::Direction;

// A module attribute, kept until the process ends.
PyObject* keep(const nb::module_& module, const char* name) { return nb::object(module.attr(name)).release().ptr(); }

// nanobind puts the signature in front of each docstring.
constexpr const char* cheb2leg_doc = R"(The NumPy implementation of kavo.cheb2leg: Legendre coefficients of the Chebyshev series c,
along `axis`. See kavo.cheb2leg for the arguments.)";

constexpr const char* leg2cheb_doc = R"(The NumPy implementation of kavo.leg2cheb: Chebyshev coefficients of the Legendre series a,
along `axis`. See kavo.leg2cheb for the arguments.)";

// Adds cheb2leg or leg2cheb(x, axis=-1, *, out=None, workers=None, method="exact"), its first
// parameter called `x`, to the module.
template <Direction direction>
void define(nb::module_& m, const char* x, const char* doc) {
  // The name callers know, for the messages.
  static constexpr const char* dotted = direction == Direction::cheb2leg ? "kavo.cheb2leg" : "kavo.leg2cheb";
  const char* name = dotted + 5;
  const std::string signature =
      std::string("def ") + name + "(" + x + ", axis=-1, *, out=None, workers=None, method='exact')";
  m.def(
      name,
      [](nb::handle x, nb::handle axis, nb::handle out, nb::handle workers, nb::handle method) {
        return kavo::convert::convert(direction, dotted, x.ptr(), axis.ptr(), out.ptr(), workers.ptr(),
                                      method.ptr());
      },
      nb::arg(x).none(), nb::arg("axis").none() = -1, nb::kw_only(), nb::arg("out").none() = nb::none(),
      nb::arg("workers").none() = nb::none(), nb::arg("method").none() = nb::handle(kavo::convert::globals.exact),
      nb::sig(signature.c_str()), doc);
}

}  // namespace

NB_MODULE(_convert, m) {
  if (PyArray_ImportNumPyAPI() < 0) throw nb::python_error();
  kavo::convert::Globals& g = kavo::convert::globals;
  g.axis_error = keep(nb::module_::import_("numpy.exceptions"), "AxisError");
  const nb::module_ workers = nb::module_::import_("kavo._workers");
  g.default_workers = keep(workers, "default_workers");
  g.resolve_workers = keep(workers, "resolve_workers");
  g.exact = PyUnicode_InternFromString("exact");
  if (g.exact == nullptr) throw nb::python_error();

  define<Direction::cheb2leg>(m, "c", cheb2leg_doc);
  define<Direction::leg2cheb>(m, "a", leg2cheb_doc);
  m.def("_set_terms_per_thread", &kavo::convert::set_terms_per_thread, "terms"_a,
        "Sets the work per thread, in terms, below which conversions use fewer threads (0: the "
        "default); returns the previous value. For benchmarks only.");

  const nb::module_ generic = nb::module_::import_("kavo.generic");
  const nb::object ndarray = nb::module_::import_("numpy").attr("ndarray");
  const nb::handle sequences[] = {ndarray, reinterpret_cast<PyObject*>(&PyList_Type),
                                  reinterpret_cast<PyObject*>(&PyTuple_Type)};
  for (const char* name : {"cheb2leg", "leg2cheb"})
    for (nb::handle cls : sequences) generic.attr(name).attr("register")(cls, m.attr(name));
}
