// The scriptable fake peer for window tests that drive a fixture against a peer of their own.
#include <memory>
#include <optional>

#include "commands.hpp"
#include "orvane/testing/fake_peer.hpp"

namespace orvane::service_fixture {
namespace {

// Holds the one peer of this process across requests; empty until fake_peer has succeeded once.
std::optional<testing::FakePeer>& peer() {
  static std::optional<testing::FakePeer> p;
  return p;
}

const bool registered = [] {
  register_command({"fake_peer",
                    "socket, scripts: a JSON-RPC line peer at the socket; each connection takes the next script "
                    "({\"reply\": line with {id}} or {\"silence\": true}), the last repeating",
                    [](const nlohmann::json& r) {
                      std::vector<testing::Script> scripts;
                      for (const auto& s : r.at("scripts")) {
                        // silence wins when an entry has both fields; without it, "reply" is
                        // required and its absence throws.
                        if (s.value("silence", false)) scripts.push_back(testing::Script::silence());
                        else scripts.push_back(testing::Script::canned(s.at("reply").get<std::string>()));
                      }
                      // Checked before the reset, so a request with no scripts leaves the current
                      // peer running.
                      if (scripts.empty()) throw std::invalid_argument("fake_peer needs at least one script");
                      // The old peer has to go first: emplace evaluates its argument, which
                      // already binds the new socket, before it would destroy the old value. If
                      // that bind throws, no peer is left and fake_peer_requests answers with an
                      // error.
                      peer().reset();
                      peer().emplace(testing::FakePeer::unix_socket(r.at("socket").get<std::string>(), std::move(scripts)));
                      return nlohmann::json{{"ok", true}};
                    }});
  register_command({"fake_peer_requests", "the request lines the fake peer has read", [](const nlohmann::json&) {
                      if (!peer()) throw std::runtime_error("no fake peer");
                      return nlohmann::json{{"requests", peer()->requests()}};
                    }});
  return true;
}();

}  // namespace
}  // namespace orvane::service_fixture
