// The JSON-RPC bridge behind "/ws": connections are answered side by side, each in order, and an
// answer too large for a message is refused.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>

#include "orvane/core/runtime/runtime.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/ws_client.hpp"
#include "web_mode.hpp"

namespace orvane::web_mode {
namespace {

// The "slow" call waits on a promise that the test fulfils only after the second connection has
// its answer, so the order of the steps, not timing, proves that the connections are independent.
TEST(WebBridge, ASlowCallHoldsOnlyItsOwnConnection) {
  ORVANE_EXPECT_ISOLATED(({}), [] {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Plugins plugins;
    plugins.start_runtime = [released]() -> IpcRequest {
      return [released](const std::string& request) -> std::string {
        if (request == "slow") {
          // The wait is bounded so that a failed assertion, which leaves the promise unfulfilled,
          // cannot keep the pool thread blocked for good.
          released.wait_for(std::chrono::seconds(20));
          return R"({"id":1,"jsonrpc":"2.0","result":"slow"})";
        }
        // One byte past 64 MiB: 64 * 1048576 + 1 = 67108865, the size named in the refusal
        // expected below.
        if (request == "huge") return std::string((64u << 20) + 1, 'x');
        return R"({"id":2,"jsonrpc":"2.0","result":"fast"})";
      };
    };
    core::Runtime runtime({.worker_threads = 2});
    plugins.runtime = &runtime;
    WebConfig config;
    // Port 0 lets the system choose a free port; the chosen one is learned from the listening
    // callback.
    config.bind = "127.0.0.1:0";
    std::stop_source stop;
    std::promise<std::string> listening;
    auto serving = runtime.spawn(run(config, std::make_shared<DataService>(), std::move(plugins), stop.get_token(),
                                     [&](const std::string& address) { listening.set_value(address); }));
    // Blocks until the server reports its address, so the clients below cannot connect too early.
    const std::string address = listening.get_future().get();
    const int port = std::stoi(address.substr(address.rfind(':') + 1));

    testing::WsClient a(port, "/ws"), b(port, "/ws");
    ASSERT_EQ(a.status(), 101);
    ASSERT_EQ(b.status(), 101);
    ASSERT_TRUE(a.send_text("slow"));
    ASSERT_TRUE(a.send_text("fast"));  // behind its own connection's slow call
    ASSERT_TRUE(b.send_text("fast"));
    // Read before the release, while the first connection's call is still held.
    EXPECT_EQ(b.read_frame().second, R"({"id":2,"jsonrpc":"2.0","result":"fast"})");
    release.set_value();
    EXPECT_EQ(a.read_frame().second, R"({"id":1,"jsonrpc":"2.0","result":"slow"})");
    EXPECT_EQ(a.read_frame().second, R"({"id":2,"jsonrpc":"2.0","result":"fast"})");

    ASSERT_TRUE(b.send_text("huge"));
    // The id is null because the bridge writes this error without reading the request's id. The
    // connection stays usable after it.
    EXPECT_EQ(b.read_frame().second,
              R"j({"error":{"code":-32603,"message":"Output too large: 67108865 bytes (at most 67108864)"},"id":null,"jsonrpc":"2.0"})j");
    // The server runs until it is told to stop, so the request must come before the wait for its
    // task.
    stop.request_stop();
    serving.get();
  });
}

// A request reaches the runtime up to the JSON-RPC socket's line limit; a longer one gets the
// socket's own refusal and the connection closes.
TEST(WebBridge, RequestsPastTheLineLimitAreRefusedAsOnTheSocket) {
  ORVANE_EXPECT_ISOLATED(({}), [] {
    Plugins plugins;
    plugins.start_runtime = []() -> IpcRequest {
      // Answering with the length shows that the whole request arrived without sending it back.
      return [](const std::string& request) { return std::to_string(request.size()); };
    };
    core::Runtime runtime({.worker_threads = 2});
    plugins.runtime = &runtime;
    WebConfig config;
    config.bind = "127.0.0.1:0";
    std::stop_source stop;
    std::promise<std::string> listening;
    auto serving = runtime.spawn(run(config, std::make_shared<DataService>(), std::move(plugins), stop.get_token(),
                                     [&](const std::string& address) { listening.set_value(address); }));
    const std::string address = listening.get_future().get();
    const int port = std::stoi(address.substr(address.rfind(':') + 1));

    testing::WsClient at_limit(port, "/ws");
    ASSERT_EQ(at_limit.status(), 101);
    // Exactly the limit, 16 * 1048576 = 16777216 bytes, is still accepted.
    ASSERT_TRUE(at_limit.send_text(std::string(16u << 20, ' ')));
    EXPECT_EQ(at_limit.read_frame().second, std::to_string(16u << 20));

    testing::WsClient past(port, "/ws");
    ASSERT_EQ(past.status(), 101);
    // A second connection with one byte more; this request must never reach the runtime, whose
    // answer would be a bare number.
    ASSERT_TRUE(past.send_text(std::string((16u << 20) + 1, ' ')));
    // The 1 is the WebSocket opcode of a text frame.
    EXPECT_EQ(past.read_frame(),
              std::pair(1, std::string(R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: line exceeds 16777216 bytes"},"id":null})")));
    const int after = past.read_frame().first;
    EXPECT_TRUE(after == 8 || after == -1) << after;  // closed, by a close frame or the connection's end
    stop.request_stop();
    serving.get();
  });
}

}  // namespace
}  // namespace orvane::web_mode
