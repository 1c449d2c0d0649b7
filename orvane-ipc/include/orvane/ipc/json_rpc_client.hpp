#pragma once
// A JSON-RPC 2.0 client over a local socket: one connection per call, one request line out, one
// answer line back, connect, write and read each bounded by the client's time-out, answers by
// 16 MiB. The answer must carry the request's id.

#include <utility>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "orvane/core/model/topology_edge.hpp"
#include "orvane/core/model/veltan_info.hpp"
#include "orvane/ipc/json_rpc.hpp"

namespace orvane::ipc {

class JsonRpcClientError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { Connection, JsonRpc, Serialization, Timeout, Io, InvalidResponse };

  static JsonRpcClientError connection(std::string message);      // "Connection failed: {}"
  static JsonRpcClientError json_rpc(std::int32_t code, std::string message);  // "JSON-RPC error (code {}): {}"
  static JsonRpcClientError serialization(std::string message);   // "Serialization failed: {}"
  static JsonRpcClientError timeout(std::string message);         // "Timeout: {}"
  static JsonRpcClientError io(std::error_code code, std::string message);  // "I/O error: {}"
  static JsonRpcClientError invalid_response(std::string message);  // "Invalid response: {}"

  Kind kind() const noexcept { return kind_; }
  /// JsonRpc: the peer's error code.
  std::int32_t rpc_code() const noexcept { return rpc_code_; }
  /// Io: the I/O error.
  std::error_code io_code() const noexcept { return io_code_; }
  /// The text inside the display.
  const std::string& message() const noexcept { return message_; }

 private:
  JsonRpcClientError(Kind kind, std::string what, std::string message)
      : std::runtime_error(std::move(what)), kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::int32_t rpc_code_ = 0;
  std::error_code io_code_;
  std::string message_;
};

/// A service's view of the topology, as "topology.get" answers it.
struct TopologyData {
  std::vector<core::VeltanInfo> veltans;
  std::vector<core::TopologyEdge> edges;
};
void read_value(core::serial::Source& s, TopologyData& v);

class JsonRpcClient {
 public:
  using Duration = std::chrono::nanoseconds;

  /// The time-out is the RPC time-out (ORVANE_RPC_TIMEOUT_SECS, default 5 s).
  explicit JsonRpcClient(std::filesystem::path socket_path);
  JsonRpcClient(std::filesystem::path socket_path, Duration timeout);

  const std::filesystem::path& socket_path() const noexcept { return socket_path_; }
  Duration timeout() const noexcept { return timeout_; }

  /// One exchange; the peer's answer as it came (an error answer is no failure here).
  boost::asio::awaitable<JsonRpcResponse> send_request(std::string method, nlohmann::json params) const;
  /// `send_request` and `extract_result`.
  boost::asio::awaitable<nlohmann::json> call(std::string method, nlohmann::json params) const;
  /// "topology.get" read as TopologyData.
  boost::asio::awaitable<TopologyData> get_topology() const;

  /// The result; the peer's error as JsonRpc with its code and message; InvalidResponse
  /// "Response has no result field" when there is neither.
  static nlohmann::json extract_result(JsonRpcResponse response);

  /// JsonRpcClient { socket_path: "...", timeout: 5s, request_id: 1 }
  std::string debug_string() const;

 private:
  std::filesystem::path socket_path_;
  Duration timeout_;
  std::shared_ptr<std::atomic<std::uint64_t>> request_id_ = std::make_shared<std::atomic<std::uint64_t>>(1);
};

}  // namespace orvane::ipc
