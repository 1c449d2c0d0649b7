#pragma once
// A registry panel's way to the coordination service: discovery and polls run as tasks (one of
// each per panel at a time, with a time-out), failures are retried with the backoff, and the
// frame only ever takes finished results.

#include <memory>
#include <optional>
#include <string>

#include "orvane/core/runtime/asio.hpp"

#include "orvane/desktop/runtime_tasks.hpp"
#include "orvane/discovery/nerith_api_provider.hpp"
#include "orvane/ui/panels/panel.hpp"
#include "orvane/ui/panels/peer_poll.hpp"

namespace orvane::ui::panels::detail {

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

  /// Starts a poll `call(runtime, provider)` (task work, as the calls of nerith_calls.hpp) when a
  /// provider is there, none is under way and the backoff allows it; true when it started.
  template <class T, class Call>
  bool start_poll(Call call) {
    if (!provider_ || !services_.tasks || !services_.runtime) return false;
    return poll_.start<T>(*services_.tasks, services_.now(), kCallTimeout, call(*services_.runtime, provider_));
  }
  /// A finished poll: the value, or the error text with whether it starts a failure streak.
  template <class T>
  std::optional<PeerPoll::Result<T>> take_poll() {
    if (!services_.tasks) return std::nullopt;
    return poll_.take<T>(*services_.tasks, services_.now());
  }
  bool poll_busy() const { return services_.tasks && poll_.busy(*services_.tasks); }
  desktop::SteadyTime now() const { return services_.now(); }

 private:
  NerithLink(PanelServices services, const std::string& prefix);
  void submit_discovery();

  PanelServices services_;
  std::string discover_key_;
  PeerPoll poll_;
  Provider provider_;
  bool discovering_ = false;
  desktop::Backoff discovery_backoff_;
};

}  // namespace orvane::ui::panels::detail
