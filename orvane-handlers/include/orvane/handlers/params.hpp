#pragma once
// Loose reading of request params: each member on its own; params that are not an object, a
// missing member and a member of another JSON type all read as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orvane/ipc/json_rpc.hpp"

namespace orvane::handlers {

class LooseParams {
 public:
  explicit LooseParams(const nlohmann::json& params) noexcept : p_(params.is_object() ? &params : nullptr) {}

  bool is_object() const noexcept { return p_ != nullptr; }
  /// The member whatever its type; null when absent.
  const nlohmann::json* member(std::string_view key) const;
  std::optional<std::string> string(std::string_view key) const;
  std::string string_or(std::string_view key, std::string_view fallback) const;
  bool boolean_or(std::string_view key, bool fallback) const;
  /// A non-negative integer (not written with a fraction or exponent).
  std::optional<std::uint64_t> unsigned_integer(std::string_view key) const;
  std::optional<double> number(std::string_view key) const;

 private:
  const nlohmann::json* p_;
};

/// The required id member: a non-empty string, else the -32602 "{key} is required" answer.
struct RequiredId {
  std::optional<std::string> value;
  std::optional<ipc::JsonRpcResponse> refusal;
};
RequiredId required_id(const nlohmann::json& params, std::string_view key, const nlohmann::json& id);

}  // namespace orvane::handlers
