/*
 * Keeps one process-wide optional relay configuration behind a reader-writer lock; readers get
 * their own copy, so a later set or clear doesn't disturb them.
 */
#include "orvane/core/net/mesh_relay.hpp"

#include <mutex>
#include <shared_mutex>

#include "orvane/core/log/log.hpp"

namespace orvane::core {

namespace {
struct Slot {
  std::shared_mutex mutex;
  std::optional<MeshRelayConfig> config;
};
Slot& slot() {
  static Slot s;
  return s;
}
}  // namespace

std::optional<MeshRelayConfig> mesh_relay_config() {
  Slot& s = slot();
  std::shared_lock lock(s.mutex);
  return s.config;
}

void set_mesh_relay_config(MeshRelayConfig config) {
  // Made before the move below empties the config, and logged once the lock is released.
  const std::string relay = to_string(config.relay);
  Slot& s = slot();
  {
    std::unique_lock lock(s.mutex);
    s.config = std::move(config);
  }
  log::info("orvane_core::transport", {{"relay", relay}}, "mesh relay capability discovered; config installed");
}

void clear_mesh_relay_config() {
  Slot& s = slot();
  std::unique_lock lock(s.mutex);
  s.config.reset();
}

}  // namespace orvane::core
