/*
 * Runs keyed work on a small pool of threads for a caller that polls for results. Submitting
 * records an entry and queues a job; a worker runs the job without the lock and stores the outcome
 * in the entry; polling hands it over once and frees the key. Entries, queue and counters are
 * shared under one mutex, and each worker also holds the state by shared pointer, so it may
 * outlive the runner. Timeouts are noticed by polling and do not interrupt the work.
 */
#include "orvane/desktop/tasks.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>
#include "orvane/core/base/thread_name.hpp"

namespace orvane::desktop {

// The wait doubles with each earlier failure up to the limit: from 1 s with a limit of 30 s it
// goes 1, 2, 4, 8, 16, 30. Returns true for the first failure of a run only, so a caller can
// report it once.
bool Backoff::failed(SteadyTime now) {
  Duration wait = first_;
  // Stops as soon as the limit is reached, so a long run of failures cannot overflow the duration.
  for (unsigned i = 0; i < failures_ && wait < max_; ++i) wait *= 2;
  wait = std::min(wait, max_);
  // Held at the maximum: wrapping to 0 would start again from the shortest wait and look like a
  // first failure.
  if (failures_ < std::numeric_limits<unsigned>::max()) ++failures_;
  retry_at_ = now + wait;
  return failures_ == 1;
}

namespace {
// Queued, Running, Finished is the normal path. A poll that finds the time used up moves either of
// the first two to Abandoned, where the entry stays until its job is discarded or returns.
enum class Phase : std::uint8_t { Queued, Running, Finished, Abandoned };

std::string timeout_text(std::chrono::milliseconds t) {
  if (t.count() % 1000 == 0) return "timed out after " + std::to_string(t.count() / 1000) + " s";
  return "timed out after " + std::to_string(t.count()) + " ms";
}
}  // namespace

struct TaskRunner::State {
  struct Entry {
    const std::type_info* type = nullptr;
    std::uint64_t generation = 0;
    SteadyTime started;
    std::chrono::milliseconds timeout{0};
    Phase phase = Phase::Queued;
    // Filled together with the step to Finished, which lets polling read it without a check.
    std::optional<Erased> result;
  };
  struct Job {
    std::string key;
    std::uint64_t generation = 0;
    std::chrono::milliseconds timeout{0};
    ErasedWork work;
  };

  TaskRunnerOptions options;
  std::mutex m;
  std::condition_variable work_cv, idle_cv;
  std::map<std::string, Entry, std::less<>> entries;
  std::deque<Job> queue;
  std::vector<std::thread> threads;
  // `live` counts threads that have not left their loop, `waiting` those idle in it.
  std::size_t live = 0, waiting = 0;
  std::uint64_t generations = 0;
  bool stopping = false;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

  SteadyTime now() const { return options.clock ? options.clock() : std::chrono::steady_clock::now(); }

  // Needs the mutex held, and the pointer is good only until the entry is erased. The generation
  // keeps a job from touching a later task under the same key.
  Entry* find(std::string_view key, std::uint64_t generation) {
    auto it = entries.find(key);
    return it != entries.end() && it->second.generation == generation ? &it->second : nullptr;
  }

