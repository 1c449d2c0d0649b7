/*
 * Picks the address by precedence, environment first; the warning is what distinguishes an
 * unconfigured address from a variable set to empty text.
 */
#include "orvane/core/config/config.hpp"

#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"

namespace orvane::core {

std::string OrvaneConfig::quenmar_url() const {
  if (auto v = env::var("QUENMAR_URL")) return std::move(*v);
  if (configured_quenmar_url) return *configured_quenmar_url;
  log::warn("orvane_core::config", "No Quenmar URL configured - discovery will rely on mDNS/HTTP probing");
  return {};
}

}  // namespace orvane::core
