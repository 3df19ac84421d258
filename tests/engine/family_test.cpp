// Family conversions through the engine (Request::family): every vector moved unscaled over any
// layout, byte order and element, complex parts as two vectors, in place, converted on its own by
// the plan whatever the threads and units, and a stop asked for within a vector's product.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "arrays.h"
#include "kavo/engine/choice.h"
#include "kavo/engine/engine.h"
#include "kavo/families/families.h"

namespace kavo::engine::test {
namespace {

using families::Basis;
using families::Family;

// Dense in both parities (a general Jacobi basis to Legendre), and its transpose.
std::shared_ptr<const families::Plan> plan_of(std::uint32_t n, bool transpose,
                                              families::Method method = families::Method::direct) {
  const families::Conversion conversion{Basis{Family::jacobi, 2.3, -0.7}, Basis{Family::legendre}, transpose};
  return families::plan_for(conversion, n, method);
}

TEST(Families, EveryLayoutGivesEachVectorThePlansProductAlone) {
  for (const Layout& c : every_layout())
    for (bool transpose : {false, true}) {
      // A request of no coefficients converts nothing, but for its plan any will do.
      const std::shared_ptr<const families::Plan> plan = plan_of(std::max(c.n, 1u), transpose);
      ASSERT_NE(plan, nullptr);
      Arrays arrays(SeriesConversion::cheb2leg, c.n, c.shape, c.in, c.out, c.in_place);
      arrays.set_family(plan.get());
      const std::vector<unsigned char> expected = arrays.expected(family_product(*plan, c.n));
      ASSERT_EQ(run(arrays.request()), Outcome::done) << c.name;
      EXPECT_TRUE(arrays.output_is(expected)) << c.name << (transpose ? ", transposed" : "");
    }
}

// Every vector is worth a thread, so that small requests take each way of sharing the work: units
// shared out to the threads, or fewer units than threads, each on all of them. For both methods:
// fmm's bits too depend on the vector alone.
TEST(Families, EverySplitOfTheWorkGivesEachVectorTheBitsItHasAlone) {
  const double previous = set_terms_per_thread(1.0);
  for (Method method : {Method::direct, Method::fmm})
    for (std::uint32_t n : {100u, 1000u})
      for (std::size_t m : {1u, 3u, 17u, 40u}) {
        const auto by = method == Method::fmm ? families::Method::fmm : families::Method::direct;
        const std::shared_ptr<const families::Plan> plan = plan_of(n, m % 2 == 0, by);
        ASSERT_NE(plan, nullptr);
        for (unsigned workers : {1u, 2u, 3u, 8u}) {
          Arrays arrays(SeriesConversion::cheb2leg, n, {static_cast<std::ptrdiff_t>(m)}, rows(n), rows(n), false,
                        method, workers);
          arrays.set_family(plan.get());
          const std::vector<unsigned char> expected = arrays.expected(family_product(*plan, n));
          ASSERT_EQ(run(arrays.request()), Outcome::done);
          EXPECT_TRUE(arrays.output_is(expected)) << "n = " << n << ", m = " << m << ", workers " << workers
                                                  << (method == Method::fmm ? ", fmm" : ", direct");
        }
      }
  set_terms_per_thread(previous);
}

// One vector whose direct product takes seconds: the stop is asked within it, once, on the
// calling thread, and ends the request with nothing written.
TEST(Families, AStopWithinOneVectorEndsTheRequest) {
  struct Asker {
    std::thread::id caller = std::this_thread::get_id();
    int asked = 0, elsewhere = 0;
    static bool ask(void* context) noexcept {
      Asker& a = *static_cast<Asker*>(context);
      ++a.asked;
      if (std::this_thread::get_id() != a.caller) ++a.elsewhere;
      return true;
    }
  };
  constexpr std::uint32_t n = 1 << 17;
  const std::shared_ptr<const families::Plan> plan = plan_of(n, false);
  ASSERT_NE(plan, nullptr);
  Arrays arrays(SeriesConversion::cheb2leg, n, {1}, rows(n), rows(n));
  arrays.set_family(plan.get());
  Asker asker;
  Request r = arrays.request();
  r.should_stop = Asker::ask;
  r.stop_context = &asker;
  EXPECT_EQ(run(r), Outcome::stopped);
  EXPECT_EQ(asker.asked, 1);
  EXPECT_EQ(asker.elsewhere, 0);
  EXPECT_EQ(arrays.unwritten_vectors(), 1u);
  EXPECT_TRUE(arrays.input_is_pristine());
}

}  // namespace
}  // namespace kavo::engine::test
