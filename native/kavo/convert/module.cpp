// kavo._convert: the NumPy implementations of kavo.cheb2leg, kavo.leg2cheb and kavo.convert.
//
// The module behaves as if it were this Python source:
//
//   import numpy, numpy.exceptions
//   import kavo._bases, kavo._workers
//   import kavo.generic
//
//   def cheb2leg(c, axis=-1, *, out=None, workers=None, method="auto", transpose=False): ...
//   def leg2cheb(a, axis=-1, *, out=None, workers=None, method="auto", transpose=False): ...
//   def convert(c, source, target, axis=-1, *, out=None, workers=None, method="auto",
//               transpose=False): ...        # binding.cpp, convert.cpp
//   def _kernel_target(): ...            # the code path the exact kernels take now
//   def _kernel_targets(): ...           # the names of all code paths, lowest first
//   def _kernel_target_supported(name): ...
//   def _kernel_target_request(): ...    # KAVO_KERNEL_TARGET if it names no code path, else None
//   def _fmm_target(): ...               # the code path the multipole steps take now
//   def _fmm_from(): ...                 # {"cheb2leg": n, "leg2cheb": n}: method="auto" takes
//                                        # fmm from these lengths on
//   def _pool_threads(): ...             # the threads the pool has started
//   def _set_thread_limit(threads): ...  # the cap on every conversion's threads, 0 for none
//   def _thread_limit(): ...
//   def _plan_cache(): ...               # (limit, bytes in use) of the fmm plan cache
//   def _time_plan(n, direction): ...    # seconds of one make_plan in C++, for benchmarks
//   def _time_apply(n, direction, repeats=20): ...  # seconds per apply in C++ (mean)
//   def _set_plan_cache_limit(bytes): ...  # kavo.set_plan_cache_limit (kavo._plans)
//   def _get_plan_cache_limit(): ...       # kavo.get_plan_cache_limit
//   def _plan_cache_bytes(): ...           # the bytes of the plans kept now
//   def _plans_made(): ...                 # the plans made so far
//
//   import kavo._threadpool
//   kavo._threadpool.register_when_imported(sys.modules[__name__])  # for threadpoolctl
//
//   if _kernel_target_request() is not None:
//       warnings.warn(f"KAVO_KERNEL_TARGET={_kernel_target_request()!r} names no code path; "
//                     f"the paths are ...; using {_kernel_target()!r}", RuntimeWarning)
//
//   for cls in (numpy.ndarray, list, tuple):
//       kavo.generic.cheb2leg.register(cls, cheb2leg)
//       kavo.generic.leg2cheb.register(cls, leg2cheb)
//       kavo.generic.convert.register(cls, convert)
#define KAVO_CONVERT_IMPORTS_NUMPY
#include <nanobind/nanobind.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kavo/convert/binding.h"
#include "kavo/convert/convert.h"
#include "kavo/convert/numpy_api.h"
#include "kavo/engine/choice.h"
#include "kavo/families/families.h"
#include "kavo/fmm/fmm.h"
#include "kavo/pool/pool.h"
#include "kavo/target/target.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

using kavo::engine::SeriesConversion;

// A module attribute, kept until the process ends.
PyObject* keep(const nb::module_& module, const char* name) { return nb::object(module.attr(name)).release().ptr(); }

// The names of all targets, lowest first, each quoted and comma-separated, for the messages.
std::string quoted_targets() {
  std::string known;
  for (kavo::target::Target t : kavo::target::all)
    known += (known.empty() ? "'" : ", '") + std::string(kavo::target::name(t)) + "'";
  return known;
}

bool kernel_target_supported(const nb::str& name) {
  if (const auto t = kavo::target::parse(name.c_str())) return kavo::target::supported(*t);
  PyErr_Format(PyExc_ValueError, "unknown kernel target %R; the targets are %s", name.ptr(), quoted_targets().c_str());
  throw nb::python_error();
}

nb::tuple kernel_targets() {
  nb::list names;
  for (kavo::target::Target t : kavo::target::all) names.append(kavo::target::name(t));
  return nb::tuple(names);
}

nb::object kernel_target_request() {
  const char* unknown = kavo::target::unknown_request();
  if (unknown == nullptr) return nb::none();
  PyObject* text = PyUnicode_DecodeFSDefault(unknown);
  if (text == nullptr) throw nb::python_error();
  return nb::steal(text);
}

