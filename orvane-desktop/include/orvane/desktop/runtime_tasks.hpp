#pragma once
// Peer calls from the window: the call is an awaitable that runs on the process's runtime, and the
// task runner's thread waits for it up to the task's time-out. The window thread thus never runs an
// io_context of its own, and never waits on a peer.

#include "orvane/core/runtime/asio.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "orvane/core/runtime/runtime.hpp"
#include "orvane/desktop/tasks.hpp"

namespace orvane::desktop {

namespace detail {

template <class T>
struct AwaitedCall {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;

  void finish(std::optional<T> v, std::exception_ptr e) {
    {
      std::lock_guard lock(m);
      if (done) return;
      done = true;
      value = std::move(v);
      error = std::move(e);
    }
    cv.notify_all();
  }
};

// Reports TaskAborted when the runtime destroys the call's frame before it ends. It is a parameter
// of the frame, not a local of its body: a runtime that stops before the frame first runs destroys
// it unstarted, and the waiter must hear of that too rather than wait out its limit.
template <class T>
struct AwaitedCallGuard {
  std::shared_ptr<AwaitedCall<T>> call;
  explicit AwaitedCallGuard(std::shared_ptr<AwaitedCall<T>> c) : call(std::move(c)) {}
  AwaitedCallGuard(AwaitedCallGuard&&) noexcept = default;
  AwaitedCallGuard& operator=(AwaitedCallGuard&&) = delete;
  ~AwaitedCallGuard() {
    if (call) call->finish(std::nullopt, std::make_exception_ptr(core::TaskAborted()));
  }
};

// `make` is a parameter, so it lives in the coroutine frame as long as the awaitable it made.
template <class T, class Make>
boost::asio::awaitable<void> run_awaited(AwaitedCallGuard<T> guard, Make make) {
  auto call = guard.call;
  std::optional<T> value;
  std::exception_ptr error;
  try {
    value.emplace(co_await make());
  } catch (...) {
    error = std::current_exception();
  }
  guard.call.reset();
  call->finish(std::move(value), std::move(error));
}

}  // namespace detail

/// Runs `make() -> awaitable<T>` on `runtime` and waits up to `limit` for its end. Throws what the
/// call threw, or a time-out error. A call still under way then goes on to its own bounds (every
/// peer call has its time-out) and its result is dropped. Never call it on a runtime worker.
template <class T, class Make>
T await_on(core::Runtime& runtime, Make make, std::chrono::milliseconds limit) {
  auto call = std::make_shared<detail::AwaitedCall<T>>();
  (void)runtime.spawn(detail::run_awaited<T>(detail::AwaitedCallGuard<T>(call), std::move(make)));
  std::unique_lock lock(call->m);
  if (!call->cv.wait_for(lock, limit, [&] { return call->done; }))
    throw std::runtime_error("no answer within " + std::to_string(limit.count()) + " ms");
  if (call->error) std::rethrow_exception(call->error);
  return std::move(*call->value);
}

/// `TaskRunner::submit` for an awaitable: `make() -> awaitable<T>` runs on `runtime`, bounded by the
/// task's time-out. `make` must own what its call uses; the runtime must outlive the runner's work.
template <class T, class Make>
bool submit_awaitable(TaskRunner& runner, core::Runtime& runtime, std::string_view key,
                      std::chrono::milliseconds timeout, Make make) {
  return runner.submit<T>(key, timeout, [rt = &runtime, m = std::move(make)](const TaskContext& ctx) {
    return await_on<T>(*rt, m, ctx.timeout());
  });
}

}  // namespace orvane::desktop
