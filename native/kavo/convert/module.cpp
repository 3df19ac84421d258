// kavo._convert: the NumPy implementations of kavo.cheb2leg and kavo.leg2cheb.
//
// The module behaves as if it were this Python source:
//
//   import numpy, numpy.exceptions
//   import kavo._workers
//   import kavo.generic
//
//   def cheb2leg(c, axis=-1, *, out=None, workers=None, method="auto"): ...  # convert.cpp
//   def leg2cheb(a, axis=-1, *, out=None, workers=None, method="auto"): ...
//   def _kernel_target(): ...            # the code path the exact kernels take now
//   def _kernel_target_supported(name): ...
//   def _fmm_target(): ...               # the code path the multipole steps take now
//   def _fmm_from(): ...                 # {"cheb2leg": n, "leg2cheb": n}: method="auto" takes
//                                        # fmm from these lengths on
//   def _set_plan_cache_limit(bytes): ...  # kavo.set_plan_cache_limit (kavo._plans)
//   def _get_plan_cache_limit(): ...       # kavo.get_plan_cache_limit
//   def _plan_cache_bytes(): ...           # the bytes of the plans kept now
//   def _plans_made(): ...                 # the plans made so far
//
//   for cls in (numpy.ndarray, list, tuple):
//       kavo.generic.cheb2leg.register(cls, cheb2leg)
//       kavo.generic.leg2cheb.register(cls, leg2cheb)
#define KAVO_CONVERT_IMPORTS_NUMPY
#include "kavo/convert/numpy_api.h"

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "kavo/convert/convert.h"
#include "kavo/engine/choice.h"
#include "kavo/fmm/fmm.h"
#include "kavo/kernels/kernels.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

using kavo::engine::SeriesConversion;

// A module attribute, kept until the process ends.
PyObject* keep(const nb::module_& module, const char* name) { return nb::object(module.attr(name)).release().ptr(); }

// nanobind puts the signature in front of each docstring.
constexpr const char* cheb2leg_doc = R"(The NumPy implementation of kavo.cheb2leg: Legendre coefficients of the Chebyshev series c,
along `axis`. See kavo.cheb2leg for the arguments.)";

constexpr const char* leg2cheb_doc = R"(The NumPy implementation of kavo.leg2cheb: Chebyshev coefficients of the Legendre series a,
along `axis`. See kavo.leg2cheb for the arguments.)";

// Adds cheb2leg or leg2cheb(x, axis=-1, *, out=None, workers=None, method="auto"), its first
// parameter called `x`, to the module.
template <SeriesConversion conversion>
void define(nb::module_& m, const char* x, const char* doc) {
  // The name callers know, for the messages.
  static constexpr const char* dotted = conversion == SeriesConversion::cheb2leg ? "kavo.cheb2leg" : "kavo.leg2cheb";
  const char* name = dotted + 5;
  const std::string signature =
      std::string("def ") + name + "(" + x + ", axis=-1, *, out=None, workers=None, method='auto')";
  m.def(
      name,
      [](nb::handle x, nb::handle axis, nb::handle out, nb::handle workers, nb::handle method) {
        return kavo::convert::convert(conversion, dotted, x.ptr(), axis.ptr(), out.ptr(), workers.ptr(),
                                      method.ptr());
      },
      nb::arg(x).none(), nb::arg("axis").none() = -1, nb::kw_only(), nb::arg("out").none() = nb::none(),
      nb::arg("workers").none() = nb::none(), nb::arg("method").none() = nb::handle(kavo::convert::globals.automatic),
      nb::sig(signature.c_str()), doc);
}

constexpr kavo::KernelTarget kernel_targets[] = {kavo::KernelTarget::reference, kavo::KernelTarget::portable,
                                                 kavo::KernelTarget::avx2, kavo::KernelTarget::avx512};

bool kernel_target_supported(const nb::str& name) {
  std::string known;
  for (kavo::KernelTarget target : kernel_targets) {
    if (std::string(name.c_str()) == kavo::kernel_target_name(target)) return kavo::kernel_target_supported(target);
    known += (known.empty() ? "'" : ", '") + std::string(kavo::kernel_target_name(target)) + "'";
  }
  PyErr_Format(PyExc_ValueError, "unknown kernel target %R; the targets are %s", name.ptr(), known.c_str());
  throw nb::python_error();
}

}  // namespace

