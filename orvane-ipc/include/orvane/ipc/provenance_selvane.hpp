#pragma once
// The client of the Provenance Selvane, three services that record where data came from: a
// session graph ("dag.session"), braids of contributions ("braid.create") and a spine ledger
// ("spine.create"). Their sockets are found by capability; each call is one JSON-RPC exchange.

#include <utility>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace orvane::ipc {

class ProvenanceRpcError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { Connect, Serialize, Io, Parse, Rpc, NoResult };

  static ProvenanceRpcError connect(std::string path, std::error_code code, std::string message);  // "connect {}: {}"
  static ProvenanceRpcError serialize(std::string message);                                    // "serialize: {}"
  static ProvenanceRpcError io(std::string context, std::error_code code, std::string message);  // "{}: {}"
  static ProvenanceRpcError parse(std::string message);                                        // "parse: {}"
  static ProvenanceRpcError rpc(nlohmann::json error);                                         // "RPC error: {}"
  static ProvenanceRpcError no_result();                                                       // "no result in response"

  Kind kind() const noexcept { return kind_; }
  std::error_code code() const noexcept { return code_; }
  const nlohmann::json& error_value() const noexcept { return error_; }

 private:
  ProvenanceRpcError(Kind kind, std::string what) : std::runtime_error(std::move(what)), kind_(kind) {}
  Kind kind_;
  std::error_code code_;
  nlohmann::json error_;
};

/// Which of the three services were found.
struct SelvaneAvailability {
  bool dag = false;
  bool braid = false;
  bool spine = false;
  bool operator==(const SelvaneAvailability&) const = default;
};

/// A provenance session as the session graph answers it.
struct ProvenanceSession {
  std::string session_id;
  std::string name;
};

/// The first eight bytes of the BLAKE3 digest of `data`, read as a little-endian number (the
/// same value on every machine).
std::uint64_t blake3_hash(std::span<const std::uint8_t> data) noexcept;
std::uint64_t blake3_hash(std::string_view data) noexcept;

/// The socket of the service offering `capability`: "{CAPABILITY}_SOCKET" (dots as underscores,
/// upper case), then PROVENANCE_SELVANE_SOCKET, when something exists there; else the first
/// "*.sock" in "{XDG_RUNTIME_DIR or /tmp}/{ecosystem dir}" whose stem contains the capability's
/// first word ("entry" looks for "spine", "contribution" for "braid"). None when nothing matches.
std::optional<std::string> discover_capability_socket(std::string_view capability);

class ProvenanceSelvaneClient {
 public:
  std::optional<std::string> dag_socket;
  std::optional<std::string> braid_socket;
  std::optional<std::string> spine_socket;

  /// The three sockets by capability; never fails.
  static ProvenanceSelvaneClient discover();

  SelvaneAvailability availability() const;
  std::uint64_t next_id() const noexcept { return next_id_->load(); }

  /// "dag.session.create" {"name"} on the session graph.
  boost::asio::awaitable<ProvenanceSession> begin_session(std::string name) const;
  /// "braid.create" {"session_id", "contribution", "digest"} on the braids service; the result.
  /// `digest` is `blake3_hash` of the contribution's compact JSON text, in hexadecimal.
  boost::asio::awaitable<nlohmann::json> record_contribution(const ProvenanceSession& session,
                                                             nlohmann::json contribution) const;
  /// "spine.create" {"session_id"} on the spine ledger; the result.
  boost::asio::awaitable<nlohmann::json> archive_session(const ProvenanceSession& session) const;

 private:
  boost::asio::awaitable<nlohmann::json> call(const std::optional<std::string>& socket, std::string_view service,
                                              std::string method, nlohmann::json params) const;
  std::shared_ptr<std::atomic<std::uint64_t>> next_id_ = std::make_shared<std::atomic<std::uint64_t>>(1);
};

}  // namespace orvane::ipc
