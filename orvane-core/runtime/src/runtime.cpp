#include "orvane/core/runtime/runtime.hpp"

#include "orvane/core/base/platform_metrics.hpp"
#include "orvane/core/base/thread_name.hpp"

#include <condition_variable>
#include <deque>

namespace orvane::core {
namespace {

// An io_context whose services can be shut down before it is destroyed.
class RuntimeContext final : public boost::asio::io_context {
 public:
  using boost::asio::io_context::io_context;
  void shut_down() { shutdown(); }
};

}  // namespace

namespace detail {

// Threads are started as jobs arrive, up to a bound, and then stay until the pool stops.
class BlockingPool {
 public:
  BlockingPool(std::size_t max_threads, ThreadName name)
      : max_threads_(std::max<std::size_t>(1, max_threads)), name_(name) {}

  void post(UniqueTask job) {
    std::unique_lock lock(m_);
    if (stopping_) {
      lock.unlock();
      return;  // `job` is dropped here: its task reports TaskAborted
    }
    queue_.push_back(std::move(job));
    if (queue_.size() > idle_ && threads_.size() < max_threads_)
      threads_.emplace_back([this] { run(); });
    cv_.notify_one();
  }

  void stop() {
    std::deque<UniqueTask> dropped;
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(m_);
      stopping_ = true;
      dropped.swap(queue_);
      threads.swap(threads_);
    }
    cv_.notify_all();
    dropped.clear();
    for (auto& t : threads) t.join();
  }

 private:
  void run() {
    name_this_thread(name_);
    std::unique_lock lock(m_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_) return;
      UniqueTask job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // Jobs report through their Task; nothing else to do with a stray exception.
      }
      job = UniqueTask();
      lock.lock();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<UniqueTask> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  const std::size_t max_threads_;
  const ThreadName name_;
};

}  // namespace detail

Runtime::Runtime(RuntimeOptions options) {
  std::size_t n = options.worker_threads;
  if (n == 0) n = platform_metrics::available_cpu_count();  // the processors this process may run on, not the machine's
  ctx_ = std::make_unique<RuntimeContext>(static_cast<int>(n));
  work_.emplace(ctx_->get_executor());
  blocking_ = std::make_unique<detail::BlockingPool>(
      options.max_blocking_threads, options.thread_name.with_suffix("-b"));
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    workers_.emplace_back([this, name = options.thread_name] {
      name_this_thread(name);
      detail::set_runtime_worker(true);
      for (;;) {
        try {
          ctx_->run();
          return;
        } catch (...) {
          // A handler threw past its task: keep serving the others.
        }
      }
    });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::post_blocking(detail::UniqueTask job) {
  std::shared_lock lock(stop_m_);
  if (stopped_) throw TaskAborted();
  blocking_->post(std::move(job));
}

void Runtime::stop() {
  {
    std::unique_lock lock(stop_m_);
    if (stopped_) return;
    for (auto& t : workers_)
      if (t.get_id() == std::this_thread::get_id())
        throw std::logic_error("Runtime::stop called on one of its own worker threads");
    stopped_ = true;
  }
  work_.reset();
  ctx_->stop();
  for (auto& t : workers_) t.join();
  static_cast<RuntimeContext&>(*ctx_).shut_down();
  blocking_->stop();
}

}  // namespace orvane::core
