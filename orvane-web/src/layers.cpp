// The layers every answer passes: Host check, CORS, request logging, security headers and
// compression, around the router.

#include <algorithm>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <unordered_map>

#include <boost/beast/http/rfc7230.hpp>

#include "compress.hpp"
#include "packed_files.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/web/server.hpp"

namespace orvane::web {

namespace log = core::log;

namespace {

// The host of "scheme://host[:port]" (lower case, IPv6 without brackets); empty when unreadable.
std::string origin_host(std::string_view origin) {
  auto scheme = origin.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = origin.substr(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    return close == std::string_view::npos ? std::string() : ascii_lower(rest.substr(1, close - 1));
  }
  return ascii_lower(rest.substr(0, rest.find(':')));
}

// A WebSocket opening handshake: GET over HTTP/1.1 or later, with "upgrade" among the
// Connection tokens and "websocket" among the Upgrade ones.
bool asks_websocket_upgrade(const Request& req) {
  if (req.version < 11 || req.method != "GET") return false;
  const auto has_token = [&](std::string_view field, boost::beast::string_view token) {
    const auto value = req.headers.get(field);
    // token_list splits the value at its commas and compares without regard to case, so
    // "keep-alive, Upgrade" holds the token "upgrade".
    return value && boost::beast::http::token_list(boost::beast::string_view(value->data(), value->size())).exists(token);
  };
  return has_token("connection", "upgrade") && has_token("upgrade", "websocket");
}

// The request target as logged: a "token" query parameter carries a secret, so its value is
// shown as "***".
std::string logged_uri(const Request& req) {
  // A query without "token=" is logged exactly as it came. Otherwise it is rebuilt part by part:
  // "a=1&token=x&b=2" becomes "a=1&token=***&b=2", while a part such as "mytoken=1" is copied
  // unchanged because only the start of a part is compared.
  if (req.query.find("token=") == std::string::npos) return req.target;
  std::string out = req.path + "?";
  std::string_view q = req.query;
  for (bool first = true; !q.empty(); first = false) {
    const auto amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (!first) out += '&';
    out += part.starts_with("token=") ? std::string_view("token=***") : part;
  }
  return out;
}

// The host part of a Host header, or none when it is malformed.
std::optional<std::string> host_name(std::string_view host, bool& literal) {
  literal = false;
  if (host.empty()) return std::nullopt;
  if (host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // inet_pton needs a terminated string, which a view into the header does not promise, hence
    // the copy.
    std::string inner(host.substr(1, close - 1));
    in6_addr a6{};
    if (inet_pton(AF_INET6, inner.c_str(), &a6) != 1) return std::nullopt;
    literal = true;
    return ascii_lower(inner);
  }
  // The port is cut at the last colon, so "Example.org:8080" becomes "example.org"; a name without
  // a colon is kept whole.
  std::string name = ascii_lower(host.substr(0, host.rfind(':') == std::string_view::npos ? host.size() : host.rfind(':')));
  in_addr a4{};
  literal = inet_pton(AF_INET, name.c_str(), &a4) == 1;
  return name;
}

// The request headers that the CORS answer depends on, listed in Vary so that a cache does not
// hand one origin's answer to another.
constexpr std::string_view kVaryCors = "origin, access-control-request-method, access-control-request-headers";

// One store for the whole process, made on first use and shared by every Pipeline. C++ guarantees
// that the static is constructed once even when several threads arrive together.
detail::PackedFiles& packed_files() {
  static detail::PackedFiles files;
  return files;
}

// Reads exactly `length` bytes from `offset`, or returns none. An already open descriptor is
// preferred to the path, and pread leaves its file position alone, so several readers can share
// it.
std::optional<std::string> read_part(const FileBody& file) {
  if (file.open) {
    std::string data(file.length, '\0');
    std::size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = ::pread(file.open->fd(), data.data() + got, data.size() - got, static_cast<off_t>(file.offset + got));
      // Zero means the file ended before `length` bytes were read; the partial data is dropped
      // rather than passed off as the whole.
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    return data;
  }
  std::FILE* f = std::fopen(file.path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string data(file.length, '\0');
  const bool ok = std::fseek(f, static_cast<long>(file.offset), SEEK_SET) == 0 &&
                  std::fread(data.data(), 1, data.size(), f) == data.size();
  std::fclose(f);
  if (!ok) return std::nullopt;
  return data;
}

}  // namespace

// Filled in by the constructor and only read afterwards, through const methods.
struct Pipeline::Impl {
  std::shared_ptr<const Router> router;
  LayerOptions options;
  bool cors = false;
  bool any_origin = false;
  std::vector<std::string> origins;  // valid header values
  std::vector<std::string> hosts;    // hosts of the allowed origins

  bool origin_allowed(std::string_view origin) const {
    if (any_origin) return true;
    for (const auto& o : origins)
      if (o == origin) return true;
    return false;
  }

  bool host_allowed(std::string_view header) const {
    bool literal = false;
    auto name = host_name(header, literal);
    if (!name) return false;
    if (literal || *name == "localhost") return true;
    for (const auto& h : hosts)
      if (h == *name) return true;
    return false;
  }

