/*
 * Gives the tests one object that owns an RpcHandlers together with the state it reads, plus
 * helpers that run shell tools as outside judges of its output. A test changes the public fields
 * between requests, and the lambdas handed to the handlers pick up the new values when next
 * called. Requests go through call, which waits for the asynchronous handler to finish; result
 * builds on it and unwraps the answer.
 */
#pragma once
// A handler state without sockets or environment: fixed gate, probe and clock.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/handlers/rpc_handlers.hpp"
#include "orvane/testing/run_async.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::handlers::testing {

using nlohmann::json;

struct Fixture {
  std::shared_ptr<core::Guarded<core::GraphEngine>> graph = std::make_shared<core::Guarded<core::GraphEngine>>();
  std::chrono::system_clock::time_point now{std::chrono::seconds(1'000'000)};
  std::vector<std::string> modalities{"ui.terminal", "ui.audio"};
  bool framebuffer = false;
  bool probe_throws = false;
  // Declared last, so it is destroyed first, while the fields its lambdas read still exist.
  std::unique_ptr<RpcHandlers> h;

  explicit Fixture(server::EnforcementMode unix_mode = server::EnforcementMode::Permissive,
                   std::optional<SceneSigner> signer = std::nullopt, std::string family = "kez0") {
    HostProbe probe;
    // The lambdas capture this, so a Fixture must stay where it was built; a moved one would leave
    // them pointing at the old object.
    probe.active_modalities = [this] {
      if (probe_throws) throw std::runtime_error("probe failed");
      return modalities;
    };
    probe.framebuffer_present = [this] { return framebuffer; };
    probe.sensory = [] { return interaction::sensory::SensoryCapabilities{}; };
    h = std::make_unique<RpcHandlers>(graph, std::move(family),
                                      server::MethodGate(unix_mode, server::EnforcementMode::Enforced, "s3cret"),
                                      std::move(signer), std::move(probe), [this] { return now; });
  }

  ipc::JsonRpcResponse call(std::string method, json params = nullptr, json id = 1,
                            server::CallerContext caller = {}) const {
    ipc::JsonRpcRequest req;
    req.method = std::move(method);
    req.params = std::move(params);
    req.id = std::move(id);
    return orvane::testing::run_async(h->handle_request(std::move(req), caller));
  }
  json result(std::string method, json params = nullptr) const {
    auto r = call(std::move(method), std::move(params));
    // The failure is non-fatal: the test runs on with a JSON null in place of the result.
    if (r.error) ADD_FAILURE() << r.error->message;
    return r.result.value_or(json());
  }
};

/// "code message" of an error answer, or "ok".
inline std::string outcome(const ipc::JsonRpcResponse& r) {
  if (!r.error) return "ok";
  return std::to_string(r.error->code) + " " + r.error->message;
}

/// Standard output of a shell command.
inline std::string run_capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    // Appends by length, so zero bytes in the output survive; fread giving 0 ends the loop.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline bool have_tool(const std::string& name) {
  return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0;
}

/// The keyed digest `b3sum --keyed` gives for `text` (64 hex digits).
inline std::string b3sum_keyed(const SceneSigner::Key& key, const std::string& text) {
  ::orvane::testing::TempDir dir;
  // The temporary stream closes at the end of the statement, so the bytes are on file before b3sum
  // opens it.
  std::ofstream(dir.file("key"), std::ios::binary).write(reinterpret_cast<const char*>(key.data()), key.size());
  std::ofstream(dir.file("msg"), std::ios::binary) << text;
  // b3sum takes the key from standard input, which is why the message has to be a file argument.
  std::string out = run_capture("b3sum --keyed --no-names " + dir.file("msg").string() + " < " + dir.file("key").string());
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace orvane::handlers::testing
