/*
 * Checks the length limit of ThreadName, at compile time and when a suffix is added, and the
 * naming of live threads. The naming tests work on threads of their own, so the test runner's
 * thread keeps its name, and they join before comparing, so the captured strings are complete.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <thread>
#include <type_traits>

#include "orvane/core/base/thread_name.hpp"

namespace orvane::core {
namespace {

// A name the kernel would refuse is no ThreadName: it does not compile.
static_assert(std::is_constructible_v<ThreadName, const char (&)[16]>);  // 15 characters
static_assert(!std::is_constructible_v<ThreadName, const char (&)[17]>);  // 16, as "orvane-stopwatch"
static_assert(!std::is_constructible_v<ThreadName, const char (&)[1]>);   // empty

std::string name_of_this_thread();

TEST(ThreadName, SuffixCutsTheNameToFit) {
  // Linux allows 15 characters and a terminating zero. The last name is already full, so two
  // characters give way to the suffix: 13 + 2 = 15.
  const struct {
    ThreadName name;
    std::string_view with_b;
  } cases[] = {
      {"orvane-worker", "orvane-worker-b"},
      {"ov-platform", "ov-platform-b"},
      {"abcdefghijklmno", "abcdefghijklm-b"},
  };
  for (const auto& c : cases) {
    const ThreadName n = c.name.with_suffix("-b");
    EXPECT_EQ(n.view(), c.with_b);
    EXPECT_EQ(std::string(n.c_str()), c.with_b);
  }
}

TEST(ThreadName, NamesTheCallingThread) {
  std::string seen;
  std::thread t([&] {
    name_this_thread("orvane-15-chars");
    seen = name_of_this_thread();
  });
  t.join();
  EXPECT_EQ(seen, "orvane-15-chars");
}

std::string name_of_this_thread() {
  // Larger than the 16 bytes Linux needs, and zeroed so that it starts as an empty string.
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

TEST(ThreadName, ScopedNameGoesToThreadsStartedMeanwhileAndThenBack) {
  std::string inside, started, after;
  std::thread t([&] {
    name_this_thread("orvane-outer");
    {
      ScopedThreadName scope("orvane-gl");
      inside = name_of_this_thread();
      // On Linux a new thread starts with its creator's name, so it shows the scoped one without a
      // call of its own.
      std::thread([&] { started = name_of_this_thread(); }).join();  // a library's unnamed thread
    }
    after = name_of_this_thread();
  });
  t.join();
  EXPECT_EQ(inside, "orvane-gl");
  EXPECT_EQ(started, "orvane-gl");
  EXPECT_EQ(after, "orvane-outer");
}

}  // namespace
}  // namespace orvane::core
