/*
 * Decides whether an RPC call may run, from its method name, the caller's origin and a bearer
 * token. from_env builds a gate with one mode for Unix callers and another for the rest, and the
 * gate keeps a digest of the configured token rather than its text. check lets public methods and
 * valid tokens through first; what remains is refused or allowed by the mode for the origin. A
 * method that is not listed as public counts as protected, so a new one needs a token in enforced
 * mode until it is added to the list.
 */
#include "orvane/server/method_gate.hpp"

#include <array>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/server/responses.hpp"

namespace orvane::server {

namespace log = core::log;

namespace {

constexpr std::string_view kTarget = "orvane_ipc::method_gate";

// Folds ASCII letters only and ignores the locale, so "ENFORCED" equals "enforced" while bytes
// above 127 must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The first variable that is set and valid UTF-8 wins. An unknown word in ORVANE_AUTH_MODE is
// still returned, so AUTH_MODE is not consulted then.
std::optional<std::string> mode_setting() {
  if (auto v = core::env::var("ORVANE_AUTH_MODE"); v && core::env::is_valid_utf8(*v)) return v;
  if (auto v = core::env::var("AUTH_MODE"); v && core::env::is_valid_utf8(*v)) return v;
  return std::nullopt;
}

// Unkeyed hash of fixed length. An empty result means libsodium could not start, and
// is_valid_token treats an empty stored digest as no match.
std::string digest(std::string_view text) {
  if (sodium_init() < 0) return {};
  std::string out(crypto_generichash_BYTES, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                     reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
  return out;
}

}  // namespace

std::string_view to_string(EnforcementMode mode) noexcept {
  return mode == EnforcementMode::Enforced ? "enforced" : "permissive";
}

std::string_view to_string(CallerOrigin origin) noexcept {
  switch (origin) {
    case CallerOrigin::Unix: return "unix";
    case CallerOrigin::Loopback: return "loopback";
    case CallerOrigin::Remote: return "remote";
  }
  return "unix";
}

// Sums up the calls that got no warning of their own. Five allowed and one refused gives a
// summary; one of each gives none, since both were already logged.
GateNotes::~GateNotes() {
  const auto allowed = allowed_.load(), refused = refused_.load();
  if (allowed > 1 || refused > 1)
    log::debug(kTarget, "MethodGate: {} protected calls without token allowed and {} refused on one connection "
                        "(only the first of each was a warning)",
               allowed, refused);
}

// Works on a copy, so the original context keeps its token. A string in params replaces the token
// the context had; a missing or non-string value leaves it as it was.
CallerContext CallerContext::with_token_from_params(const nlohmann::json& params) const& {
  CallerContext out = *this;
  if (params.is_object()) {
    auto it = params.find("_bearer_token");
    if (it != params.end() && it->is_string()) out.token = it->get<std::string>();
  }
  return out;
}

// True means the method is protected. Matching is exact and case-sensitive apart from the
// "health." prefix, so "Ping" is protected and "health.live" is public.
bool classify_method(std::string_view m) noexcept {
  if (m.starts_with("health.")) return false;
  static constexpr std::array<std::string_view, 15> kPublic = {
      "health",          "ping",          "status",          "check",
      "identity.get",    "capabilities.list", "capability.list", "veltan.capabilities",
      "veltan.announce", "capability.announce", "mirl.capabilities", "lifecycle.status",
      "auth.check",      "auth.mode",     "auth.peer_info"};
  for (auto p : kPublic) {
    if (m == p) return false;
  }
  return true;
}

// "enforced" or "permissive" sets both modes alike. With no setting or another word, Unix callers
// are permissive and TCP callers enforced.
MethodGate MethodGate::from_env() {
  const auto setting = mode_setting();
  const bool enforced = setting && ascii_iequals(*setting, "enforced");
  const bool permissive = setting && ascii_iequals(*setting, "permissive");
  std::optional<std::string> token = core::env::var("ORVANE_AUTH_TOKEN");
  // An empty variable counts as no token; otherwise a caller sending an empty token would match
  // its digest.
  if (token && token->empty()) token.reset();
  MethodGate gate(enforced ? EnforcementMode::Enforced : EnforcementMode::Permissive,
                  permissive ? EnforcementMode::Permissive : EnforcementMode::Enforced, std::move(token));
  return gate;
}

MethodGate::MethodGate(EnforcementMode unix_mode, EnforcementMode tcp_mode, std::optional<std::string> token)
    : unix_mode_(unix_mode), tcp_mode_(tcp_mode) {
  if (token) {
    token_digest_ = digest(*token);
    // The parameter was taken by value, so this clears the constructor's own copy once the digest
    // exists.
    sodium_memzero(token->data(), token->size());
  }
}

MethodGate::MethodGate(MethodGate&& o) noexcept
    : unix_mode_(o.unix_mode_), tcp_mode_(o.tcp_mode_), token_digest_(std::move(o.token_digest_)) {}
MethodGate& MethodGate::operator=(MethodGate&& o) noexcept {
  // Without this test, self-assignment would zero the digest it is about to keep. The old digest
  // is zeroed before the new one replaces it.
  if (this != &o) {
    if (!token_digest_.empty()) sodium_memzero(token_digest_.data(), token_digest_.size());
    unix_mode_ = o.unix_mode_;
    tcp_mode_ = o.tcp_mode_;
    token_digest_ = std::move(o.token_digest_);
  }
  return *this;
}
MethodGate::~MethodGate() {
  if (!token_digest_.empty()) sodium_memzero(token_digest_.data(), token_digest_.size());
}

EnforcementMode MethodGate::mode_for(CallerOrigin origin) const noexcept {
  return origin == CallerOrigin::Unix ? unix_mode_ : tcp_mode_;
}

// Both sides are hashed to the same length, then compared in constant time. With no token
// configured nothing is valid, whatever the caller sends.
bool MethodGate::is_valid_token(const std::optional<std::string>& token) const noexcept {
  if (!token || token_digest_.empty()) return false;
  std::string d = digest(*token);
  const bool same = d.size() == token_digest_.size() && sodium_memcmp(d.data(), token_digest_.data(), d.size()) == 0;
  sodium_memzero(d.data(), d.size());
  return same;
}

// An empty result means the call may go on; a response is the refusal to send back. In permissive
// mode a wrong token is treated like a missing one.
std::optional<ipc::JsonRpcResponse> MethodGate::check(std::string_view method, const nlohmann::json& id,
                                                      const CallerContext& caller) const {
  if (!classify_method(method) || is_valid_token(caller.token)) return std::nullopt;
  const std::string origin(to_string(caller.origin));
  if (mode_for(caller.origin) == EnforcementMode::Enforced) {
    // Without notes every refusal is logged; with them first_refused decides, which keeps a
    // repeating caller from flooding the log.
    if (!caller.notes || caller.notes->first_refused())
      log::warn(kTarget, {{"method", method}, {"origin", origin}},
                "MethodGate: rejecting unauthenticated call to protected method");
    return error_with_data(id, kPermissionDenied, fmt::format("Permission denied: {} requires authentication", method),
                           nlohmann::json{{"method", method}});
  }
  if (!caller.notes || caller.notes->first_allowed())
    log::warn(kTarget, {{"method", method}, {"origin", origin}},
              "MethodGate: protected method called without token (permissive — allowing)");
  return std::nullopt;
}

ipc::JsonRpcResponse MethodGate::handle_auth_mode(nlohmann::json id, const CallerContext& caller) const {
  return success(std::move(id), nlohmann::json{{"mode", to_string(mode_for(caller.origin))}});
}

// Reports the token alone, so a caller that permissive mode would let through can still read
// "authenticated": false.
ipc::JsonRpcResponse MethodGate::handle_auth_check(nlohmann::json id, const CallerContext& caller) const {
  return success(std::move(id), nlohmann::json{{"authenticated", is_valid_token(caller.token)},
                                               {"mode", to_string(mode_for(caller.origin))}});
}

// has_token tells that a token was sent, not that it is valid.
ipc::JsonRpcResponse MethodGate::handle_auth_peer_info(nlohmann::json id, const CallerContext& caller) {
  return success(std::move(id),
                 nlohmann::json{{"has_token", caller.token.has_value()}, {"origin", to_string(caller.origin)}});
}

}  // namespace orvane::server
