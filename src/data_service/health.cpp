/*
 * Finds service sockets by their file names, asks each one for its liveness over JSON-RPC and
 * folds the answers into one document. query_all_health runs the discovery and hands the list to
 * probe_all, which starts one probe per socket and gathers the records through a channel. Within a
 * probe, query_health makes up to two connections through send_rpc, parse_first_result picks the
 * result out of the reply and judge turns it into a record. One absolute time point, fixed when
 * the probe starts, is passed down through these calls, so a second attempt gets only what the
 * first left over. Failures travel up as exceptions until probe turns them into records.
 */
#include "data_service/health.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "orvane/core/runtime/channel.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/net/transport.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/ipc/exchange.hpp"
#include "orvane/ipc/json_rpc_call.hpp"

namespace orvane::data_service::health {

namespace asio = boost::asio;
using asio::awaitable;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The probe's deadline passed.
struct ProbeTimeout {};

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The lambda takes unsigned char because std::isxdigit is undefined for negative values, which a
// plain char can hold for bytes above 0x7F.
bool is_hex8(std::string_view s) {
  return s.size() == 8 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// The directories add up rather than replace each other, and their order matters: for sockets with
// the same name, discover_veltan_sockets favours the one met first.
std::vector<std::filesystem::path> scan_dirs() {
  std::vector<std::filesystem::path> dirs;
  if (const auto d = core::env::var("QUENMAR_RUNTIME_DIR")) dirs.emplace_back(*d);
  if (const auto x = core::env::var("XDG_RUNTIME_DIR")) dirs.push_back(std::filesystem::path(*x) / "quenmar");
  dirs.emplace_back("/run/membrane");
  return dirs;
}

// One connection: the request, the end of the writing direction, the reply up to the end of
// the stream. Runs on the stream's strand.
awaitable<json> send_rpc(core::TransportEndpoint endpoint, std::string bytes, Clock::time_point until) {
  // Computed anew at each use, so every step gets only the time still left. It can be zero or
  // negative, hence the checks before connecting and before the exchange.
  auto left = [&] { return std::chrono::duration_cast<ipc::Duration>(until - Clock::now()); };
  if (left().count() <= 0) throw ProbeTimeout{};
  std::optional<core::TransportStream> stream;
  try {
    stream.emplace(co_await ipc::connect_within(std::move(endpoint), left()));
  } catch (const ipc::ExchangeError& e) {
    // A timeout must keep its own type, because query_health passes it on at once, while it
    // answers a runtime_error with a second attempt.
    if (e.cause() == ipc::ExchangeError::Cause::Timeout) throw ProbeTimeout{};
    throw std::runtime_error(e.what());
  }
  if (left().count() <= 0) throw ProbeTimeout{};
  std::string reply;
  {
    ipc::Deadline guard(*stream, left());
    const ipc::ExchangeLimits limits = ipc::ExchangeLimits::all(left());
    std::optional<ipc::ExchangeError> failure;
    try {
      reply = co_await ipc::write_then_read(*stream, std::move(bytes), limits, ipc::ReplyForm::ToEndHalf);
    } catch (const ipc::ExchangeError& e) {
      // Kept instead of thrown, because the guard has to be disarmed first: only then is it known
      // whether the deadline or the peer ended the exchange.
      failure = e;
    }
    // The guard closing the stream shows as an I/O failure of the step it interrupted.
    if (guard.disarm() || (failure && failure->cause() == ipc::ExchangeError::Cause::Timeout)) throw ProbeTimeout{};
    if (failure) throw std::runtime_error(failure->what());
  }
  stream->close();
  std::string_view body = reply;
  // The reply may start with the same two bytes that query_health puts before its first request.
  // They are dropped before parsing; a reply without them is parsed as it stands.
  if (body.size() >= 2 && body[0] == '\xEC' && body[1] == '\x01') body.remove_prefix(2);
  co_return parse_first_result(body);
}

// Tries the request with two leading bytes, then as plain text on a new connection. A timeout is
// not retried, since both attempts share the same end time. The second attempt stands after the
// try block because co_await is not allowed inside a handler; its failure goes to the caller.
awaitable<json> query_health(core::TransportEndpoint endpoint, Clock::time_point until) {
  std::string text = ipc::json_rpc_request_line({"2.0", "health.liveness", json::object(), 1});
  text.pop_back();  // the end of the stream ends the request: no line feed
  try {
    co_return co_await send_rpc(endpoint, std::string("\xEC\x01", 2) + text, until);
  } catch (const ProbeTimeout&) {
    throw;
  } catch (const std::exception&) {
    // The first failure is dropped; the plain request on a new connection decides.
  }
  co_return co_await send_rpc(std::move(endpoint), text, until);
}

// Either sign of life is enough: {"status":"ok"} and {"alive":false,"status":"ok"} both count as
// alive, while {"status":"degraded"} does not. A reported status text is kept as it is; without
// one, {"alive":true} gives "alive" and everything else "unknown". A result that is not an object
// is not alive.
VeltanHealth judge(std::string name, const json& v) {
  VeltanHealth h{std::move(name), false, "unknown", std::nullopt, std::nullopt};
  if (!v.is_object()) return h;
  const auto alive = v.find("alive");
  const auto status = v.find("status");
  const bool status_text = status != v.end() && status->is_string();
  h.alive = (alive != v.end() && alive->is_boolean() && alive->get<bool>()) ||
            (status_text && (*status == "ok" || *status == "alive"));
  h.status = status_text ? status->get<std::string>() : h.alive ? "alive" : "unknown";
  if (const auto version = v.find("version"); version != v.end() && version->is_string())
    h.version = version->get<std::string>();
  return h;
}

VeltanHealth failed(std::string name, std::string status, std::string error) {
  return VeltanHealth{std::move(name), false, std::move(status), std::nullopt, std::move(error)};
}

}  // namespace

// Strips the decorations from a socket's file name, so that several sockets of one service share a
// name: "foo-1a2b3c4d-default.sock" and "foo.sock" both give "foo".
std::optional<std::string> service_name(std::string_view file) {
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos || file.substr(dot + 1) != "sock") return std::nullopt;
  if (file.find(".fennic.") != std::string_view::npos || file.find(".negotiate.") != std::string_view::npos)
    return std::nullopt;
  // The order of the steps decides the name. The eight-digit hex tag goes last and once, so
  // "foo-default-1a2b3c4d" becomes "foo-default", whose suffix is no longer looked at.
  std::string_view rest = file.substr(0, dot);
  while (ends_with(rest, "-default")) rest.remove_suffix(8);
  while (ends_with(rest, "-desktop-sorvenne")) rest.remove_suffix(17);
  if (const auto dash = rest.rfind('-'); dash != std::string_view::npos && is_hex8(rest.substr(dash + 1)))
    rest = rest.substr(0, dash);
  // A name made of decorations alone, such as "-default.sock", leaves nothing to report.
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

// Keeps one socket per name. The first one found stays unless a later file name contains
// "-default"; that one then replaces it, even across directories, and moves to the end of the
// list.
std::vector<DiscoveredEndpoint> discover_veltan_sockets() {
  std::vector<DiscoveredEndpoint> found;
  for (const auto& dir : scan_dirs()) {
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable directory from throwing: its loop does
    // not run, or ends early with the entries found so far, and the next directory follows.
    std::filesystem::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string file = core::env::utf8_lossy(it->path().filename().string());
      const auto name = service_name(file);
      if (!name) continue;
      const auto same = std::find_if(found.begin(), found.end(), [&](const auto& e) { return e.name == *name; });
      if (same != found.end()) {
        // A "-default" socket is the one to ask.
        if (file.find("-default") == std::string::npos) continue;
        found.erase(same);
      }
      found.push_back(DiscoveredEndpoint{*name, it->path()});
    }
  }
  return found;
}

