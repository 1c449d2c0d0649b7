/*
 * Gives a panel its connection to the coordination service: a discovery task yields a provider,
 * and later polls use it. start_discovery opens a new round, then take_discovery has to be called
 * repeatedly, as it both collects the outcome and submits the retries. Results are matched to
 * their link by task keys built from a per-link prefix.
 */
#include "nerith_link.hpp"

#include <atomic>

#include "orvane/core/log/log.hpp"

namespace orvane::ui::panels {

void report_panel_error(std::string_view panel, std::string_view message) {
  core::log::error("orvane_ui::panel_registry::types", "Panel {} error: {}", panel, message);
}

namespace detail {

namespace {
// Numbers the links from 1, so the first one uses "nerith-panel/1/discover" and
// "nerith-panel/1/poll". Links sharing one task runner would otherwise collect each other's
// results.
std::string next_prefix() {
  static std::atomic<std::uint64_t> n{0};
  return "nerith-panel/" + std::to_string(++n);
}
}  // namespace

NerithLink::NerithLink(PanelServices services)
    : NerithLink(std::move(services), next_prefix()) {}

NerithLink::NerithLink(PanelServices services, const std::string& prefix)
    : services_(std::move(services)), discover_key_(prefix + "/discover"), poll_(prefix + "/poll") {}

void NerithLink::start_discovery() {
  provider_.reset();
  // Clears the old failure streak, so a failure in the new round counts as a first one and is
  // logged again.
  discovery_backoff_.succeeded();
  discovering_ = true;
  submit_discovery();
}

void NerithLink::submit_discovery() {
  if (!services_.tasks || !services_.runtime) return;
  desktop::submit_awaitable<Provider>(*services_.tasks, *services_.runtime, discover_key_, kCallTimeout,
                                      []() -> boost::asio::awaitable<Provider> {
                                        co_return std::make_shared<discovery::NerithApiProvider>(
                                            co_await discovery::NerithApiProvider::discover());
                                      });
}

std::optional<NerithLink::Discovery> NerithLink::take_discovery() {
  if (!discovering_ || !services_.tasks) return std::nullopt;
  auto r = services_.tasks->poll<Provider>(discover_key_);
  if (!r) {
    // After a failure, the next look-up waits for the backoff (and for the last one to return).
    if (!services_.tasks->busy(discover_key_) && discovery_backoff_.failures() > 0 &&
        discovery_backoff_.ready(services_.now()))
      submit_discovery();
    return std::nullopt;
  }
  Discovery d;
  // A task that succeeded but delivered a null provider is treated as a failure too, and
  // discovering_ stays true so that later calls retry.
  if (r->ok() && *r->value) {
    provider_ = std::move(*r->value);
    discovering_ = false;
    discovery_backoff_.succeeded();
    d.found = true;
  } else {
    d.error = r->error;
    d.first_failure = discovery_backoff_.failed(services_.now());
  }
  return d;
}

void NerithLink::take_discovery(std::string_view target, std::string_view what, std::optional<std::string>& last_error) {
  auto d = take_discovery();
  if (!d) return;
  if (d->found) {
    core::log::info(target, "✅ Nerith API discovered for {} panel", what);
    return;
  }
  // The warnings appear once per streak, while last_error is set again on each failure. Success
  // leaves last_error alone; the panel clears it when data arrives.
  if (d->first_failure) {
    core::log::warn(target, "Nerith API discovery failed: {}", d->error);
    core::log::warn(target, "⚠️  Nerith API not available - {} will not update", what);
  }
  last_error = "Nerith API not available";
}

}  // namespace detail
}  // namespace orvane::ui::panels
