#include "orvane/discovery/provider.hpp"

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
        auto it = e.find(key);
        if (it == e.end()) continue;
        if (it->is_string()) out.push_back(it->get<std::string>());
        break;
      }
    }
  }
  return out;
}

}  // namespace orvane::discovery
