// JSON-RPC request text through the line reader and the method table: every line is answered
// with one well-formed line (or nothing, for a notification), never a crash.
#include <utility>  // before Asio: Boost 1.74's awaitable.hpp misses it

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/handlers/rpc_handlers.hpp"
#include "orvane/server/responses.hpp"
#include "orvane/server/method_gate.hpp"

namespace {

using namespace orvane;

const handlers::RpcHandlers& table() {
  static const auto* h = [] {
    auto graph = std::make_shared<core::Guarded<core::GraphEngine>>();
    auto* made = new handlers::RpcHandlers(
        graph, "fuzz",
        server::MethodGate(server::EnforcementMode::Permissive, server::EnforcementMode::Enforced, std::nullopt),
        std::nullopt, handlers::HostProbe::system(), [] { return std::chrono::system_clock::now(); });
    return made;
  }();
  return *h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  server::ParsedLine parsed = server::parse_request_line(line);
  if (parsed.kind == server::ParsedLine::Kind::Refused) {
    if (!parsed.refusal || !parsed.refusal->error) std::abort();
    (void)server::response_line(*parsed.refusal);
    return 0;
  }
  boost::asio::io_context io;
  std::string answer;
  bool done = false;
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
    const server::CallerContext caller;
    ipc::JsonRpcResponse r = co_await table().handle_request(std::move(parsed.request), caller);
    answer = server::response_line(r);
    done = true;
  }, boost::asio::detached);
  io.run();
  if (!done || answer.empty() || answer.back() != '\n') std::abort();
  // The answer is the program's own compact JSON: it reads back with the strict reader.
  try {
    (void)core::serial::read_json<ipc::JsonRpcResponse>(std::string_view(answer).substr(0, answer.size() - 1));
  } catch (const core::serial::ReadError&) {
    std::abort();
  }
  return 0;
}