// Accepts several JSON values in a row and returns at the first object with a "result": for
// {"id":1} followed by {"result":{"alive":true}} it gives {"alive":true}. Text after that object
// is never read, so it cannot spoil the answer.
json parse_first_result(std::string_view reply) {
  // The strict reader, so that a hostile answer is refused at its nesting limit.
  if (!core::env::is_valid_utf8(reply)) throw std::runtime_error("stream did not contain valid UTF-8");
  const auto only_space = [](std::string_view rest) {
    return rest.find_first_not_of(" \t\r\n") == std::string_view::npos;
  };
  try {
    core::serial::JsonTextSource src(reply);
    while (!only_space(reply.substr(src.offset()))) {
      core::serial::JsonValue v;
      core::serial::read_value(src, v);
      if (v.get().is_object()) {
        if (const auto it = v.get().find("result"); it != v.get().end()) return std::move(*it);
      }
    }
  } catch (const core::serial::ReadError&) {
    // Fall back to reading the whole text as one value.
  }
  // Reached after a read error and also after a run of values without a result. From here the call
  // ends with a result or a std::runtime_error, which probe reports as the error text.
  core::serial::JsonValue whole;
  try {
    whole = core::serial::read_json<core::serial::JsonValue>(reply);
  } catch (const core::serial::ReadError& e) {
    throw std::runtime_error(e.what());
  }
  if (whole.get().is_object()) {
    if (const auto it = whole.get().find("result"); it != whole.get().end()) return std::move(*it);
  }
  throw std::runtime_error("no result field in response");
}

