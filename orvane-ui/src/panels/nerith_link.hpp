#pragma once
// A registry panel's way to the coordination service: discovery and polls run as tasks (one of
// each per panel at a time, with a time-out), failures are retried with the backoff, and the
// frame only ever takes finished results.

#include <memory>
#include <optional>
#include <string>

#include <exception>
#include <stdexcept>

#include "orvane/core/runtime/asio.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "orvane/discovery/nerith_api_provider.hpp"
#include "orvane/ui/panels/panel.hpp"

namespace orvane::ui::panels::detail {

/// Runs `make()` (an awaitable of T) on a private loop for at most `limit`; a call still under way
/// then is dropped with its connection. Throws what the call threw, or a time-out error.
template <class T, class Make>
T run_bounded(Make make, std::chrono::milliseconds limit) {
  boost::asio::io_context io;
  std::optional<T> out;
  std::exception_ptr failure;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await make()); },
      [&](std::exception_ptr e) { failure = e; });
  io.run_for(limit);
  if (out) return std::move(*out);
  if (failure) std::rethrow_exception(failure);
  throw std::runtime_error("no answer within " + std::to_string(limit.count()) + " ms");
}

class NerithLink {
 public:
  using Provider = std::shared_ptr<const discovery::NerithApiProvider>;

  explicit NerithLink(PanelServices services);

  /// Looks the service up again; the provider found earlier is dropped.
  void start_discovery();
  /// The outcome of a discovery once it arrived: a provider, or the error text with whether it
  /// starts a failure streak. Failed discoveries are retried after the backoff's wait.
  struct Discovery {
    bool found = false;
    std::string error;
    bool first_failure = false;
  };
  std::optional<Discovery> take_discovery();
  /// `take_discovery` with the panels' log lines ("... for {what} panel", "... {what} will not
  /// update") and their "Nerith API not available" error line.
  void take_discovery(std::string_view target, std::string_view what, std::optional<std::string>& last_error);
  bool has_provider() const { return provider_ != nullptr; }

  /// Starts a poll `work(provider) -> awaitable<T>` when a provider is there, none is under way and
  /// the backoff allows it; true when it started.
  template <class T, class F>
  bool start_poll(F work) {
    if (!provider_ || !services_.tasks || !poll_backoff_.ready(services_.now())) return false;
    return services_.tasks->submit<T>(poll_key_, kCallTimeout,
                                      [p = provider_, w = std::move(work)](const desktop::TaskContext& ctx) mutable {
                                        return run_bounded<T>([&] { return w(*p); }, ctx.timeout());
                                      });
  }
  /// A finished poll: the value, or the error text with whether it starts a failure streak.
  template <class T>
  struct Poll {
    std::optional<T> value;
    std::string error;
    bool first_failure = false;
  };
  template <class T>
  std::optional<Poll<T>> take_poll() {
    if (!services_.tasks) return std::nullopt;
    auto r = services_.tasks->poll<T>(poll_key_);
    if (!r) return std::nullopt;
    Poll<T> out;
    if (r->ok()) {
      poll_backoff_.succeeded();
      out.value = std::move(r->value);
    } else {
      out.error = r->error;
      out.first_failure = poll_backoff_.failed(services_.now());
    }
    return out;
  }
  bool poll_busy() const { return services_.tasks && services_.tasks->busy(poll_key_); }
  desktop::SteadyTime now() const { return services_.now(); }

 private:
  void submit_discovery();

  PanelServices services_;
  std::string discover_key_, poll_key_;
  Provider provider_;
  bool discovering_ = false;
  desktop::Backoff discovery_backoff_, poll_backoff_;
};

}  // namespace orvane::ui::panels::detail
