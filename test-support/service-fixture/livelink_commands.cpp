// The live-link commands of the service fixture: the event stream, the heartbeat and the pure
// functions of the live link, each answered as one JSON value.
#include <utility>

#include <chrono>
#include <mutex>
#include <stop_token>
#include <thread>

#include "commands.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/discovery/nerith_api_provider.hpp"
#include "orvane/livelink/discovery_config.hpp"
#include "orvane/livelink/ecosystem_event.hpp"
#include "orvane/livelink/game_channel.hpp"
#include "orvane/livelink/heartbeat.hpp"
#include "orvane/livelink/protocol_selection.hpp"
#include "orvane/livelink/sse.hpp"
#include "orvane/types/data_binding.hpp"

namespace orvane::service_fixture {
namespace {

using nlohmann::json;
namespace ll = livelink;

// Flattens an event into one object: "type" plus the fields of the alternative it holds.
json event_json(const ll::EcosystemEvent& event) {
  json out = {{"type", ll::event_type(event)}};
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ll::VeltanDiscovered>) {
          out["veltan_id"] = e.veltan_id;
          out["name"] = e.name;
          out["capabilities"] = e.capabilities;
        } else if constexpr (std::is_same_v<E, ll::HealthChanged>) {
          out["veltan_id"] = e.veltan_id;
          out["previous"] = e.previous;
          out["current"] = e.current;
        } else if constexpr (std::is_same_v<E, ll::TopologyChanged>) {
          out["veltan_id"] = e.veltan_id;
          out["change"] = e.change;
        } else if constexpr (std::is_same_v<E, ll::FamilyJoined>) {
          out["veltan_id"] = e.veltan_id;
          out["family"] = e.family;
        } else {
          // Takes whatever alternative the tests above did not name. A new event type without
          // from, to and trust_level stops compiling here; one that has all three would be
          // answered through this branch unless it gets its own.
          out["from"] = e.from;
          out["to"] = e.to;
          out["trust_level"] = e.trust_level;
        }
      },
      event);
  return out;
}

// Waits recorded instead of slept: the answer lists them; `limit` of them end the run.
struct Waits {
  // Guards `seconds`: the sse command's waits are recorded on the runtime's worker while the
  // command itself runs on the request thread.
  std::mutex m;
  std::vector<std::int64_t> seconds;
  std::size_t limit = 1;
  std::function<void()> on_limit;
  // The returned function keeps a pointer to this object, so a Waits must outlive the run that
  // uses it and must not be moved meanwhile. That pointer also lets on_limit be set after fn() was
  // called.
  ll::Sleep fn() {
    return [this](std::chrono::seconds d) -> boost::asio::awaitable<void> {
      std::lock_guard lock(m);
      seconds.push_back(d.count());
      // Called with the mutex held, so on_limit must not lock m or it would deadlock. The test is
      // >=, so each further wait calls it again; the callback has to bear repeated calls.
      if (seconds.size() >= limit && on_limit) on_limit();
      co_return;
    };
  }
};

// Indexed by the enum's numeric value, so the names must follow the order of the enumerators, and
// a new state needs a name here or the lookup reads past the array.
const char* state_name(ll::SseConnectionState s) {
  static constexpr const char* names[] = {"Disconnected", "Connecting", "Connected", "Failed"};
  return names[static_cast<int>(s)];
}

