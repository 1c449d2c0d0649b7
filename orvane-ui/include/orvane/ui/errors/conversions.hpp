#pragma once
// The desktop interface's failures and the discovery library's, each as the other reports it.

#include "orvane/desktop/error.hpp"
#include "orvane/discovery/error.hpp"

namespace orvane::ui {

/// A discovery failure as the interface reports it: its display text, carried as a generic error.
desktop::UiError to_ui_error(const discovery::DiscoveryError& e);
/// The interface's failure as discovery reports it: an I/O or JSON error keeps its value, any other
/// becomes an integration failure carrying the display text.
discovery::DiscoveryError to_discovery_error(const desktop::UiError& e);
/// Likewise as the cause of a failed health check.
discovery::HealthCheckSource to_health_check_source(const desktop::UiError& e);

}  // namespace orvane::ui
