// The session, scene, texture, interaction and sensor-stream methods over a real session engine.
#include <gtest/gtest.h>

#include "handler_fixture.hpp"
#include "orvane/core/runtime/guarded.hpp"
#include "orvane/handlers/base64.hpp"
#include "orvane/interaction/sensor_ipc.hpp"
#include "orvane/scene/scene_json.hpp"
#include "orvane/viz/limits.hpp"
#include "orvane/viz/shared_state.hpp"

namespace orvane::handlers::testing {
namespace {

// A point plot of field y against field x. Both field names are keys of the row that
// grammar_params sends along, so a change to one needs the same change in the other.
const json kGrammar = json::parse(
    R"({"data_source":"d","variables":[{"name":"x","field":"x","role":"X"},{"name":"y","field":"y","role":"Y"}],)"
    R"("geometry":"Point","scales":[],"coordinate":"Cartesian","aesthetics":[]})");

// One timeseries binding with two samples, (1, 3) and (2, 4). Only the id differs between calls,
// so a list of them gives distinct bindings that a test can count.
json series(const std::string& id) {
  return {{"channel_type", "timeseries"}, {"id", id},          {"label", "L"},          {"x_label", "t"},
          {"y_label", "v"},               {"unit", "u"},       {"x_values", {1.0, 2.0}}, {"y_values", {3.0, 4.0}}};
}

json grammar_params(const std::string& session) {
  // The extra brace level around the data makes an array with one row object, {"x":1,"y":2}; with
  // one level fewer it would be the bare object.
  return {{"session_id", session}, {"grammar", kGrammar}, {"data", {{{"x", 1}, {"y", 2}}}}};
}

// Each record method reports bad params as -32602, JSON-RPC's code for invalid params, but with
// its own wording in front, so the table pins the prefix and leaves the parser's details after it
// open.
TEST(Visualization, RecordMethodsRefuseWithTheirPrefix) {
  Fixture f;
  struct Case {
    const char* method;
    json params;
    std::string expected;  // prefix of the outcome
  };
  // An empty object brings out the missing-field refusal, while a number for session_id or a null
  // for bindings brings out the type refusal. An object with none of the known keys gets the
  // unrecognized-format message instead.
  const Case cases[] = {
      {"visualization.session.status", json::object(), "-32602 Invalid params: missing field `session_id`"},
      {"visualization.dismiss", {{"session_id", 3}}, "-32602 Invalid params: invalid type"},
      {"visualization.render.grammar", json::object(), "-32602 Invalid grammar params: missing field"},
      {"visualization.render.dashboard", json::object(), "-32602 Invalid dashboard params: missing field"},
      {"visualization.render", {{"session_id", "s"}, {"title", "t"}, {"bindings", nullptr}},
       "-32602 Invalid params: invalid type: null"},
      {"visualization.render", {{"whatever", 1}}, "-32602 Invalid params: unrecognized morvit format"},
      {"visualization.export", json::object(), "-32602 Invalid params: missing field"},
      {"visualization.validate", json::array(), "-32602 Invalid params: "},
      {"visualization.texture.attach", json::object(), "-32602 Invalid texture attach params: missing field"},
      {"visualization.texture.upload", json::object(), "-32602 Invalid texture upload params: missing field"},
      {"visualization.interact.apply", {{"intent", "select"}}, "-32602 Invalid params: missing field `targets`"},
  };
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // streamed text is evaluated only when the check fails, and it then makes the call a second
  // time.
  for (const auto& c : cases)
    EXPECT_EQ(outcome(f.call(c.method, c.params)).rfind(c.expected, 0), 0u) << c.method << " " << outcome(f.call(c.method, c.params));
}

// Follows two kinds of render, bindings under s1 and a grammar under g1, through listing, status,
// dismissal and export, to show which of them counts as a session.
TEST(Visualization, SessionsListStatusAndDismiss) {
  Fixture f;
  EXPECT_EQ(f.result("visualization.session.list"), (json{{"scene_count", 0}, {"sessions", json::array()}}));
  const json r = f.result("visualization.render", {{"session_id", "s1"}, {"title", "T"}, {"bindings", {series("a"), series("b")}}});
  EXPECT_EQ(r["bindings_accepted"], 2);
  EXPECT_TRUE(f.result("visualization.render.grammar", grammar_params("g1")).contains("output"));
  const json list = f.result("visualization.session.list");
  // After both renders scene_count is 3 while the sessions list has one entry, s1 with its two
  // bindings. The two figures count different things, and g1 is not listed as a session.
  EXPECT_EQ(list["scene_count"], 3);
  ASSERT_EQ(list["sessions"].size(), 1u);
  EXPECT_EQ(list["sessions"][0]["binding_count"], 2);
  EXPECT_TRUE(list["sessions"][0]["domain"].is_null());
  EXPECT_EQ(f.result("visualization.session.status", {{"session_id", "s1"}})["exists"], true);
  const json p = f.result("proprioception.get");
  // This figure is not scene_count either: it is 1 at a moment when scene_count is 3.
  EXPECT_EQ(p["active_scenes"], 1);
  EXPECT_EQ(f.result("visualization.dismiss", {{"session_id", "s1"}})["dismissed"], true);
  EXPECT_EQ(f.result("visualization.session.status", {{"session_id", "s1"}})["exists"], false);
  // g1 was not in the sessions list, yet it can be exported by its id, and dismissing s1 has left
  // it in place.
  const json exp = f.result("visualization.export", {{"session_id", "g1"}, {"format", "svg"}});
  EXPECT_NE(exp.dump().find("svg"), std::string::npos);
}

// Byte i is i * 7 + 1 cut to eight bits, so the key starts 1, 8, 15. It is the same on every run,
// and neighbouring bytes differ, so a key read in another order would not give the same signature.
SceneSigner::Key test_key() {
  SceneSigner::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}

// One session id is taken through its whole life: signed scene, replaced scene, dismissed scene.
// The signature from the first step is tried again after each change, so the order of the calls
// matters.
TEST(Scenes, SignVerifyAndReplace) {
  Fixture f(server::EnforcementMode::Permissive, SceneSigner(test_key()));
  // The scene is written as text and parsed back because the request params are JSON values, not
  // SceneGraph objects.
  const json scene = json::parse(scene::write_scene_json(scene::SceneGraph()));
  const json stored = f.result("visualization.render.scene", {{"session_id", "sc"}, {"scene", scene}});
  EXPECT_EQ(stored["status"], "scene_stored");
  // A SceneGraph that nothing was added to still counts as one node.
  EXPECT_EQ(stored["nodes_accepted"], 1);
  // ASSERT rather than EXPECT, because without a signature the string conversion that follows has
  // nothing to read.
  ASSERT_EQ(stored["signed"], true);
  const std::string sig = stored["signature"];
  EXPECT_EQ(f.result("visualization.scene.verify", {{"session_id", "sc"}, {"signature", sig}})["valid"], true);
  // The signature is compared as text with its case: the same digits in upper case are answered
  // with valid false, not with an error.
  std::string upper = sig;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(f.result("visualization.scene.verify", {{"session_id", "sc"}, {"signature", upper}})["valid"], false);
  // Rendering a grammar under the same session id replaces the stored scene, so the earlier
  // signature no longer fits what is stored.
  f.result("visualization.render.grammar", grammar_params("sc"));
  EXPECT_EQ(f.result("visualization.scene.verify", {{"session_id", "sc"}, {"signature", sig}})["valid"], false);
  // With the scene gone the answer becomes an error, whereas a signature that merely does not
  // match gets a normal result with valid false.
  f.result("visualization.dismiss", {{"session_id", "sc"}});
  EXPECT_EQ(outcome(f.call("visualization.scene.verify", {{"session_id", "sc"}, {"signature", sig}})),
            "-32602 No scene found for session 'sc'");
  // The session has no scene by now either, yet the missing signature is what gets reported: the
  // params are checked before the scene is looked up.
  EXPECT_EQ(outcome(f.call("visualization.scene.verify", {{"session_id", "sc"}})),
            "-32602 Both 'session_id' and 'signature' are required");
  // A bare scene as params lands under the default id.
  EXPECT_EQ(f.result("visualization.render.scene", scene)["session_id"], "scene-session");
  EXPECT_EQ(outcome(f.call("visualization.render.scene", {{"scene", {{"nodes", 5}}}})).rfind("-32602 Invalid SceneGraph: ", 0), 0u);
}

// The signed text is the stored scene's JSON: an independent BLAKE3 gives the same digest.
TEST(Scenes, SignaturesMatchB3sum) {
  // GTEST_SKIP returns from the test at once, so a machine without the tool reports a skip and not
  // a failure.
  if (!have_tool("b3sum")) GTEST_SKIP() << "b3sum is not installed (scripts/setup installs it)";
  const auto key = test_key();
  Fixture f(server::EnforcementMode::Permissive, SceneSigner(key));
  scene::SceneGraph graph;
  scene::SceneNode node;
  // The id and the label hold non-ASCII letters and the label also holds quotes, so the digest
  // depends on how the writer encodes UTF-8 text and escapes strings. The empty scene in the loop
  // would not show a difference there.
  node.id = scene::NodeId::from("n\u00e9");
  scene::prim::Text label;
  label.content = "caf\u00e9 \"q\"";
  node.primitives.emplace_back(std::move(label));
  graph.add_to_root(std::move(node));
  for (const auto& [session, value] : {std::pair{"empty", json::parse(scene::write_scene_json(scene::SceneGraph()))},
                                       {"text", json::parse(scene::write_scene_json(graph))}}) {
    const std::string sig = f.result("visualization.render.scene", {{"session_id", session}, {"scene", value}})["signature"];
    auto lock = f.h->visualization_state->read();
    const auto* entry = std::move(lock).into_inner()->compiled_scene(session);
    ASSERT_TRUE(entry);
    // The hashed text is written afresh from the stored scene, not taken from the request value.
    // If storing a scene or writing its JSON no longer gave the text that was signed, the digests
    // would differ.
    EXPECT_EQ(b3sum_keyed(key, scene::write_scene_json(entry->scene)), sig) << session;
  }
}

// A scene given as a string instead of an object is kept as a named reference, with its own status
// and its own listing.
TEST(Scenes, DeclarativeReferencesAndNoSigner) {
  Fixture f;
  // Only the name was sent, so webgl and interactive false are the defaults that a declarative
  // scene gets.
  EXPECT_EQ(f.result("visualization.render.scene", {{"session_id", "z"}, {"scene", "globe"}}),
            (json{{"format", "webgl"}, {"interactive", false}, {"scene_type", "globe"}, {"session_id", "z"},
                  {"status", "declarative_stored"}}));
  f.result("visualization.render.scene", {{"session_id", "a"}, {"scene", "map"}, {"data", {1}}, {"format", "svg"}});
  const json list = f.result("visualization.scene.declarative");
  EXPECT_EQ(list["count"], 2);
  // z was stored first, but a comes first in the answer: the scenes are listed in key order, not
  // in order of arrival.
  EXPECT_EQ(list["scenes"].begin().key(), "a");
  // z was sent without data, and it is listed with an empty object rather than null or a missing
  // key.
  EXPECT_EQ(list["scenes"]["z"]["data"], json::object());
  // Without a signer the code is -32603, JSON-RPC's internal error, because the params are fine
  // and it is the server that lacks the key.
  EXPECT_EQ(outcome(f.call("visualization.scene.verify", {{"session_id", "z"}, {"signature", "x"}})),
            "-32603 Scene signing not configured (no ORVANE_SCENE_KEY)");
}

TEST(Textures, AttachUploadAndRefusals) {
  Fixture f;
  EXPECT_EQ(f.result("visualization.texture.attach",
                     {{"texture_id", "t"}, {"source", "cam"}, {"width", 2}, {"height", 3}}),
            (json{{"status", "attached"}, {"texture_id", "t"}}));
  {
    auto lock = f.h->visualization_state->read();
    const auto* slot = std::move(lock).into_inner()->textures().get("t");
    ASSERT_TRUE(slot);
    // Attaching allocates the pixels before any upload, filled with zeros: 2 x 3 pixels of 4 bytes
    // make 24.
    EXPECT_EQ(*slot->data, std::string(24, '\0'));
  }
  // px fills a 2x3 texture exactly (24 bytes). short_px is one byte short of the 16 that a 2x2
  // texture needs, and it encodes to valid base64, so only the length check can refuse it.
  const std::vector<std::uint8_t> px(24, 7), short_px(15, 1);
  const auto upload = [](json w, json h, std::string data, std::string format = "rgba8") {
    return json{{"texture_id", "t"}, {"width", w}, {"height", h}, {"format", format}, {"data", data}};
  };
  struct Case {
    const char* method;
    json params;
    std::string expected;
  };
  // A 0x0 upload needs 0 bytes, so empty data is accepted. Base64 without its padding or with a
  // line break inside is refused, and the format name is case-sensitive. For 2147483648 squared,
  // the pixel count is 2^62 and four bytes each make 2^64, which wraps to 0 in 64 bits, so the
  // limit has to be applied to the pixels. 4097x4096 is 4096 pixels over it, and its empty data is
  // not what gets reported, so size is checked before length.
  const Case cases[] = {
      {"visualization.texture.upload", upload(2, 3, base64_encode(px)), "ok"},
      {"visualization.texture.upload", upload(2, 2, base64_encode(short_px)),
       "-32602 Data length mismatch: expected 16 bytes (2x2x4), got 15"},
      {"visualization.texture.upload", upload(0, 0, ""), "ok"},
      {"visualization.texture.upload", upload(1, 1, "AAAAAA"), "-32602 Base64 decode failed: "},
      {"visualization.texture.upload", upload(1, 1, "AAAA\nAA=="), "-32602 Base64 decode failed: "},
      {"visualization.texture.upload", upload(2, 3, base64_encode(px), "RGBA8"), "-32602 Unsupported texture format: RGBA8"},
      {"visualization.texture.attach", {{"texture_id", "big"}, {"source", ""}, {"width", 2147483648u}, {"height", 2147483648u}},
       "-32602 Texture too large: 2147483648x2147483648 (at most 16777216 pixels)"},
      {"visualization.texture.upload", upload(4097, 4096, ""), "-32602 Texture too large: 4097x4096 (at most 16777216 pixels)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(f.call(c.method, c.params)).rfind(c.expected, 0), 0u) << outcome(f.call(c.method, c.params));
}

TEST(Interaction, PeersCannotReadOrDropAReservedSubscriber) {
  Fixture f;
  f.h->reserved_subscribers = {"ai-interaction-adapter"};
  // Subscribes on the registry directly, as the process itself would. The same id sent through
  // interaction.subscribe is refused, as the loop below shows.
  f.h->interaction_subscribers->write().into_inner()->subscribe_with_filter("ai-interaction-adapter", {"ai.select"},
                                                                             std::nullopt, std::nullopt);
  // This event is queued before the refused calls and before the peers arrive, so it would be
  // missing at the end if either of them had touched the reserved queue.
  f.result("visualization.interact.apply", {{"intent", "ai.select"}, {"targets", {"n1"}}});
  for (const char* method : {"interaction.poll", "interaction.unsubscribe", "interaction.subscribe"})
    EXPECT_EQ(outcome(f.call(method, {{"subscriber_id", "ai-interaction-adapter"}})),
              "-32602 subscriber_id ai-interaction-adapter is reserved")
        << method;
  // Peers filling the registry to its cap push out its oldest subscribers, never the reserved one
  // (the first of all).
  for (std::size_t i = 0; i < viz::kMaxInteractionSubscribers + 10; ++i)
    f.result("interaction.subscribe", {{"subscriber_id", "peer-" + std::to_string(i)}});
  f.result("visualization.interact.apply", {{"intent", "ai.select"}, {"targets", {"n2"}}});
  // The events still wait for the process's own reader.
  auto lock = f.h->interaction_subscribers->write();
  auto registry = std::move(lock).into_inner();
  // The reserved subscriber takes one place of the cap. Counting it, cap + 11 ids were subscribed,
  // so 11 were dropped: peer-0 and the ten after it.
  EXPECT_EQ(registry->subscribers().size(), viz::kMaxInteractionSubscribers);
  EXPECT_FALSE(registry->subscribers().contains("peer-0"));
  EXPECT_TRUE(registry->subscribers().contains("peer-" + std::to_string(viz::kMaxInteractionSubscribers + 9)));
  // Both events, for n1 and for n2, are still queued: the refused poll drained nothing, and the
  // flood of peers did not remove the queue.
  EXPECT_EQ(registry->poll("ai-interaction-adapter").size(), 2u);
}

TEST(Interaction, AnAppliedInteractionNamesAtMostTheCapOfTargets) {
  Fixture f;
  f.result("interaction.subscribe", {{"subscriber_id", "s"}});
  // Sends n copies of one target name, so the limit and the resolved count are seen to work on the
  // length of the list; duplicates are not merged.
  const auto apply = [&](std::size_t n) {
    return f.call("visualization.interact.apply", {{"intent", "ai.select"}, {"targets", std::vector<std::string>(n, "t")}});
  };
  EXPECT_EQ(outcome(apply(100'000)), "-32602 Too many targets: 100000 (at most 1024)");
  // s subscribed without a filter, so its empty queue shows that the refusal comes before any
  // event is handed out.
  EXPECT_TRUE(f.result("interaction.poll", {{"subscriber_id", "s"}})["events"].empty()) << "nobody heard of it";
  // Exactly the cap, 1024 by the message above, is still accepted; the refusal starts one above
  // it.
  EXPECT_EQ(apply(viz::kMaxInteractionTargets).result.value()["targets_resolved"], viz::kMaxInteractionTargets);
}

TEST(Interaction, SubscribePollApplyAndPush) {
  Fixture f;
  EXPECT_EQ(outcome(f.call("interaction.subscribe", {{"subscriber_id", ""}})), "-32602 subscriber_id is required");
  EXPECT_EQ(outcome(f.call("interaction.poll")), "-32602 subscriber_id is required");
  // Entries of events that are not strings are left out without an error: 3 and null vanish, and
  // the filter stored is select and focus, in the order sent.
  const json sub = f.result("interaction.subscribe", {{"subscriber_id", "s"}, {"events", {"select", 3, nullptr, "focus"}}});
  EXPECT_EQ(sub, (json{{"callback_method", nullptr}, {"is_new", true}, {"push_delivery", false}, {"subscribed", true},
                       {"subscriber_id", "s"}}));
  {
    auto lock = f.h->interaction_subscribers->read();
    EXPECT_EQ(std::move(lock).into_inner()->subscribers().at("s").event_filter,
              (std::vector<std::string>{"select", "focus"}));
  }
  EXPECT_EQ(f.result("interaction.subscribe", {{"subscriber_id", "s"}})["is_new"], false);
  // Push targets are limited to the local machine: a path outside the runtime directory and a
  // private network address are refused, while loopback passes with or without the tcp: prefix.
  const std::pair<const char*, bool> sockets[] = {
      {"/tmp/elsewhere.sock", false}, {"10.1.2.3:80", false}, {"127.0.0.1:9", true}, {"tcp:127.0.0.1:9", true}};
  for (auto [socket, ok] : sockets) {
    auto r = f.call("interaction.subscribe", {{"subscriber_id", std::string("cb-") + socket}, {"callback_method", "on"},
                                              {"callback_socket", socket}});
    EXPECT_EQ(outcome(r), ok ? "ok" : "-32602 callback_socket must be a socket in the runtime directory or a loopback address")
        << socket;
    if (ok) {
      EXPECT_EQ(r.result->at("push_delivery"), true);
    }
  }
  {
    // A refused callback socket leaves no subscriber behind, not even one that could only poll.
    auto lock = f.h->interaction_subscribers->read();
    EXPECT_FALSE(std::move(lock).into_inner()->subscribers().contains("cb-/tmp/elsewhere.sock"));
  }
  // Without a push channel the dispatches are only counted.
  const json applied = f.result("visualization.interact.apply", {{"intent", "select"}, {"targets", {"n1"}}});
  EXPECT_EQ(applied["accepted"], true);
  // The two are the loopback subscribers, which named a callback. s has none, so it gets the event
  // through its queue alone.
  EXPECT_EQ(applied["pending_callbacks"], 2);
  EXPECT_EQ(applied["targets_resolved"], 1);
  const json polled = f.result("interaction.poll", {{"subscriber_id", "s"}});
  ASSERT_EQ(polled["events"].size(), 1u);
  EXPECT_EQ(polled["events"][0]["targets"], (json{"n1"}));
  // The poll before took the event out, so a second one finds an empty array.
  EXPECT_EQ(f.result("interaction.poll", {{"subscriber_id", "s"}})["events"], json::array());

  // From here on dispatches go into a channel with room for 8 messages, which the test reads in
  // place of a real sender.
  auto [tx, rx] = ipc::make_push_channel(8);
  f.h->callback_tx = tx;
  f.result("visualization.interact.apply", {{"intent", "inspect"}, {"targets", {"n2"}}, {"grammar_id", "g"}});
  auto pushed = rx.try_recv();
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->callback_method, "on");
  EXPECT_EQ(pushed->callback_socket, "127.0.0.1:9");
  EXPECT_EQ(f.result("interaction.unsubscribe", {{"subscriber_id", "s"}})["unsubscribed"], true);
  // The second method name works on the same registry as the first: s is already gone, and that
  // gives false instead of an error.
  EXPECT_EQ(f.result("visualization.interact.unsubscribe", {{"subscriber_id", "s"}})["unsubscribed"], false);
  EXPECT_EQ(f.result("visualization.interact.perspectives")["perspectives"][0]["id"], "default_plendra");
}

TEST(SensorStreams, SubscribePollUnsubscribe) {
  Fixture f;
  EXPECT_EQ(f.result("interaction.sensor_stream.subscribe")["subscription_id"], "sensor-sub-1");
  // Numbering starts at 1 for the handler of this fixture and goes up by one per call; the unknown
  // param x does not matter.
  EXPECT_EQ(f.result("interaction.sensor_stream.subscribe", {{"x", 1}})["subscription_id"], "sensor-sub-2");
  EXPECT_EQ(outcome(f.call("interaction.sensor_stream.poll")), "-32602 subscription_id is required");
  EXPECT_EQ(f.result("interaction.sensor_stream.poll", {{"subscription_id", "sensor-sub-1"}}),
            (json{{"events", json::array()}, {"subscription_id", "sensor-sub-1"}}));
  EXPECT_EQ(f.result("interaction.sensor_stream.unsubscribe", {{"subscription_id", "sensor-sub-1"}})["unsubscribed"], true);
  // Unsubscribing twice is harmless: the second call answers false.
  EXPECT_EQ(f.result("interaction.sensor_stream.unsubscribe", {{"subscription_id", "sensor-sub-1"}})["unsubscribed"], false);
}

TEST(Visualization, GpuGrammarRendersArePublished) {
  Fixture f;
  json gpu = grammar_params("g");
  gpu["modality"] = "gpu";
  EXPECT_EQ(f.result("visualization.render.grammar", gpu)["modality"], "gpu");  // no sender wired
  // The two renders before the subscribe show that a gpu render succeeds both without a sender and
  // with a sender nobody listens to.
  f.h->scene_publish_tx.emplace(scene_publish_capacity);
  EXPECT_EQ(f.result("visualization.render.grammar", gpu)["modality"], "gpu");  // nobody subscribed
  // The subscription starts here, so the earlier gpu renders are not in its queue. The two renders
  // that must not be published come next, ahead of the gpu one; if either were published, it would
  // be the first frame received.
  auto rx = f.h->scene_publish_tx->subscribe();
  f.result("visualization.render.grammar", grammar_params("s"));
  json upper = gpu;
  upper["modality"] = "GPU";  // not the gpu word: falls back to SVG
  f.result("visualization.render.grammar", upper);
  const json answer = f.result("visualization.render.grammar", gpu);
  ASSERT_TRUE(answer["output"].is_string());
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  // The frame carries the session id and the very text that the caller got as output.
  EXPECT_EQ(*got, (ScenePublishFrame{"g", answer["output"].get<std::string>()}));
  // An empty queue after one frame shows that the svg render and the "GPU" one sent nothing.
  EXPECT_EQ(rx.try_recv().status(), core::RecvStatus::Empty);
}

TEST(Visualization, PoisonedStateIsReportedAndStillServed) {
  Fixture f;
  // The write guard is destroyed while the exception unwinds, and that marks the state as
  // poisoned, though nothing in it was changed.
  try {
    auto w = f.h->visualization_state->write();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(f.result("health.readiness")["checks"], (json{{"graph_engine", true}, {"visualization_state", false}}));
  // Poisoning lowers readiness and turns the health check to degraded, but the process still
  // counts as healthy, and the calls after it read the state and answer with zero counts.
  EXPECT_EQ(f.result("lifecycle.status")["healthy"], true);
  EXPECT_EQ(f.result("health.check")["status"], "degraded");
  EXPECT_EQ(f.result("proprioception.get")["active_scenes"], 0);
  EXPECT_EQ(f.result("visualization.session.list")["scene_count"], 0);
}

TEST(Visualization, BlockingMethodsGoThroughTheRunner) {
  Fixture f;
  int ran = 0;
  // Stands in for the runner: it counts the job and runs it in place. The job is taken by value,
  // so the coroutine's own frame keeps it alive, while ran is a reference and must outlive the
  // calls.
  f.h->blocking = [&ran](std::function<ipc::JsonRpcResponse()> job) -> boost::asio::awaitable<ipc::JsonRpcResponse> {
    ++ran;
    co_return job();
  };
  f.result("visualization.session.list");
  f.result("gate.mesh.status");
  f.result("ping");
  // Three calls but two runs: ping is expected to be answered without the runner.
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace orvane::handlers::testing
