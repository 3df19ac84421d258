// Vectors in test memory, a request over them, and the output the request must leave: every
// vector read, scaled (for cheb2leg and leg2cheb), converted on its own by a given product,
// scaled and written, by code of the tests' own (element by element, with the multi-index worked
// out afresh for each vector).
#ifndef KAVO_TESTS_ENGINE_ARRAYS_H
#define KAVO_TESTS_ENGINE_ARRAYS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "kavo/engine/engine.h"
#include "kavo/families/families.h"

namespace kavo::engine::test {

// One side of a request: its element, its step and the strides of its outer dimensions, all in
// elements (so that complex numbers are two elements apart: step 2, stride 1 for the part).
struct Side {
  Element element = Element::f64;
  std::ptrdiff_t step = 1;
  std::vector<std::ptrdiff_t> stride;
};

// Rows along the last dimension: shape (m, n) in C order.
Side rows(std::uint32_t n, Element element = Element::f64);

// A request's vectors: their length and outer shape, and each side's element, step and strides.
struct Layout {
  const char* name;
  std::uint32_t n;
  std::vector<std::ptrdiff_t> shape;
  Side in, out;  // out is not used in place
  bool in_place = false;
};

// Layouts of every kind: rows and columns, reversed, several outer dimensions with gaps, every
// element and byte order, complex numbers as two vectors, in place, short, long and empty
// vectors, no vectors.
const std::vector<Layout>& every_layout();

// x -> y for one vector of n doubles.
using Product = std::function<void(const double* x, double* y)>;

class Arrays {
 public:
  // Input memory filled with values of the input's element, output memory (unless in place)
  // and every byte around the elements filled with marks of their own.
  Arrays(SeriesConversion conversion, std::uint32_t n, std::vector<std::ptrdiff_t> shape, const Side& in,
         const Side& out, bool in_place = false, Method method = Method::direct, unsigned workers = 1);
  Arrays(const Arrays&) = delete;
  Arrays& operator=(const Arrays&) = delete;

  const Request& request() const { return request_; }

  // Makes the request a conversion by the family plan (none when null), whose vectors are moved
  // unscaled; `expected` then does not scale them either.
  void set_family(const families::Plan* plan) { request_.family = plan; }

  // The whole output memory as the request must leave it.
  std::vector<unsigned char> expected(const Product& product) const;

  // Whether the output memory is `expected` byte for byte; names the first vector and row that
  // differ, or the first byte outside the elements.
  testing::AssertionResult output_is(const std::vector<unsigned char>& expected) const;

  // The output vectors not written at all (every element still its marks), and whether the input
  // memory is as it was made: for requests that stop early.
  std::size_t unwritten_vectors() const;
  bool input_is_pristine() const { return in_.bytes == pristine_; }

 private:
  struct Memory {
    std::vector<unsigned char> bytes;
    Place place{};
  };
  Memory make(const Side& side, unsigned char mark) const;
  // The byte of element `row` of `vector` in the input's memory or the output's.
  std::ptrdiff_t offset(bool input, std::size_t vector, std::uint64_t row) const;

  std::uint32_t n_;
  std::vector<std::ptrdiff_t> shape_;
  bool in_place_;
  Memory in_, out_;
  std::vector<unsigned char> pristine_;  // the input as it was made
  Request request_{};
};

// The product of the direct method for one vector: the one-dimensional kernel.
Product direct_product(SeriesConversion conversion, std::uint32_t n);

// The product of a family plan for one vector of n: families::apply of that vector alone.
Product family_product(const families::Plan& plan, std::uint32_t n);

}  // namespace kavo::engine::test

#endif  // KAVO_TESTS_ENGINE_ARRAYS_H
