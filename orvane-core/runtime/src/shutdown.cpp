/*
 * Turns a signal or a call to `request` into one lasting flag and wakes everything that waits for
 * it. Copies, waiters and the signal handler meet in a shared `State`: its mutex guards the flag,
 * the signal number and the list of parked waiters, while a stop source passes the event on to
 * waits that take a token.
 */
#include "orvane/core/runtime/shutdown.hpp"

#include <csignal>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <boost/asio/signal_set.hpp>

#include "orvane/core/runtime/detail/park.hpp"

namespace orvane::core {

struct ShutdownSignal::State {
  struct Waiter : detail::WaitNode {
    detail::Parker* parker = nullptr;
  };

  ~State() {
    if (signals) {
      boost::system::error_code ignored;
      signals->cancel(ignored);
    }
  }

  void request(int signo = 0) noexcept {
    {
      std::lock_guard lock(m);
      // The first request wins: SIGINT followed by SIGTERM leaves `signal_number` at SIGINT.
      if (requested) return;
      requested = true;
      signal_number = signo;
      while (!waiters.empty()) static_cast<Waiter&>(*waiters.pop_front()).parker->unpark();
    }
    // Runs the stop callbacks on this thread, so it must come after the lock is released: a
    // callback such as `on_stop` in `wait` takes the same mutex. The flag is already set when the
    // token fires.
    stop.request_stop();
  }

  void unlink(Waiter& w) {
    std::lock_guard lock(m);
    waiters.erase(w);
  }

  static void listen(const std::weak_ptr<State>& weak) {
    auto self = weak.lock();
    if (!self) return;
    // Captures only a weak pointer, since a strong one in the pending handler would keep the state
    // alive and its destructor would never cancel the wait. Each `async_wait` reports one signal,
    // hence the new call to `listen` in the handler.
    self->signals->async_wait([weak](const boost::system::error_code& ec, int signo) {
      if (ec) return;  // cancelled: the state is going away
      if (auto s = weak.lock()) {
        s->request(signo);
        listen(weak);  // keep the signals handled here rather than by the default action
      }
    });
  }

  mutable std::mutex m;
  bool requested = false;
  int signal_number = 0;
  detail::WaitList waiters;
  std::stop_source stop;
  std::optional<boost::asio::signal_set> signals;
};

ShutdownSignal::ShutdownSignal() : s_(std::make_shared<State>()) {}

ShutdownSignal::ShutdownSignal(const boost::asio::any_io_executor& ex)
    : s_(std::make_shared<State>()) {
  s_->signals.emplace(ex, SIGINT, SIGTERM);
  State::listen(s_);
}

bool ShutdownSignal::requested() const noexcept {
  std::lock_guard lock(s_->m);
  return s_->requested;
}

void ShutdownSignal::request() noexcept { s_->request(); }

int ShutdownSignal::signal_number() const noexcept {
  std::lock_guard lock(s_->m);
  return s_->signal_number;
}

std::stop_token ShutdownSignal::stop_token() const noexcept { return s_->stop.get_token(); }

boost::asio::awaitable<void> ShutdownSignal::wait(std::stop_token stop) const {
  // Keeps the state alive while the task is parked, even if the ShutdownSignal it was called on is
  // gone by then.
  auto s = s_;
  {
    std::lock_guard lock(s->m);
    if (s->requested || stop.stop_requested()) co_return;
  }
  detail::TaskParker parker;
  State::Waiter w;
  w.parker = &parker;
  struct Unlink {
    State& s;
    State::Waiter& w;
    ~Unlink() { s.unlink(w); }
  } unlink{*s, w};
  auto on_stop = [&] {
    std::lock_guard lock(s->m);
    // An unlinked waiter was either not queued yet or already woken by `request`, which must not
    // be followed by a second wakeup.
    if (!w.linked) return;
    s->waiters.erase(w);
    parker.unpark();
  };
  // In place before the waiter is linked (see `TaskParker::park`); run at once for a stop
  // already requested, it finds the waiter unlinked, and `arm` sees the stop instead.
  std::stop_callback<decltype(on_stop)> stop_cb(stop, on_stop);
  auto arm = [&] {
    std::lock_guard lock(s->m);
    if (s->requested || stop.stop_requested()) {
      parker.unpark();
      return;
    }
    s->waiters.push_back(w);
  };
  co_await parker.park(arm);
}

void ShutdownSignal::wait_blocking() const {
  detail::ThreadParker parker;
  State::Waiter w;
  w.parker = &parker;
  {
    std::lock_guard lock(s_->m);
    if (s_->requested) return;
    if (detail::on_runtime_worker())
      throw std::logic_error("blocking wait on a runtime worker thread");
    s_->waiters.push_back(w);
  }
  // Needs no unlinking afterwards: `request` takes the waiter off the list before it wakes the
  // thread.
  parker.wait();
}

void ignore_sigpipe() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
  });
}

}  // namespace orvane::core