// One warning, when the module is imported, for a KAVO_KERNEL_TARGET that names no code path (a
// path this processor lacks is no mistake: the best is taken, silently).
void warn_of_unknown_request() {
  const nb::object unknown = kernel_target_request();
  if (unknown.is_none()) return;
  if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                       "KAVO_KERNEL_TARGET=%R names no code path; the paths are %s; using '%s'", unknown.ptr(),
                       quoted_targets().c_str(), kavo::target::name(kavo::target::current())) < 0)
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
  g.fmm = PyUnicode_InternFromString("fmm");
  if (g.automatic == nullptr || g.direct == nullptr || g.fmm == nullptr) throw nb::python_error();
  const nb::module_ bases = nb::module_::import_("kavo._bases");
  const char* const basis_names[] = {"Chebyshev", "ChebyshevU", "Legendre", "Ultraspherical", "Jacobi"};
  static_assert(std::size(basis_names) == std::size(g.bases));
  for (std::size_t k = 0; k < std::size(basis_names); ++k) g.bases[k] = keep(bases, basis_names[k]);
  if ((g.parameters = PyUnicode_InternFromString("_parameters")) == nullptr) throw nb::python_error();

  if (kavo::convert::add_functions(m.ptr()) < 0) throw nb::python_error();
  m.def("_set_terms_per_thread", &kavo::engine::set_terms_per_thread, "terms"_a,
        "Sets the work per thread, in terms, below which conversions use fewer threads (0: the "
        "default); returns the previous value. For benchmarks only.");

  m.def(
      "_kernel_target", [] { return kavo::target::name(kavo::target::current()); },
      "The name of the code path the exact kernels take now, one of _kernel_targets() (the best this "
      "processor runs, unless KAVO_KERNEL_TARGET names a lower one it runs).");
  m.def("_kernel_targets", &kernel_targets,
        "The names of the code paths of the kernels, lowest first: the values KAVO_KERNEL_TARGET takes.");
  m.def("_kernel_target_supported", &kernel_target_supported, "name"_a,
        "Whether this build and this processor run the exact kernels' code path `name` (one of "
        "_kernel_targets()); ValueError for another name.");
  m.def("_kernel_target_request", &kernel_target_request,
        "KAVO_KERNEL_TARGET as it was read, if it names no code path (the module warned of it when "
        "imported); else None.");

  m.def(
      "_fmm_target", [] { return kavo::fmm::step_target(); },
      "The name of the code path the multipole steps of method='fmm' take now: that of the exact "
      "kernels, but 'portable' where those take 'reference' (the steps have no reference path).");

  m.def(
      "_fmm_from",
      [] {
        nb::dict from;
        from["cheb2leg"] = kavo::engine::fmm_from(SeriesConversion::cheb2leg);
        from["leg2cheb"] = kavo::engine::fmm_from(SeriesConversion::leg2cheb);
        from["convert"] = kavo::families::fmm_from;
        return from;
      },
      "The lengths from which method='auto' takes fmm, by function name (direct below them; "
      "for convert, where the conversion has a dense step: the others are O(n) and always direct).");

  warn_of_unknown_request();
  m.def("_pool_threads", &kavo::pool::threads_started,
        "The number of threads the pool has started in this process (the calling threads not counted).");
  m.def("_set_thread_limit", &kavo::pool::set_thread_limit, "threads"_a,
        "Caps the threads of every conversion at `threads`, whatever `workers` asks; 0 lifts the cap. "
        "threadpoolctl sets it through kavo._threadpool.");
  m.def("_thread_limit", &kavo::pool::thread_limit, "The cap of _set_thread_limit, 0 for none.");
  m.def(
      "_plan_cache", [] { return nb::make_tuple(kavo::fmm::cache_limit(), kavo::fmm::cache_bytes()); },
      "(limit, bytes): the most bytes the fmm plan cache keeps, and the bytes of the plans it holds now.");
  nb::module_::import_("kavo._threadpool").attr("register_when_imported")(m);

  const nb::module_ generic = nb::module_::import_("kavo.generic");
  const nb::object ndarray = nb::module_::import_("numpy").attr("ndarray");
  const nb::handle sequences[] = {ndarray, reinterpret_cast<PyObject*>(&PyList_Type),
                                  reinterpret_cast<PyObject*>(&PyTuple_Type)};
  for (const char* name : {"cheb2leg", "leg2cheb", "convert"})
    for (nb::handle cls : sequences) generic.attr(name).attr("register")(cls, m.attr(name));

  // Timings in C++, for bench/bench_goals.py: what a Python call costs beyond the library.
  static constexpr auto fmm_direction = [](const nb::str& function) {
    const std::string f = function.c_str();
    if (f == "cheb2leg") return kavo::fmm::Direction::dct2dlt;
    if (f == "leg2cheb") return kavo::fmm::Direction::dlt2dct;
    throw nb::value_error("the direction is 'cheb2leg' or 'leg2cheb'");
  };
  m.def(
      "_time_plan",
      [](std::uint32_t n, const nb::str& function) {
        const kavo::fmm::Direction direction = fmm_direction(function);
        nb::gil_scoped_release unlocked;
        const auto start = std::chrono::steady_clock::now();
        const std::shared_ptr<const kavo::fmm::Plan> plan = kavo::fmm::make_plan(n, direction);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (plan == nullptr) throw std::bad_alloc();
        return took.count();
      },
      "n"_a, "direction"_a,
      "Seconds that kavo::fmm::make_plan takes for (n, direction), direction 'cheb2leg' or 'leg2cheb'; "
      "the plan is dropped, the cache untouched. For benchmarks only.");
  m.def(
      "_time_apply",
      [](std::uint32_t n, const nb::str& function, unsigned repeats) {
        const kavo::fmm::Direction direction = fmm_direction(function);
        if (repeats == 0) throw nb::value_error("repeats must be at least 1");
        nb::gil_scoped_release unlocked;
        const std::shared_ptr<const kavo::fmm::Plan> plan = kavo::fmm::plan_for(n, direction);
        if (plan == nullptr) throw std::bad_alloc();
        std::vector<double> input(n), output(n);
        for (std::uint32_t j = 0; j < n; ++j) input[j] = 1.0 / (1.0 + j % 97);
        if (!kavo::fmm::apply(*plan, input.data(), output.data())) throw std::bad_alloc();  // not counted
        const auto start = std::chrono::steady_clock::now();
        for (unsigned r = 0; r < repeats; ++r)
          if (!kavo::fmm::apply(*plan, input.data(), output.data())) throw std::bad_alloc();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        return took.count() / repeats;
      },
      "n"_a, "direction"_a, "repeats"_a = 20,
      "Seconds per kavo::fmm::apply of the cached plan for (n, direction), on one thread: the mean of "
      "`repeats` calls in a row after one call not counted. For benchmarks only.");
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
          PyErr_Format(PyExc_ValueError, "kavo.set_plan_cache_limit(): bytes must not be negative, not %R",
                       index.ptr());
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
