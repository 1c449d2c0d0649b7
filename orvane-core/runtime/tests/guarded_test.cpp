/*
 * Checks a lock that owns its data and marks itself poisoned when a writer's scope is left by an
 * exception. Access gives a result that carries the guard and the poisoned flag, so callers choose
 * between value(), which throws on poison, and into_inner(), which does not. Guards are confined
 * to blocks because a later write() needs them gone.
 */
#include "orvane/core/runtime/asio.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "orvane/core/runtime/guarded.hpp"

namespace {

namespace asio = boost::asio;
using namespace orvane::core;
using asio::awaitable;
using namespace std::chrono_literals;

// ---- Guarded ----

TEST(Guarded, WriterUnwindingPoisonsTheLock) {
  Guarded<std::vector<int>> g;
  {
    auto w = g.write();
    ASSERT_FALSE(w.poisoned());
    w->push_back(1);
  }
  try {  // an exception caught inside the writer's scope leaves the lock sound
    auto w = g.write().value();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  } catch (...) {
  }
  EXPECT_FALSE(g.is_poisoned());
  try {  // a reader failing changes nothing either
    auto r = g.read().value();
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(g.is_poisoned());

  EXPECT_THROW(
      {
        auto w = g.write().value();
        w->push_back(2);
        throw std::runtime_error("midway");
      },
      std::runtime_error);
  EXPECT_TRUE(g.is_poisoned());

  {
    auto r = g.read();
    EXPECT_TRUE(r.poisoned());
    EXPECT_THROW(r.value(), PoisonError);
    auto data = std::move(r).into_inner();
    EXPECT_EQ(*data, (std::vector<int>{1, 2}));
  }
  EXPECT_TRUE(g.write().poisoned());
  g.clear_poison();
  EXPECT_FALSE(g.read().poisoned());
}

TEST(Guarded, TryWriteNeverWaits) {
  Guarded<int> g(1);
  {
    auto r = g.read();
    EXPECT_FALSE(g.try_write()) << "a reader holds it";
  }
  {
    auto w = g.write();
    bool got = true;
    // The immediate join settles got before it is read, and got starts as true so that only a real
    // refusal passes.
    std::thread([&] { got = g.try_write().has_value(); }).join();
    EXPECT_FALSE(got) << "another thread's writer holds it";
  }
  {
    auto w = g.try_write();
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->poisoned());
    **w = 2;
  }
  EXPECT_EQ(*g.read().into_inner(), 2);
  // A guard from try_write() poisons the lock on unwinding just as one from write() does.
  EXPECT_THROW(
      {
        auto w = g.try_write();
        throw std::runtime_error("midway");
      },
      std::runtime_error);
  auto w = g.try_write();
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->poisoned()) << "an attempt reports the poisoning like write()";
}

}  // namespace