// Follows the stream on a runtime of its own until enough waits are recorded or the time is up.
// `waits` is declared before the consumer and so outlives it, as the sleep function inside the
// consumer's options needs.
json sse(const json& r) {
  Waits waits;
  // Counts waits: with the default of 1, the first time the consumer asks to sleep, it is stopped
  // instead.
  waits.limit = r.value("connections", 1u);
  ll::SseOptions options;
  options.sleep = waits.fn();
  if (r.contains("connect_timeout_ms")) options.connect_timeout = std::chrono::milliseconds(r["connect_timeout_ms"].get<int>());
  ll::SseEventConsumer consumer(r.at("endpoint").get<std::string>(), std::move(options));
  // Set before start(), since the first wait may come as soon as the worker runs. It refers to the
  // consumer and therefore follows its construction.
  waits.on_limit = [&] { consumer.stop(); };
  {
    // The inner block destroys the runtime before the events, state and delays are read below.
    core::Runtime runtime({.worker_threads = 1});
    consumer.start(runtime);
    // Bounds a run that never reaches its wait limit, for example a stream that stays open; the
    // loop looks every 5 ms.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(r.value("seconds", 60));
    while (consumer.running() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Starts as an array so that a run without events answers [] and not null.
  json events = json::array();
  for (const auto& e : consumer.events()) events.push_back(event_json(e));
  std::lock_guard lock(waits.m);
  return {{"state", state_name(consumer.state())}, {"events", events}, {"delays", waits.seconds}};
}

json heartbeat(const json& r) {
  Waits waits;
  // One more than the beats asked for: with the default 2 the limit is 3, so stop is requested
  // during the third recorded wait.
  waits.limit = r.value("beats", 2u) + 1;
  std::stop_source stop;
  waits.on_limit = [&] { stop.request_stop(); };
  ll::HeartbeatOptions options;
  options.sleep = waits.fn();
  options.stop = stop.get_token();
  auto provider = std::make_shared<const discovery::NerithApiProvider>(
      discovery::NerithApiProvider::at(r.at("service").get<std::string>()));
  core::Runtime runtime({.worker_threads = 1});
  // Blocks the request thread until the loop returns. Unlike sse there is no deadline: the stop
  // requested from on_limit is what this command provides to end it.
  runtime.block_on(ll::heartbeat_loop(provider, r.value("own_socket", std::string("/run/orvane.sock")), std::move(options)));
  std::lock_guard lock(waits.m);
  return {{"delays", waits.seconds}};
}

// Same rule as state_name: the order of the names must match the numeric order of the enumerators.
const char* protocol_name(ll::ConnectionProtocol p) {
  static constexpr const char* names[] = {"Fennic", "JsonRpc", "Https"};
  return names[static_cast<int>(p)];
}

const bool registered = [] {
  register_command({"sse", "endpoint, connections (1), seconds (60), connect_timeout_ms: follows the event stream "
                           "with waits recorded, not slept; answers state, events, delays",
                    sse});
  register_command({"heartbeat", "service (socket path), own_socket, beats (2): the coordination heartbeat with waits "
                                 "recorded; answers delays (log lines on standard error)",
                    heartbeat});
  register_command({"parse_sse_data", "payload: the event, or null", [](const json& r) -> json {
                      // An empty result becomes JSON null, which keeps "no event" apart from an
                      // error answer.
                      auto e = ll::parse_sse_data(r.at("payload").get<std::string>());
                      return e ? event_json(*e) : json();
                    }});
  register_command({"capability_matches", "offered, wanted: boolean", [](const json& r) -> json {
                      return ll::capability_matches(r.at("offered").get<std::string>(), r.at("wanted").get<std::string>());
                    }});
  register_command({"mdns_service_type", "capability: the mDNS service type", [](const json& r) -> json {
                      return ll::mdns_service_type_for_capability(r.at("capability").get<std::string>());
                    }});
  register_command({"parse_config_services", "text: the services of a discovery.toml, [name, capability, endpoint, "
                                             "protocol] each",
                    [](const json& r) -> json {
                      // Text without services answers an empty array. Each service is a
                      // four-element array, with null in the last place when no protocol is given.
                      json out = json::array();
                      for (const auto& s : ll::parse_config_services(r.at("text").get<std::string>()))
                        out.push_back({s.name, s.capability, s.endpoint, s.protocol ? json(*s.protocol) : json()});
                      return out;
                    }});
  register_command({"detect_protocol", "endpoint: Fennic, JsonRpc or Https", [](const json& r) -> json {
                      return protocol_name(ll::detect_protocol(r.at("endpoint").get<std::string>()));
                    }});
  register_command({"https_fallback_urls", "url: the URLs to try", [](const json& r) -> json {
                      return ll::https_fallback_urls(r.at("url").get<std::string>());
                    }});
  register_command({"reconnect_delay", "failures: seconds", [](const json& r) -> json {
                      // count() strips the unit, so the answer is a plain number of seconds.
                      return ll::reconnect_delay_after_failures(r.at("failures").get<std::uint32_t>()).count();
                    }});
  register_command({"map_game_channel", "payload: the data channel, or null", [](const json& r) -> json {
                      // The payload is passed on as the JSON value itself, not as text like the
                      // payload of parse_sse_data.
                      auto b = ll::map_game_channel(r.at("payload"));
                      return b ? types::to_value(*b) : json();
                    }});
  return true;
}();

}  // namespace
}  // namespace orvane::service_fixture
