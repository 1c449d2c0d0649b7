/*
 * Translates errors between the desktop and the discovery layer: from the desktop side I/O and
 * JSON errors keep their kind, while the others are reduced to their display text.
 */
#include "orvane/ui/errors/conversions.hpp"

#include <variant>

namespace orvane::ui {

// Carries over the what() text alone, so the kind of discovery error is lost.
desktop::UiError to_ui_error(const discovery::DiscoveryError& e) { return desktop::UiError::generic(e.what()); }

discovery::DiscoveryError to_discovery_error(const desktop::UiError& e) {
  if (const auto* io = std::get_if<desktop::IoError>(&e.value())) return discovery::DiscoveryError::io(io->display(), io->code);
  if (const auto* json = std::get_if<desktop::JsonError>(&e.value())) return discovery::DiscoveryError::json(json->message);
  return discovery::DiscoveryError::integration(e.display());
}

discovery::HealthCheckSource to_health_check_source(const desktop::UiError& e) {
  if (const auto* io = std::get_if<desktop::IoError>(&e.value()))
    return discovery::HealthCheckSource::io(io->display(), io->code);
  if (const auto* json = std::get_if<desktop::JsonError>(&e.value())) return discovery::HealthCheckSource::json(json->message);
  return discovery::HealthCheckSource::message(e.display());
}

}  // namespace orvane::ui