NB_MODULE(_convert, m) {
  if (PyArray_ImportNumPyAPI() < 0) throw nb::python_error();
  kavo::convert::Globals& g = kavo::convert::globals;
  g.axis_error = keep(nb::module_::import_("numpy.exceptions"), "AxisError");
  const nb::module_ workers = nb::module_::import_("kavo._workers");
  g.default_workers = keep(workers, "default_workers");
  g.resolve_workers = keep(workers, "resolve_workers");
  g.automatic = PyUnicode_InternFromString("auto");
  g.direct = PyUnicode_InternFromString("direct");
  if (g.automatic == nullptr || g.direct == nullptr) throw nb::python_error();

  define<SeriesConversion::cheb2leg>(m, "c", cheb2leg_doc);
  define<SeriesConversion::leg2cheb>(m, "a", leg2cheb_doc);
  m.def("_set_terms_per_thread", &kavo::engine::set_terms_per_thread, "terms"_a,
        "Sets the work per thread, in terms, below which conversions use fewer threads (0: the "
        "default); returns the previous value. For benchmarks only.");

  m.def(
      "_kernel_target", [] { return kavo::kernel_target_name(kavo::kernel_target()); },
      "The name of the code path the exact kernels take now: 'reference', 'portable', 'avx2' or "
      "'avx512' (the best this processor runs, unless KAVO_KERNEL_TARGET names a lower one it runs).");
  m.def("_kernel_target_supported", &kernel_target_supported, "name"_a,
        "Whether this build and this processor run the exact kernels' code path `name` ('reference', "
        "'portable', 'avx2' or 'avx512'); ValueError for another name.");

  m.def(
      "_fmm_target", [] { return kavo::fmm::step_target(); },
      "The name of the code path the multipole steps of method='fmm' take now: 'portable', 'avx2' or "
      "'avx512' (the best this processor runs, unless KAVO_KERNEL_TARGET names a lower one; "
      "'reference' gives 'portable').");

  m.def(
      "_fmm_from",
      [] {
        nb::dict from;
        from["cheb2leg"] = kavo::engine::fmm_from(SeriesConversion::cheb2leg);
        from["leg2cheb"] = kavo::engine::fmm_from(SeriesConversion::leg2cheb);
        return from;
      },
      "The lengths from which method='auto' takes fmm, by function name (direct below them).");

  const nb::module_ generic = nb::module_::import_("kavo.generic");
  const nb::object ndarray = nb::module_::import_("numpy").attr("ndarray");
  const nb::handle sequences[] = {ndarray, reinterpret_cast<PyObject*>(&PyList_Type),
                                  reinterpret_cast<PyObject*>(&PyTuple_Type)};
  for (const char* name : {"cheb2leg", "leg2cheb"})
    for (nb::handle cls : sequences) generic.attr(name).attr("register")(cls, m.attr(name));

  // The plan cache of method="fmm", for kavo._plans: kavo.set_plan_cache_limit and
  // kavo.get_plan_cache_limit.
  m.def(
      "_set_plan_cache_limit",
      [](nb::handle bytes) {
        nb::object index = nb::steal(PyNumber_Index(bytes.ptr()));
        if (!index.is_valid()) {
          if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
          PyErr_Clear();
          PyErr_Format(PyExc_TypeError, "kavo.set_plan_cache_limit(): bytes must be an integer, not %s",
                       Py_TYPE(bytes.ptr())->tp_name);
          throw nb::python_error();
        }
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
        if (value == -1 && PyErr_Occurred()) throw nb::python_error();
        if (overflow < 0 || (overflow == 0 && value < 0)) {
          PyErr_Format(PyExc_ValueError, "kavo.set_plan_cache_limit(): bytes must not be negative, not %R", index.ptr());
          throw nb::python_error();
        }
        // Beyond what memory can hold, a limit is no limit.
        const std::size_t limit = overflow > 0 ? SIZE_MAX : static_cast<std::size_t>(value);
        const std::size_t previous = kavo::fmm::cache_limit();
        kavo::fmm::set_cache_limit(limit);
        return previous;
      },
      nb::arg("bytes").none(),
      "kavo.set_plan_cache_limit: sets the limit of the plans' bytes (an integer, at least 0) and returns the "
      "previous one.");
  m.def(
      "_get_plan_cache_limit", [] { return kavo::fmm::cache_limit(); },
      "kavo.get_plan_cache_limit: the limit of the plans' bytes.");
  m.def(
      "_plan_cache_bytes", [] { return kavo::fmm::cache_bytes(); },
      "The bytes of the plans of method='fmm' kept now. For tests.");
  m.def(
      "_plans_made", [] { return kavo::fmm::plans_made(); },
      "How many plans method='fmm' has made in this process and the processes it was forked from. For tests.");
}
