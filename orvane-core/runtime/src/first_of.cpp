#include "orvane/core/runtime/first_of.hpp"

#include <boost/asio/steady_timer.hpp>

namespace orvane::core {

boost::asio::awaitable<bool> sleep_for(std::chrono::steady_clock::duration d,
                                       std::stop_token stop) {
  if (stop.stop_requested()) co_return false;
  auto ex = co_await boost::asio::this_coro::executor;

  // Shared with the timer's handler, which may run after this frame is gone.
  struct Wait {
    std::mutex m;
    detail::Parker* parker = nullptr;  // set once the wait is armed
    bool done = false;
    bool elapsed = false;
    void end(bool by_timer) {
      std::lock_guard lock(m);
      if (done || !parker) return;
      done = true;
      elapsed = by_timer;
      parker->unpark();
    }
  };
  auto w = std::make_shared<Wait>();
  boost::asio::steady_timer timer(ex, d);
  detail::TaskParker parker;
  struct Detach {
    Wait& w;
    ~Detach() {
      std::lock_guard lock(w.m);
      w.done = true;
    }
  } detach{*w};

  // A stop before the wait is armed finds no parker; `arm` sees the stop instead.
  auto on_stop = [w] { w->end(false); };
  std::stop_callback<decltype(on_stop)> stop_cb(stop, on_stop);
  auto arm = [&] {
    // The timer starts under the lock, so its handler cannot resume this task before `arm`
    // is done with the frame.
    std::lock_guard lock(w->m);
    if (stop.stop_requested()) {
      w->done = true;
      parker.unpark();
      return;
    }
    w->parker = &parker;
    timer.async_wait([w](const boost::system::error_code& ec) {
      if (!ec) w->end(true);
    });
  };
  co_await parker.park(arm);
  timer.cancel();
  std::lock_guard lock(w->m);
  co_return w->elapsed;
}

}  // namespace orvane::core
