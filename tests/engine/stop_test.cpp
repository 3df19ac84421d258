// Requests that can be stopped (Request::should_stop): cut into pieces they give the bits they give
// whole, and a stop asked for ends them before their end, asked on the calling thread alone, with
// the input untouched and the next request as right as ever.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "arrays.h"
#include "kavo/engine/engine.h"

namespace kavo::engine::test {
namespace {

// A should_stop with a fixed answer that counts the asks, and those not on the calling thread.
struct Asker {
  bool answer;
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> asked{0}, elsewhere{0};

  static bool ask(void* context) noexcept {
    Asker& a = *static_cast<Asker*>(context);
    a.asked.fetch_add(1);
    if (std::this_thread::get_id() != a.caller) a.elsewhere.fetch_add(1);
    return a.answer;
  }
};

Request asking(const Arrays& arrays, Asker& asker) {
  Request r = arrays.request();
  r.should_stop = Asker::ask;
  r.stop_context = &asker;
  return r;
}

struct Case {
  const char* name;
  Method method;
  std::uint32_t n;
  std::size_t m;
  unsigned workers;
};

// Every kind of piece: a vector's rows in parts on one thread and on several; a batch in parts
// with a vector left over in parts; the rows of a batch shared by threads in more parts than
// 4 per thread.
TEST(Stop, PiecesGiveTheBitsOfTheWhole) {
  const Case cases[] = {
      {"one vector, one thread", Method::direct, 32768, 1, 1},
      {"one vector, its rows shared", Method::direct, 32768, 1, 3},
      {"a batch and a vector left over, one thread", Method::direct, 24000, 5, 1},
      {"a batch whose rows two threads share", Method::direct, 32768, 6, 2},
  };
  bool cheb2leg = true;
  for (const Case& c : cases) {
    const SeriesConversion conversion = cheb2leg ? SeriesConversion::cheb2leg : SeriesConversion::leg2cheb;
    cheb2leg = !cheb2leg;
    const Arrays arrays(conversion, c.n, {static_cast<std::ptrdiff_t>(c.m)}, rows(c.n), rows(c.n), false, c.method,
                        c.workers);
    Asker never{false};
    ASSERT_EQ(run(asking(arrays, never)), Outcome::done) << c.name;
    EXPECT_TRUE(arrays.output_is(arrays.expected(direct_product(conversion, c.n)))) << c.name;
    EXPECT_EQ(never.elsewhere.load(), 0) << c.name;
  }
}

// Requests that would take from about 0.15 s (on fast cores) to a minute: each is asked once,
// stop_interval in, on the calling thread, and stops with vectors left unwritten.
TEST(Stop, AStopEndsTheRequestAndTheNextOneIsRight) {
  const Case cases[] = {
      {"one vector, one thread", Method::direct, 1 << 20, 1, 1},
      {"one vector, its rows shared", Method::direct, 1 << 20, 1, 4},
      {"batches on one thread", Method::direct, 1 << 15, 64, 1},
      {"batches shared out", Method::direct, 1 << 15, 64, 4},
      {"a batch whose rows two threads share", Method::direct, 1 << 18, 6, 2},
      {"fmm tiles on one thread", Method::fmm, 1 << 16, 128, 1},
      {"fmm vectors shared out", Method::fmm, 1 << 20, 6, 2},
  };
  for (const Case& c : cases) {
    const Arrays arrays(SeriesConversion::leg2cheb, c.n, {static_cast<std::ptrdiff_t>(c.m)}, rows(c.n), rows(c.n),
                        false, c.method, c.workers);
    Asker stop{true};
    EXPECT_EQ(run(asking(arrays, stop)), Outcome::stopped) << c.name;
    EXPECT_EQ(stop.asked.load(), 1) << c.name;
    EXPECT_EQ(stop.elsewhere.load(), 0) << c.name;
    EXPECT_GT(arrays.unwritten_vectors(), 0u) << c.name;
    EXPECT_TRUE(arrays.input_is_pristine()) << c.name;
    const Arrays next(SeriesConversion::cheb2leg, 1000, {20}, rows(1000), rows(1000), false, Method::direct, 4);
    ASSERT_EQ(run(next.request()), Outcome::done) << c.name;
    EXPECT_TRUE(next.output_is(next.expected(direct_product(SeriesConversion::cheb2leg, 1000)))) << c.name;
  }
}

}  // namespace
}  // namespace kavo::engine::test
