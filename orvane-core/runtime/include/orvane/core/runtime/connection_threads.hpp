#pragma once
// Threads each running an event loop of their own, for servers whose connections should stay on
// one thread: on a loop shared by several threads each ready socket wakes a second thread to take
// over the wait, a hand-off on every request.

#include "orvane/core/runtime/asio.hpp"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "orvane/core/base/thread_name.hpp"

namespace orvane::core {

class ConnectionThreads {
 public:
  explicit ConnectionThreads(std::size_t threads, ThreadName thread_name = "orvane-conn");
  /// Stops the loops and joins their threads; the tasks still on them are destroyed there.
  ~ConnectionThreads();
  /// Stops the loops and joins their threads, the tasks still on them kept until the end: work
  /// elsewhere that would hand a task back to a loop then finds it standing (called again, nothing).
  void stop();
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  /// A place on one loop: the loop counts it as one connection until the last copy of `hold`
  /// is dropped, so keep `hold` in the connection's task.
  struct Place {
    boost::asio::io_context& context;
    std::shared_ptr<void> hold;
  };
  /// The loop with the fewest connections.
  Place least_loaded();

  std::size_t size() const noexcept { return loops_.size(); }

 private:
  struct Loop;
  std::vector<std::unique_ptr<Loop>> loops_;
};

}  // namespace orvane::core
