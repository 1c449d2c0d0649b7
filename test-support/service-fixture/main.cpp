// orvane-service-fixture: drives the desktop services without a window, for tests. Each input
// line is one JSON request ({"cmd":"<name>", ...}); each gets one JSON answer line. A command
// that throws answers {"error":"<text>"}.
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "commands.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"

namespace orvane::service_fixture {

namespace {

std::map<std::string, Command>& table() {
  static std::map<std::string, Command> commands;
  return commands;
}

nlohmann::json answer(const std::string& line) {
  // The driver's lines are outside bytes: the strict reader, with its depth limit and messages.
  nlohmann::json request;
  try {
    request = std::move(orvane::core::serial::read_json<orvane::core::serial::JsonValue>(line).get());
  } catch (const orvane::core::serial::ReadError& e) {
    return {{"error", std::string("request is not JSON: ") + e.what()}};
  }
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string())
    return {{"error", "request needs a \"cmd\" text"}};
  const auto name = request["cmd"].get<std::string>();
  const auto it = table().find(name);
  if (it == table().end()) return {{"error", "unknown command: " + name}};
  try {
    return it->second.run(request);
  } catch (const std::exception& e) {
    return {{"error", std::string(e.what())}};
  }
}

}  // namespace

bool register_command(Command command) {
  auto name = command.name;
  return table().emplace(std::move(name), std::move(command)).second;
}

}  // namespace orvane::service_fixture

int main(int argc, char** argv) {
  using namespace orvane::service_fixture;
  if (argc > 1 && std::string(argv[1]) == "--help") {
    std::cout << "orvane-service-fixture: one JSON request per input line, one JSON answer line each.\n"
                 "Commands (the request's \"cmd\"):\n";
    for (const auto& [name, command] : table()) std::cout << "  " << name << ": " << command.help << "\n";
    return 0;
  }
  // Everything at DEBUG on standard error: the tests read the log lines there.
  namespace log = orvane::core::log;
  log::install({log::Filter::parse("debug"), log::Layout::Compact, false});
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    std::cout << answer(line).dump() << std::endl;
  }
  return 0;
}
