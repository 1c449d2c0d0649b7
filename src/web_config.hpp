#pragma once
// The settings of the web mode's runner, filled by the web branch of mode dispatch.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

/// One finished single-page application to serve under "/app/<name>".
struct CompositionMount {
  std::string name;
  std::filesystem::path path;
  friend bool operator==(const CompositionMount&, const CompositionMount&) = default;
};

struct WebConfig {
  std::vector<std::string> allowed_origins;
  std::vector<CompositionMount> compositions;
  std::optional<std::string> scenario;
  std::optional<std::string> docroot;
  std::string bind;
  std::string backend;
  std::size_t workers = 4;
  std::uint64_t cache_ttl = 0;  // seconds
  bool strip_sources = false;
  bool spa = false;
};

}  // namespace orvane
