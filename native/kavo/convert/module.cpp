// kavo._convert: the NumPy implementations of kavo.cheb2leg and kavo.leg2cheb.
//
// The module behaves as if it were this Python source:
//
//   import numpy, numpy.exceptions
//   import kavo._workers
//   import kavo.generic
//
//   def cheb2leg(c, axis=-1, *, out=None, workers=None, method="auto"): ...  # binding.cpp, convert.cpp
//   def leg2cheb(a, axis=-1, *, out=None, workers=None, method="auto"): ...
//   def _kernel_target(): ...            # the code path the exact kernels take now
//   def _kernel_target_supported(name): ...
//   def _fmm_target(): ...               # the code path the multipole steps take now
//   def _fmm_from(): ...                 # {"cheb2leg": n, "leg2cheb": n}: method="auto" takes
//                                        # fmm from these lengths on
//
//   for cls in (numpy.ndarray, list, tuple):
//       kavo.generic.cheb2leg.register(cls, cheb2leg)
//       kavo.generic.leg2cheb.register(cls, leg2cheb)
#define KAVO_CONVERT_IMPORTS_NUMPY
#include "kavo/convert/numpy_api.h"

#include <nanobind/nanobind.h>

#include <string>

#include "kavo/convert/binding.h"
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

  if (kavo::convert::add_functions(m.ptr()) < 0) throw nb::python_error();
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
}
