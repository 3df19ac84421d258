// Vectors in test memory (arrays.h).
#include "arrays.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>

#include "../support/bits.h"
#include "kavo/kernels/kernels.h"

namespace kavo::engine::test {
namespace {

using kavo::test::describe;

// Signed, so that products with negative steps and strides stay signed; both float32 elements fall
// to the 4.
std::ptrdiff_t size_of(Element e) { return e == Element::f64 || e == Element::f64_swapped ? 8 : 4; }
bool swapped(Element e) { return e == Element::f64_swapped || e == Element::f32_swapped; }

// The element at p as the test reads it: bytes put in order one by one, independent of the
// engine's own loads.
double read(const unsigned char* p, Element e) {
  const std::size_t size = size_of(e) == 8 ? 8 : 4;
  unsigned char b[8] = {};
  // The same index map serves both directions: for a swapped float64, b[0] takes p[7] and b[7]
  // takes p[0]; native elements are copied straight through. The value is then formed by memcpy,
  // which needs no alignment of p.
  for (std::size_t k = 0; k < size; ++k) b[k] = p[swapped(e) ? size - 1 - k : k];
  if (size == 8) {
    double d;
    std::memcpy(&d, b, 8);
    return d;
  }
  float f;
  std::memcpy(&f, b, 4);
  return f;
}

void write(unsigned char* p, Element e, double value) {
  const std::size_t size = size_of(e) == 8 ? 8 : 4;
  unsigned char b[8] = {};
  if (size == 8) {
    std::memcpy(b, &value, 8);
  } else {
    // The one rounding to binary32 on the expected side: products are kept in double up to here.
    const float f = static_cast<float>(value);
    std::memcpy(b, &f, 4);
  }
  for (std::size_t k = 0; k < size; ++k) p[swapped(e) ? size - 1 - k : k] = b[k];
}

// Values of every sign and of exponents from -30 to 30, with -0.0 and a subnormal among them.
double value(std::mt19937_64& random, std::size_t index) {
  // Returns before drawing from the generator, as does the next line. Indexes 5, 22, 39 and so on
  // give -0.0, which only a bitwise comparison tells from 0.0.
  if (index % 17 == 5) return -0.0;
  // A multiple of the smallest subnormal double, first at index 11; stored as float32 it rounds to
  // zero.
  if (index % 29 == 11) return 4.9406564584124654e-324 * static_cast<double>(index);
  const double mantissa = std::uniform_real_distribution<double>(-1.0, 1.0)(random);
  return std::ldexp(mantissa, std::uniform_int_distribution<int>(-30, 30)(random));
}

constexpr std::ptrdiff_t margin = 16;  // marked bytes before and after the elements
// The marks differ, so input margins copied into the output would show up as changes.
constexpr unsigned char input_mark = 0xa5, output_mark = 0x5a;

}  // namespace

// Step 1 and stride n: vector v starts at element v * n, right after the one before it.
Side rows(std::uint32_t n, Element element) { return {element, 1, {static_cast<std::ptrdiff_t>(n)}}; }

// Allocates the span from the lowest to the highest element plus both margins. For 13 vectors of
// 37 float64 with step 1 and stride -37, high is 36 * 8 = 288 and low is -12 * 37 * 8 = -3552, so
// there are 288 + 3552 + 8 + 32 = 3880 bytes and element 0 of vector 0 is at byte 16 + 3552 =
// 3568.
Arrays::Memory Arrays::make(const Side& side, unsigned char mark) const {
  const std::ptrdiff_t size = size_of(side.element);
  // The lowest and highest byte offsets of the elements from element 0 of vector 0.
  std::ptrdiff_t low = 0, high = 0;
  const auto reach = [&](std::ptrdiff_t extent, std::ptrdiff_t stride) {
    // An extent of 0 counts as 1, so empty requests still get memory for one element and a valid
    // data pointer.
    const std::ptrdiff_t r = std::max<std::ptrdiff_t>(extent - 1, 0) * stride * size;
    (r < 0 ? low : high) += r;
  };
  reach(n_, side.step);
  // at() throws when a side has fewer strides than the shape has dimensions; the unchecked
  // indexing further down relies on that.
  for (std::size_t k = 0; k < shape_.size(); ++k) reach(shape_[k], side.stride.at(k));
  Memory memory;
  memory.bytes.assign(static_cast<std::size_t>(high - low + size + 2 * margin), mark);
  // Points into the heap buffer of bytes. Moving a Memory keeps that buffer and the pointer with
  // it; a copy would still point into the original's bytes.
  memory.place.data = reinterpret_cast<char*>(memory.bytes.data() + margin - low);
  memory.place.element = side.element;
  memory.place.step = side.step * size;
  for (std::size_t k = 0; k < shape_.size(); ++k) memory.place.stride[k] = side.stride[k] * size;
  return memory;
}

std::ptrdiff_t Arrays::offset(bool input, std::size_t vector, std::uint64_t row) const {
  const Memory& memory = input || in_place_ ? in_ : out_;
  const Place& place = memory.place;
  std::ptrdiff_t at = static_cast<std::ptrdiff_t>(row) * place.step;
  // The last dimension varies fastest. For shape {3, 5}, vector 7 is 7 % 5 = 2 in the last
  // dimension and 7 / 5 = 1 in the first. An extent of 0 would divide by zero, but m is then 0 and
  // the callers' loops make no call.
  for (std::size_t k = shape_.size(); k-- > 0;) {
    const auto extent = static_cast<std::size_t>(shape_[k]);
    at += static_cast<std::ptrdiff_t>(vector % extent) * place.stride[k];
    vector /= extent;
  }
  // Counted from the start of bytes, not from data, so the same offset fits pristine_ and the
  // expected copy, which have the same length.
  return reinterpret_cast<unsigned char*>(place.data) - memory.bytes.data() + at;
}

Arrays::Arrays(SeriesConversion conversion, std::uint32_t n, std::vector<std::ptrdiff_t> shape, const Side& in,
               const Side& out, bool in_place, Method method, unsigned workers)
    : n_(n), shape_(std::move(shape)), in_place_(in_place) {
  // make reads n_ and shape_, so both must be set before this.
  in_ = make(in, input_mark);
  if (!in_place_) out_ = make(out, output_mark);
  request_.conversion = conversion;
  request_.method = method;
  request_.n = n;
  request_.dims = static_cast<int>(shape_.size());
  // The empty product: no outer dimension means one vector, while a single extent of 0 makes m 0.
  request_.m = 1;
  for (std::size_t k = 0; k < shape_.size(); ++k) {
    request_.shape[k] = shape_[k];
    request_.m *= static_cast<std::size_t>(shape_[k]);
  }
  request_.in = in_.place;
  request_.out = in_place_ ? in_.place : out_.place;
  request_.workers = workers;
  // The seed depends on n and m alone, so equal sizes get equal values in every run; the 32-bit
  // product may wrap, which unsigned arithmetic allows.
  std::mt19937_64 random(n * 1000003u + request_.m);
  // Runs on across the vectors, so the special values shift rows: with n = 37, -0.0 falls on rows
  // 5 and 22 of vector 0 but on rows 2, 19 and 36 of vector 1.
  std::size_t index = 0;
  for (std::size_t v = 0; v < request_.m; ++v)
    for (std::uint32_t j = 0; j < n; ++j)
      write(in_.bytes.data() + offset(true, v, j), in.element, value(random, index++));
  pristine_ = in_.bytes;
}

std::vector<unsigned char> Arrays::expected(const Product& product) const {
  // Starts from whole memory so that margins and gaps are compared too. Out of place these are the
  // output bytes as they stand at the call; in place they come from pristine_, which a run does
  // not alter.
  std::vector<unsigned char> result = in_place_ ? pristine_ : out_.bytes;
  std::vector<double> x(n_), y(n_);
  const bool scaled = request_.family == nullptr;
  const bool cheb2leg = scaled && request_.conversion == SeriesConversion::cheb2leg;
  const bool leg2cheb = scaled && request_.conversion == SeriesConversion::leg2cheb;
  for (std::size_t v = 0; v < request_.m; ++v) {
    for (std::uint32_t j = 0; j < n_; ++j) {
      const double c = read(pristine_.data() + offset(true, v, j), request_.in.element);
      // For example, 1, 2, 3 goes to the product as 1, 1, 1.5.
      x[j] = cheb2leg && j > 0 ? c * 0.5 : c;  // b_0 = c_0, b_j = c_j / 2
    }
    product(x.data(), y.data());
    for (std::uint32_t j = 0; j < n_; ++j) {
      const double c = leg2cheb && j > 0 ? y[j] * 2.0 : y[j];  // c_0 = b_0, c_j = 2 b_j
      write(result.data() + offset(false, v, j), request_.out.element, c);
    }
  }
  return result;
}

testing::AssertionResult Arrays::output_is(const std::vector<unsigned char>& expected) const {
  const std::vector<unsigned char>& actual = in_place_ ? in_.bytes : out_.bytes;
  const Element e = request_.out.element;
  for (std::size_t v = 0; v < request_.m; ++v)
    for (std::uint32_t j = 0; j < n_; ++j) {
      const std::ptrdiff_t at = offset(false, v, j);
      // Compares bits, not values: -0.0 differs from 0.0, and a NaN matches one of the same bits.
      if (std::memcmp(actual.data() + at, expected.data() + at, size_of(e)) != 0)
        return testing::AssertionFailure()
               << "vector " << v << " of " << request_.m << ", row " << j << " of " << n_ << ": "
               << describe(read(actual.data() + at, e)) << ", expected " << describe(read(expected.data() + at, e));
    }
  // The elements are known to agree by now, so a mismatch here lies in a margin or a gap.
  const auto differ = std::mismatch(actual.begin(), actual.end(), expected.begin());
  if (differ.first != actual.end())
    return testing::AssertionFailure() << "byte " << (differ.first - actual.begin()) << " outside the elements changed";
  return testing::AssertionSuccess();
}

// Meant for output memory of its own: in place the elements start as values, not output marks.
// With n = 0 each vector counts as unwritten.
std::size_t Arrays::unwritten_vectors() const {
  const std::vector<unsigned char>& actual = in_place_ ? in_.bytes : out_.bytes;
  const std::size_t size = size_of(request_.out.element);
  std::size_t unwritten = 0;
  for (std::size_t v = 0; v < request_.m; ++v) {
    bool marked = true;
    for (std::uint32_t j = 0; marked && j < n_; ++j) {
      const unsigned char* element = actual.data() + offset(false, v, j);
      marked = std::all_of(element, element + size, [](unsigned char byte) { return byte == output_mark; });
    }
    unwritten += marked ? 1 : 0;
  }
  return unwritten;
}

// Built once, on first use. Steps and strides are in elements and must keep the output vectors
// apart: in the output with gaps, step 3 leaves room for three vectors at stride 1, which end at
// element 26, before the next three at 30.
const std::vector<Layout>& every_layout() {
  using E = Element;
  // 13 vectors: a group of eight moved together and five alone, a batch of twelve and one more.
  static const std::vector<Layout> layouts = {
      {"rows", 37, {13}, rows(37), rows(37)},
      {"columns", 37, {13}, {E::f64, 13, {1}}, {E::f64, 13, {1}}},
      {"rows in, columns out", 37, {13}, rows(37), {E::f64, 13, {1}}},
      {"reversed axis", 37, {13}, {E::f64, -1, {37}}, rows(37)},
      {"reversed vectors", 37, {13}, {E::f64, 1, {-37}}, {E::f64, -1, {-37}}},
      {"two outer dimensions in Fortran order", 20, {3, 5}, {E::f64, 15, {1, 3}}, {E::f64, 1, {100, 20}}},
      {"three outer dimensions with gaps", 9, {2, 3, 4}, {E::f64, 2, {250, 80, 20}}, {E::f64, 3, {-120, 1, 30}}},
      {"no outer dimension", 50, {}, {E::f64, 1, {}}, {E::f64, -2, {}}},
      {"float32", 37, {13}, rows(37, E::f32), rows(37, E::f32)},
      {"float64 swapped", 37, {13}, rows(37, E::f64_swapped), rows(37, E::f64_swapped)},
      {"float64 swapped in, native out", 37, {13}, {E::f64_swapped, 13, {1}}, rows(37)},
      {"float32 swapped in, native out", 37, {13}, rows(37, E::f32_swapped), rows(37, E::f32)},
      {"float32 swapped columns", 37, {13}, {E::f32_swapped, 13, {1}}, {E::f32_swapped, 13, {1}}},
      {"complex128 as two vectors", 21, {6, 2}, {E::f64, 2, {42, 1}}, {E::f64, 2, {42, 1}}},
      {"complex64 swapped as two vectors", 21, {6, 2}, {E::f32_swapped, 2, {42, 1}}, {E::f32_swapped, 2, {42, 1}}},
      {"in place, rows", 37, {13}, rows(37), {}, true},
      {"in place, float32 columns", 37, {13}, {E::f32, 13, {1}}, {}, true},
      {"in place, complex128", 21, {6, 2}, {E::f64, 2, {42, 1}}, {}, true},
      {"one coefficient", 1, {9}, rows(1), rows(1)},
      {"two coefficients", 2, {9}, rows(2), {E::f32, 9, {1}}},
      {"several batches of long vectors", 300, {500}, rows(300), rows(300)},
      {"no coefficients", 0, {5}, rows(0), rows(0)},
      {"no vectors", 8, {0}, rows(8), rows(8)},
  };
  return layouts;
}

Product direct_product(SeriesConversion conversion, std::uint32_t n) {
  const auto kernel = conversion == SeriesConversion::cheb2leg ? dct2dlt_kernel : dlt2dct_kernel;
  // Holds copies of the kernel pointer and n, so it may outlive this call.
  return [kernel, n](const double* x, double* y) { kernel(n, x, y); };
}

// Holds the plan by reference: the plan must outlive the returned product.
Product family_product(const families::Plan& plan, std::uint32_t n) {
  return [&plan, n](const double* x, double* y) {
    // The layout without coefficients comes with a plan made for one coefficient and with empty x
    // and y, so apply must not be reached.
    if (n == 0) return;
    const fmm::BatchLayout one{static_cast<std::ptrdiff_t>(n), 1};
    // ASSERT_EQ returns from this lambda only; the test is marked failed, but expected carries on
    // with whatever y holds.
    ASSERT_EQ(families::apply(plan, 1, x, one, y, one), families::Outcome::done);
  };
}

}  // namespace kavo::engine::test
