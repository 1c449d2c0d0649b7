#pragma once
// Finding one healthy provider of a capability domain through a discovery backend, with a cache
// in front of it. The lock around the cache is never held while the backend works.

#include "orvane/core/runtime/asio.hpp"

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "orvane/core/runtime/async_rw_lock.hpp"

namespace orvane::core::serial {
class Source;
}  // namespace orvane::core::serial

namespace orvane::mesh {

struct CapabilityQuery {
  std::string domain;
  std::optional<std::string> operation;
  std::optional<std::string> version_req;

  CapabilityQuery() = default;
  explicit CapabilityQuery(std::string d) : domain(std::move(d)) {}
  bool operator==(const CapabilityQuery&) const = default;
};

struct Capability {
  std::string domain;
  std::optional<std::string> operation;
  std::string version;

  /// Same domain, the asked operation (if any), and a version of the same major that is not
  /// older in minor and patch than the requirement (if any).
  bool matches(const CapabilityQuery& query) const;
  bool operator==(const Capability&) const = default;
};

enum class VeltanHealth : std::uint8_t { Healthy, Degraded, Unhealthy };

struct VeltanEndpoints {
  std::optional<std::string> fennic;
  std::optional<std::string> jsonrpc;
  std::optional<std::string> other;
  bool operator==(const VeltanEndpoints&) const = default;
};

struct VeltanEndpoint {
  std::string id;
  std::vector<Capability> capabilities;
  VeltanEndpoints endpoints;
  VeltanHealth health = VeltanHealth::Unhealthy;
  bool operator==(const VeltanEndpoint&) const = default;
};

/// A failed lookup; what() is the display text.
class DiscoveryError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { NotFound, BackendUnavailable, Communication, Ambiguous };

  static DiscoveryError not_found(std::string domain);
  static DiscoveryError backend_unavailable(std::string reason);
  static DiscoveryError communication(std::string reason);
  static DiscoveryError ambiguous(std::string capability);

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }

 private:
  DiscoveryError(Kind kind, std::string detail, const std::string& what)
      : std::runtime_error(what), kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// Readers: one key per field (or an array of the fields); the health by its variant name.
void read_value(core::serial::Source& s, CapabilityQuery& v);
void read_value(core::serial::Source& s, Capability& v);
void read_value(core::serial::Source& s, VeltanHealth& v);
void read_value(core::serial::Source& s, VeltanEndpoints& v);
void read_value(core::serial::Source& s, VeltanEndpoint& v);

/// Major, minor, patch; the major must read, missing or unreadable later parts are 0.
std::optional<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> parse_version(std::string_view text);

/// "{domain}:None" or "{domain}:Some(\"{operation, escaped}\")"; the version requirement is
/// not part of it.
std::string cache_key(const CapabilityQuery& query);

/// A backend answers a query with its providers in its own order; failures throw DiscoveryError.
template <class B>
concept DiscoveryBackend = requires(B& b, const CapabilityQuery& q) {
  { b.query(q) } -> std::same_as<boost::asio::awaitable<std::vector<VeltanEndpoint>>>;
};

template <DiscoveryBackend Backend>
class CapabilityDiscovery {
 public:
  using Cache = core::AsyncRwLock<std::unordered_map<std::string, VeltanEndpoint>>;

  explicit CapabilityDiscovery(Backend backend)
      : cache_(std::make_shared<Cache>()), backend_(std::move(backend)) {}

  /// The first healthy provider (cached per domain and operation); NotFound when none is healthy.
  boost::asio::awaitable<VeltanEndpoint> discover_one(const CapabilityQuery& query) {
    const std::string key = cache_key(query);
    {
      auto cached = co_await cache_->read();
      auto it = cached->find(key);
      if (it != cached->end() && it->second.health == VeltanHealth::Healthy) co_return it->second;
    }
    std::vector<VeltanEndpoint> found = co_await backend_.query(query);
    for (auto& candidate : found) {
      if (candidate.health != VeltanHealth::Healthy) continue;
      {
        auto cache = co_await cache_->write();
        (*cache)[key] = candidate;
      }
      co_return std::move(candidate);
    }
    throw DiscoveryError::not_found(query.domain);
  }

  const std::shared_ptr<Cache>& cache() const noexcept { return cache_; }
  Backend& backend() noexcept { return backend_; }

 private:
  std::shared_ptr<Cache> cache_;
  Backend backend_;
};

}  // namespace orvane::mesh
