// What the handler state reads from the environment when it is built, and the mesh manifest
// read from the working directory.
#include <cstdio>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../handler_fixture.hpp"
#include "orvane/handlers/rpc_handlers.hpp"
#include "orvane/scene/scene_json.hpp"
#include "orvane/viz/shared_state.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/run_async.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::handlers {
namespace {

using orvane::testing::in_child;
using nlohmann::json;

// Runs one method to its end and flattens the response to text, either the code and message or the
// dumped result, because the callbacks given to in_child hand back a string.
std::string call(const RpcHandlers& h, const char* method, json params = nullptr) {
  ipc::JsonRpcRequest req;
  req.method = method;
  req.params = std::move(params);
  req.id = 1;
  auto r = orvane::testing::run_async(h.handle_request(std::move(req), server::CallerContext{}));
  return r.error ? std::to_string(r.error->code) + " " + r.error->message : r.result->dump();
}

std::string unix_mode(const orvane::testing::EnvVars& vars) {
  return in_child(vars, [] {
    // The handler is built inside the callback because it reads the mode at construction; built
    // outside, it would see the environment of the test itself.
    RpcHandlers h(std::make_shared<core::Guarded<core::GraphEngine>>(), "kez0");
    return call(h, "auth.mode");
  });
}

TEST(HandlerEnv, GateModeReadOnce) {
  // The values are read without regard to case. ORVANE_AUTH_MODE wins whenever it is set: the
  // unknown word strict gives permissive and does not fall through to AUTH_MODE, which says
  // enforced in that same case.
  const std::pair<orvane::testing::EnvVars, const char*> cases[] = {
      {{}, "permissive"},
      {{{"ORVANE_AUTH_MODE", "EnForced"}}, "enforced"},
      {{{"ORVANE_AUTH_MODE", "strict"}, {"AUTH_MODE", "enforced"}}, "permissive"},
      {{{"AUTH_MODE", "ENFORCED"}}, "enforced"},
  };
  for (const auto& [vars, mode] : cases) EXPECT_EQ(unix_mode(vars), std::string("{\"mode\":\"") + mode + "\"}");
}

TEST(HandlerEnv, SceneKeyFromEnvironment) {
  // A key is 64 hex digits in either case. The two refused below each break one rule: substr(2)
  // leaves 62 digits, and the other has the full length but ends in g.
  const std::string key(64, 'a');
  const auto signs = [](const orvane::testing::EnvVars& vars) {
    return in_child(vars, [] {
      RpcHandlers h(std::make_shared<core::Guarded<core::GraphEngine>>(), "kez0");
      return std::string(h.scene_signer() ? "signer" : "none");
    });
  };
  EXPECT_EQ(signs({{"ORVANE_SCENE_KEY", key}}), "signer");
  EXPECT_EQ(signs({{"ORVANE_SCENE_KEY", std::string(64, 'A')}}), "signer");
  EXPECT_EQ(signs({{"ORVANE_SCENE_KEY", key.substr(2)}}), "none");
  EXPECT_EQ(signs({{"ORVANE_SCENE_KEY", std::string(63, 'a') + "g"}}), "none");
  EXPECT_EQ(signs({}), "none");
}

TEST(HandlerEnv, SceneKeyFromEnvironmentSignsAsB3sum) {
  if (!testing::have_tool("b3sum")) GTEST_SKIP() << "b3sum is not installed (scripts/setup installs it)";
  SceneSigner::Key key{};
  std::string hex;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // The bytes fall by five from 255, and as 64 digits make 32 bytes the last is 100, so all
    // differ and none wraps. The digits begin FFfaF5f0, so a reader that swapped bytes or took one
    // case only would give another signature.
    key[i] = static_cast<std::uint8_t>(255 - i * 5);
    hex += i % 2 ? fmt::format("{:02x}", key[i]) : fmt::format("{:02X}", key[i]);  // either case reads
  }
  const json got = json::parse(in_child({{"ORVANE_SCENE_KEY", hex}}, [] {
    RpcHandlers h(std::make_shared<core::Guarded<core::GraphEngine>>(), "kez0");
    const json scene = json::parse(scene::write_scene_json(scene::SceneGraph()));
    const json stored = json::parse(call(h, "visualization.render.scene", {{"session_id", "s"}, {"scene", scene}}));
    auto lock = h.visualization_state->read();
    const auto* entry = std::move(lock).into_inner()->compiled_scene("s");
    // The text is written again from the stored scene, not taken from the one sent, so the
    // signature has to cover what the state holds. Both travel back in one JSON string.
    return json{{"signature", stored["signature"]}, {"text", entry ? scene::write_scene_json(entry->scene) : ""}}.dump();
  }));
  // b3sum computes the keyed hash on its own from the same key and text, so the signer is not
  // checked against itself.
  EXPECT_EQ(got["signature"], testing::b3sum_keyed(key, got["text"].get<std::string>()));
}

TEST(HandlerEnv, MeshManifestReadOnEveryCall) {
  orvane::testing::TempDir dir;
  // The temporary stream replaces the old content and closes at the end of the statement, so the
  // file is complete before the next status call reads it.
  const auto write = [&](const char* text) { std::ofstream(dir.path() / "ecosystem_manifest.toml") << text; };
  const auto status = [&] {
    // Each status call builds a new handler with the temporary directory as its working directory,
    // where the manifest is looked for.
    return in_child({}, [] {
      RpcHandlers h(std::make_shared<core::Guarded<core::GraphEngine>>(), "kez0");
      return call(h, "gate.mesh.status");
    }, dir.path());
  };
  write("");
  EXPECT_NE(status().find("\"source\":\"offline\""), std::string::npos);
  write(R"([gates.a]
zone = "z"
enrollment = "enrolled"
[gates.b]
zone = "z"
enrollment = "mesh_live"
[gates.c]
zone = "z"
enrollment = "public"
)");
  const json r = json::parse(status());
  EXPECT_EQ(r["source"], "manifest") << r.dump();
  EXPECT_EQ(r["enrolled_count"], 1);
  // Each of the three enrollment values appears on one gate, yet this count is 2: it takes in a
  // gate besides the one written mesh_live. The counts therefore follow meaning, not a plain match
  // of the word.
  EXPECT_EQ(r["mesh_live_count"], 2);
  EXPECT_EQ(r["total_count"], 3);
}

}  // namespace
}  // namespace orvane::handlers
