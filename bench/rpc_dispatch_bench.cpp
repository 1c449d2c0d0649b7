// Request line to response line through the method dispatcher, beside the floor of parsing the
// request and writing a response with nlohmann::json alone.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "orvane/handlers/rpc_handlers.hpp"
#include "orvane/server/capability_detection.hpp"
#include "orvane/server/responses.hpp"

namespace {

using namespace orvane;

// Both handler tables come from here, each with a new graph to which nothing is added, and differ
// only in the probe passed in.
handlers::RpcHandlers make_handlers(handlers::HostProbe probe) {
  return handlers::RpcHandlers(
      std::make_shared<core::Guarded<core::GraphEngine>>(), "kez0",
      server::MethodGate(server::EnforcementMode::Permissive, server::EnforcementMode::Enforced, std::nullopt),
      std::nullopt, std::move(probe), [] { return std::chrono::system_clock::now(); });
}

// Built on the first call, which comes before the timed loop in each caller, so construction stays
// out of the figures.
handlers::RpcHandlers& shared_handlers() {
  static handlers::RpcHandlers h = make_handlers(handlers::HostProbe::system());
  return h;
}

// The same table with the modalities looked up afresh (environment and a stat) on every call.
handlers::RpcHandlers& lookup_handlers() {
  static handlers::RpcHandlers h = [] {
    auto probe = handlers::HostProbe::system();
    probe.active_modalities = [] { return server::detect_active_modalities(); };
    return make_handlers(std::move(probe));
  }();
  return h;
}

// The newline is a separate literal because a raw string would keep the backslash and the n as two
// characters. The method name goes in unescaped, so it must need no JSON escaping.
std::string line_for(const char* method) {
  return std::string(R"({"jsonrpc":"2.0","method":")") + method + R"(","params":{},"id":1})" "\n";
}

void run_dispatch(benchmark::State& state, handlers::RpcHandlers& h, const char* method) {
  const std::string line = line_for(method);
  const server::CallerContext caller;
  boost::asio::io_context io;
  for (auto _ : state) {
    std::string out;
    // Spawning the coroutine and running the context are part of the time. The captures by
    // reference hold because io.run() below returns only after the coroutine has finished.
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          auto parsed = server::parse_request_line(line);
          auto response = co_await h.handle_request(std::move(parsed.request), caller);
          out = server::response_line(response);
        },
        boost::asio::detached);
    io.run();
    // run() leaves the context stopped once its work is gone; without restart() the next run()
    // would return at once and out would stay empty.
    io.restart();
    benchmark::DoNotOptimize(out);
  }
}

void dispatch(benchmark::State& state, const char* method) { run_dispatch(state, shared_handlers(), method); }
void dispatch_stat_each_call(benchmark::State& state, const char* method) {
  run_dispatch(state, lookup_handlers(), method);
}

// The floor: the request parsed and the method's own response written, by nlohmann::json alone.
void floor_parse_dump(benchmark::State& state, const char* method) {
  const std::string line = line_for(method);
  // Fetched once through the real dispatcher, ahead of the loop, so the floor writes a payload of
  // the method's true shape. The dereference below needs a response that holds a result.
  nlohmann::json result;
  {
    boost::asio::io_context io;
    ipc::JsonRpcRequest req;
    req.method = method;
    req.id = 1;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          result = *(co_await shared_handlers().handle_request(std::move(req), server::CallerContext{})).result;
        },
        boost::asio::detached);
    io.run();
  }
  for (auto _ : state) {
    auto request = nlohmann::json::parse(line);
    // Each iteration copies result into the response, so that copy is part of the floor as well.
    nlohmann::json response{{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}};
    std::string out = response.dump();
    out.push_back('\n');
    benchmark::DoNotOptimize(out);
  }
}

// Registered as dispatch/ping, floor_parse_dump/ping and so on, so each method's dispatch stands
// beside the floor built from its own response.
BENCHMARK_CAPTURE(dispatch, ping, "ping");
BENCHMARK_CAPTURE(floor_parse_dump, ping, "ping");
BENCHMARK_CAPTURE(dispatch, health_check, "health.check");
BENCHMARK_CAPTURE(dispatch_stat_each_call, health_check, "health.check");
BENCHMARK_CAPTURE(floor_parse_dump, health_check, "health.check");
BENCHMARK_CAPTURE(dispatch, capabilities_list, "capabilities.list");
BENCHMARK_CAPTURE(floor_parse_dump, capabilities_list, "capabilities.list");

}  // namespace
BENCHMARK_MAIN();