awaitable<VeltanHealth> probe(std::string name, core::TransportEndpoint endpoint, std::chrono::milliseconds deadline) {
  // Fixed once, before the work moves to its strand, so waiting there counts against the deadline
  // too.
  const auto until = Clock::now() + deadline;
  try {
    const json v = co_await ipc::on_strand(query_health(std::move(endpoint), until));
    co_return judge(std::move(name), v);
  } catch (const ProbeTimeout&) {
  } catch (const std::exception& e) {
    co_return failed(std::move(name), "error", e.what());
  }
  co_return failed(std::move(name), "timeout", "health query timed out");
}

// Runs the probes side by side on the caller's executor, so the wait is bounded by about one
// deadline instead of their sum. Each completion handler sends one record into the channel, and
// the loop below collects them in the order they finish.
awaitable<std::vector<VeltanHealth>> probe_all(std::vector<DiscoveredEndpoint> sockets,
                                               std::chrono::milliseconds deadline) {
  auto ex = co_await asio::this_coro::executor;
  auto [tx, rx] = core::make_unbounded_channel<VeltanHealth>();
  for (auto& socket : sockets) {
    // The name is copied for both the probe and its completion handler, because the handler still
    // needs it when the probe has ended with an exception.
    std::string name = socket.name;
    auto endpoint = core::TransportEndpoint::uds(core::env::utf8_lossy(socket.path.string()));
    asio::co_spawn(ex, probe(name, std::move(endpoint), deadline),
                   [tx = tx, name](std::exception_ptr ep, VeltanHealth h) mutable {
                     // A probe that ends abnormally still counts, as a failure of that socket.
                     if (ep) {
                       // This text stays when the exception is not derived from std::exception.
                       std::string text = "probe ended abnormally";
                       try {
                         std::rethrow_exception(ep);
                       } catch (const std::exception& e) {
                         text = e.what();
                       } catch (...) {
                       }
                       h = failed(name, "error", std::move(text));
                     }
                     (void)tx.send(std::move(h));
                   });
  }
  std::vector<VeltanHealth> results;
  results.reserve(sockets.size());
  // The number of sockets ends the loop, as every handler sends exactly one record; this frame
  // still holds its own sender meanwhile.
  while (results.size() < sockets.size()) {
    auto r = co_await rx.recv();
    if (!r) break;
    results.push_back(std::move(*r));
  }
  // Arrival order varies from run to run; sorting by name gives a steady listing.
  std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.veltan < b.veltan; });
  co_return results;
}

// An absent version or error is left out of the object rather than written as null.
json to_json(const VeltanHealth& h) {
  json j = json::object();
  j["veltan"] = h.veltan;
  j["alive"] = h.alive;
  j["status"] = h.status;
  if (h.version) j["version"] = *h.version;
  if (h.error) j["error"] = *h.error;
  return j;
}

// Sockets that failed or timed out stay in the list and in the total: one healthy, one silent and
// one refusing socket give alive_count 1 and total_count 3.
awaitable<json> query_all_health() {
  const auto results = co_await probe_all(discover_veltan_sockets());
  json list = json::array();
  std::size_t alive = 0;
  for (const auto& h : results) {
    alive += h.alive ? 1 : 0;
    list.push_back(to_json(h));
  }
  json answer = json::object();
  answer["veltans"] = std::move(list);
  answer["alive_count"] = alive;
  answer["total_count"] = results.size();
  answer["source"] = "uds_liveness";
  co_return answer;
}

}  // namespace orvane::data_service::health
