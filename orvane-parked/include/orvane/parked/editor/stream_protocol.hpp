#pragma once
// The messages of a graph run's live stream and the bookkeeping derived from them.
//
// JSON: every message and every graph modification is one object naming its variant under
// "type" ("node_status", "progress", "reasoning", "resource_usage", "error",
// "graph_modification", "heartbeat"; "add_node", "remove_node", "modify_node", "add_edge",
// "remove_edge"), its fields beside the tag; a node status is externally tagged like a node
// state. Messages from peers are read by `read_stream_message` (the strict reader).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orvane/parked/editor/graph.hpp"

namespace orvane::ui::editor {

/// A node's status in a run: the same variants, order and colours as a node's state.
using NodeStatus = NodeState;

struct ErrorInfo {
  std::string error_type;
  std::string message;
  std::optional<std::string> details;
  std::optional<std::string> suggestion;
  bool recoverable = false;
  bool operator==(const ErrorInfo&) const = default;
};

struct Alternative {
  std::string description;
  std::string reason;
  float confidence = 0;
  bool operator==(const Alternative&) const = default;
};

struct Pattern {
  std::string name;
  std::string context;
  float relevance = 0;
  bool operator==(const Pattern&) const = default;
};

struct AIReasoning {
  std::string decision;
  std::vector<std::string> rationale;
  std::vector<Alternative> alternatives;
  std::vector<std::string> data_sources;
  std::vector<Pattern> patterns;
  float confidence = 0;
  bool operator==(const AIReasoning&) const = default;
};

struct ResourceUsage {
  std::uint64_t memory_mb = 0;
  float cpu_percent = 0;
  float disk_io_mbps = 0;
  float network_mbps = 0;
  bool operator==(const ResourceUsage&) const = default;
};

struct GraphModification {
  struct AddNode {
    core::serial::JsonValue node;
    bool operator==(const AddNode&) const = default;
  };
  struct RemoveNode {
    std::string node_id;
    bool operator==(const RemoveNode&) const = default;
  };
  struct ModifyNode {
    std::string node_id;
    core::serial::JsonValue changes;
    bool operator==(const ModifyNode&) const = default;
  };
  struct AddEdge {
    std::string from;
    std::string to;
    bool operator==(const AddEdge&) const = default;
  };
  struct RemoveEdge {
    std::string edge_id;
    bool operator==(const RemoveEdge&) const = default;
  };
  std::variant<AddNode, RemoveNode, ModifyNode, AddEdge, RemoveEdge> value;
  bool operator==(const GraphModification&) const = default;
};

struct StreamMessage {
  struct NodeStatus {
    std::string execution_id;
    std::string node_id;
    editor::NodeStatus status;
    bool operator==(const NodeStatus&) const = default;
  };
  struct Progress {
    std::string execution_id;
    std::string graph_id;
    std::string message;
    std::uint64_t completed_nodes = 0;
    std::uint64_t total_nodes = 0;
    float fraction = 0;  // 0 to 1
    bool operator==(const Progress&) const = default;
  };
  struct Reasoning {
    std::string execution_id;
    AIReasoning reasoning;
    bool operator==(const Reasoning&) const = default;
  };
  struct ResourceUsage {
    std::string execution_id;
    std::string node_id;
    editor::ResourceUsage usage;
    bool operator==(const ResourceUsage&) const = default;
  };
  struct Error {
    std::optional<std::string> node_id;
    std::string execution_id;
    ErrorInfo error;
    bool operator==(const Error&) const = default;
  };
  struct GraphModification {
    editor::GraphModification modification;
    std::optional<std::string> execution_id;  // none: a change outside a run
    std::string graph_id;
    bool operator==(const GraphModification&) const = default;
  };
  struct Heartbeat {
    std::uint64_t timestamp_ms = 0;  // milliseconds since the Unix epoch
    bool operator==(const Heartbeat&) const = default;
  };
  std::variant<NodeStatus, Progress, Reasoning, ResourceUsage, Error, GraphModification, Heartbeat> value;
  bool operator==(const StreamMessage&) const = default;
};

/// One run: nodes in order of completion and of failure, and the node running now.
struct ExecutionState {
  std::string execution_id;
  std::vector<std::string> completed_nodes;
  std::vector<std::string> failed_nodes;
  std::optional<std::string> current_node;
  bool operator==(const ExecutionState&) const = default;
};

using ExecutionStates = std::unordered_map<std::string, ExecutionState>;

/// Node-status messages for a run in the map move its lists and current node; anything else,
/// or a run not in the map, changes nothing.
void update_execution_state(ExecutionStates& states, const StreamMessage& message);

void read_value(core::serial::Source& s, ErrorInfo& v);
void write_value(core::serial::Sink& s, const ErrorInfo& v);
void read_value(core::serial::Source& s, Alternative& v);
void write_value(core::serial::Sink& s, const Alternative& v);
void read_value(core::serial::Source& s, Pattern& v);
void write_value(core::serial::Sink& s, const Pattern& v);
void read_value(core::serial::Source& s, AIReasoning& v);
void write_value(core::serial::Sink& s, const AIReasoning& v);
void read_value(core::serial::Source& s, ResourceUsage& v);
void write_value(core::serial::Sink& s, const ResourceUsage& v);
void read_value(core::serial::Source& s, GraphModification& v);
void write_value(core::serial::Sink& s, const GraphModification& v);
void read_value(core::serial::Source& s, StreamMessage& v);
void write_value(core::serial::Sink& s, const StreamMessage& v);

/// A message from outside; a read failure is UiError's JSON variant with the reader's message.
StreamMessage read_stream_message(std::string_view json);
std::string write_stream_message(const StreamMessage& m);

}  // namespace orvane::ui::editor
