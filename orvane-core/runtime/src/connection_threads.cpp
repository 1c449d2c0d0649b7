/*
 * Spreads connections over several single-threaded io_contexts. `least_loaded` picks the loop with
 * the fewest connections and returns its context with a token that keeps the connection counted
 * until the last copy is dropped. `stop`, also run by the destructor, ends the loops and joins
 * their threads.
 */
#include "orvane/core/runtime/connection_threads.hpp"

#include <algorithm>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

namespace orvane::core {

struct ConnectionThreads::Loop {
  // Before the context: tasks still queued in it give their place back as it is torn down.
  std::atomic<std::size_t> connections{0};
  boost::asio::io_context ctx{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(ctx);
  std::thread thread;
};

ConnectionThreads::ConnectionThreads(std::size_t threads, ThreadName thread_name) {
  for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i) {
    auto loop = std::make_unique<Loop>();
    loop->thread = std::thread([ctx = &loop->ctx, thread_name] {
      name_this_thread(thread_name);
      ctx->run();
    });
    loops_.push_back(std::move(loop));
  }
}

ConnectionThreads::~ConnectionThreads() { stop(); }

void ConnectionThreads::stop() {
  // Every loop is told to stop before the first join, so they wind down side by side.
  for (auto& loop : loops_) {
    loop->work.reset();
    loop->ctx.stop();
  }
  for (auto& loop : loops_)
    if (loop->thread.joinable()) loop->thread.join();
}

ConnectionThreads::Place ConnectionThreads::least_loaded() {
  Loop* pick = loops_.front().get();
  for (auto& loop : loops_) {
    if (loop->connections.load(std::memory_order_relaxed) < pick->connections.load(std::memory_order_relaxed))
      pick = loop.get();
  }
  pick->connections.fetch_add(1, std::memory_order_relaxed);
  // The pointer is null, but a shared_ptr built with a deleter runs it even then. The deleter uses
  // the loop, so a place must not outlive this object.
  return Place{pick->ctx, std::shared_ptr<void>(nullptr, [pick](void*) {
                 pick->connections.fetch_sub(1, std::memory_order_relaxed);
               })};
}

}  // namespace orvane::core
