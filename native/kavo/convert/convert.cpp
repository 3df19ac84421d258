// cheb2leg, leg2cheb and convert of kavo._convert: the arguments checked, the array prepared and
// the conversion handed to the engine.
//
// Steps of convert():
//  1. The bases and transpose are read (the bases' parameters' slot) and checked. The fast path:
//     Chebyshev <-> Legendre (cheb2leg, leg2cheb or convert, not transposed) of a 1-d,
//     C-contiguous, aligned float64 array in native byte order, with the default axis, no out,
//     one worker (or the default, for a conversion too small for threads) and any method, goes
//     straight to the 1-d kernel or to the fmm plan's apply (the plan from kavo/fmm's cache) on
//     the caller's memory when it is too short to be stopped by a signal. It runs no Python code.
//  2. The caller's code runs: the workers (kavo._workers.resolve_workers, and any __index__),
//     numpy.asarray of the argument (__array__ and the like) and the axis's __index__. Any of it
//     may resize or rebind the arrays, so no field of an array is read before all of it has run;
//     an error it raises waits for its turn in the order of the checks.
//  3. Everything is checked before any work, with no Python code run from here on: the method,
//     the workers, the array's dimensions and dtype, the axis and `out` (whose elements must not
//     share memory with each other). Chebyshev <-> Legendre in the standard bases, not
//     transposed, is cheb2leg or leg2cheb, by the kernels and kavo/fmm; everything else (and
//     cheb2leg, leg2cheb transposed) is a conversion of kavo/families. "auto" becomes direct or
//     fmm by the conversion and the length of the axis.
//  4. Inputs the engine cannot read as they are (bool, integers, float16) are cast to float64;
//     outputs it cannot write directly (float16, or an `out` that overlaps the input other than
//     as the input itself) are computed into a float64 array first and copied over by NumPy,
//     which rounds once.
//  5. The engine runs, without the interpreter lock when the work is large enough to notice, on
//     no more threads than the CPUs this process may use (a family conversion first takes its
//     plan from kavo/families' cache, also without the lock); on the main thread a long call runs
//     the signal handlers between pieces of work, and stops with what one raised
//     (KeyboardInterrupt for Ctrl-C).
#include "kavo/convert/convert.h"

#include <nanobind/nanobind.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "kavo/convert/layout.h"
#include "kavo/convert/numpy_api.h"
#include "kavo/engine/choice.h"
#include "kavo/engine/engine.h"
#include "kavo/families/families.h"
#include "kavo/fmm/fmm.h"
#include "kavo/kernels/kernels.h"
#include "kavo/pool/pool.h"

namespace nb = nanobind;

