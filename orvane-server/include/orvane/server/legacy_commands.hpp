#pragma once
// The vocabulary of the older line protocol: the one command a peer sends per connection, the
// one response it gets back, and the status record of a running instance. JSON: externally
// tagged ("Ping", {"SetZoom":{"level":2.0}}), the same form in both directions.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/core/model/instance_id.hpp"
#include "orvane/core/model/topology_edge.hpp"
#include "orvane/core/model/veltan_info.hpp"
#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/core/state/session_state.hpp"
#include "orvane/interaction/motor_command.hpp"

namespace orvane::server {

namespace command {
struct Ping {};
struct GetStatus {};
struct GetState {};
struct TransferState { core::SessionState state; };
struct MergeGraph { std::vector<core::VeltanInfo> nodes; std::vector<core::TopologyEdge> edges; };
struct Show {};
struct Hide {};
struct Shutdown {};
struct ListInstances {};
struct SetPanel { std::string panel; bool visible = false; };
struct SetZoom { float level = 1.0f; };
struct FitToView {};
struct SetMode { std::string mode; };
struct Navigate { std::string node_id; };
struct ReloadScenario {};
}  // namespace command

struct IpcCommand {
  std::variant<command::Ping, command::GetStatus, command::GetState, command::TransferState, command::MergeGraph,
               command::Show, command::Hide, command::Shutdown, command::ListInstances, command::SetPanel,
               command::SetZoom, command::FitToView, command::SetMode, command::Navigate, command::ReloadScenario>
      value;

  /// The case name as the JSON form writes it ("MergeGraph").
  std::string_view name() const noexcept;
  /// The motor command of a window-steering command; none for the others.
  std::optional<interaction::awareness::MotorCommand> to_motor_command() const;
};

struct InstanceStatus {
  core::InstanceId instance_id;
  std::uint32_t pid = 0;
  std::optional<std::uint64_t> window_id;
  std::optional<std::string> name;
  std::uint64_t uptime_seconds = 0;
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  bool window_visible = false;
  std::map<std::string, std::string> metadata;
};

namespace response {
struct Success {};
struct Pong {};
struct Status { InstanceStatus status; };
struct State { core::SessionState state; };
struct InstanceList { std::vector<core::InstanceId> ids; };
struct Error { std::string message; };
}  // namespace response

struct IpcResponse {
  std::variant<response::Success, response::Pong, response::Status, response::State, response::InstanceList,
               response::Error>
      value;
};

/// The panel a SetPanel text names: exact, case-sensitive names; anything else is Custom.
interaction::awareness::PanelId panel_from_text(const std::string& text);

void read_value(core::serial::Source& s, IpcCommand& v);
void write_value(core::serial::Sink& s, const IpcCommand& v);
void read_value(core::serial::Source& s, IpcResponse& v);
void write_value(core::serial::Sink& s, const IpcResponse& v);
void read_value(core::serial::Source& s, InstanceStatus& v);
void write_value(core::serial::Sink& s, const InstanceStatus& v);

}  // namespace orvane::server
