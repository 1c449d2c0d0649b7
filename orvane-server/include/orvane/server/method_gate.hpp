#pragma once
// Who is calling and whether a protected method may run for them.
//
// Public methods (health, identity, capability lists, announcements, the auth.* queries) are open
// to every peer. A protected method needs a valid bearer token when the caller's mode is enforced;
// in the permissive mode the call is logged and let through. A token is valid only when it equals
// ORVANE_AUTH_TOKEN (read once, compared in constant time); with no token configured none is.
//
// The mode depends on how the peer is connected: a same-user peer on the Unix socket is permissive
// unless ORVANE_AUTH_MODE (else AUTH_MODE) says "enforced"; a TCP peer is enforced unless the
// setting says "permissive" (both compared without regard to ASCII case).

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/ipc/json_rpc.hpp"

namespace orvane::server {

enum class EnforcementMode { Permissive, Enforced };
std::string_view to_string(EnforcementMode mode) noexcept;

enum class CallerOrigin { Unix, Loopback, Remote };
std::string_view to_string(CallerOrigin origin) noexcept;

/// What the gate logged for one connection, named by the contexts of all its requests: the first
/// unauthenticated call of each outcome is a WARN, the rest are only counted, and the counts are
/// one DEBUG line when the connection ends. A peer cannot grow the log by flooding.
class GateNotes {
 public:
  GateNotes() = default;
  ~GateNotes();
  GateNotes(const GateNotes&) = delete;
  GateNotes& operator=(const GateNotes&) = delete;
  /// True for the first such call on the connection.
  bool first_allowed() noexcept { return allowed_.fetch_add(1, std::memory_order_relaxed) == 0; }
  bool first_refused() noexcept { return refused_.fetch_add(1, std::memory_order_relaxed) == 0; }

 private:
  std::atomic<std::uint64_t> allowed_{0};
  std::atomic<std::uint64_t> refused_{0};
};

struct CallerContext {
  std::optional<std::string> token;
  CallerOrigin origin = CallerOrigin::Unix;
  /// The connection's, which outlives its requests; none: every such call is a WARN.
  GateNotes* notes = nullptr;

  /// A string "_bearer_token" in an object `params` becomes the token; anything else changes nothing.
  CallerContext with_token_from_params(const nlohmann::json& params) const&;
};

/// True when the method needs a token (every name that is not public).
bool classify_method(std::string_view method) noexcept;

class MethodGate {
 public:
  /// The modes and the accepted token from the environment.
  static MethodGate from_env();
  MethodGate(EnforcementMode unix_mode, EnforcementMode tcp_mode, std::optional<std::string> token);
  MethodGate(const MethodGate&) = delete;
  MethodGate& operator=(const MethodGate&) = delete;
  MethodGate(MethodGate&&) noexcept;
  MethodGate& operator=(MethodGate&&) noexcept;
  ~MethodGate();

  EnforcementMode mode_for(CallerOrigin origin) const noexcept;
  EnforcementMode tcp_mode() const noexcept { return tcp_mode_; }
  bool is_valid_token(const std::optional<std::string>& token) const noexcept;

  /// Nothing when the call may proceed, else the -32001 response to send instead.
  std::optional<ipc::JsonRpcResponse> check(std::string_view method, const nlohmann::json& id,
                                            const CallerContext& caller) const;

  ipc::JsonRpcResponse handle_auth_mode(nlohmann::json id, const CallerContext& caller) const;
  ipc::JsonRpcResponse handle_auth_check(nlohmann::json id, const CallerContext& caller) const;
  static ipc::JsonRpcResponse handle_auth_peer_info(nlohmann::json id, const CallerContext& caller);

 private:
  EnforcementMode unix_mode_;
  EnforcementMode tcp_mode_;
  std::string token_digest_;  // BLAKE2b of the configured token; empty when none
};

}  // namespace orvane::server
