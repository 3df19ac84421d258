// The two methods under every split of the work: whatever the threads and the batches, each
// vector has the bits of its own product alone (the one-dimensional kernel for direct, the
// library's apply for fmm).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "arrays.h"
#include "kavo/engine/choice.h"
#include "kavo/engine/engine.h"
#include "kavo/fmm/fmm.h"

namespace kavo::engine::test {
namespace {

constexpr SeriesConversion both[] = {SeriesConversion::cheb2leg, SeriesConversion::leg2cheb};
constexpr unsigned worker_counts[] = {1, 2, 3, 8};

// Every vector is worth a thread, so that small requests take each way of sharing the work.
class Splits : public testing::Test {
 protected:
  void SetUp() override { previous_ = set_terms_per_thread(1.0); }
  void TearDown() override { set_terms_per_thread(previous_); }

  // Runs m vectors of n coefficients, in rows, by `method` on each number of workers.
  void check(Method method, std::uint32_t n, std::size_t m, const Product& product, SeriesConversion conversion) {
    for (unsigned workers : worker_counts) {
      const Arrays arrays(conversion, n, {static_cast<std::ptrdiff_t>(m)}, rows(n), rows(n), false, method, workers);
      const std::vector<unsigned char> expected = arrays.expected(product);
      ASSERT_EQ(run(arrays.request()), Outcome::done);
      EXPECT_TRUE(arrays.output_is(expected))
          << "n = " << n << ", m = " << m << ", workers " << workers
          << (conversion == SeriesConversion::cheb2leg ? ", cheb2leg" : ", leg2cheb");
    }
  }

 private:
  double previous_ = 0;
};

// With 2 to 8 workers: 1 and 3 vectors go one at a time with their rows shared (5 coefficients:
// the split kernels' reference rows and an empty workspace); 5 (and 13 for 8 workers) make one
// batch whose rows the threads share; the rest batches per thread, of 2 to 25 vectors (some
// below the batch kernel's least, some with vectors left over for the one-dimensional kernel).
// One worker takes batches of up to batch_limit(n), several for 300 vectors of 300.
TEST_F(Splits, DirectGivesTheOneDimensionalKernelsBitsForEverySplit) {
  for (std::uint32_t n : {5u, 64u, 300u})
    for (std::size_t m : {1u, 3u, 5u, 13u, 40u, 300u})
      for (SeriesConversion conversion : both) check(Method::direct, n, m, direct_product(conversion, n), conversion);
}

// n = 100 has no level and goes to the direct method; n = 1000 makes tiles of 16 (24: a tile and
// a part tile; 17: a tile and one vector alone) or single vectors where threads end sooner; fewer
// units than threads run one after the other on all of them; n = 70000 is gathered and scattered
// in parts of rows when threads share a vector.
TEST_F(Splits, FmmGivesTheLibrarysBitsForEachVectorAloneWhateverTheWorkersAndTheBatch) {
  const struct {
    std::uint32_t n;
    std::size_t m;
  } cases[] = {{100, 5}, {1000, 1}, {1000, 3}, {1000, 17}, {1000, 24}, {1000, 40}, {70000, 2}};
  for (const auto& c : cases)
    for (SeriesConversion conversion : both) {
      const auto direction =
          conversion == SeriesConversion::cheb2leg ? fmm::Direction::dct2dlt : fmm::Direction::dlt2dct;
      const std::shared_ptr<const fmm::Plan> plan = fmm::plan_for(c.n, direction);
      ASSERT_NE(plan, nullptr);
      const Product alone = [&plan](const double* x, double* y) { ASSERT_TRUE(fmm::apply(*plan, x, y)); };
      check(Method::fmm, c.n, c.m, alone, conversion);
    }
}

// A unit of one vector reads the input where it is when it is adjacent native doubles that are
// not scaled on the way (leg2cheb's), and writes the output there likewise (scaling leg2cheb's
// in place), but never into the memory it reads: the output that is the input itself goes
// through a buffer. Other elements, steps and strides go through the buffers both ways.
TEST_F(Splits, FmmReadsAndWritesOneVectorInPlaceOnlyWhereItMay) {
  using E = Element;
  constexpr std::uint32_t n = 1000;
  const struct {
    const char* name;
    std::vector<std::ptrdiff_t> shape;
    Side in, out;
    bool in_place;
  } layouts[] = {
      {"one vector", {}, {E::f64, 1, {}}, {E::f64, 1, {}}, false},
      {"the output is the input", {}, {E::f64, 1, {}}, {}, true},
      {"two vectors in place, the second alone", {2}, rows(n), {}, true},
      {"rows in, columns out", {2}, rows(n), {E::f64, 2, {1}}, false},
      {"columns in, rows out", {2}, {E::f64, 2, {1}}, rows(n), false},
      {"reversed output", {}, {E::f64, 1, {}}, {E::f64, -1, {}}, false},
      {"float32 output", {}, {E::f64, 1, {}}, {E::f32, 1, {}}, false},
      {"swapped input", {}, {E::f64_swapped, 1, {}}, {E::f64, 1, {}}, false},
      {"float32 input, outputs with a gap between them", {2}, rows(n, E::f32), {E::f64, 1, {1003}}, false},
  };
  for (SeriesConversion conversion : both) {
    const auto direction = conversion == SeriesConversion::cheb2leg ? fmm::Direction::dct2dlt : fmm::Direction::dlt2dct;
    const std::shared_ptr<const fmm::Plan> plan = fmm::plan_for(n, direction);
    ASSERT_NE(plan, nullptr);
    const Product alone = [&plan](const double* x, double* y) { ASSERT_TRUE(fmm::apply(*plan, x, y)); };
    for (const auto& c : layouts)
      for (unsigned workers : {1u, 2u}) {
        const Arrays arrays(conversion, n, c.shape, c.in, c.out, c.in_place, Method::fmm, workers);
        const std::vector<unsigned char> expected = arrays.expected(alone);
        ASSERT_EQ(run(arrays.request()), Outcome::done) << c.name;
        EXPECT_TRUE(arrays.output_is(expected))
            << c.name << ", workers " << workers
            << (conversion == SeriesConversion::cheb2leg ? ", cheb2leg" : ", leg2cheb");
      }
  }
}

}  // namespace
}  // namespace kavo::engine::test
