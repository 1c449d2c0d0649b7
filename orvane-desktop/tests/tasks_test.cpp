/*
 * Exercises the retry backoff, the keyed background task runner and the check that ties calls to
 * one thread. Time-outs and retry waits are judged on times the test supplies, while gates, flags
 * and semaphores hold threads at known points, so few outcomes depend on scheduling. Runner cases
 * follow one path: submit under a key, wait until the task finishes or lets go of the key, then
 * poll for the outcome. Polling takes the result away, so the order of polls matters.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>

#include "orvane/core/base/thread_name.hpp"
#include "orvane/desktop/tasks.hpp"
#include "orvane/desktop/thread_owner.hpp"

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;

TEST(BackoffTest, WaitsDoubleFromFiveToSixtySecondsAndWarnOncePerStreak) {
  // Times are passed in as plain values, so the whole sequence runs without sleeping.
  const SteadyTime t0{};
  Backoff b;
  EXPECT_TRUE(b.ready(t0));
  struct Step {
    const char* what;  // "fail" or "ok"
    int at_s;
    bool warns;
    int retry_after_s;  // -1: none
  };
  // Each failure falls exactly when the previous wait ends: 0 + 5 = 5, 5 + 10 = 15, up to 135 + 60
  // = 195. The wait after 40 would double to 80 but is capped at 60. The success at 195 resets the
  // streak, so the failure at 200 warns again and waits 5.
  const Step steps[] = {
      {"fail", 0, true, 5},    {"fail", 5, false, 10},  {"fail", 15, false, 20}, {"fail", 35, false, 40},
      {"fail", 75, false, 60}, {"fail", 135, false, 60}, {"ok", 195, false, -1},  {"fail", 200, true, 5},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.what) + " at " + std::to_string(s.at_s));
    SteadyTime now = t0 + std::chrono::seconds(s.at_s);
    if (std::string(s.what) == "ok") {
      b.succeeded();
      EXPECT_TRUE(b.ready(now));
      EXPECT_FALSE(b.retry_at());
      continue;
    }
    EXPECT_EQ(b.failed(now), s.warns);
    ASSERT_TRUE(b.retry_at());
    EXPECT_EQ(*b.retry_at(), now + std::chrono::seconds(s.retry_after_s));
    // The wait ends inclusively: one millisecond early is refused, the exact retry time is
    // accepted.
    EXPECT_FALSE(b.ready(now + std::chrono::seconds(s.retry_after_s) - 1ms));
    EXPECT_TRUE(b.ready(now + std::chrono::seconds(s.retry_after_s)));
  }
}

// A clock the test moves by hand; the runner judges time-outs on it.
struct ManualClock {
  // Shared and atomic, because the runner holds its own copy of the clock function and may read it
  // from another thread while the test advances it.
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
  SteadyClock fn() const {
    return [m = ms] { return SteadyTime{} + std::chrono::milliseconds(m->load()); };
  }
  void advance(std::chrono::milliseconds d) { *ms += d.count(); }
};

// Work that blocks until the test opens the gate.
struct Gate {
  // A promise can be fulfilled once, so a second open() would throw. Tasks copy the shared future,
  // which lets them wait without referring to the gate itself.
  std::shared_ptr<std::promise<void>> open_p = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = open_p->get_future().share();
  void open() { open_p->set_value(); }
};

// Sleeps in real time even where a manual clock is in use: up to 10000 tries a millisecond apart,
// then one last look. A false result therefore means at least ten seconds passed.
bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 10000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return cond();
}

TEST(TaskRunnerTest, ResultsArriveOnceAndFailuresCarryTheirMessage) {
  TaskRunner runner;
  EXPECT_FALSE(runner.poll<int>("none"));
  ASSERT_TRUE(runner.submit<int>("answer", 2s, [](const TaskContext&) { return 42; }));
  ASSERT_TRUE(runner.submit<int>("broken", 2s, [](const TaskContext&) -> int { throw std::runtime_error("no peer"); }));
  ASSERT_TRUE(eventually([&] { return runner.finished("answer") && runner.finished("broken"); }));
  auto ok = runner.poll<int>("answer");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, TaskStatus::Done);
  EXPECT_EQ(ok->value, 42);
  EXPECT_FALSE(runner.poll<int>("answer"));  // given once
  auto bad = runner.poll<int>("broken");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, TaskStatus::Failed);
  EXPECT_FALSE(bad->value);
  EXPECT_EQ(bad->error, "no peer");
  EXPECT_FALSE(runner.busy("answer"));
  // Collecting the result freed the key, so the same name can be submitted again.
  EXPECT_TRUE(runner.submit<int>("answer", 2s, [](const TaskContext&) { return 43; }));

  // The work runs on a thread of the runner's own name, not the submitter's.
  core::name_this_thread("submitter");
  ASSERT_TRUE(runner.submit<std::string>("name", 2s, [](const TaskContext&) {
    // Linux limits thread names to 15 characters plus the terminator, which this buffer just
    // holds.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::string(name);
  }));
  ASSERT_TRUE(eventually([&] { return runner.finished("name"); }));
  EXPECT_EQ(runner.poll<std::string>("name")->value, "orvane-tasks");
}

TEST(TaskRunnerTest, OneTaskPerKeyAndATimedOutTaskHoldsItsKeyUntilItReturns) {
  ManualClock clock;
  TaskRunner runner({.max_threads = 2, .max_tasks = 64, .clock = clock.fn()});
  // Declared after the runner, so it is destroyed first. If an assertion leaves the test early,
  // the abandoned promise wakes the blocked task before the runner is torn down.
  Gate gate;
  auto started = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(runner.submit<int>("poll", 2s, [g = gate.opened, started](const TaskContext&) {
    *started = true;
    g.wait();
    return 1;
  }));
  EXPECT_FALSE(runner.submit<int>("poll", 2s, [](const TaskContext&) { return 2; }));
  // The second thread lets this task run while "poll" blocks the first.
  ASSERT_TRUE(runner.submit<int>("other", 2s, [](const TaskContext&) { return 3; }));
  // A task still queued when its time runs out is dropped, not held; this case is about one that runs.
  ASSERT_TRUE(eventually([&] { return started->load(); }));

  // The limit is inclusive: at 1999 ms there is no outcome yet, and one more millisecond reaches
  // the 2 s time-out.
  clock.advance(1999ms);
  EXPECT_FALSE(runner.poll<int>("poll"));
  clock.advance(1ms);
  auto late = runner.poll<int>("poll");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, TaskStatus::TimedOut);
  EXPECT_EQ(late->error, "timed out after 2 s");
  EXPECT_FALSE(runner.poll<int>("poll"));  // the time-out is reported once
  // Reporting the time-out doesn't stop the work. The key stays taken while the old task still
  // runs, so two tasks with the same key can't overlap.
  EXPECT_TRUE(runner.busy("poll"));
  EXPECT_FALSE(runner.submit<int>("poll", 2s, [](const TaskContext&) { return 4; }));

  gate.open();
  ASSERT_TRUE(eventually([&] { return !runner.busy("poll"); }));
  EXPECT_FALSE(runner.poll<int>("poll"));  // the late result is discarded
  ASSERT_TRUE(runner.submit<int>("poll", 2s, [](const TaskContext&) { return 5; }));
  ASSERT_TRUE(eventually([&] { return runner.finished("poll"); }));
  EXPECT_EQ(runner.poll<int>("poll")->value, 5);
  EXPECT_EQ(runner.poll<int>("other")->value, 3);
}

TEST(TaskRunnerTest, ATaskQueuedPastItsTimeOutNeverRunsAndTheRunnerIsBounded) {
  ManualClock clock;
  // With a single thread, "a" blocks it and "b" has to wait in the queue; together they fill the
  // limit of two.
  TaskRunner runner({.max_threads = 1, .max_tasks = 2, .clock = clock.fn()});
  Gate gate;
  auto ran = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(runner.submit<int>("a", 10s, [g = gate.opened](const TaskContext&) { g.wait(); return 1; }));
  ASSERT_TRUE(runner.submit<int>("b", 1s, [ran](const TaskContext&) { *ran = true; return 2; }));
  EXPECT_FALSE(runner.submit<int>("c", 1s, [](const TaskContext&) { return 3; }));  // full
  // One second reaches the limit of "b" but not the ten seconds of "a".
  clock.advance(1s);
  EXPECT_EQ(runner.poll<int>("b")->status, TaskStatus::TimedOut);
  gate.open();
  // Waiting for "b" to let go of its key as well makes sure the runner is done with it before the
  // flag is read.
  ASSERT_TRUE(eventually([&] { return runner.finished("a") && !runner.busy("b"); }));
  EXPECT_FALSE(*ran);
  EXPECT_EQ(runner.poll<int>("a")->value, 1);
}

TEST(TaskRunnerTest, ShutdownCancelsQueuedWorkTellsRunningWorkAndLeavesHungWorkBehind) {
  // Both live outside the runner's scope: the gate must still be there to open after the runner is
  // destroyed.
  auto hung = std::make_shared<Gate>();
  auto saw_cancel = std::make_shared<std::atomic<bool>>(false);
  {
    TaskRunner runner({.max_threads = 2, .max_tasks = 8, .clock = {}, .shutdown_grace = 200ms});
    auto started = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(runner.submit<int>("cooperative", 60s, [=](const TaskContext& ctx) {
      ++*started;
      while (!ctx.cancelled()) std::this_thread::sleep_for(1ms);
      *saw_cancel = true;
      return 1;
    }));
    ASSERT_TRUE(runner.submit<int>("hung", 60s, [=, g = hung->opened](const TaskContext&) {
      ++*started;
      g.wait();
      return 2;
    }));
    // Both threads must be occupied first. Otherwise "queued" could start, or shutdown could find
    // one of the others still waiting.
    ASSERT_TRUE(eventually([&] { return started->load() == 2; }));
    ASSERT_TRUE(runner.submit<int>("queued", 60s, [](const TaskContext&) { return 3; }));
    runner.shutdown();  // returns although "hung" is still blocked
    EXPECT_TRUE(*saw_cancel);
    // Outcomes can still be collected after shutdown, but new work is refused.
    auto queued = runner.poll<int>("queued");
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->status, TaskStatus::Cancelled);
    EXPECT_EQ(runner.poll<int>("cooperative")->value, 1);
    EXPECT_FALSE(runner.submit<int>("after", 1s, [](const TaskContext&) { return 4; }));
  }
  hung->open();  // the work left behind ends after its runner is gone
}

TEST(ThreadOwnerTest, TheFirstCheckClaimsTheThreadAndAnotherThreadIsRefused) {
  ThreadOwner owner;
  owner.check("frame");
  owner.check("frame");
  std::string refused;
  // The exception is caught inside the thread, since one escaping it would end the process. The
  // join makes the message visible to the check below.
  std::thread([&] {
    try {
      owner.check("update");
    } catch (const std::logic_error& e) {
      refused = e.what();
    }
  }).join();
  EXPECT_EQ(refused, "update called off the window thread");
  owner.check("frame");  // the owner is unchanged by the refusal
}

TEST(ThreadOwnerTest, AHandedOverOwnerAcceptsTheNewThreadAndRefusesTheOld) {
  ThreadOwner owner;
  // The semaphores fix the order: the old thread claims, this thread is refused and takes over,
  // and then the old thread tries again.
  std::binary_semaphore claimed{0}, handed{0};
  std::string refused;
  std::thread old([&] {
    owner.check("layout");
    claimed.release();
    handed.acquire();
    try {
      owner.check("frame");
    } catch (const std::logic_error& e) {
      refused = e.what();
    }
  });
  claimed.acquire();
  EXPECT_THROW(owner.check("frame"), std::logic_error);
  owner.hand_over();
  // This check comes before the release, so the old thread's retry meets an owner that is already
  // settled.
  owner.check("frame");
  handed.release();
  old.join();
  EXPECT_EQ(refused, "frame called off the window thread");
  owner.check("frame");
}

}  // namespace
}  // namespace orvane::desktop
