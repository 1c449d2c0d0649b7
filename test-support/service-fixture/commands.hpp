#pragma once
#include <functional>
#include <string>
#include <nlohmann/json.hpp>
namespace orvane::service_fixture {
using Handler = std::function<nlohmann::json(const nlohmann::json& request)>;
struct Command { std::string name; std::string help; Handler run; };
// Called from static initializers of the command files compiled into the executable.
bool register_command(Command command);
}