  // A WebSocket may open from no page, the server's own page or an allowed origin.
  bool socket_origin_allowed(const Request& req) const {
    auto origin = req.headers.get("origin");
    if (!origin) return true;
    if (origin_allowed(*origin)) return true;
    auto host = req.headers.get("host");
    if (!host) return false;
    auto scheme = origin->find("://");
    return scheme != std::string_view::npos && ascii_lower(origin->substr(scheme + 3)) == ascii_lower(*host);
  }

  // Replaces the body with an encoded form when the type, the size and the client allow it; each
  // early return leaves the status and body as they were. A 206 is skipped because its range
  // counts bytes of the plain form, and a 304 has no body. Both references must stay valid until
  // the coroutine ends, which handle() ensures by awaiting it.
  boost::asio::awaitable<void> compress(const Request& req, Response& r) const {
    if (r.no_compress || r.stream || r.websocket || r.status == 206 || r.status == 304 || r.status < 200) co_return;
    if (r.headers.has("content-encoding")) co_return;
    auto ct = r.headers.get("content-type");
    if (!ct || !detail::compressible_type(*ct)) co_return;
    std::uint64_t size = r.file ? r.file->length : r.body.size();
    if (size < 32) co_return;
    // Files are read whole to be encoded only up to this size; larger ones go out as they are.
    constexpr std::uint64_t kMaxFileToEncode = 8u << 20;
    if (r.file && size > kMaxFileToEncode) co_return;
    // Set before the client's own header is looked at, so that an answer sent plain carries it
    // too. Without it a cache could give the encoded form to a client that cannot read it, or the
    // plain one to all.
    r.headers.set("vary", r.headers.get("vary") ? std::string(*r.headers.get("vary")) + ", accept-encoding"
                                                : std::string("accept-encoding"));
    auto accept = req.headers.get("accept-encoding");
    if (!accept) co_return;
    const auto enc = detail::choose_encoding(*accept);
    if (enc == detail::Encoding::Identity) co_return;
    std::optional<std::string> packed;
    // The kept forms belong to the text in `encoded`; if the body has since become different, they
    // no longer fit and it is compressed afresh below.
    if (!r.file && r.encoded && r.encoded->body() == r.body) {
      packed = r.encoded->get(static_cast<std::size_t>(enc) - 1,
                              [enc](std::string_view d) { return detail::compress(d, enc); });
    } else {
      // Reads only `r`, which waits for it.
      auto make = [&r, enc]() -> std::optional<std::string> {
        if (!r.file) return detail::compress(r.body, enc);
        auto data = read_part(*r.file);
        return data ? detail::compress(*data, enc) : std::nullopt;
      };
      auto produce = [&r, enc, make]() -> std::optional<std::string> {
        // Without an identity there is nothing to file the result under, so it is made for this
        // answer alone. Otherwise the encoding's name is part of the key, which keeps two
        // encodings of one file apart.
        if (r.file_identity.empty()) return make();
        return packed_files().get(r.file_identity + "\n" + std::string(detail::encoding_name(enc)), make);
      };
      // Large bodies are packed on the blocking pool: a connection loop serves others meanwhile.
      constexpr std::uint64_t kInPlace = 64u << 10;
      // From 64 KiB up the work, file reading included, moves to the pool and this coroutine is
      // suspended meanwhile. Smaller bodies, or all of them when no pool was given, are packed
      // right here.
      if (options.blocking && size >= kInPlace) {
        auto task = options.blocking->spawn_blocking(produce);
        auto joined = task.join();
        packed = co_await std::move(joined);
      } else {
        packed = produce();
      }
    }
    // When the file could not be read or packed, the response keeps its plain body or file.
    // Nothing but Vary has changed by this point.
    if (!packed) co_return;
    // The source is let go only now, since `produce` reads it through a reference to `r`.
    r.file.reset();
    r.body = std::move(*packed);
    r.headers.set("content-encoding", std::string(detail::encoding_name(enc)));
    // The offer of byte ranges was made for the plain form and does not hold for the encoded one.
    r.headers.remove("accept-ranges");
  }
};

Pipeline::Pipeline(std::shared_ptr<const Router> router, LayerOptions options) {
  auto impl = std::make_shared<Impl>();
  impl->router = std::move(router);
  // One configured entry is enough to turn CORS on, even if the loop below rejects it as a header
  // value.
  impl->cors = !options.allowed_origins.empty();
  // "*" opens the server to any origin only when it stands alone; in a longer list the loop skips
  // it and the other entries decide.
  impl->any_origin = options.allowed_origins.size() == 1 && options.allowed_origins.front() == "*";
  for (const auto& o : options.allowed_origins) {
    if (o == "*" || !valid_header_value(o)) continue;
    impl->origins.push_back(o);
    if (auto h = origin_host(o); !h.empty()) impl->hosts.push_back(h);
  }
  // Moved last, because the lines above still read the origin list from `options`.
  impl->options = std::move(options);
  impl_ = std::move(impl);
}

Pipeline::~Pipeline() = default;

bool Pipeline::repeats(std::string_view host) const { return repeats() && impl_->host_allowed(host); }

// True when CORS is off and no info line would be written, so handle() neither adds headers that
// vary with the origin nor has an access line to log. The overload above also asks that the Host
// would be accepted.
bool Pipeline::repeats() const {
  const Impl& s = *impl_;
  // Info covers the debug record too.
  return !s.cors && !log::enabled(log::Level::Info, s.options.log_target);
}

// The order matters: requests refused by Host never reach the router, and every later replacement
// of `r` is done before compression, headers and logging, so these describe the answer really
// sent. `req` must outlive the coroutine.
boost::asio::awaitable<Response> Pipeline::handle(Request& req) const {
  const Impl& s = *impl_;
  // Only names that cannot be rebound to this server are served (an IP literal, "localhost" or
  // an allowed origin's host).
  auto host = req.headers.get("host");
  // Two Host headers name no one server: the first is not to be trusted over the second.
  if (host && std::ranges::count_if(req.headers.fields(), [](const auto& f) { return ascii_iequal(f.first, "host"); }) > 1)
    co_return text_response(400, "Bad Request: more than one Host header");
  // HTTP/1.1 demands a Host header but HTTP/1.0 does not, so an older request without one goes on.
  if (!host && req.version >= 11) co_return text_response(400, "missing Host header");
  if (host && !s.host_allowed(*host)) co_return text_response(421, "Misdirected Request: unknown host");

  const auto origin = req.headers.get("origin");
  // A preflight is answered here, without the router, the access line or the security headers. An
  // OPTIONS request lacking either header is no preflight and is routed like any other.
  if (s.cors && req.method == "OPTIONS" && origin && req.headers.has("access-control-request-method")) {
    // An origin that is not allowed gets a 200 too, but without the allow-origin header, and the
    // browser then blocks the real request.
    Response pre = empty_response(200);
    if (s.any_origin) pre.headers.set("access-control-allow-origin", "*");
    else if (s.origin_allowed(*origin)) pre.headers.set("access-control-allow-origin", std::string(*origin));
    pre.headers.set("access-control-allow-methods", "GET,POST,OPTIONS");
    pre.headers.set("access-control-allow-headers", "content-type,authorization");
    pre.headers.set("vary", std::string(kVaryCors));
    co_return pre;
  }

  const auto started = std::chrono::steady_clock::now();
  const std::string_view target = s.options.log_target;
  const std::string uri = logged_uri(req);
  if (log::enabled(log::Level::Debug, target))
    log::debug(target, {{"method", req.method}, {"uri", uri}}, "started processing request");
  Response r;
  bool failed = false;
  try {
    // An exception derived from std::exception becomes a plain 500 that still passes the steps
    // below; its text goes to the log and not to the client.
    r = co_await s.router->handle(req);
  } catch (const std::exception& e) {
    failed = true;
    log::error(target, {{"method", req.method}, {"uri", uri}, {"error", e.what()}}, "handler failed");
    r = text_response(500, "Internal Server Error");
  }
  // Only the handler's answer shows that a route opens a WebSocket, so the origin is checked after
  // it has run. Replacing `r` drops the socket answer.
  if (r.websocket && !s.socket_origin_allowed(req)) r = text_response(403, "Forbidden: origin not allowed");
  // Refused here rather than by the server, so that the access line and the headers are those
  // of the answer sent.
  if (r.websocket && !asks_websocket_upgrade(req)) {
    r = text_response(426, "WebSocket upgrade required");
    // HTTP requires a 426 to name the protocol to switch to.
    r.headers.set("upgrade", "websocket");
  }

  co_await s.compress(req, r);
  r.headers.set("x-content-type-options", "nosniff");
  r.headers.set("x-frame-options", "DENY");
  r.headers.set("referrer-policy", "strict-origin-when-cross-origin");
  r.headers.set("permissions-policy", "camera=(), microphone=(), geolocation=()");

  // Taken after compression, so the latency covers the handler and the packing but not the
  // sending.
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  if (log::enabled(log::Level::Info, target))
    log::info(target, {{"method", req.method}, {"uri", uri}, {"status", r.status}, {"latency_ms", ms}}, "response");
  if (failed || r.status >= 500)
    log::error(target, {{"method", req.method}, {"uri", uri}, {"status", r.status}, {"latency_ms", ms}},
               "response failed");

  // Vary is extended rather than replaced: after compression it may read "accept-encoding", which
  // must survive beside the CORS names.
  if (s.cors) {
    if (s.any_origin) r.headers.set("access-control-allow-origin", "*");
    else if (origin && s.origin_allowed(*origin)) r.headers.set("access-control-allow-origin", std::string(*origin));
    auto vary = r.headers.get("vary");
    r.headers.set("vary", vary ? std::string(*vary) + ", " + std::string(kVaryCors) : std::string(kVaryCors));
  }
  co_return r;
}

}  // namespace orvane::web