namespace kavo::convert {

using engine::Element;
using engine::Method;
using engine::Place;
using engine::Request;
using engine::SeriesConversion;

Globals globals{};

namespace {

// ---- messages -------------------------------------------------------------------------------

[[noreturn]] void fail(PyObject* type, const char* name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  nb::object text = nb::steal(PyUnicode_FromFormatV(format, args));
  va_end(args);
  if (text.is_valid()) PyErr_Format(type, "%s(): %U", name, text.ptr());
  throw nb::python_error();
}

[[noreturn]] void raise_pending() { throw nb::python_error(); }

// ---- methods --------------------------------------------------------------------------------

// The methods, by name; "auto" chooses by the conversion and the length of the vectors.
enum class Choice : unsigned char { automatic, direct, fmm };
struct MethodName {
  const char* name;
  Choice choice;
};
constexpr MethodName methods[] = {{"auto", Choice::automatic}, {"direct", Choice::direct}, {"fmm", Choice::fmm}};

Choice find_method(const char* name, PyObject* method) {
  if (method == globals.automatic) return Choice::automatic;
  if (!PyUnicode_Check(method))
    fail(PyExc_TypeError, name, "method must be a string, not %s", Py_TYPE(method)->tp_name);
  for (const MethodName& m : methods)
    if (PyUnicode_CompareWithASCIIString(method, m.name) == 0) return m.choice;
  std::string known;
  for (const MethodName& m : methods) known += (known.empty() ? "'" : ", '") + std::string(m.name) + "'";
  fail(PyExc_ValueError, name, "unknown method %R; the known methods are %s", method, known.c_str());
}

// ---- bases and the conversion asked for ------------------------------------------------------

// What a call converts: Chebyshev <-> Legendre by the kernels and kavo/fmm (`series`), or a
// conversion of kavo/families.
struct Asked {
  bool family;
  SeriesConversion series;
  families::Conversion conversion;
};

// The bases by class, in the order of Globals::bases: the family, and how one is made.
struct BasisClass {
  families::Family family;
  const char* made;
};
constexpr BasisClass basis_classes[] = {
    {families::Family::chebyshev, "kavo.Chebyshev()"},
    {families::Family::chebyshev_u, "kavo.ChebyshevU()"},
    {families::Family::legendre, "kavo.Legendre()"},
    {families::Family::ultraspherical, "kavo.Ultraspherical(lam)"},
    {families::Family::jacobi, "kavo.Jacobi(alpha, beta)"},
};
static_assert(std::size(basis_classes) == std::size(Globals{}.bases));

// The basis `role` ("source") of a call, from its class and its parameters' slot, which its
// constructor checked: (alpha, beta, orthonormal), lam as alpha. A slot changed behind the class's
// back is refused too.
families::Basis basis_of(const char* name, const char* role, PyObject* o) {
  for (std::size_t k = 0; k < std::size(basis_classes); ++k) {
    if (o == globals.bases[k])
      fail(PyExc_TypeError, name, "%s must be a basis, not the class kavo.%s itself: make one, %s", role,
           reinterpret_cast<PyTypeObject*>(o)->tp_name, basis_classes[k].made);
    if (reinterpret_cast<PyObject*>(Py_TYPE(o)) != globals.bases[k]) continue;
    const nb::object p = nb::steal(PyObject_GetAttr(o, globals.parameters));
    if (!p.is_valid()) raise_pending();
    PyObject* t = p.ptr();
    if (!PyTuple_CheckExact(t) || PyTuple_GET_SIZE(t) != 3 || !PyFloat_CheckExact(PyTuple_GET_ITEM(t, 0)) ||
        !PyFloat_CheckExact(PyTuple_GET_ITEM(t, 1)) || !PyBool_Check(PyTuple_GET_ITEM(t, 2)))
      fail(PyExc_TypeError, name, "%s has had its parameters changed; make the basis anew", role);
    const families::Basis basis{basis_classes[k].family, PyFloat_AS_DOUBLE(PyTuple_GET_ITEM(t, 0)),
                                PyFloat_AS_DOUBLE(PyTuple_GET_ITEM(t, 1)), PyTuple_GET_ITEM(t, 2) == Py_True};
    if (!families::valid(basis))
      fail(PyExc_ValueError, name, "%s has had its parameters changed out of range; make the basis anew", role);
    return basis;
  }
  std::string known;
  for (std::size_t k = 0; k < std::size(basis_classes); ++k)
    known += std::string(k == 0 ? "" : k + 1 < std::size(basis_classes) ? ", " : " or ") + basis_classes[k].made;
  fail(PyExc_TypeError, name, "%s must be a basis (%s), not %s", role, known.c_str(), Py_TYPE(o)->tp_name);
}

// transpose: True or False (NumPy's too).
bool transpose_of(const char* name, PyObject* transpose) {
  if (transpose == Py_False || transpose == Py_True) return transpose == Py_True;
  if (PyArray_IsScalar(transpose, Bool)) return PyObject_IsTrue(transpose) == 1;  // NumPy's own code
  fail(PyExc_TypeError, name, "transpose must be True or False, not %s", Py_TYPE(transpose)->tp_name);
}

bool is_standard(const families::Basis& b, families::Family family) noexcept {
  return b.family == family && !b.orthonormal;
}

Asked asked_for(Function function, const char* name, const Arguments& a) {
  Asked asked{true, SeriesConversion::cheb2leg, {}};
  families::Conversion& c = asked.conversion;
  const families::Basis chebyshev{families::Family::chebyshev}, legendre{families::Family::legendre};
  switch (function) {
    case Function::cheb2leg: c.source = chebyshev, c.target = legendre; break;
    case Function::leg2cheb: c.source = legendre, c.target = chebyshev; break;
    case Function::convert:
      c.source = basis_of(name, "source", a.source);
      c.target = basis_of(name, "target", a.target);
      break;
  }
  c.transpose = transpose_of(name, a.transpose);
  if (c.transpose) return asked;
  if (is_standard(c.source, families::Family::chebyshev) && is_standard(c.target, families::Family::legendre))
    asked = {false, SeriesConversion::cheb2leg, c};
  else if (is_standard(c.source, families::Family::legendre) && is_standard(c.target, families::Family::chebyshev))
    asked = {false, SeriesConversion::leg2cheb, c};
  return asked;
}

Method method_for(Choice choice, const Asked& asked, std::uint32_t n) noexcept {
  switch (choice) {
    case Choice::direct: return Method::direct;
    case Choice::fmm: return Method::fmm;
    case Choice::automatic: break;
  }
  if (asked.family)
    return families::best_method(asked.conversion, n) == families::Method::fmm ? Method::fmm : Method::direct;
  return engine::auto_method(asked.series, n);
}

// ---- workers --------------------------------------------------------------------------------

// A number of workers from Python, which resolve_workers has checked: at least 1.
unsigned as_workers(PyObject* value) {
  const unsigned long long w = PyLong_AsUnsignedLongLong(value);
  if (w == static_cast<unsigned long long>(-1) && PyErr_Occurred()) raise_pending();
  return static_cast<unsigned>(std::min<unsigned long long>(w, pool::max_threads));
}

// The workers asked for, or 0 for None (the default, read only when threads are worth it). A
// positive int is taken as it is, without a call into Python: usable_cpus() bounds it where
// threads are worth it. Anything else goes to resolve_workers, which counts negative values
// back from the CPUs this process may use and names the function in its errors.
unsigned requested_workers(const char* name, PyObject* workers) {
  if (workers == Py_None) return 0;
  if (PyLong_CheckExact(workers)) {
    const long w = PyLong_AsLong(workers);
    if (w >= 1) return static_cast<unsigned>(std::min<long>(w, pool::max_threads));
    PyErr_Clear();
  }
  const nb::object asker = nb::steal(PyUnicode_FromString(name));
  if (!asker.is_valid()) raise_pending();
  nb::object resolved = nb::steal(PyObject_CallFunctionObjArgs(globals.resolve_workers, workers, asker.ptr(), nullptr));
  if (!resolved.is_valid()) raise_pending();
  return as_workers(resolved.ptr());
}

unsigned default_workers() {
  PyObject* value = nullptr;
  if (PyContextVar_Get(globals.default_workers, nullptr, &value) < 0) raise_pending();
  const nb::object owned = nb::steal(value);
  return as_workers(value);
}

// The CPUs this process may run on now (its affinity mask, which may change while it runs), at
// least 1. One system call, about 0.6 us: read only for work worth threads, which takes 80 us or
// more.
unsigned usable_cpus() noexcept {
  for (int cpus = CPU_SETSIZE;; cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 1;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    const int status = sched_getaffinity(0, size, set);
    const int count = status == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (status == 0) return static_cast<unsigned>(std::max(count, 1));
    if (errno != EINVAL || cpus >= (1 << 20)) return 1;  // EINVAL: a mask wider than `cpus`
  }
}

// ---- arrays ---------------------------------------------------------------------------------

// Work from which a call lets other Python threads run (about 2 us).
constexpr double unlocked_from_terms = 16384;

PyArrayObject* as_array_object(const nb::object& o) { return reinterpret_cast<PyArrayObject*>(o.ptr()); }

// What the dtype of the argument becomes.
struct Kind {
  int result;  // the result's type number
  bool cast;   // read after a cast to float64 (complex128 for complex kinds)
  bool complex;
};

Kind classify(const char* name, PyArray_Descr* descr) {
  const int type = descr->type_num;
  if (PyTypeNum_ISBOOL(type) || PyTypeNum_ISINTEGER(type)) return {NPY_DOUBLE, true, false};
  switch (type) {
    case NPY_HALF: return {NPY_HALF, true, false};  // exact in float64; rounded once at the end
    case NPY_FLOAT: return {NPY_FLOAT, false, false};
    case NPY_DOUBLE: return {NPY_DOUBLE, false, false};
    case NPY_CFLOAT: return {NPY_CFLOAT, false, true};
    case NPY_CDOUBLE: return {NPY_CDOUBLE, false, true};
    case NPY_LONGDOUBLE:
    case NPY_CLONGDOUBLE:
      fail(PyExc_TypeError, name,
           "computes in float64 and would lose the precision of dtype %S; convert the array with "
           ".astype(numpy.float64) (or numpy.complex128) to accept that",
           reinterpret_cast<PyObject*>(descr));
    default:
      fail(PyExc_TypeError, name,
           "takes arrays of numbers (bool, integer, float16, float32, float64, complex64 or complex128), "
           "not of dtype %S",
           reinterpret_cast<PyObject*>(descr));
  }
}

// The axis as an int, from its __index__: the caller's code, run before any field of an array is
// read. An error it raises is kept and raised in its turn, after the checks of the array.
struct AxisIndex {
  nb::object index;  // an int, or invalid
  nb::object error;  // what __index__ raised, or invalid
};

AxisIndex index_of(PyObject* axis) {
  AxisIndex a;
  a.index = nb::steal(PyNumber_Index(axis));
  if (!a.index.is_valid()) a.error = nb::steal(PyErr_GetRaisedException());
  return a;
}

int normalize_axis(const AxisIndex& axis, int ndim) {
  if (axis.error.is_valid()) {
    PyErr_SetRaisedException(nb::object(axis.error).release().ptr());
    raise_pending();
  }
  const long long value = PyLong_AsLongLong(axis.index.ptr());
  if (value == -1 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) raise_pending();
    PyErr_Clear();
  } else if (value >= -ndim && value < ndim) {
    return static_cast<int>(value < 0 ? value + ndim : value);
  }
  nb::object error = nb::steal(PyObject_CallFunction(globals.axis_error, "Oi", axis.index.ptr(), ndim));
  if (error.is_valid()) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  raise_pending();
}

nb::object shape_of(PyArrayObject* a) {
  nb::object shape = nb::steal(PyTuple_New(PyArray_NDIM(a)));
  if (!shape.is_valid()) raise_pending();
  for (int k = 0; k < PyArray_NDIM(a); ++k) {
    PyObject* extent = PyLong_FromSsize_t(PyArray_DIM(a, k));
    if (extent == nullptr) raise_pending();
    PyTuple_SET_ITEM(shape.ptr(), k, extent);
  }
  return shape;
}

static_assert(std::is_same_v<npy_intp, std::ptrdiff_t>, "NumPy's dimensions and strides are read as ptrdiff_t");

void check_out(const char* name, PyObject* out, PyArrayObject* a, int result_type) {
  if (!PyArray_Check(out)) fail(PyExc_TypeError, name, "out must be a NumPy array, not %s", Py_TYPE(out)->tp_name);
  PyArrayObject* o = reinterpret_cast<PyArrayObject*>(out);
  if (PyArray_NDIM(o) != PyArray_NDIM(a) ||
      !std::equal(PyArray_DIMS(o), PyArray_DIMS(o) + PyArray_NDIM(o), PyArray_DIMS(a)))
    fail(PyExc_ValueError, name, "out has shape %S, the result has shape %S", shape_of(o).ptr(), shape_of(a).ptr());
  if (PyArray_TYPE(o) != result_type) {
    nb::object wanted = nb::steal(reinterpret_cast<PyObject*>(PyArray_DescrFromType(result_type)));
    fail(PyExc_TypeError, name, "out has dtype %S, the result has dtype %S",
         reinterpret_cast<PyObject*>(PyArray_DESCR(o)), wanted.ptr());
  }
  if (!PyArray_ISWRITEABLE(o)) fail(PyExc_ValueError, name, "out is read-only");
  // Elements that share memory would each be given a result of their own, and which of them
  // stays is not defined: refused, where NumPy's ufuncs keep the last they copy.
  switch (elements_apart(PyArray_NDIM(o), PyArray_DIMS(o), PyArray_STRIDES(o), PyArray_ITEMSIZE(o))) {
    case Apartness::apart: return;
    case Apartness::overlapping:
      fail(PyExc_ValueError, name,
           "out has overlapping elements (a stride of 0 or an overlapping view); pass an array whose "
           "elements are apart");
    case Apartness::unknown: fail(PyExc_MemoryError, name, "cannot allocate its working buffers");
  }
}

// The bytes an array's elements occupy, [low, high).
struct Extent {
  const char* low;
  const char* high;
};
Extent extent_of(PyArrayObject* a) {
  const char* low = PyArray_BYTES(a);
  const char* high = low;
  for (int k = 0; k < PyArray_NDIM(a); ++k) {
    const npy_intp reach = (PyArray_DIM(a, k) - 1) * PyArray_STRIDE(a, k);
    (reach < 0 ? low : high) += reach;
  }
  return {low, high + PyArray_ITEMSIZE(a)};
}

bool overlap(PyArrayObject* a, PyArrayObject* b) {
  if (PyArray_SIZE(a) == 0 || PyArray_SIZE(b) == 0) return false;
  const Extent x = extent_of(a), y = extent_of(b);
  return x.low < y.high && y.low < x.high;
}

// Whether a and b are the same elements, one for one.
bool same_elements(PyArrayObject* a, PyArrayObject* b) {
  return PyArray_BYTES(a) == PyArray_BYTES(b) && PyArray_NDIM(a) == PyArray_NDIM(b) &&
         PyArray_EquivTypes(PyArray_DESCR(a), PyArray_DESCR(b)) &&
         std::equal(PyArray_DIMS(a), PyArray_DIMS(a) + PyArray_NDIM(a), PyArray_DIMS(b)) &&
         std::equal(PyArray_STRIDES(a), PyArray_STRIDES(a) + PyArray_NDIM(a), PyArray_STRIDES(b));
}

Element element_of(PyArrayObject* a) {
  const bool single = PyArray_TYPE(a) == NPY_FLOAT || PyArray_TYPE(a) == NPY_CFLOAT;
  if (PyArray_ISBYTESWAPPED(a)) return single ? Element::f32_swapped : Element::f64_swapped;
  return single ? Element::f32 : Element::f64;
}

// Whether the engine can write the result straight into `out`, whose elements are apart.
bool writes_directly(PyArrayObject* out, PyArrayObject* input) {
  if (PyArray_TYPE(out) == NPY_HALF) return false;
  return !overlap(out, input) || same_elements(out, input);
}

Place place_of(PyArrayObject* a, int axis, bool complex, std::ptrdiff_t* shape, int& dims) {
  Place p{};
  p.data = PyArray_BYTES(a);
  p.element = element_of(a);
  p.step = PyArray_STRIDE(a, axis);
  dims = 0;
  for (int k = 0; k < PyArray_NDIM(a); ++k) {
    if (k == axis) continue;
    shape[dims] = PyArray_DIM(a, k);
    p.stride[dims++] = PyArray_STRIDE(a, k);
  }
  if (complex) {  // the real and imaginary parts, as two vectors
    shape[dims] = 2;
    p.stride[dims++] = PyArray_ITEMSIZE(a) / 2;
  }
  return p;
}

nb::object new_like(PyArrayObject* prototype, int type) {
  PyArray_Descr* descr = PyArray_DescrFromType(type);
  if (descr == nullptr) raise_pending();
  nb::object a = nb::steal(PyArray_NewLikeArray(prototype, NPY_KEEPORDER, descr, 0));  // steals descr
  if (!a.is_valid()) raise_pending();
  return a;
}

void copy_into(const nb::object& to, const nb::object& from) {
  if (PyArray_CopyInto(as_array_object(to), as_array_object(from)) < 0) raise_pending();
}

// ---- signals --------------------------------------------------------------------------------

// Work from which a call can be stopped by a signal (about 3 to 6 ms): a call runs its signal
// handlers every engine::stop_interval, so a shorter one ends before it would ask.
constexpr double stoppable_from_terms = double{1 << 25};

// A call that runs without the interpreter lock: the thread state it gave up.
struct Unlocked {
  PyThreadState* state = nullptr;
};

// Whether this thread runs the signal handlers: the main thread (of the main interpreter) alone
// does, so a call on another thread need not ask. With the interpreter lock held.
bool handles_signals() {
  nb::object threading = nb::steal(PyImport_ImportModule("threading"));
  if (!threading.is_valid()) raise_pending();
  nb::object main = nb::steal(PyObject_CallMethod(threading.ptr(), "main_thread", nullptr));
  if (!main.is_valid()) raise_pending();
  nb::object ident = nb::steal(PyObject_GetAttrString(main.ptr(), "ident"));
  if (!ident.is_valid()) raise_pending();
  const unsigned long main_ident = PyLong_AsUnsignedLong(ident.ptr());
  if (main_ident == static_cast<unsigned long>(-1) && PyErr_Occurred()) PyErr_Clear();
  return main_ident == PyThread_get_thread_ident();
}

// Request::should_stop of a call without the interpreter lock: takes the lock for a moment and
// runs the handlers of the signals that came since (PyErr_CheckSignals); true when one raised,
// whose exception is then pending for the call to raise.
bool signalled(void* context) noexcept {
  Unlocked& unlocked = *static_cast<Unlocked*>(context);
  PyEval_RestoreThread(unlocked.state);
  const bool raised = PyErr_CheckSignals() != 0;
  unlocked.state = PyEval_SaveThread();
  return raised;
}

// ---- the fast path --------------------------------------------------------------------------

// Up to this count a vector of the fast path is scaled on the stack.
constexpr npy_intp stack_count = 256;

// cheb2leg's fast path by fmm scales its input into room that each thread keeps between calls, up
// to this count. Longer vectors go through the engine, whose workspaces are kept for reuse: fresh
// room for each call would be mapped and faulted in anew every time (a third more time at 65536).
constexpr std::uint32_t kept_count = std::uint32_t{1} << 13;

struct Scratch {
  std::unique_ptr<double[]> doubles;
  std::uint32_t count = 0;
};
thread_local Scratch kept_scratch;

// The thread's room for `count` <= kept_count doubles; null when no memory is to be had.
double* scratch_for(std::uint32_t count) noexcept {
  Scratch& kept = kept_scratch;
  if (count <= kept.count) return kept.doubles.get();
  kept.doubles.reset(new (std::nothrow) double[count]);
  kept.count = kept.doubles ? count : 0;
  return kept.doubles.get();
}

// b_0 = c_0, b_j = c_j * 0.5: cheb2leg's Chebyshev coefficients as DCT-side ones.
void halve_after_first(const double* c, std::uint32_t n, double* b) noexcept {
  if (n > 0) b[0] = c[0];
  for (std::uint32_t j = 1; j < n; ++j) b[j] = c[j] * 0.5;
}

// c_0 = b_0, c_j = b_j * 2.0 in place: leg2cheb's DCT-side coefficients as Chebyshev ones.
void double_after_first(double* b, std::uint32_t n) noexcept {
  for (std::uint32_t j = 1; j < n; ++j) b[j] = b[j] * 2.0;
}

// One vector of the fast path by fmm, n > fmm::exact_up_to: b_0 = c_0, b_j = c_j * 0.5, then
// a = D b by the plan (cheb2leg); b = N a, then c_0 = b_0, c_j = b_j * 2.0 (leg2cheb), the plan
// from the cache, `in` the caller's coefficients, `to` the result, `scaled` room for n doubles
// (cheb2leg's b). fmm's result for a vector is the same whether it is applied alone or in a
// batch, so these are the engine's bits. False: no memory for the plan or its workspace.
bool fmm_one(SeriesConversion conversion, std::uint32_t n, const double* in, double* to, double* scaled) noexcept {
  const bool cheb2leg = conversion == SeriesConversion::cheb2leg;
  const std::shared_ptr<const fmm::Plan> plan =
      fmm::plan_for(n, cheb2leg ? fmm::Direction::dct2dlt : fmm::Direction::dlt2dct);
  if (plan == nullptr) return false;
  if (cheb2leg) {
    halve_after_first(in, n, scaled);
    return fmm::apply(*plan, scaled, to);
  }
  if (!fmm::apply(*plan, in, to)) return false;
  double_after_first(to, n);
  return true;
}

// The fast path's call by fmm of a vector `a` of n > fmm::exact_up_to; null (no exception) for
// work that threads or signals would want.
PyObject* fmm_path(const char* name, SeriesConversion conversion, PyArrayObject* a, PyObject* workers) {
  const npy_intp n = PyArray_DIM(a, 0);
  const auto count = static_cast<std::uint32_t>(n);
  const double work = engine::work_of(Method::fmm, count, 1);
  if (work >= stoppable_from_terms) return nullptr;  // the engine's pieces, between which signals are seen
  if (workers == Py_None && engine::worth_threads(work)) return nullptr;
  const bool scales_input = conversion == SeriesConversion::cheb2leg;
  if (scales_input && count > kept_count) return nullptr;
  nb::object result = nb::steal(PyArray_SimpleNew(1, &n, NPY_DOUBLE));
  if (!result.is_valid()) raise_pending();
  double* scaled = nullptr;
  if (scales_input) {
    scaled = scratch_for(count);
    if (scaled == nullptr) fail(PyExc_MemoryError, name, "cannot allocate its working buffers");
  }
  const double* in = static_cast<const double*>(PyArray_DATA(a));
  double* to = static_cast<double*>(PyArray_DATA(as_array_object(result)));
  bool done;
  if (work >= unlocked_from_terms) {
    PyThreadState* state = PyEval_SaveThread();
    done = fmm_one(conversion, count, in, to, scaled);
    PyEval_RestoreThread(state);
  } else {
    done = fmm_one(conversion, count, in, to, scaled);
  }
  if (!done) fail(PyExc_MemoryError, name, "cannot allocate its working buffers");
  return result.release().ptr();
}

// The whole call for one 1-d, C-contiguous, aligned float64 vector in native byte order with
// the default axis, no out, and one worker (or the default, for work too small for threads),
// by any method, when it is too short to be stopped by a signal: no Python code runs. Null, with
// no exception set, for any other call (the whole call then checks it); null with an exception
// when memory ran out (fmm's exceptions leave as nanobind::python_error).
PyObject* fast_path(const char* name, SeriesConversion conversion, PyObject* x, PyObject* axis, PyObject* out,
                    PyObject* workers, PyObject* method) {
  if (out != Py_None || !PyArray_Check(x)) return nullptr;
  if (method != globals.automatic && method != globals.direct && method != globals.fmm) return nullptr;
  PyArrayObject* a = reinterpret_cast<PyArrayObject*>(x);
  if (PyArray_NDIM(a) != 1 || PyArray_TYPE(a) != NPY_DOUBLE || !PyArray_ISNOTSWAPPED(a) ||
      !PyArray_IS_C_CONTIGUOUS(a) || !PyArray_ISALIGNED(a))
    return nullptr;
  if (!PyLong_CheckExact(axis)) return nullptr;
  const long ax = PyLong_AsLong(axis);
  if ((ax != -1 && ax != 0) || PyErr_Occurred()) {
    PyErr_Clear();
    return nullptr;
  }
  const npy_intp n = PyArray_DIM(a, 0);
  if (n > static_cast<npy_intp>(UINT32_MAX)) return nullptr;
  const auto count = static_cast<std::uint32_t>(n);
  if (workers != Py_None && (!PyLong_CheckExact(workers) || PyLong_AsLong(workers) != 1)) {
    PyErr_Clear();
    return nullptr;
  }
  // Below fmm::exact_up_to fmm has the direct bits.
  if ((method == globals.automatic && engine::auto_method(conversion, count) != Method::direct) ||
      (method == globals.fmm && count > fmm::exact_up_to))
    return fmm_path(name, conversion, a, workers);
  const double work = engine::work_of(Method::direct, count, 1);
  if (work >= stoppable_from_terms) return nullptr;  // the engine's pieces, between which signals are seen
  if (workers == Py_None && engine::worth_threads(work)) return nullptr;
  PyObject* result = PyArray_SimpleNew(1, &n, NPY_DOUBLE);
  if (result == nullptr) return nullptr;
  const double* in = static_cast<const double*>(PyArray_DATA(a));
  double* to = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(result)));
  const bool unlock = work >= unlocked_from_terms;
  if (conversion == SeriesConversion::cheb2leg) {
    double on_stack[stack_count];
    std::unique_ptr<double[]> on_heap;
    double* b = on_stack;
    if (n > stack_count) {
      on_heap.reset(new (std::nothrow) double[static_cast<std::size_t>(n)]);
      if (!on_heap) {
        Py_DECREF(result);
        return PyErr_NoMemory();
      }
      b = on_heap.get();
    }
    halve_after_first(in, count, b);
    PyThreadState* state = unlock ? PyEval_SaveThread() : nullptr;
    dct2dlt_kernel(count, b, to);
    if (unlock) PyEval_RestoreThread(state);
  } else {
    PyThreadState* state = unlock ? PyEval_SaveThread() : nullptr;
    dlt2dct_kernel(count, in, to);
    if (unlock) PyEval_RestoreThread(state);
    double_after_first(to, count);
  }
  return result;
}

}  // namespace

