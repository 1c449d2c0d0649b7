/*
 * Serves framed requests over a Unix socket. The entry coroutine binds, reports readiness, then
 * gives each accepted stream to a loop that reassembles frames, decodes them, asks the handler and
 * writes the answers back. Each connection works on its own copy of the handler, and answers come
 * from constants, the start time and fresh probes. A failed bind is thrown to the caller, while a
 * decoding or I/O error ends only the connection it happened on.
 */
#include "orvane/server/fennic_server.hpp"

#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "orvane/core/log/log.hpp"
#include "orvane/core/net/transport.hpp"
#include "orvane/ipc/fennic_codec.hpp"
#include "orvane/ipc/socket_path.hpp"
#include "orvane/server/capability_detection.hpp"
#include "orvane/server/listener.hpp"

namespace orvane::server {

namespace log = core::log;
namespace fennic = ipc::fennic;
using boost::asio::awaitable;

namespace {

constexpr std::string_view kTarget = "orvane_ipc::fennic_server::serve";
constexpr const char* kVersion = "1.7.0";

// Takes a callable rather than a path so that the lookup runs inside the try: one that throws
// gives a placeholder, and the protocol list is still answered.
template <class F> std::string endpoint_of(F path_of) {
  try {
    return "unix://" + path_of().string();
  } catch (const std::exception&) {
    return "unix://unknown";
  }
}

// Requests are answered in arrival order: every answer is ready at once, so nothing waits.
awaitable<void> serve_fennic_connection(core::TransportStream stream, FennicHandler handler) {
  fennic::FrameReader frames;
  std::vector<std::uint8_t> buf(65536);
  try {
    for (;;) {
      const std::size_t n = co_await stream.read_some(boost::asio::buffer(buf));
      if (n == 0) co_return;
      // A read may end in the middle of a frame. The frame reader is declared outside the loop so
      // that the partial bytes wait there for the next read.
      frames.feed(std::span(buf.data(), n));
      std::string out;
      std::size_t answered = 0;
      while (auto payload = frames.next()) {
        // A payload that does not decode leaves the loop by exception, so answers still gathered
        // in `out` are not sent.
        const fennic::RequestEnvelope request = fennic::decode_request(*payload);
        const auto bytes = fennic::frame(fennic::encode_response({request.request_id, handler.answer(request.request)}));
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // A burst of pipelined requests is answered in batches of the in-flight bound.
        if (++answered == max_fennic_in_flight) {
          // With a bound of N, 2N+1 requests from one read leave as two full batches here and a
          // single answer after the loop. No further request is decoded while this write is
          // pending, which limits how far `out` grows.
          co_await stream.write_all(boost::asio::buffer(out));
          out.clear();
          answered = 0;
        }
      }
      if (!out.empty()) co_await stream.write_all(boost::asio::buffer(out));
    }
  } catch (const fennic::DecodeError& e) {
    log::debug(kTarget, "fennic connection closed: {}", e.what());
  } catch (const boost::system::system_error& e) {
    log::debug(kTarget, "fennic connection closed: {}", e.code().message());
  }
}

}  // namespace

fennic::OrvaneRpcResponse FennicHandler::answer(const fennic::OrvaneRpcRequest& request) const {
  const auto uptime = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_at_).count());
  // The case numbers are positions in the request variant, so reordering its alternatives changes
  // which answer each request gets. One appended at the end would fall into the default and be
  // answered with metrics.
  switch (request.index()) {
    case 0: return detect_capability_strings();
    case 1: return std::vector<fennic::VeltanEndpoint>{};
    case 2: return fennic::HealthStatus{"healthy", kVersion, uptime, detect_capability_strings(), {}};
    case 3: return fennic::VersionInfo{kVersion, "0.37", "2.0", std::nullopt, detect_capability_strings()};
    case 4:
      // Both paths are looked up anew for each answer; the path passed to serve_fennic is not
      // consulted.
      return std::vector<fennic::ProtocolInfo>{
          {"fennic", endpoint_of([] { return ipc::get_orvane_fennic_socket_path(); }), true, 1, {}},
          {"jsonrpc", endpoint_of([] { return ipc::get_orvane_socket_path(); }), true, 2, {}}};
    case 5: {
      // Graph rendering is not served over this protocol: say so rather than answer an empty success.
      fennic::RenderResponse r;
      r.success = false;
      r.error = fennic::RenderError{"Unsupported", "graph rendering is not available over fennic"};
      return r;
    }
    default: {
      fennic::VeltanMetrics m;
      m.uptime_seconds = uptime;
      return m;
    }
  }
}

std::filesystem::path default_fennic_socket() {
  try {
    return ipc::get_orvane_fennic_socket_path();
  } catch (const std::exception& e) {
    // A failed lookup is reported as a bind error, so callers handle the same error type as for
    // serve_fennic.
    throw FennicServerError::bind(e.what());
  }
}

awaitable<void> serve_fennic(std::filesystem::path socket, FennicHandler handler, boost::asio::any_io_executor executor,
                             std::stop_token stop, std::function<void()> on_bound) {
  // Optional because it is filled inside the try yet must outlive it: the accept loop uses it by
  // reference until it returns.
  std::optional<core::TransportListener> listener;
  try {
    listener.emplace(co_await core::bind_transport(core::TransportEndpoint::uds(socket)));
  } catch (const std::exception& e) {
    throw FennicServerError::bind(fmt::format("uds:{}: {}", socket.string(), e.what()));
  }
  log::info(kTarget, "fennic server listening: {} (C2)", listener->local_addr_display());
  // Runs only once the socket is bound, so a caller waiting on it can connect; a failed bind
  // throws before this point.
  if (on_bound) on_bound();
  co_await accept_connections(*listener, executor, std::move(stop), kTarget,
                              [handler](core::TransportStream s) -> awaitable<void> {
                                log::debug(kTarget, "fennic connection accepted");
                                co_await serve_fennic_connection(std::move(s), handler);
                              });
}

}  // namespace orvane::server
