// The handlers of the system, capability, ui, graph, motor, awareness and audio methods.
#include <gtest/gtest.h>

#include "handler_fixture.hpp"
#include "methods.hpp"
#include "orvane/handlers/base64.hpp"
#include "orvane/interaction/frame_introspection.hpp"
#include "orvane/render/export_page.hpp"

namespace orvane::handlers::testing {
namespace {

// The json type keeps object keys sorted, so the list comes out in alphabetical order whatever
// order the handler filled it in. Expected lists must be written sorted too.
std::vector<std::string> keys_of(const json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Throws while the write guard is alive, so the guard is destroyed during unwinding, and the tests
// then find the lock poisoned. The exception is caught here and does not reach the caller.
void poison(core::Guarded<core::GraphEngine>& g) {
  try {
    auto w = g.write();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(Health, ResultsAndTheirFacts) {
  Fixture f;
  // 2.5 seconds of uptime are reported as 2: the fraction is cut off, not rounded up.
  f.now += std::chrono::milliseconds(2500);
  const json check = f.result("health.check");
  EXPECT_EQ(check, (json{{"status", "healthy"}, {"version", "1.7.0"}, {"veltan", "orvane"}, {"uptime_s", 2},
                         {"uptime_seconds", 2}, {"display_available", false},
                         {"modalities_active", {"ui.terminal", "ui.audio"}}}));
  // The modalities are asked for again on each check, so adding ui.visualization is enough to turn
  // display_available true on the same handlers.
  f.modalities = {"ui.terminal", "ui.visualization", "ui.audio"};
  EXPECT_EQ(f.result("health.check")["display_available"], true);
  EXPECT_EQ(f.result("health.liveness"), (json{{"status", "alive"}}));
  EXPECT_EQ(f.result("identity.get"), (json{{"veltan", "orvane"}, {"version", "1.7.0"}, {"family_id", "kez0"},
                                            {"protocol", "json-rpc-2.0"}, {"uptime_seconds", 2}}));
  EXPECT_EQ(f.result("health.get"), (json{{"status", "healthy"}, {"family_id", "kez0"},
                                          {"graph", {{"nodes", 0}, {"edges", 0}}}, {"protocol", "json-rpc-2.0"}}));
  f.now -= std::chrono::hours(1);  // clock set back before the start
  // The clock now stands 3597.5 seconds before the start, yet uptime is held at 0 instead of going
  // negative.
  EXPECT_EQ(f.result("lifecycle.status"), (json{{"state", "running"}, {"uptime_seconds", 0}, {"healthy", true}}));
}

TEST(Health, PoisonedGraphLockIsReportedNotFailed) {
  Fixture f;
  // The node goes in before the lock is poisoned, so the count read afterwards shows whether the
  // graph can still be reached. The write guard is a temporary and is released at the end of this
  // statement.
  f.graph->write()->add_node(core::VeltanInfo("a", "A", "svc", "", {}, core::VeltanHealthStatus::Healthy, 0));
  poison(*f.graph);
  EXPECT_EQ(f.result("health.check")["status"], "degraded");
  const json get = f.result("health.get");
  EXPECT_EQ(get["status"], "degraded");
  // Poisoning changes the status but does not hide the data: the node added earlier is still
  // counted.
  EXPECT_EQ(get["graph"]["nodes"], 1);
  EXPECT_EQ(f.result("health.readiness"),
            (json{{"status", "not_ready"}, {"ready", false}, {"version", "1.7.0"}, {"veltan", "orvane"},
                  {"checks", {{"graph_engine", false}, {"visualization_state", true}}}}));
  EXPECT_EQ(f.result("lifecycle.status")["healthy"], false);
}

TEST(Health, MirlActiveByFamilyId) {
  // The comparison is exact: "default" and the empty family are inactive, while "Default" with a
  // capital counts as a family of its own and is active.
  for (auto [family, active] : {std::pair{"default", false}, {"", false}, {"Default", true}, {"kez0", true}}) {
    Fixture f(server::EnforcementMode::Permissive, std::nullopt, family);
    const json r = f.result("mirl.capabilities");
    EXPECT_EQ(r["active"], active) << family;
    EXPECT_EQ(r["phases"], (json{1, 2, 3}));
  }
}

TEST(Capabilities, SelfDescription) {
  Fixture f;
  json r = f.result("capabilities.list");
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"capabilities", "cost_estimates", "count", "data_bindings",
                                                  "depends_on", "family_id", "geometry_types", "methods",
                                                  "operation_dependencies", "protocol", "transport", "veltan",
                                                  "version"}));
  // count must agree with the length of methods, and both with the fixed number here, so adding or
  // removing a method means changing these lines as well.
  EXPECT_EQ(r["count"], 56);
  EXPECT_EQ(r["methods"].size(), 56u);
  EXPECT_EQ(r["capabilities"].size(), 42u);
  EXPECT_EQ(r["capabilities"].back(), "capabilities.list");
  EXPECT_EQ(r["transport"], (json{"unix-socket"}));
  // The flag is read when the list is built, so setting it after construction changes the next
  // answer.
  f.h->tcp_enabled = true;
  EXPECT_EQ(f.result("capabilities.list")["transport"], (json{"unix-socket", "tcp"}));
  EXPECT_EQ(f.result("capability.announce")["capabilities"].size(), 12u);
  f.framebuffer = true;
  // The probe is asked at the time of the call, and the entry has a fixed place, index 10, that
  // callers can see.
  EXPECT_EQ(f.result("capability.announce")["capabilities"][10], "ui.framebuffer");
}

TEST(Capabilities, SensoryPresetAndNegotiation) {
  Fixture f;
  const json agent = f.result("capabilities.sensory", {{"agent", true}});
  EXPECT_EQ(agent["recommended_modality"], "Json");
  EXPECT_EQ(agent["interaction_patterns"], (json{"AgentApi"}));
  EXPECT_EQ(agent["input"]["api_agent"], true);
  EXPECT_EQ(agent["output"]["description"], true);
  // The string "true" is not the boolean true, so it must not select the agent preset.
  EXPECT_NE(f.result("capabilities.sensory", {{"agent", "true"}}), agent);

  // Builds a full flag object: each name starts false, then the ones in on are set to true. A name
  // in on that is absent from names would add a key, so spelling matters.
  const auto all = [](std::initializer_list<const char*> names, std::initializer_list<const char*> on) {
    json j;
    for (auto n : names) j[n] = false;
    for (auto n : on) j[n] = true;
    return j;
  };
  // An initializer_list does not own its elements; the array behind it lives as long as this
  // variable, which covers the uses below.
  const std::initializer_list<const char*> in_names = {"pointer", "keyboard", "voice", "gesture",
                                                       "touch", "gaze", "switch_input", "api_agent"};
  const std::initializer_list<const char*> out_names = {"visual_gui", "terminal", "audio", "braille", "haptic",
                                                        "description", "svg", "gpu", "api_machine"};
  // With no params the input flags are all false, no interaction pattern is offered and the
  // recommendation falls back to Json.
  const json none = f.result("capabilities.sensory.negotiate");
  EXPECT_EQ(none["input"], all(in_names, {}));
  EXPECT_EQ(none["interaction_patterns"], json::array());
  EXPECT_EQ(none["recommended_modality"], "Json");
  const json gui = f.result("capabilities.sensory.negotiate",
                            {{"input", all(in_names, {"pointer"})}, {"output", all(out_names, {"visual_gui"})}});
  EXPECT_EQ(gui["recommended_modality"], "Gui");
  EXPECT_EQ(gui["interaction_patterns"], (json{"PointAndClick"}));
  // The input object names keyboard alone and lacks the other seven flags. It is then dropped as a
  // whole, so even keyboard comes back false, while the complete output object beside it is still
  // honoured. The two sides are read independently.
  const json partial = f.result("capabilities.sensory.negotiate",
                                {{"input", {{"keyboard", true}}}, {"output", all(out_names, {"terminal"})}});
  EXPECT_EQ(partial["input"], all(in_names, {}));
  EXPECT_EQ(partial["output"]["terminal"], true);
}

TEST(Capabilities, VisualizationSchemas) {
  Fixture f;
  const json r = f.result("visualization.capabilities");
  EXPECT_EQ(keys_of(r["methods"]),
            (std::vector<std::string>{"visualization.export", "visualization.render", "visualization.render.dashboard",
                                      "visualization.render.scene", "visualization.scene.declarative"}));
  const json& m = r["methods"];
  // Three shapes are kept apart here: params present but empty, a result key that is left out, and
  // a default that is present with the value null.
  EXPECT_EQ(m["visualization.scene.declarative"]["params"], json::object());
  EXPECT_FALSE(m["visualization.render"].contains("result"));
  // contains is needed next to the null check, because a key holding null and a missing key mean
  // different things to a client reading the schema.
  EXPECT_TRUE(m["visualization.render.dashboard"]["params"]["optional"]["domain"].contains("default"));
  EXPECT_TRUE(m["visualization.render.dashboard"]["params"]["optional"]["domain"]["default"].is_null());
  // A scene may be sent as an object or as a string, so the type is a list of both.
  EXPECT_EQ(m["visualization.render.scene"]["params"]["required"]["scene"]["type"], (json{"object", "string"}));
  EXPECT_EQ(m["visualization.render.dashboard"]["params"]["required"]["bindings"]["description"],
            "Data bindings \u2014 each becomes one panel");
  EXPECT_EQ(r["scene_engine"], true);
  EXPECT_EQ(r["output_modalities"].size(), 4u);
}

TEST(Provider, EchoesNormalisedRegistration) {
  Fixture f;
  // Wrongly typed fields are replaced, not refused. The methods "a", 1, null, "b" shrink to "a",
  // "b"; the number 2 as version becomes "0.0.0"; the absent provider name becomes "unknown".
  EXPECT_EQ(f.result("provider.register_capability",
                     {{"capability", "x.y"}, {"methods", {"a", 1, nullptr, "b"}}, {"version", 2}}),
            (json{{"registered", true}, {"capability", "x.y"}, {"provider_name", "unknown"}, {"socket_path", ""},
                  {"methods", {"a", "b"}}, {"version", "0.0.0"}}));
  // A bare string is not wrapped into a one-element list; anything kept must come from an array.
  EXPECT_EQ(f.result("provider.register_capability", {{"methods", "a"}})["methods"], json::array());
}

TEST(Ui, RenderAndDisplayStatus) {
  Fixture f;
  const json ack{{"modality", "visual"}, {"rendered", true}, {"window_id", "main"}};
  struct Case {
    const char* method;
    json params;
    std::string expected;
  };
  // A content_type of the wrong type, such as 5, passes as if it were absent, but a string that is
  // not supported is refused and quoted back. Null params are refused here, whereas several motor
  // methods accept them.
  const Case cases[] = {
      {"ui.render", nullptr, "-32602 params must be an object"},
      {"ui.render", json::object(), "ok"},
      {"ui.render", {{"content_type", 5}}, "ok"},
      {"ui.render", {{"content_type", "Graph"}}, "-32602 Unsupported content_type: Graph"},
      {"ui.display_status", json::array(), "-32602 params must be an object"},
      {"ui.display_status", json::object(), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(f.call(c.method, c.params)), c.expected) << c.method << c.params;
  EXPECT_EQ(f.result("ui.render", json::object()), ack);
  // A name that is not a string falls back to "unknown" and the update still succeeds.
  EXPECT_EQ(f.result("ui.display_status", {{"veltan_name", 3}}), (json{{"updated", true}, {"veltan", "unknown"}}));
}

// Adds a node and then sets its position through get_node_mut, since the constructor call carries
// none. The lookup cannot miss because the id was just added. The write guard lasts until the
// function returns, so callers may send requests right after it.
void add_node(Fixture& f, const char* id, float x, float y) {
  auto g = f.graph->write();
  g->add_node(core::VeltanInfo(id, std::string("name-") + id, "svc", "", {"c1"}, core::VeltanHealthStatus::Warning, 0));
  g->get_node_mut(id)->position = core::Position{x, y, std::nullopt};
}

TEST(Graph, SceneOfNodesAndEdges) {
  Fixture f;
  add_node(f, "a", 10.0f, 20.0f);
  add_node(f, "b", 30.0f, 40.0f);
  {
    // The enclosing block ends the write guard before graph_to_scene needs the graph; without it
    // the guard would live until the end of the test.
    auto g = f.graph->write();
    core::TopologyEdge edge;
    edge.from = "a";
    edge.to = "b";
    g->add_edge(edge);
  }
  const GraphScene gs = graph_to_scene(*f.h);
  EXPECT_EQ(gs.nodes, 2u);
  EXPECT_EQ(gs.edges, 1u);
  const auto* root = gs.scene.get("root");
  // Must be fatal, because root is dereferenced just below.
  ASSERT_TRUE(root);
  std::vector<std::string> children;
  for (const auto& c : root->children) children.emplace_back(c.str());
  // Children come in drawing order, nodes before edges. Nodes are named by their id and edges by
  // their index, hence edge-0.
  EXPECT_EQ(children, (std::vector<std::string>{"node-a", "node-b", "edge-0"}));
  const auto* label = std::get_if<scene::prim::Text>(&gs.scene.get("node-a")->primitives[1].value);
  ASSERT_TRUE(label);
  // The label is the second primitive of the node and sits at an offset from its position: the
  // node at (10, 20) puts the text at (22, 14), which is 12 to the right and 6 up.
  EXPECT_EQ(label->x, 22.0);
  EXPECT_EQ(label->y, 14.0);
  EXPECT_FALSE(gs.scene.camera);

  const json topo = f.result("topology.get");
  // An unset z is written as null and not left out, and the health value is given by its name.
  EXPECT_EQ(topo["nodes"][0], (json{{"capabilities", {"c1"}}, {"health", "Warning"}, {"id", "a"}, {"name", "name-a"},
                                    {"position", {{"x", 10.0}, {"y", 20.0}, {"z", nullptr}}}, {"type", "svc"}}));
  // The edge type was not set above, so the default of a fresh TopologyEdge is compared instead of
  // a literal that could drift from it.
  EXPECT_EQ(topo["edges"][0], (json{{"from", "a"}, {"to", "b"}, {"type", core::TopologyEdge{}.edge_type}}));
}

TEST(Graph, RenderFormats) {
  Fixture f;
  // Without params the format is svg, and an empty graph still gives a document rather than an
  // error.
  const json svg = f.result("visualization.render.graph");
  EXPECT_EQ(svg["format"], "svg");
  EXPECT_EQ(svg["metadata"], (json{{"edges", 0}, {"nodes", 0}}));
  EXPECT_NE(svg["data"].get<std::string>().find("<svg"), std::string::npos);
  const json html = f.result("visualization.render.graph", {{"format", "html"}});
  // The one export page: the SVG of the same graph inside it, unchanged.
  EXPECT_EQ(html["data"], render::wrap_svg_in_html(svg["data"].get<std::string>()));
  EXPECT_TRUE(render::validate_standalone_html_export(html["data"].get<std::string>()));
  const std::string term = f.result("visualization.render.graph", {{"format", "terminal"}})["data"];
  EXPECT_EQ(std::count(term.begin(), term.end(), '\n'), 39);
  // Format names are matched exactly, so the upper-case "HTML" is refused; the answer repeats what
  // was sent and lists the accepted names.
  EXPECT_EQ(outcome(f.call("visualization.render.graph", {{"format", "HTML"}})),
            "-32602 Unsupported format: HTML. Supported: svg, html, terminal");
}

TEST(Mesh, OfflineInventoryWithoutManifest) {
  Fixture f;
  const json r = f.result("gate.mesh.status");
  EXPECT_EQ(r["source"], "offline");
  // The totals are checked against the list in the same answer and not against fixed numbers, so
  // the test holds when the inventory changes.
  EXPECT_EQ(r["total_count"], r["gates"].size());
  std::size_t enrolled = 0;
  for (const auto& g : r["gates"]) {
    // Asks for the key alone, so a gate whose value is null passes as well.
    EXPECT_TRUE(g.contains("wg_ip"));
    if (g["enrollment"] == "enrolled") ++enrolled;
  }
  EXPECT_EQ(r["enrolled_count"], enrolled);
}

TEST(Motor, CommandsFromParams) {
  Fixture f;
  auto [tx, rx] = make_motor_channel();
  // The handlers take a copy of the sender; the receiver stays in the test, where it plays the
  // part of the window.
  f.h->motor_tx = tx;
  struct Case {
    const char* method;
    json params;
    std::string command;
  };
  // The table pins the defaults. A missing or null visible means true, while a missing enabled
  // means false. An absent panel becomes Custom(""). The name "controls" maps to LeftSidebar, but
  // "Dashboard" is not matched and keeps its spelling inside Custom. The whole number 3 arrives as
  // the float 3.0.
  const Case cases[] = {
      {"motor.set_panel", json::object(), "SetPanelVisibility { panel: Custom(\"\"), visible: true }"},
      {"motor.set_panel", {{"panel", "Dashboard"}, {"visible", false}},
       "SetPanelVisibility { panel: Custom(\"Dashboard\"), visible: false }"},
      {"motor.set_panel", {{"panel", "controls"}, {"visible", nullptr}}, "SetPanelVisibility { panel: LeftSidebar, visible: true }"},
      {"motor.set_zoom", {{"level", 3}}, "SetZoom { level: 3.0 }"},
      {"motor.set_zoom", nullptr, "SetZoom { level: 1.0 }"},
      {"motor.fit_to_view", nullptr, "FitToView"},
      {"motor.set_mode", {{"mode", "x"}}, "SetMode { mode: \"x\" }"},
      {"motor.navigate", {{"node_id", "n1"}}, "Navigate { target_node: \"n1\" }"},
      {"motor.set_awakening", nullptr, "SetAwakening { enabled: false }"},
      {"motor.set_awakening", {{"enabled", true}}, "SetAwakening { enabled: true }"},
      {"motor.panel.update", {{"panel", "graph_stats"}}, "PanelUpdate { panel: GraphStats, title: None, content: null }"},
      {"motor.notification", {{"duration_ms", 2500}, {"level", "warn"}},
       "Notification { level: \"warn\", message: \"\", duration_ms: Some(2500) }"},
      {"motor.notification", json::object(), "Notification { level: \"info\", message: \"\", duration_ms: None }"},
  };
  // One command is sent and one taken out per case, so each text is compared with its own request.
  // The fatal checks stop the loop, since a missing command must not be dereferenced.
  for (const auto& c : cases) {
    ASSERT_EQ(outcome(f.call(c.method, c.params)), "ok") << c.method;
    auto got = rx.try_recv();
    ASSERT_TRUE(got) << c.method;
    EXPECT_EQ(interaction::awareness::debug_text(*got), c.command) << c.method << c.params;
  }
}

TEST(Motor, WrongParamsAreRefusedAndNothingIsSent) {
  Fixture f;
  auto [tx, rx] = make_motor_channel();
  f.h->motor_tx = tx;
  // Just past what the window keeps: a string whose JSON form is one byte too long.
  const json too_large{{"content", std::string(interaction::awareness::kMaxPanelContentBytes - 1, 'x')}};
  // Unlike the provider and ui calls, the motor methods refuse a value of the wrong type and name
  // the field. The zoom limits are those of a 32-bit float, so 1e308 fails although it is a valid
  // double. 1e30 is refused as a duration along with 2.5. In the last case both fields are wrong
  // and the answer names message, which shows that it is checked before duration_ms.
  const struct {
    const char* method;
    json params;
    const char* answer;
  } cases[] = {
      {"motor.set_zoom", {{"level", "fast"}}, "-32602 level must be a number from -3.4028235e+38 to 3.4028235e+38"},
      // Finite, but past the 32-bit float the window takes.
      {"motor.set_zoom", {{"level", 1e308}}, "-32602 level must be a number from -3.4028235e+38 to 3.4028235e+38"},
      {"motor.set_zoom", {{"level", -1e39}}, "-32602 level must be a number from -3.4028235e+38 to 3.4028235e+38"},
      {"motor.set_zoom", json::array({2}), "-32602 params must be an object"},
      {"motor.fit_to_view", "now", "-32602 params must be an object"},
      {"motor.set_awakening", {{"enabled", "true"}}, "-32602 enabled must be true or false"},
      {"motor.set_panel", {{"panel", 3}}, "-32602 panel must be a string"},
      {"motor.set_panel", {{"panel", "audio"}, {"visible", 0}}, "-32602 visible must be true or false"},
      {"motor.navigate", {{"node_id", json::array()}}, "-32602 node_id must be a string"},
      {"motor.panel.update", {{"panel", "graph_stats"}, {"title", 7}}, "-32602 title must be a string"},
      {"motor.panel.update", too_large, "-32602 content is larger than 1048576 bytes of JSON"},
      {"motor.notification", {{"duration_ms", -5}}, "-32602 duration_ms must be a whole number of 0 or more"},
      {"motor.notification", {{"duration_ms", 1e30}}, "-32602 duration_ms must be a whole number of 0 or more"},
      {"motor.notification", {{"duration_ms", 2.5}}, "-32602 duration_ms must be a whole number of 0 or more"},
      {"motor.notification", {{"message", 5}, {"duration_ms", -1}}, "-32602 message must be a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(f.call(c.method, c.params)), c.answer) << c.method << c.params;
  // One look after the loop is enough: a command sent by one of the cases would still be waiting
  // in the channel.
  EXPECT_FALSE(rx.try_recv());
  // The largest content the window keeps still goes.
  json fits = too_large;
  // The two quotation marks count towards the limit of 1048576 bytes: 1048574 characters plus 2
  // make exactly the limit and pass, while one character more makes 1048577 and was refused above.
  fits["content"] = std::string(interaction::awareness::kMaxPanelContentBytes - 2, 'x');
  EXPECT_EQ(outcome(f.call("motor.panel.update", fits)), "ok");
}

TEST(Motor, ChannelStates) {
  Fixture f;
  // No sender has been set yet, which has its own message, different from the one given after the
  // receiver is gone.
  EXPECT_EQ(outcome(f.call("motor.fit_to_view")), "-32603 Motor channel not connected");
  auto [tx, rx] = make_motor_channel(4);
  f.h->motor_tx = tx;
  // Six commands go into a channel of four. A full channel does not fail the call: levels 0 and 1
  // are discarded, so 2 is the first one left to receive.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(outcome(f.call("motor.set_zoom", {{"level", i}})), "ok");
  EXPECT_EQ(tx.dropped(), 2u);  // the oldest two made room
  EXPECT_EQ(interaction::awareness::debug_text(*rx.try_recv()), "SetZoom { level: 2.0 }");
  { auto gone = std::move(rx); }
  // The receiver was moved into a block of its own and destroyed with it. The handlers still hold
  // a sender, so the state is disconnected and not unconnected.
  EXPECT_EQ(outcome(f.call("motor.set_zoom")), "-32603 Motor channel disconnected");
  EXPECT_EQ(outcome(f.call("motor.notification")), "-32603 Motor channel disconnected");
}

TEST(Awareness, WithoutAndWithAWindow) {
  Fixture f;
  // Without a window, introspect is an error, but panels and showing still answer, with an empty
  // list and false.
  EXPECT_EQ(outcome(f.call("visualization.introspect")), "-32603 Rendering awareness not wired to IPC");
  EXPECT_EQ(f.result("visualization.panels"), (json{{"panels", json::array()}}));
  EXPECT_EQ(f.result("visualization.showing", {{"data_id", "x"}}), (json{{"data_id", "x"}, {"showing", false}}));
  // A data_id that is not a string is treated as the empty string and echoed that way.
  EXPECT_EQ(f.result("visualization.showing", {{"data_id", 4}}), (json{{"data_id", ""}, {"showing", false}}));

  f.h->rendering_awareness = interaction::awareness::make_shared_awareness();
  // A window that has not reported a frame yet gives a null frame_id and empty lists instead of an
  // error.
  EXPECT_EQ(f.result("visualization.introspect"),
            (json{{"frame_id", nullptr}, {"visible_panels", json::array()}, {"bound_data", json::array()},
                  {"possible_interactions", json::array()}, {"visible_panel_count", 0}}));
  using namespace interaction;
  // Frame 9 holds two visible panels and a hidden one, plus a single binding for svc-1; the checks
  // below tell these apart.
  auto frame = frame::FrameIntrospection::empty(9);
  frame.panels.push_back({awareness::PanelId::Kind::TopMenu, frame::PanelKind::Kind::TopMenu, true, std::nullopt, 2});
  frame.panels.push_back({awareness::PanelId::custom("mine"), frame::PanelKind::Kind::Metrics, true, "src", 1});
  frame.panels.push_back({awareness::PanelId::Kind::GraphStats, frame::PanelKind::Kind::Metrics, false, std::nullopt, 0});
  frame.bound_data.push_back({awareness::PanelId::Kind::TopMenu, "svc-1", frame::BindingType::GraphNode});
  // The guard is a temporary, so the lock is free again before the next request reads the frame.
  f.h->rendering_awareness->write()->record_frame_content(frame);
  const json intro = f.result("visualization.introspect");
  EXPECT_EQ(intro["frame_id"], 9);
  // Despite its name, visible_panels carries all three panels, the hidden one included;
  // visible_panel_count counts the two that are shown.
  EXPECT_EQ(intro["visible_panels"].size(), 3u);
  EXPECT_EQ(intro["visible_panel_count"], 2);
  EXPECT_TRUE(intro["visible_panels"][0]["data_source"].is_null());
  // The hidden GraphStats panel is left out here. A built-in panel is written as a plain string, a
  // custom one as an object with its name under "Custom".
  EXPECT_EQ(f.result("visualization.panels"), (json{{"panels", {"TopMenu", {{"Custom", "mine"}}}}}));
  EXPECT_EQ(f.result("visualization.showing", {{"data_id", "svc-1"}})["showing"], true);
  EXPECT_EQ(f.result("proprioception.get")["mode"], "live");
  // The window's frames, the last reported one's number.
  EXPECT_EQ(f.result("proprioception.get")["total_frames"], 9);
  f.h->rendering_awareness->write()->record_frame_content(frame::FrameIntrospection::empty(800));
  // Two frames have been recorded by now, so a running count would give 2; the answer is the
  // number carried by the latest frame.
  EXPECT_EQ(f.result("proprioception.get")["total_frames"], 800);
}

TEST(Proprioception, ServerWithoutWindow) {
  Fixture f;
  // With no awareness attached the mode is "server" and the window is null. Uptime is 0 because
  // the fixture's clock has not moved.
  EXPECT_EQ(f.result("proprioception.get"),
            (json{{"active_scenes", 0}, {"frame_rate", 0.0}, {"mode", "server"}, {"total_frames", 0},
                  {"uptime_secs", 0}, {"user_interactivity", "none"}, {"window", nullptr}}));
}

std::vector<std::uint8_t> wav_of(const json& result) {
  // value throws when the text does not decode, which fails the test at once instead of handing on
  // an empty buffer.
  return base64_decode(result["wav_base64"].get<std::string>()).value();
}

TEST(Audio, MetadataWavAndRefusals) {
  Fixture f;
  const json def{{"name", "t"}, {"duration_secs", 0.5}, {"layers", json::array()}, {"sample_rate", 8000}};
  // Half a second at 8000 samples per second is 4000. num_samples counts per channel, so the two
  // channels do not double it.
  EXPECT_EQ(f.result("audio.synthesize", {{"definition", def}}),
            (json{{"channels", 2}, {"duration_secs", 0.5}, {"layers", 0}, {"num_samples", 4000}, {"sample_rate", 8000}}));
  const auto wav = wav_of(f.result("audio.synthesize", {{"definition", def}, {"format", "wav_base64"}}));
  // 4000 samples, 2 channels and 2 bytes per value make 16000 bytes, plus 44 of header.
  ASSERT_EQ(wav.size(), 16044u);
  // With no layers there is nothing to mix, so all bytes after the header must be zero.
  EXPECT_TRUE(std::all_of(wav.begin() + 44, wav.end(), [](auto b) { return b == 0; }));
  json zero = def;
  zero["duration_secs"] = 0;
  const auto empty = wav_of(f.result("audio.synthesize", {{"definition", zero}, {"format", "wav_base64"}}));
  EXPECT_EQ(empty.size(), 44u);
  // Byte 4 is the low byte of the RIFF size, which leaves out the first 8 bytes of the file: 44 -
  // 8 = 36.
  EXPECT_EQ(empty[4], 36);
  // An unknown format spelling is not refused here; the answer is plain metadata without the WAV.
  EXPECT_FALSE(f.result("audio.synthesize", {{"definition", def}, {"format", "WAV_BASE64"}}).contains("wav_base64"));
  json rate0 = def;
  rate0["sample_rate"] = 0;
  // A sample rate of 0 still gets a metadata answer, with a null duration. Asking for the same
  // definition as WAV is the error in the last case below.
  EXPECT_TRUE(f.result("audio.synthesize", {{"definition", rate0}})["duration_secs"].is_null());

  // Copies the valid definition and replaces one field, so a refusal can be traced to that field.
  const auto with = [&](const char* key, json value) {
    json d = def;
    d[key] = std::move(value);
    return json{{"definition", d}};
  };
  json many_layers = json::array();
  // Each layer has the same fields as the one ToneFile synthesizes, so no field is missing in this
  // case.
  for (int i = 0; i < 65; ++i) many_layers.push_back({{"id", "l"}, {"waveform", "sine"}, {"frequency", 1.0},
                                                      {"amplitude", 0.1}, {"duration_secs", 0.1}});
  struct Case {
    json params;
    std::string prefix;
  };
  // Params that are no object and a null definition both count as a missing definition. Bad input
  // answers with -32602, while the encoder's failure on a rate of 0 answers with -32603.
  const Case cases[] = {
      {json::array(), "-32602 Missing required 'definition' parameter"},
      {{{"definition", nullptr}}, "-32602 Missing required 'definition' parameter"},
      {{{"definition", {{"name", "t"}, {"duration_secs", 1}}}}, "-32602 Invalid soundscape definition: missing field `layers`"},
      {with("duration_secs", 3600), "-32602 Invalid soundscape definition: "},
      {with("sample_rate", 400000), "-32602 Invalid soundscape definition: "},
      {with("layers", many_layers), "-32602 Invalid soundscape definition: "},
      {{{"definition", rate0}, {"format", "wav_base64"}}, "-32603 WAV encoding failed: sample rate 0"},
  };
  // rfind with position 0 can match at the start alone, so this is a prefix test; the detail after
  // the prefix is left free.
  for (const auto& c : cases) EXPECT_EQ(outcome(f.call("audio.synthesize", c.params)).rfind(c.prefix, 0), 0u) << c.params;
}

// A tone as a WAV file, for readers of our own choosing.
struct ToneFile {
  ::orvane::testing::TempDir dir;
  // dir must be declared before path, since members are initialised in order of declaration and
  // this one calls into it.
  std::string path = dir.file("tone.wav").string();
  // Kept so that readers can compare with the reported num_samples: 0.25 seconds at 22050 gives
  // 5512.5, and the test leaves the rounding to the handler.
  json result;
  ToneFile() {
    Fixture f;
    const json layer{{"id", "a"}, {"waveform", "sine"}, {"frequency", 440.0}, {"amplitude", 0.5}, {"duration_secs", 0.25}};
    result = f.result("audio.synthesize",
                      {{"definition", {{"name", "tone"}, {"duration_secs", 0.25}, {"sample_rate", 22050}, {"layers", {layer}}}},
                       {"format", "wav_base64"}});
    const auto wav = wav_of(result);
    // The stream closes with this statement, so the file is complete before another program opens
    // it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  }
};

TEST(Audio, WavAnswerReadsInPythonWave) {
  const std::string python = "/usr/bin/python3";
  // A missing interpreter and one without the wave module both give a non-zero status, and both
  // skip the test.
  if (std::system((python + " -c 'import wave' > /dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "Debian's python3 is not installed (scripts/setup installs it)";
  ToneFile tone;
  // The script is placed between double quotes on the shell line, so it must hold no double quote,
  // dollar sign or backtick; its own strings use single quotes.
  const std::string script =
      "import sys, wave, array\n"
      "w = wave.open(sys.argv[1])\n"
      "pcm = array.array('h', w.readframes(w.getnframes()))\n"
      "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), w.getcomptype(), max(pcm) > 6000)\n";
  // Standard error is merged in, so a Python traceback shows up in the failed comparison. The
  // final True says the loudest sample is above 6000 of 32767, which a silent file would not
  // reach.
  EXPECT_EQ(run_capture(python + " -c \"" + script + "\" " + tone.path + " 2>&1"),
            "2 2 22050 " + tone.result["num_samples"].dump() + " NONE True\n");
}

TEST(Audio, WavAnswerReadsInSoxi) {
  if (!have_tool("soxi")) GTEST_SKIP() << "soxi (sox) is not installed (scripts/setup installs it)";
  ToneFile tone;
  std::string out;
  // One soxi run per flag, each printing one line, so the order of the flags fixes the order of
  // the expected lines: type, channels, rate, bits, samples, encoding.
  for (const char* flag : {"-t", "-c", "-r", "-b", "-s", "-e"}) out += run_capture(std::string("soxi ") + flag + " " + tone.path + " 2>&1");
  EXPECT_EQ(out, "wav\n2\n22050\n16\n" + tone.result["num_samples"].dump() + "\nSigned Integer PCM\n");
}

TEST(Base64, StrictCanonicalDecoding) {
  EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
  // The refused texts are near misses of the first. In "Zm9vYh==" the last letter carries two bits
  // of data and four that must be zero; g is 100000, but h is 100001 and leaves one set. The
  // others have short or no padding, a line break inside, or the "-" of the URL alphabet.
  const std::pair<const char*, bool> cases[] = {{"Zm9vYg==", true}, {"", true},          {"Zm9vYh==", false},
                                                {"Zm9vYg=", false}, {"Zm9v\nYg==", false}, {"Zm9vYg", false},
                                                {"Zm9-Yg==", false}};
  for (auto [text, ok] : cases) EXPECT_EQ(base64_decode(text).has_value(), ok) << text;
  EXPECT_TRUE(base64_decode("")->empty());
}

}  // namespace
}  // namespace orvane::handlers::testing
