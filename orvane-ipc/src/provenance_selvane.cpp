/*
 * Records provenance through three local services, reached over Unix sockets by JSON-RPC: one for
 * sessions, one for contributions and one for archiving. Discovery looks for each socket
 * separately, and a service that was not found only fails the calls that need it. The usual order
 * is to begin a session, record contributions under its id and then archive it. All requests go
 * through call, which shares one id counter and turns failures into ProvenanceRpcError.
 */
#include <utility>

#include "orvane/ipc/provenance_selvane.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "orvane/ipc/exchange.hpp"
#include "orvane/ipc/json_rpc_call.hpp"
#include "orvane/core/base/blake3.hpp"
#include "orvane/core/config/constants/network.hpp"
#include "orvane/core/config/constants/timeouts.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/serial/source.hpp"

using boost::asio::awaitable;

namespace orvane::ipc {

// ---- errors ----

ProvenanceRpcError ProvenanceRpcError::connect(std::string path, std::error_code code, std::string m) {
  ProvenanceRpcError e(Kind::Connect, "connect " + path + ": " + m);
  e.code_ = code;
  return e;
}
ProvenanceRpcError ProvenanceRpcError::serialize(std::string m) { return {Kind::Serialize, "serialize: " + m}; }
ProvenanceRpcError ProvenanceRpcError::io(std::string context, std::error_code code, std::string m) {
  ProvenanceRpcError e(Kind::Io, context + ": " + m);
  e.code_ = code;
  return e;
}
ProvenanceRpcError ProvenanceRpcError::parse(std::string m) { return {Kind::Parse, "parse: " + m}; }
ProvenanceRpcError ProvenanceRpcError::rpc(nlohmann::json error) {
  // The text is built from the error before the next line moves the value into the exception.
  ProvenanceRpcError e(Kind::Rpc, "RPC error: " + error.dump());
  e.error_ = std::move(error);
  return e;
}
ProvenanceRpcError ProvenanceRpcError::no_result() { return {Kind::NoResult, "no result in response"}; }

// ---- digests ----

std::uint64_t blake3_hash(std::span<const std::uint8_t> data) noexcept {
  const auto digest = core::blake3(data);
  std::uint64_t v = 0;
  // Takes the first eight digest bytes, lowest first: a digest starting 01 02 followed by six zero
  // bytes gives 0x0201, or 513. The shifts make the value the same on any byte order.
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{digest[static_cast<std::size_t>(i)]} << (8 * i);
  return v;
}

std::uint64_t blake3_hash(std::string_view data) noexcept {
  return blake3_hash(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// ---- sockets ----

namespace {

bool exists(const std::string& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  // True for anything at the path, not just a socket. A path that cannot be examined counts as
  // absent.
  return !ec && st.type() != std::filesystem::file_type::not_found;
}

}  // namespace

// Tries a variable named after the capability, then a shared variable, then a scan of the runtime
// directory. A variable that points to a missing path is passed over rather than treated as an
// error.
std::optional<std::string> discover_capability_socket(std::string_view capability) {
  const std::string runtime = core::env::var("XDG_RUNTIME_DIR").value_or("/tmp");

  std::string var(capability);
  // Builds the variable name: "dag.session" becomes DAG_SESSION_SOCKET. Only ASCII letters are
  // raised, by subtracting 32, so the locale has no influence.
  std::replace(var.begin(), var.end(), '.', '_');
  std::transform(var.begin(), var.end(), var.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  var += "_SOCKET";
  if (auto v = core::env::var(var); v && exists(*v)) return v;
  if (auto v = core::env::var("PROVENANCE_SELVANE_SOCKET"); v && exists(*v)) return v;

  // The part before the first dot is the hint, so "dag.session" gives "dag". Without a dot, find
  // returns npos and the whole name is used.
  std::string hint(capability.substr(0, capability.find('.')));
  // These two capabilities are looked up under a different socket name; other prefixes are used
  // unchanged.
  if (hint == "entry") hint = "spine";
  else if (hint == "contribution") hint = "braid";

  const std::filesystem::path dir = std::filesystem::path(runtime) / core::constants::network::ecosystem_runtime_dir_name();
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A runtime directory that is missing or cannot be opened means not found, not an error.
  if (ec) return std::nullopt;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    // An error while advancing ends the scan, and the capability is reported as not found.
    if (ec) break;
    const auto& path = it->path();
    if (path.extension() != ".sock") continue;
    // The hint may appear anywhere in the file name without its extension, so "dag" matches
    // my-dag-1.sock. Directory order is unspecified, so with several matches any of them may be
    // returned.
    if (core::env::utf8_lossy(path.stem().string()).find(hint) != std::string::npos) return core::env::utf8_lossy(path.string());
  }
  return std::nullopt;
}

// The paths are looked up once here and then kept, so a service that starts later is seen only by
// a newly discovered client.
ProvenanceSelvaneClient ProvenanceSelvaneClient::discover() {
  ProvenanceSelvaneClient c;
  c.dag_socket = discover_capability_socket("dag.session");
  c.braid_socket = discover_capability_socket("braid.create");
  c.spine_socket = discover_capability_socket("spine.create");
  return c;
}

// Tells only whether a path was found at discovery; no connection is tried.
SelvaneAvailability ProvenanceSelvaneClient::availability() const {
  return {dag_socket.has_value(), braid_socket.has_value(), spine_socket.has_value()};
}

// ---- calls ----

awaitable<nlohmann::json> ProvenanceSelvaneClient::call(const std::optional<std::string>& socket, std::string_view service,
                                                        std::string method, nlohmann::json params) const {
  // An undiscovered service is reported as a connect error, with the service name standing where
  // the socket path would be.
  if (!socket)
    throw ProvenanceRpcError::connect(std::string(service), std::make_error_code(std::errc::no_such_file_or_directory),
                                      "service not discovered");
  JsonRpcReply reply;
  try {
    JsonRpcRequest request{"2.0", std::move(method), std::move(params), next_id_->fetch_add(1)};
    reply = co_await call_json_rpc(core::TransportEndpoint::uds(*socket), std::move(request),
                                   ExchangeLimits::all(core::constants::timeouts::default_rpc_timeout()));
  } catch (const JsonRpcWriteError& e) {
    throw ProvenanceRpcError::serialize(e.what());
  } catch (const ExchangeError& e) {
    using S = ExchangeError::Stage;
    // Connect failures name the socket path; later ones name the step instead, with every stage
    // but Write described as reading.
    if (e.stage() == S::Connect) throw ProvenanceRpcError::connect(*socket, e.code(), e.what());
    throw ProvenanceRpcError::io(e.stage() == S::Write ? "write request" : "read response", e.code(), e.what());
  } catch (const core::serial::ReadError& e) {
    throw ProvenanceRpcError::parse(e.what());
  }
  // The service's error object is kept whole in the exception, so callers can inspect it. It is
  // tested before the result and therefore wins if both are present.
  if (const auto* err = reply.failure()) throw ProvenanceRpcError::rpc(*err);
  if (reply.has_result) co_return std::move(reply.result);
  throw ProvenanceRpcError::no_result();
}

awaitable<ProvenanceSession> ProvenanceSelvaneClient::begin_session(std::string name) const {
  nlohmann::json params = nlohmann::json::object();
  // Copied, because the name is also needed for the session returned at the end.
  params["name"] = name;
  std::string method = "dag.session.create";
  auto result = co_await call(dag_socket, "dag.session", std::move(method), std::move(params));
  // A result that is not an object ends up as end(), so it gives the same parse error as a missing
  // or non-string session_id.
  const auto id = result.is_object() ? result.find("session_id") : result.end();
  if (id == result.end() || !id->is_string()) throw ProvenanceRpcError::parse("missing field `session_id`");
  co_return ProvenanceSession{id->get<std::string>(), std::move(name)};
}

awaitable<nlohmann::json> ProvenanceSelvaneClient::record_contribution(const ProvenanceSession& session,
                                                                       nlohmann::json contribution) const {
  nlohmann::json params = nlohmann::json::object();
  params["session_id"] = session.session_id;
  // The digest must be taken before the contribution is moved into the params. It covers the
  // compact dump, whose keys are sorted, so insertion order does not change it. Padding keeps it
  // at 16 digits: 513 becomes 0000000000000201.
  params["digest"] = fmt::format("{:016x}", blake3_hash(contribution.dump()));
  params["contribution"] = std::move(contribution);
  std::string method = "braid.create";
  co_return co_await call(braid_socket, "braid.create", std::move(method), std::move(params));
}

// Sends only the session id; the contributions themselves are not passed along again.
awaitable<nlohmann::json> ProvenanceSelvaneClient::archive_session(const ProvenanceSession& session) const {
  nlohmann::json params = nlohmann::json::object();
  params["session_id"] = session.session_id;
  std::string method = "spine.create";
  co_return co_await call(spine_socket, "spine.create", std::move(method), std::move(params));
}

}  // namespace orvane::ipc
