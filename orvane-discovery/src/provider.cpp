/*
 * Turns loosely typed provider data into plain values: capability names out of JSON lists of
 * strings or objects, a health value out of a status word, and the wall clock as unsigned seconds.
 */
#include "orvane/discovery/provider.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

namespace orvane::discovery {

std::vector<std::string> parse_capabilities(const nlohmann::json& elements) {
  std::vector<std::string> out;
  if (!elements.is_array()) return out;
  for (const auto& e : elements) {
    if (e.is_string()) {
      out.push_back(e.get<std::string>());
    } else if (e.is_object()) {
      for (const char* key : {"name", "capability", "id"}) {
        // The first key present decides, even when its value is not a string: {"name": 5, "id":
        // "q"} adds nothing.
        auto it = e.find(key);
        if (it == e.end()) continue;
        if (it->is_string()) out.push_back(it->get<std::string>());
        break;
      }
    }
  }
  return out;
}

core::VeltanHealthStatus health_from_status(std::string_view status) noexcept {
  using H = core::VeltanHealthStatus;
  if (status == "healthy") return H::Healthy;
  if (status == "warning") return H::Warning;
  if (status == "critical") return H::Critical;
  return H::Unknown;
}

std::uint64_t unix_now_secs() noexcept {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 would wrap to a huge unsigned number, so it gives 0.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace orvane::discovery
