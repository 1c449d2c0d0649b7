/*
 * Polls sensors from a coroutine that repeats until its task ends: wait one period, run the job on
 * a blocking thread, await its count.
 */
#include "orvane/parked/shell/event_loop.hpp"

#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/runtime.hpp"

namespace orvane::ui::shell {

namespace {

constexpr std::string_view kTarget = "orvane_ui::event_loop";

boost::asio::awaitable<void> poll_loop(core::Runtime* runtime, std::function<std::size_t()> job,
                                       std::chrono::milliseconds period) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    // Armed after the previous job has finished, so the period is a pause, not a rate: a 30 ms job
    // with a 100 ms period starts about every 130 ms.
    timer.expires_after(period);
    co_await timer.async_wait(boost::asio::use_awaitable);
    // A throwing job costs one round and a debug line; the timer wait stands outside, so its
    // errors end the loop.
    try {
      const std::size_t n = co_await runtime->spawn_blocking(job).join();
      if (n > 0) core::log::trace(kTarget, "Polled {} sensor events", n);
    } catch (const std::exception& e) {
      core::log::debug(kTarget, "Sensor poll task error: {}", e.what());
    }
  }
}

}  // namespace

core::Task<void> start_poll_loop(core::Runtime& runtime, std::function<std::size_t()> job,
                                 std::chrono::milliseconds period) {
  // The coroutine keeps this raw pointer, so the runtime must outlive it.
  return runtime.spawn(poll_loop(&runtime, std::move(job), period));
}

core::Task<void> start_event_loop(core::Runtime& runtime, selfaware::SharedSensorRegistry registry,
                                  interaction::awareness::SharedAwareness awareness) {
  core::log::info(kTarget, "Sensory event loop started");
  return start_poll_loop(runtime, [registry = std::move(registry), awareness = std::move(awareness)] {
    return poll_sensors(*registry, *awareness);
  });
}

}  // namespace orvane::ui::shell
