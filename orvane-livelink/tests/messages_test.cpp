/*
 * Covers the message layer around the live connections: choosing a protocol from an endpoint,
 * reading health and capability replies, translating errors, building and reading JSON-RPC
 * messages, and mapping game telemetry to data bindings. Most checks pass a small JSON value or
 * string straight to a function and compare the result, without a network. They mark where a
 * reader falls back to a default, where it returns nothing and where it throws. Two checks involve
 * more machinery: the cancellable wait runs on its own thread, and the event stream is watched
 * through its channels.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "orvane/ipc/json_rpc_client.hpp"
#include "orvane/livelink/game_channel.hpp"
#include "orvane/livelink/protocol_selection.hpp"
#include "orvane/livelink/quenmar.hpp"
#include "orvane/livelink/sleep.hpp"
#include "orvane/testing/isolated.hpp"

namespace orvane::livelink {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A stop requested before or while the wait runs ends it at once, whatever its length.
TEST(TimerSleep, AStopEndsTheWait) {
  for (const bool stop_first : {true, false}) {
    SCOPED_TRACE(stop_first ? "stopped before" : "stopped while waiting");
    boost::asio::io_context io;
    std::stop_source stop;
    if (stop_first) stop.request_stop();
    std::promise<void> started;
    // The lambda captures nothing: the token is copied into the coroutine's frame, and the promise
    // is a reference to a local that lives until the thread has been joined.
    auto wait = [](std::stop_token token, std::promise<void>& started) -> boost::asio::awaitable<void> {
      // Signals just before the wait begins, so in the second pass the stop may land slightly
      // ahead of the timer or during it; either must end the wait.
      started.set_value();
      co_await timer_sleep(60s, token);
    };
    // Spawned before the thread starts, because run() returns immediately when the context has no
    // work.
    auto done = boost::asio::co_spawn(io, wait(stop.get_token(), started), boost::asio::use_future);
    std::thread runner([&] { io.run(); });
    started.get_future().wait();
    // Has no further effect in the first pass, where the stop was already requested.
    stop.request_stop();
    // Far below the minute of the wait.
    EXPECT_EQ(done.wait_for(20s), std::future_status::ready);
    runner.join();
  }
}

TEST(ProtocolSelection, EndpointsAndFallbacks) {
  struct Case {
    const char* endpoint;
    ConnectionProtocol protocol;
  };
  for (const auto& c : std::vector<Case>{{"fennic://127.0.0.1:7000", ConnectionProtocol::Fennic},
                                         {"FENNIC://127.0.0.1:7000", ConnectionProtocol::Https},
                                         {"unix:///run/x.sock", ConnectionProtocol::JsonRpc},
                                         {"ipc://", ConnectionProtocol::JsonRpc},
                                         {"ipc:/x", ConnectionProtocol::Https},
                                         {"http://h", ConnectionProtocol::Https},
                                         {"", ConnectionProtocol::Https}})
    EXPECT_EQ(detect_protocol(c.endpoint), c.protocol) << c.endpoint;

  using V = std::vector<std::string>;
  EXPECT_EQ(https_fallback_urls("http://h/x"), V{"http://h/x"});
  EXPECT_EQ(https_fallback_urls("https://localhost:8443/a?u=https://x"),
            (V{"https://localhost:8443/a?u=https://x", "http://localhost:8443/a?u=https://x"}));
  EXPECT_EQ(https_fallback_urls("https://127.0.0.2/"), (V{"https://127.0.0.2/", "http://127.0.0.2/"}));
  EXPECT_EQ(https_fallback_urls("https://[::1]:9/"), (V{"https://[::1]:9/", "http://[::1]:9/"}));
  EXPECT_EQ(https_fallback_urls("https://example.org/"), V{"https://example.org/"});
  EXPECT_EQ(https_fallback_urls("https://10.0.0.1/"), V{"https://10.0.0.1/"});
  // The whole host name has to match; a prefix test for "localhost" would wrongly give this host
  // an HTTP fallback.
  EXPECT_EQ(https_fallback_urls("https://localhost.evil.org/"), V{"https://localhost.evil.org/"});

  // Health parsing does not throw on missing members or on a value that is no object; each field
  // takes its default instead.
  auto h = parse_health_from_json(json::object());
  EXPECT_EQ(h.status, "unknown");
  EXPECT_EQ(h.version, "");
  EXPECT_EQ(h.uptime_seconds, 0u);
  EXPECT_TRUE(h.capabilities.empty());
  EXPECT_EQ(parse_health_from_json(json(3)).status, "unknown");
  // A negative or fractional uptime becomes 0 and is not converted: -5 would wrap to a huge
  // unsigned number, and 1.5 would be cut to 1.
  for (const json& up : {json(-5), json(1.5)})
    EXPECT_EQ(parse_health_from_json(json{{"uptime_seconds", up}}).uptime_seconds, 0u);
  h = parse_health_from_json(json{{"status", "ok"}, {"version", "1"}, {"uptime_seconds", 7}});
  EXPECT_EQ(h.status, "ok");
  EXPECT_EQ(h.uptime_seconds, 7u);
  // "modalities_active" stands in only when "capabilities" is absent. Here the key is present with
  // the wrong type, so the list stays empty.
  EXPECT_TRUE(parse_health_from_json(json{{"capabilities", "x"}, {"modalities_active", {"m"}}}).capabilities.empty());
  EXPECT_EQ(parse_health_from_json(json{{"modalities_active", {"m", 1}}}).capabilities, V{"m"});

  EXPECT_EQ(parse_capabilities_from_json(json{{"capabilities", {1, "a", nullptr, "b"}}}), (V{"a", "b"}));
  // Stricter than the health reader: an absent key, a wrong type and a non-object reply all throw,
  // with the same message. Wrong elements inside a real array are merely skipped.
  for (const json& bad : {json::object(), json{{"capabilities", "x"}}, json(1)}) {
    try {
      (void)parse_capabilities_from_json(bad);
      ADD_FAILURE();
    } catch (const ipc::FennicClientError& e) {
      EXPECT_STREQ(e.what(), "Configuration error: Response missing 'capabilities' array");
    }
  }

  struct Mapped {
    ipc::JsonRpcClientError from;
    const char* to;
  };
  // Six kinds of client error fold into four prefixes. An I/O failure is reported as a connection
  // failure, an invalid response shares the prefix of a failed call, and the numeric code -32601
  // is dropped while its message is kept.
  for (const auto& c : std::vector<Mapped>{
           {ipc::JsonRpcClientError::connection("c"), "Connection failed: c"},
           {ipc::JsonRpcClientError::json_rpc(-32601, "Method not found"), "RPC call failed: Method not found"},
           {ipc::JsonRpcClientError::serialization("s"), "Serialization failed: s"},
           {ipc::JsonRpcClientError::timeout("t"), "Timeout: t"},
           {ipc::JsonRpcClientError::io(std::make_error_code(std::errc::broken_pipe), "Broken pipe"),
            "Connection failed: Broken pipe"},
           {ipc::JsonRpcClientError::invalid_response("r"), "RPC call failed: r"}})
    EXPECT_STREQ(jsonrpc_to_fennic_error(c.from).what(), c.to);

  EXPECT_EQ(parse_unix_socket_path("unix:///run/x.sock"), "/run/x.sock");
  EXPECT_EQ(parse_unix_socket_path("ipc://x"), "x");
  // A known scheme with no path yields an empty path and no error, so callers have to deal with
  // that themselves.
  EXPECT_EQ(parse_unix_socket_path("unix://"), "");
  for (const char* bad : {"UNIX:///x", "tcp://h:1"}) {
    try {
      (void)parse_unix_socket_path(bad);
      ADD_FAILURE() << bad;
    } catch (const ipc::FennicClientError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Configuration error: Invalid Unix socket endpoint (expected unix:// or ipc://): ") + bad);
    }
  }
}

TEST(Quenmar, MessagesDelaysAndEndpoint) {
  EXPECT_EQ(build_jsonrpc_request("m", json::object(), 7),
            (json{{"jsonrpc", "2.0"}, {"method", "m"}, {"params", json::object()}, {"id", 7}}));
  // A null result is still a result: it comes back as a JSON null, distinct from the nullopt given
  // when the member is missing.
  EXPECT_EQ(parse_jsonrpc_result(json{{"result", nullptr}}), json());
  EXPECT_EQ(parse_jsonrpc_result(json{{"error", {{"code", 1}}}}), std::nullopt);
  EXPECT_EQ(parse_jsonrpc_error(json{{"error", {{"code", 1}}}}), (json{{"code", 1}}));
  EXPECT_EQ(parse_jsonrpc_error(json::array()), std::nullopt);
  EXPECT_EQ(health_response_status(json{{"status", 5}}), "unknown");
  EXPECT_EQ(health_response_status(json{{"status", "up"}}), "up");
  // The text "true" is not taken as a boolean. Nullopt means the reply did not say, which callers
  // can tell apart from an explicit false.
  EXPECT_EQ(health_response_healthy(json{{"healthy", "true"}}), std::nullopt);
  EXPECT_EQ(health_response_healthy(json{{"healthy", false}}), false);
  const NicheTemplate niche{"id-1", "n", "d", {"a", "b"}, {"c"}, json{{"k", 1}}};
  // The template's own id is left out of the parameters; the niche id is read from the reply
  // instead.
  EXPECT_EQ(build_deploy_niche_params(niche), (json{{"name", "n"},
                                                    {"description", "d"},
                                                    {"required_veltans", {"a", "b"}},
                                                    {"optional_veltans", {"c"}},
                                                    {"metadata", {{"k", 1}}}}));
  EXPECT_EQ(build_assign_device_params("d", "v"), (json{{"device_id", "d"}, {"veltan_id", "v"}}));
  // Compared as text, which fixes the order of the event names as well.
  EXPECT_EQ(build_subscribe_events_params().dump(),
            R"({"events":["device.added","device.removed","veltan.status","niche.deployed"]})");
  const json deployed{{"niche_id", 42}};
  ASSERT_NE(extract_niche_id_from_response(deployed), nullptr);
  // The id keeps its JSON type, here a number, and a null pointer reports that it is absent.
  EXPECT_EQ(*extract_niche_id_from_response(deployed), json(42));
  EXPECT_EQ(extract_niche_id_from_response(json::object()), nullptr);

  const auto meta = quenmar_provider_metadata("ws://h/events");
  EXPECT_EQ(meta.name, "Device Management Provider");
  EXPECT_EQ(meta.protocol, "json-rpc+websocket");
  EXPECT_EQ(meta.capabilities,
            (std::vector<std::string>{"device.discovery", "device.assignment", "niche.deployment", "real-time.events"}));

  struct Delay {
    std::uint32_t failures;
    std::chrono::seconds delay;
  };
  // The delay doubles from one second, 2^(n-1): three failures give 4 s and six give 32 s. Seven
  // would give 64 s and are capped at 60. The two large counts guard the arithmetic, since a shift
  // by that many bits would be undefined for a 32-bit value.
  for (const auto& c : std::vector<Delay>{{0, 0s}, {1, 1s}, {2, 2s}, {3, 4s}, {6, 32s}, {7, 60s}, {17, 60s},
                                          {4294967295u, 60s}})
    EXPECT_EQ(reconnect_delay_after_failures(c.failures), c.delay) << c.failures;

  // A variable that is set but empty gives an empty endpoint.
  EXPECT_EQ(testing::in_child({{"QUENMAR_WS_ENDPOINT", ""}}, [] { return derive_websocket_endpoint(); }), "");
  EXPECT_EQ(testing::in_child({{"ORVANE_WS_ENDPOINT", "ws://x/y"}}, [] { return derive_websocket_endpoint(); }),
            "ws://x/y");

  // "assigned_to" may be missing and a null "metadata" is accepted, in contrast to the missing
  // name below, which throws.
  const auto device = read_device(json{{"id", "d1"},
                                       {"name", "GPU 0"},
                                       {"device_type", "GPU"},
                                       {"status", "Busy"},
                                       {"resource_usage", 0.5},
                                       {"metadata", nullptr}});
  EXPECT_EQ(device.device_type, DeviceType::GPU);
  EXPECT_EQ(to_string(device.status), "Busy");
  EXPECT_EQ(device.assigned_to, std::nullopt);
  try {
    (void)read_device(json{{"id", "d1"}});
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "missing field `name`");
  }
  EXPECT_EQ(read_niche_template(json{{"id", "id-1"},
                                     {"name", "n"},
                                     {"description", "d"},
                                     {"required_veltans", {"a", "b"}},
                                     {"optional_veltans", {"c"}},
                                     {"metadata", {{"k", 1}}}}),
            niche);

  // Replacing the sender releases the old one: its receiver sees the end.
  EventStream stream;
  auto [s1, r1] = core::make_drop_oldest_channel<QuenmarEvent>(4);
  // Moved in, so no sender left in this scope can keep the channel open.
  stream.set_event_sender(std::move(s1));
  auto [s2, r2] = core::make_drop_oldest_channel<QuenmarEvent>(4);
  stream.set_event_sender(std::move(s2));
  // Closed and Empty are different answers: the first channel has lost its sender, while the
  // second still has one that has sent nothing.
  EXPECT_EQ(r1.try_recv().status(), core::RecvStatus::Closed);
  EXPECT_EQ(r2.try_recv().status(), core::RecvStatus::Empty);
}

TEST(GameChannel, MapsTelemetryToChannels) {
  using types::DataBinding;
  // The "x" is dropped from the timestamps, leaving three of them beside two engagement values;
  // the lengths are not required to agree.
  const json engagement{{"channel", "engagement_curve"}, {"timestamps", {0, 1.5, "x", 3}}, {"engagement", {0.2, 0.4}}};
  const auto ts = map_game_channel(engagement);
  ASSERT_TRUE(ts);
  EXPECT_EQ(std::get<DataBinding::TimeSeries>(ts->variant),
            (DataBinding::TimeSeries{"engagement-curve", "Engagement Curve", "Time (s)", "Engagement", "score",
                                     {0, 1.5, 3}, {0.2, 0.4}}));
  // Nothing is produced when the channel name differs in a dash or a capital, or when a needed
  // array is missing, is a bare number or holds no number at all. Dropping single bad elements, as
  // above, is fine so long as some remain.
  for (const json& none : {json{{"channel", "engagement-curve"}, {"timestamps", {1}}, {"engagement", {1}}},
                           json{{"channel", "Engagement_curve"}, {"timestamps", {1}}, {"engagement", {1}}},
                           json{{"channel", "engagement_curve"}, {"timestamps", {1}}, {"engagement", {"a"}}},
                           json{{"channel", "engagement_curve"}, {"timestamps", {1}}},
                           json{{"channel", "engagement_curve"}, {"timestamps", {1}}, {"engagement", 1}},
                           json::array({"channel"}), json("engagement_curve"), json{{"channel", 3}}})
    EXPECT_FALSE(map_game_channel(none)) << none.dump();

  auto with_id = engagement;
  // An id that is not a string is ignored in favour of the default, whereas the empty string set
  // next is a string and is used as given.
  with_id["id"] = 5;
  EXPECT_EQ(std::get<DataBinding::TimeSeries>(map_game_channel(with_id)->variant).id, "engagement-curve");
  with_id["id"] = "";
  EXPECT_EQ(std::get<DataBinding::TimeSeries>(map_game_channel(with_id)->variant).id, "");

  // This channel is known by two spellings, the other being "generation_preview" below. The result
  // is kept in a named variable because `scatter` refers into it.
  const auto preview = map_game_channel(json{{"channel", "GenerationPreview"},
                                             {"x", {1}},
                                             {"y", {2}},
                                             {"labels", {"a", 1, "b"}},
                                             {"x_label", "col"}});
  const auto& scatter = std::get<DataBinding::Scatter>(preview->variant);
  EXPECT_EQ(scatter.point_labels, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(scatter.x_label, "col");
  EXPECT_EQ(scatter.y_label, "Y");
  EXPECT_EQ(scatter.unit, "tile");
  // Labels are optional: without them the scatter is still built, with an empty list.
  EXPECT_TRUE(std::get<DataBinding::Scatter>(map_game_channel(json{{"channel", "generation_preview"}, {"x", {1}}, {"y", {2}}})->variant)
                  .point_labels.empty());

  // Two regions and three actions would make six cells, yet four costs are accepted and passed on
  // unchanged, so the size of the grid is not checked at this step.
  const auto cost = map_game_channel(json{{"channel", "interaction_cost_map"},
                                          {"screen_regions", {"r1", "r2"}},
                                          {"actions", {"a1", "a2", "a3"}},
                                          {"costs", {1, 2, 3, 4}}});
  EXPECT_EQ(std::get<DataBinding::Heatmap>(cost->variant),
            (DataBinding::Heatmap{"interaction-cost-map", "Interaction Cost (Fitts)", {"r1", "r2"}, {"a1", "a2", "a3"},
                                  {1, 2, 3, 4}, "bits"}));
  // The axis label is fixed for this channel; the "x_label" in the message has no effect, unlike
  // in the scatter case.
  const auto difficulty =
      map_game_channel(json{{"channel", "DifficultyProfile"}, {"progress", {0}}, {"difficulty", {1}}, {"x_label", "no"}});
  EXPECT_EQ(std::get<DataBinding::TimeSeries>(difficulty->variant).x_label, "Progress");
  const auto flow = map_game_channel(json{{"channel", "flow_timeline"}, {"flow_states", {"flow"}}, {"durations", {3}}});
  EXPECT_EQ(std::get<DataBinding::Bar>(flow->variant).unit, "seconds");
  // For this channel the message may replace the unit, while the label stays fixed.
  const auto ui = map_game_channel(json{{"channel", "UiAnalysis"}, {"grid_x", {0}}, {"grid_y", {0}}, {"values", {1}}, {"unit", "u"}});
  EXPECT_EQ(std::get<DataBinding::FieldMap>(ui->variant).label, "UI Analysis (Tufte)");
  EXPECT_EQ(std::get<DataBinding::FieldMap>(ui->variant).unit, "u");
  // Without an "id" member the default is the channel name with dashes in place of underscores.
  EXPECT_EQ(std::get<DataBinding::FieldMap>(
                map_game_channel(json{{"channel", "accessibility_report"}, {"grid_x", {0}}, {"grid_y", {0}}, {"values", {1}}})
                    ->variant)
                .id,
            "accessibility-report");
}

}  // namespace
}  // namespace orvane::livelink
