// The content provider: endpoint search, one JSON-RPC exchange per request, and its answers.

#include <utility>

#include "orvane/content/content_backend.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <system_error>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "orvane/content/notebook.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/config/constants/network.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/net/transport.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/discovery/discovery_service.hpp"
#include "orvane/ipc/exchange.hpp"
#include "orvane/ipc/mirl.hpp"
#include "orvane/ipc/socket_path.hpp"

namespace orvane::content {

namespace fs = std::filesystem;
namespace log = core::log;
using boost::asio::awaitable;
using namespace std::chrono_literals;

namespace {

// Turns a content path into a response by asking a provider process over a Unix or TCP socket.
// resolve_endpoint chooses where the provider listens; resolve then opens a new connection for
// each request, sends one JSON line and hands the line that comes back to parse_resolve_reply. If
// a MIRL client configuration is found in the environment, a four-frame handshake has to finish on
// the stream before the request is written. Transport and reply failures travel as
// ContentBackendError values inside a ResolveOutcome, which content_answer and
// content_index_answer turn into a response. Requests on one client share its endpoint and its id
// counter.
constexpr std::string_view kTarget = "orvane::web_mode::content_backend";
constexpr auto kConnectLimit = 2s;
constexpr auto kFrameLimit = 5s;
constexpr std::size_t kFrameCap = 64 * 1024;
constexpr auto kWriteLimit = 5s;
constexpr auto kReplyLimit = 30s;

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Sockets named by peers count only when this user or root owns them.
bool owned_socket(const fs::path& p) {
  // A stat that fails counts as not owned, so a socket that vanished after path_exists saw it is
  // passed over like a foreign one.
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  return st.st_uid == ::getuid() || st.st_uid == 0;
}

// A peer-given TCP endpoint counts only on a loopback host.
bool loopback_address(std::string_view address) {
  // The port is cut at the last colon, then brackets are removed: "[::1]:9000" becomes "[::1]" and
  // then "::1", which parses as a loopback address. Names are not looked up; apart from the
  // literal "localhost", a host that is not a numeric address is turned down.
  const auto colon = address.rfind(':');
  std::string host(address.substr(0, colon == std::string_view::npos ? address.size() : colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(host, ec);
  return !ec && ip.is_loopback();
}

// Joins the provider name and the family id, so with no provider set and a family id of "abc" the
// file is "content-provider-abc.sock" in the resolved socket directory. resolve_endpoint uses this
// path twice: as a candidate, and as the last resort.
fs::path convention_path() {
  const std::string provider = core::env::var("CONTENT_BACKEND_PROVIDER").value_or("content-provider");
  return core::constants::network::resolve_quenmar_socket_dir() / (provider + "-" + ipc::get_family_id() + ".sock");
}

std::optional<std::string> decode_base64(std::string_view text) {
  // Four Base64 characters give three bytes, and the extra three cover a group cut short by the
  // division: 10 characters reserve 10 / 4 * 3 + 3 = 9 bytes. The real length comes back in len.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium_base642bin stops at a character outside the alphabet and can
  // still return 0. Comparing end with the end of the text is what turns down input with trailing
  // or embedded foreign characters, line breaks included, as no ignore set is passed.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// One handshake frame within its deadline and size cap.
awaitable<std::string> read_small_frame(core::TransportStream& stream, std::string_view step) {
  // One deadline covers the length prefix and the payload together, so a peer sending a byte at a
  // time can't stretch the wait beyond kFrameLimit.
  ipc::Deadline deadline(stream, kFrameLimit);
  try {
    std::array<unsigned char, 4> head{};
    std::size_t got = 0;
    // read_some may deliver fewer bytes than asked for, so both loops go on from got until their
    // count is reached. A read of zero bytes is taken as the end of the stream and fails the step.
    while (got < head.size()) {
      const auto n = co_await stream.read_some(boost::asio::buffer(head.data() + got, head.size() - got));
      if (n == 0) throw ipc::mirl::MirlHandshakeError::io(step, "early eof");
      got += n;
    }
    // The length is big-endian: the bytes 00 00 01 02 mean 258. Each byte is widened before the
    // shift, which keeps the top one out of the sign bit of an int.
    const std::uint32_t len = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                              (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
    // Checked before the payload is allocated, so the peer's number can't ask for more than the
    // cap. A length of exactly 65536 still passes.
    if (len > kFrameCap) throw ipc::mirl::MirlHandshakeError::io(step, "MIRL frame too large: " + std::to_string(len));
    std::string payload(len, '\0');
    got = 0;
    while (got < len) {
      const auto n = co_await stream.read_some(boost::asio::buffer(payload.data() + got, len - got));
      if (n == 0) throw ipc::mirl::MirlHandshakeError::io(step, "early eof");
      got += n;
    }
    // disarm reports whether the deadline had already fired. It is asked on success too, so a
    // frame completed too late still counts as timed out.
    if (deadline.disarm()) throw ipc::mirl::MirlHandshakeError::io(step, "timed out");
    co_return payload;
  } catch (const boost::system::system_error& e) {
    // An expired deadline also surfaces here as a failed read, so disarm is asked first; otherwise
    // the error would show the stream's own message instead of the timeout.
    if (deadline.disarm()) throw ipc::mirl::MirlHandshakeError::io(step, "timed out");
    throw ipc::mirl::MirlHandshakeError::io(step, e.code().message());
  }
}

// The payload is taken by value so that it lives in the coroutine's frame while the write is
// suspended. Failures of the write become a handshake error carrying the step's name, with the
// deadline asked first, as in read_small_frame.
awaitable<void> write_small_frame(core::TransportStream& stream, std::string_view step, std::string payload) {
  ipc::Deadline deadline(stream, kFrameLimit);
  try {
    co_await ipc::mirl::write_frame(stream, payload);
  } catch (const std::exception& e) {
    throw ipc::mirl::MirlHandshakeError::io(step, deadline.disarm() ? "timed out" : e.what());
  }
}

nlohmann::json parse_step(std::string_view text, std::string_view step) {
  try {
    return std::move(core::serial::read_json<core::serial::JsonValue>(text).get());
  } catch (const core::serial::ReadError& e) {
    throw ipc::mirl::MirlHandshakeError::json(step, e.what());
  }
}

std::string text_or(const nlohmann::json& j, const char* key, std::string fallback) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Two round trips in fixed order: hello out, challenge in, response out, completion in. Each step
// throws MirlHandshakeError under its own name, and rpc_transport turns that into a connect error.
// The stream carries plain request and reply lines afterwards, so the four frames have to be fully
// consumed here.
awaitable<void> client_handshake(core::TransportStream& stream, const ipc::mirl::MirlClientConfig& config) {
  const nlohmann::json hello{{"protocol", "mirl"}, {"version", 1},
                             {"client_ephemeral_pub", ipc::mirl::generate_ephemeral_pub()}};
  co_await write_small_frame(stream, "write ClientHello", hello.dump());
  const auto server_hello = parse_step(co_await read_small_frame(stream, "read ServerHello"), "parse ServerHello");
  if (server_hello.is_object() && server_hello.contains("error")) {
    throw ipc::mirl::MirlHandshakeError::verify_failed(text_or(server_hello, "error", "unknown"));
  }
  const std::string challenge = server_hello.is_object() ? text_or(server_hello, "challenge", "") : "";
  // If session_id is present it wins over session_token, even when it is not a string, and then
  // the value is empty. HandshakeComplete may replace it below; here it serves the log line alone.
  std::string session = server_hello.is_object() && server_hello.contains("session_id")
                            ? text_or(server_hello, "session_id", "")
                            : (server_hello.is_object() ? text_or(server_hello, "session_token", "") : "");
  const nlohmann::json answer{
      {"response", ipc::mirl::compute_challenge_response(config.family_seed, challenge)},
      {"preferred_cipher", config.preferred_cipher}};
  co_await write_small_frame(stream, "write ChallengeResponse", answer.dump());
  const auto done =
      parse_step(co_await read_small_frame(stream, "read HandshakeComplete"), "parse HandshakeComplete");
  if (done.is_object() && done.contains("error")) {
    // A reason member is preferred to error. The contains tests come first because indexing a
    // const JSON object with an absent key is undefined in nlohmann::json.
    const auto& reason = done.contains("reason") ? done["reason"] : done["error"];
    throw ipc::mirl::MirlHandshakeError::verify_failed(reason.is_string() ? reason.get<std::string>()
                                                                          : "handshake rejected");
  }
  const std::string cipher = done.is_object() ? text_or(done, "cipher", "null") : "null";
  if (done.is_object() && done.contains("session_id")) session = text_or(done, "session_id", "");
  log::info("orvane::ipc::mirl", {{"session_id", session}, {"cipher", cipher}}, "MIRL client handshake complete");
}

// Connect, handshake when a seed is set, write the request, read one line.
awaitable<std::variant<std::string, ContentBackendError>> rpc_transport(core::TransportEndpoint endpoint,
                                                                         std::string request) {
  const std::string shown = core::to_string(endpoint);
  // The stream is held in an optional because it is created inside the try block yet has to
  // outlive it for the handshake and the exchange.
  std::optional<core::TransportStream> stream;
  try {
    stream.emplace(co_await ipc::connect_within(endpoint, kConnectLimit));
  } catch (const ipc::ExchangeError& e) {
    co_return ContentBackendError::connect(shown, e.what());
  }
  if (auto config = ipc::mirl::MirlClientConfig::from_env()) {
    try {
      co_await client_handshake(*stream, *config);
    } catch (const ipc::mirl::MirlHandshakeError& e) {
      co_return ContentBackendError::connect(shown, e.what());
    }
  }
  ipc::ExchangeLimits limits{kConnectLimit, kWriteLimit, kReplyLimit, ipc::max_reply_len};
  try {
    co_return co_await ipc::write_then_read(*stream, std::move(request), limits, ipc::ReplyForm::Line);
  } catch (const ipc::ExchangeError& e) {
    // An overlong reply gets a message with the limit in it. It keeps the kind Write, as do the
    // other failures after the connection stands, reading included; Connect covers connecting and
    // the handshake.
    if (e.cause() == ipc::ExchangeError::Cause::TooLong) {
      co_return ContentBackendError(ContentBackendError::Kind::Write,
                                    "write: reply line exceeds " + std::to_string(ipc::max_reply_len) + " bytes");
    }
    co_return ContentBackendError(ContentBackendError::Kind::Write, std::string("write: ") + e.what());
  }
}

}  // namespace

std::string ContentEndpoint::display() const {
  if (const auto* u = std::get_if<Unix>(&value)) return "unix:" + core::env::utf8_lossy(u->path.native());
  return "tcp:" + std::get<Tcp>(value).address;
}

core::TransportEndpoint ContentEndpoint::to_transport_endpoint() const {
  if (const auto* u = std::get_if<Unix>(&value)) return core::TransportEndpoint::uds(u->path);
  const auto& address = std::get<Tcp>(value).address;
  const auto colon = address.rfind(':');
  if (colon != std::string::npos) {
    if (auto port = core::env::parse_unsigned<std::uint16_t>(std::string_view(address).substr(colon + 1))) {
      return core::TransportEndpoint::tcp(address.substr(0, colon), *port);
    }
  }
  return core::TransportEndpoint::tcp(address, 0);
}

ContentBackendError ContentBackendError::connect(std::string_view endpoint, std::string_view error) {
  return ContentBackendError(Kind::Connect, "connect(" + std::string(endpoint) + "): " + std::string(error));
}

ResolveOutcome parse_resolve_reply(std::string_view line) {
  nlohmann::json reply;
  try {
    reply = std::move(core::serial::read_json<core::serial::JsonValue>(line).get());
  } catch (const core::serial::ReadError& e) {
    return ContentBackendError(ContentBackendError::Kind::Serialize, std::string("serialize: ") + e.what());
  }
  // An error member is tested before result, so a reply with both counts as missing content, and
  // so does an error of whatever code. Transport and format failures stay separate as
  // ContentBackendError, which lets content_answer choose between 404 and 502.
  if (reply.is_object() && reply.contains("error")) return ContentMissing{};
  if (!reply.is_object() || !reply.contains("result")) {
    return ContentBackendError(ContentBackendError::Kind::Protocol, "no result field");
  }
  const auto& result = reply["result"];
  if (!result.is_object() || !result.contains("content") || !result["content"].is_string()) {
    return ContentBackendError(ContentBackendError::Kind::Protocol, "missing content field");
  }
  auto body = decode_base64(result["content"].get_ref<const std::string&>());
  if (!body) return ContentBackendError(ContentBackendError::Kind::Base64, "base64 decode: invalid Base64 text");
  std::string mime = "application/octet-stream";
  if (const auto it = result.find("mime_type"); it != result.end() && it->is_string()) mime = it->get<std::string>();
  return ContentFound{std::move(*body), std::move(mime)};
}

// The first hit wins: explicit socket, explicit TCP endpoint, convention socket if it exists, then
// discovery. The two explicit settings are taken as given, without a look at whether something
// listens there.
awaitable<ContentEndpoint> ContentBackendClient::resolve_endpoint() {
  if (auto socket = core::env::var("CONTENT_BACKEND_SOCKET")) {
    log::info(kTarget, {{"socket", *socket}}, "content backend: explicit socket");
    co_return ContentEndpoint{ContentEndpoint::Unix{*socket}};
  }
  if (auto tcp = core::env::var("CONTENT_BACKEND_ENDPOINT")) {
    log::info(kTarget, {{"endpoint", *tcp}}, "content backend: explicit TCP endpoint");
    co_return ContentEndpoint{ContentEndpoint::Tcp{*tcp}};
  }
  const auto path = convention_path();
  if (path_exists(path)) {
    log::info(kTarget, {{"socket", path.string()}}, "content backend: convention socket");
    co_return ContentEndpoint{ContentEndpoint::Unix{path}};
  }
  if (auto found = co_await discover_content_endpoint()) co_return std::move(*found);
  // The convention path is returned although nothing exists there yet. The caller always gets an
  // endpoint, and a provider still absent later shows as a connect error naming this path.
  log::warn(kTarget, {{"socket", path.string()}}, "content backend: no socket found, using convention path");
  co_return ContentEndpoint{ContentEndpoint::Unix{path}};
}

// Failures of the discovery service or its query are logged at debug level and yield no endpoint,
// so resolve_endpoint can go on to its fallback. Records are tried in the order received, and the
// first acceptable address ends the search.
awaitable<std::optional<ContentEndpoint>> ContentBackendClient::discover_content_endpoint() {
  std::optional<discovery::DiscoveryServiceClient> client;
  try {
    client.emplace(discovery::DiscoveryServiceClient::discover(ipc::get_family_id()));
  } catch (const std::exception& e) {
    log::debug(kTarget, "content discovery service: {}", std::string(e.what()));
    co_return std::nullopt;
  }
  std::vector<core::VeltanInfo> records;
  try {
    records = co_await client->discover_by_capability("content");
  } catch (const std::exception& e) {
    log::debug(kTarget, "content capability query: {}", std::string(e.what()));
    co_return std::nullopt;
  }
  for (const auto& r : records) {
    if (r.endpoints && r.endpoints->unix_socket && path_exists(*r.endpoints->unix_socket)) {
      const auto& socket = *r.endpoints->unix_socket;
      if (owned_socket(socket)) {
        log::info(kTarget, {{"veltan", r.name}, {"socket", socket}}, "content backend: discovered local Unix socket via mesh");
        co_return ContentEndpoint{ContentEndpoint::Unix{socket}};
      }
      log::debug(kTarget, {{"veltan", r.name}, {"socket", socket}}, "content backend: socket of another user skipped");
    }
    if (r.endpoints && r.endpoints->http && r.endpoints->http->starts_with("http://")) {
      const std::string address = r.endpoints->http->substr(7);
      if (loopback_address(address.substr(0, address.find('/')))) {
        log::info(kTarget, {{"veltan", r.name}, {"endpoint", address}}, "content backend: discovered TCP endpoint via mesh");
        co_return ContentEndpoint{ContentEndpoint::Tcp{address}};
      }
      log::debug(kTarget, {{"veltan", r.name}, {"endpoint", address}}, "content backend: non-loopback endpoint skipped");
    }
    const std::string& e = r.endpoint;
    std::string ext = fs::path(e).extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A general endpoint is taken as a socket path if it ends in ".sock" in either case or is
    // absolute. The continue below then applies whether or not the socket was usable, so a path
    // holding a colon is never tried as host and port.
    if (ext == ".sock" || e.starts_with('/')) {
      if (path_exists(e)) {
        if (owned_socket(e)) {
          log::info(kTarget, {{"veltan", r.name}, {"socket", e}}, "content backend: discovered socket");
          co_return ContentEndpoint{ContentEndpoint::Unix{e}};
        }
        log::debug(kTarget, {{"veltan", r.name}, {"socket", e}}, "content backend: socket of another user skipped");
      }
      continue;
    }
    if (e.find(':') != std::string::npos && !e.starts_with("http")) {
      if (loopback_address(e)) {
        log::info(kTarget, {{"veltan", r.name}, {"endpoint", e}}, "content backend: discovered TCP endpoint");
        co_return ContentEndpoint{ContentEndpoint::Tcp{e}};
      }
      log::debug(kTarget, {{"veltan", r.name}, {"endpoint", e}}, "content backend: non-loopback endpoint skipped");
    }
  }
  co_return std::nullopt;
}

awaitable<ResolveOutcome> ContentBackendClient::resolve(std::string path) {
  // fetch_add gives each call its own id. The newline added to the request below ends the line;
  // dump escapes line breaks inside strings, so the path can't end it early.
  const std::uint64_t id = next_id_.fetch_add(1);
  const nlohmann::json request{
      {"jsonrpc", "2.0"}, {"method", "content.resolve"}, {"params", {{"path", path}}}, {"id", id}};
  auto line = co_await ipc::on_strand(rpc_transport(endpoint_.to_transport_endpoint(), request.dump() + "\n"));
  if (auto* error = std::get_if<ContentBackendError>(&line)) co_return std::move(*error);
  co_return parse_resolve_reply(std::get<std::string>(line));
}

ContentResponse content_answer(std::string_view path, ResolveOutcome outcome, bool strip_sources,
                               std::uint64_t max_age) {
  if (auto* error = std::get_if<ContentBackendError>(&outcome)) {
    log::error(kTarget, {{"path", std::string(path)}, {"error", error->display()}}, "content.resolve failed");
    return text_response(502, "Content backend unavailable: " + error->display());
  }
  if (std::holds_alternative<ContentMissing>(outcome)) return not_found();
  auto& found = std::get<ContentFound>(outcome);
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  // The dot has to lie at least two places after the last slash, so that a name comes before the
  // extension. In "/a/.ipynb" the slash is at 2 and the dot at 3, and 3 > 3 fails; in "/a/b.ipynb"
  // the dot is at 4 and the test holds.
  const bool ipynb_path =
      dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash + 1) &&
      lower(path.substr(dot + 1)) == "ipynb";
  const auto base = core::env::trim(std::string_view(found.mime_type).substr(0, found.mime_type.find(';')));
  if (ipynb_path || base == "application/x-ipynb+json" || base == "application/x-jupyter") {
    // If render_notebook yields no page, control falls through and the body goes out under the
    // provider's own type.
    if (auto page = render_notebook(found.body, strip_sources)) {
      auto r = build_response(std::move(*page), kHtmlType, max_age);
      r.headers.emplace_back("Content-Security-Policy", std::string(kNotebookCsp));
      return r;
    }
  }
  auto r = build_response(std::move(found.body), found.mime_type, max_age);
  // build_response replaces a type holding control characters, so a difference here means the
  // provider's type was unusable, and a 500 is sent rather than the body under another type.
  if (r.content_type != found.mime_type) return text_response(500, "response build error");
  return r;
}

// A backend error and missing content both lead to the dashboard page, so the index still answers
// while the provider is down. The age of 0 leaves the cache header value empty.
ContentResponse content_index_answer(ResolveOutcome outcome, std::string_view dashboard_page) {
  if (auto* found = std::get_if<ContentFound>(&outcome)) {
    auto r = build_response(std::move(found->body), found->mime_type, 0);
    if (r.content_type == found->mime_type) return r;
    return text_response(500, "response build error");
  }
  return build_response(std::string(dashboard_page), kHtmlType, 0);
}

}  // namespace orvane::content