  static void work_loop(const std::shared_ptr<State>& s) {
    // Named, or it takes the name of whichever thread submitted first (the window's, a runtime worker's).
    core::name_this_thread("orvane-tasks");
    std::unique_lock lock(s->m);
    for (;;) {
      ++s->waiting;
      s->work_cv.wait(lock, [&] { return s->stopping || !s->queue.empty(); });
      --s->waiting;
      // Waking to an empty queue means the runner is stopping.
      if (s->queue.empty()) break;
      Job job = std::move(s->queue.front());
      s->queue.pop_front();
      Entry* e = s->find(job.key, job.generation);
      if (!e) continue;
      if (e->phase == Phase::Abandoned) {  // timed out while queued: nobody wants it now
        s->entries.erase(job.key);
        continue;
      }
      e->phase = Phase::Running;
      lock.unlock();
      Erased r{TaskStatus::Done, nullptr, {}};
      // An exception leaving a thread's function would end the process, so each one becomes a
      // Failed result.
      try {
        r.value = job.work(TaskContext(job.timeout, s->stop));
      } catch (const std::exception& ex) {
        r = {TaskStatus::Failed, nullptr, ex.what()};
      } catch (...) {
        r = {TaskStatus::Failed, nullptr, "unknown error"};
      }
      job.work = nullptr;  // what the work owns goes before the lock is taken again
      lock.lock();
      // Looked up again, since the entries may have changed while the lock was released. If the
      // poller gave up meanwhile, the late result is dropped and the key becomes free.
      if ((e = s->find(job.key, job.generation))) {
        if (e->phase == Phase::Abandoned) {
          s->entries.erase(job.key);
        } else {
          e->phase = Phase::Finished;
          e->result = std::move(r);
        }
      }
    }
    --s->live;
    s->idle_cv.notify_all();
  }
};

TaskRunner::TaskRunner(TaskRunnerOptions options) : s_(std::make_shared<State>()) {
  s_->options = std::move(options);
  // With no threads allowed, queued work would never run.
  if (s_->options.max_threads == 0) s_->options.max_threads = 1;
}

TaskRunner::~TaskRunner() { shutdown(); }

bool TaskRunner::submit_erased(std::string_view key, std::chrono::milliseconds timeout, const std::type_info* type,
                               ErasedWork work) {
  std::lock_guard lock(s_->m);
  // Results not yet collected and abandoned tasks still hold their key and count towards the
  // limit.
  if (s_->stopping || s_->entries.count(key) || s_->entries.size() >= s_->options.max_tasks) return false;
  State::Entry e;
  e.type = type;
  e.generation = ++s_->generations;
  // The clock starts at submission, so time spent in the queue counts towards the timeout.
  e.started = s_->now();
  e.timeout = timeout;
  s_->entries.emplace(std::string(key), e);
  s_->queue.push_back(State::Job{std::string(key), e.generation, timeout, std::move(work)});
  // A thread is added only when the queue outnumbers the idle ones: one job with one idle worker
  // starts none, two jobs start a second if the limit allows.
  if (s_->waiting < s_->queue.size() && s_->threads.size() < s_->options.max_threads) {
    // Counted before the thread starts and under the lock, so shutdown cannot overlook it.
    ++s_->live;
    s_->threads.emplace_back([s = s_] { State::work_loop(s); });
  }
  s_->work_cv.notify_one();
  return true;
}

std::optional<TaskRunner::Erased> TaskRunner::poll_erased(std::string_view key, const std::type_info* type) {
  std::lock_guard lock(s_->m);
  auto it = s_->entries.find(key);
  if (it == s_->entries.end()) return std::nullopt;
  State::Entry& e = it->second;
  // Thrown before anything changes, so the result is still there for a poll with the right type.
  if (*e.type != *type) throw std::logic_error("task result polled as another type");
  switch (e.phase) {
    // A finished result is handed over even if it came after the timeout, as long as no poll had
    // given up on it.
    case Phase::Finished: {
      Erased r = std::move(*e.result);
      s_->entries.erase(it);
      return r;
    }
    case Phase::Queued:
    case Phase::Running:
      if (s_->now() - e.started < e.timeout) return std::nullopt;
      // The timeout is reported once. Later polls return nothing, and the key stays busy until a
      // worker or shutdown erases the entry.
      e.phase = Phase::Abandoned;
      return Erased{TaskStatus::TimedOut, nullptr, timeout_text(e.timeout)};
    case Phase::Abandoned:
      break;
  }
  return std::nullopt;
}

bool TaskRunner::busy(std::string_view key) const {
  std::lock_guard lock(s_->m);
  auto it = s_->entries.find(key);
  return it != s_->entries.end() && it->second.phase != Phase::Finished;
}

bool TaskRunner::finished(std::string_view key) const {
  std::lock_guard lock(s_->m);
  auto it = s_->entries.find(key);
  return it != s_->entries.end() && it->second.phase == Phase::Finished;
}

void TaskRunner::shutdown() {
  std::deque<State::Job> dropped;
  std::vector<std::thread> threads;
  bool all_done = false;
  {
    std::unique_lock lock(s_->m);
    // Makes a repeated call harmless, such as the destructor's after an explicit shutdown.
    if (s_->stopping && s_->threads.empty()) return;
    s_->stopping = true;
    s_->stop->store(true);
    // Taken out whole, so workers find nothing more to start and the jobs' work can be destroyed
    // after the lock is released.
    dropped.swap(s_->queue);
    for (const auto& job : dropped)
      if (State::Entry* e = s_->find(job.key, job.generation)) {
        if (e->phase == Phase::Abandoned) {
          s_->entries.erase(job.key);
        } else {
          e->phase = Phase::Finished;
          // Jobs that never started still get a result, so their callers can poll the
          // cancellation.
          e->result = Erased{TaskStatus::Cancelled, nullptr, "cancelled at shutdown"};
        }
      }
    s_->work_cv.notify_all();
    // The wait releases the mutex, which running work needs in order to store its result and
    // leave.
    all_done = s_->idle_cv.wait_for(lock, s_->options.shutdown_grace, [&] { return s_->live == 0; });
    threads.swap(s_->threads);
  }
  dropped.clear();
  // Threads still in their work keep the shared state alive and end on their own.
  for (auto& t : threads) all_done ? t.join() : t.detach();
}

}  // namespace orvane::desktop
