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
    detail::Parker* parker = nullptr;
    bool done = false;
    bool elapsed = false;
    void end(bool by_timer) {
      std::lock_guard lock(m);
      if (done) return;
      done = true;
      elapsed = by_timer;
      parker->unpark();
    }
  };
  auto w = std::make_shared<Wait>();
  boost::asio::steady_timer timer(ex, d);
  detail::TaskParker parker;
  w->parker = &parker;
  struct Detach {
    Wait& w;
    ~Detach() {
      std::lock_guard lock(w.m);
      w.done = true;
    }
  } detach{*w};

  auto on_stop = [w] { w->end(false); };
  std::optional<std::stop_callback<decltype(on_stop)>> stop_cb;
  auto arm = [&] {
    timer.async_wait([w](const boost::system::error_code& ec) {
      if (!ec) w->end(true);
    });
    stop_cb.emplace(stop, on_stop);
  };
  co_await parker.park(arm);
  stop_cb.reset();
  timer.cancel();
  std::lock_guard lock(w->m);
  co_return w->elapsed;
}

}  // namespace orvane::core