// ---- the whole call -------------------------------------------------------------------------

nb::object convert(Function function, const char* name, const Arguments& arguments) {
  PyObject *x = arguments.x, *axis = arguments.axis, *out = arguments.out;
  // The bases (code of the caller's only where it changed their class) and transpose.
  const Asked asked = asked_for(function, name, arguments);
  if (!asked.family) {
    if (PyObject* result = fast_path(name, asked.series, x, axis, out, arguments.workers, arguments.method))
      return nb::steal(result);
    if (PyErr_Occurred()) raise_pending();
  }

  // The caller's code, all of it before any field of an array is read.
  const Choice choice = find_method(name, arguments.method);
  const unsigned requested = requested_workers(name, arguments.workers);
  nb::object array = PyArray_Check(x) ? nb::borrow(x) : nb::steal(PyArray_FromAny(x, nullptr, 0, 0, 0, nullptr));
  if (!array.is_valid()) raise_pending();
  const AxisIndex axis_index = index_of(axis);

  // Everything checked before any work, with no Python code run from here on (but to format a
  // message).
  PyArrayObject* a = as_array_object(array);
  const Kind kind = classify(name, PyArray_DESCR(a));
  const int ndim = PyArray_NDIM(a);
  if (ndim == 0) fail(PyExc_ValueError, name, "needs an array of at least one dimension, not a 0-d array");
  const int ax = normalize_axis(axis_index, ndim);
  const npy_intp n = PyArray_DIM(a, ax);
  if (n > static_cast<npy_intp>(UINT32_MAX))
    fail(PyExc_ValueError, name, "converts at most %lu coefficients along an axis, not %zd", 4294967295ul, n);
  if (out != Py_None) check_out(name, out, a, kind.result);

  // The input as the engine reads it, and where it writes.
  nb::object input = array;
  if (kind.cast) {
    PyArray_Descr* descr = PyArray_DescrFromType(kind.complex ? NPY_CDOUBLE : NPY_DOUBLE);
    if (descr == nullptr) raise_pending();
    input = nb::steal(PyArray_CastToType(a, descr, 0));  // steals descr
    if (!input.is_valid()) raise_pending();
  }
  PyArrayObject* in = as_array_object(input);
  const int compute_type = kind.complex ? (kind.result == NPY_CFLOAT ? NPY_CFLOAT : NPY_CDOUBLE)
                                        : (kind.result == NPY_FLOAT ? NPY_FLOAT : NPY_DOUBLE);
  nb::object result, target;
  if (out == Py_None) {
    result = new_like(a, kind.result);
    target = kind.result == NPY_HALF ? new_like(a, NPY_DOUBLE) : result;
  } else {
    result = nb::borrow(out);
    target = writes_directly(as_array_object(result), in) ? result : new_like(a, compute_type);
  }

  Request r{};
  r.conversion = asked.series;
  r.n = static_cast<std::uint32_t>(n);
  r.method = method_for(choice, asked, r.n);
  int out_dims = 0;
  r.in = place_of(in, ax, kind.complex, r.shape, r.dims);
  r.out = place_of(as_array_object(target), ax, kind.complex, r.shape, out_dims);
  r.m = 1;
  for (int k = 0; k < r.dims; ++k) r.m *= static_cast<std::size_t>(r.shape[k]);
  const double work = engine::work_of(r.method, r.n, r.m);
  // Never more threads than CPUs: the pool keeps every thread it starts.
  r.workers = engine::worth_threads(work) ? std::min(requested != 0 ? requested : default_workers(), usable_cpus()) : 1;

  // fmm also makes its plan in run() on first use of a count, and a family conversion before it,
  // which takes a few times as long as converting one vector: the lock goes for either from the
  // same work on. An empty request needs no plan: the engine converts nothing.
  std::shared_ptr<const families::Plan> plan;
  const auto run = [&]() noexcept {
    if (asked.family && r.n > 0 && r.m > 0) {
      const auto method = r.method == Method::fmm ? families::Method::fmm : families::Method::direct;
      plan = families::plan_for(asked.conversion, r.n, method);
      if (plan == nullptr) return engine::Outcome::no_memory;
      r.family = plan.get();
    }
    return engine::run(r);
  };
  engine::Outcome outcome;
  if (work >= unlocked_from_terms) {
    Unlocked unlocked;
    if (work >= stoppable_from_terms && handles_signals()) {
      r.should_stop = signalled;
      r.stop_context = &unlocked;
    }
    unlocked.state = PyEval_SaveThread();
    outcome = run();
    PyEval_RestoreThread(unlocked.state);
  } else {
    outcome = run();
  }
  if (outcome == engine::Outcome::stopped) raise_pending();  // what a signal handler raised
  if (outcome == engine::Outcome::no_memory) fail(PyExc_MemoryError, name, "cannot allocate its working buffers");
  if (!target.is(result)) copy_into(result, target);
  return result;
}

}  // namespace kavo::convert
