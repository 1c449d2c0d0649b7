#pragma once
// A handler state without sockets or environment: fixed gate, probe and clock.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/handlers/rpc_handlers.hpp"
#include "orvane/testing/run_async.hpp"

namespace orvane::handlers::testing {

using nlohmann::json;

struct Fixture {
  std::shared_ptr<core::Guarded<core::GraphEngine>> graph = std::make_shared<core::Guarded<core::GraphEngine>>();
  std::chrono::system_clock::time_point now{std::chrono::seconds(1'000'000)};
  std::vector<std::string> modalities{"ui.terminal", "ui.audio"};
  bool framebuffer = false;
  bool probe_throws = false;
  std::unique_ptr<RpcHandlers> h;

  explicit Fixture(server::EnforcementMode unix_mode = server::EnforcementMode::Permissive,
                   std::optional<SceneSigner> signer = std::nullopt, std::string family = "kez0") {
    HostProbe probe;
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
    if (r.error) ADD_FAILURE() << r.error->message;
    return r.result.value_or(json());
  }
};

/// "code message" of an error answer, or "ok".
inline std::string outcome(const ipc::JsonRpcResponse& r) {
  if (!r.error) return "ok";
  return std::to_string(r.error->code) + " " + r.error->message;
}

}  // namespace orvane::handlers::testing
