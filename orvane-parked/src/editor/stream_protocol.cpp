/*
 * Translates the editor's stream messages to and from JSON and applies node status messages to the
 * table of running executions. Messages and graph modifications are variants, written as an object
 * whose "type" key names the alternative. Reading buffers the value, finds the tag, turns its
 * position in a tag table into the variant index and reads the remaining fields through that
 * alternative's Record; writing goes the opposite way with the same tables. The tables must
 * therefore keep the order of the variants' alternatives. update_execution_state works on messages
 * already decoded and needs the execution to be in the table beforehand.
 */
#include "orvane/parked/editor/stream_protocol.hpp"

#include <array>
#include <span>
#include <tuple>

#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"

namespace orvane::core::serial {
using namespace orvane::ui::editor;
using SM = StreamMessage;
using GM = orvane::ui::editor::GraphModification;

template <> struct Record<ErrorInfo> {
  static constexpr std::string_view name = "ErrorInfo";
  static constexpr auto fields = std::make_tuple(
      field("error_type", &ErrorInfo::error_type), field("message", &ErrorInfo::message),
      field("details", &ErrorInfo::details), field("suggestion", &ErrorInfo::suggestion),
      field("recoverable", &ErrorInfo::recoverable));
};
template <> struct Record<Alternative> {
  static constexpr std::string_view name = "Alternative";
  static constexpr auto fields = std::make_tuple(field("description", &Alternative::description),
                                                 field("reason", &Alternative::reason),
                                                 field("confidence", &Alternative::confidence));
};
template <> struct Record<Pattern> {
  static constexpr std::string_view name = "Pattern";
  static constexpr auto fields = std::make_tuple(field("name", &Pattern::name), field("context", &Pattern::context),
                                                 field("relevance", &Pattern::relevance));
};
template <> struct Record<AIReasoning> {
  static constexpr std::string_view name = "AIReasoning";
  static constexpr auto fields = std::make_tuple(
      field("decision", &AIReasoning::decision), field("rationale", &AIReasoning::rationale, kDefault),
      field("alternatives", &AIReasoning::alternatives, kDefault),
      field("data_sources", &AIReasoning::data_sources, kDefault), field("patterns", &AIReasoning::patterns, kDefault),
      field("confidence", &AIReasoning::confidence));
};
// Two types here end in ResourceUsage and share the record name: this one holds the measurements,
// while SM::ResourceUsage below adds the execution and node they belong to. The full qualification
// keeps them apart.
template <> struct Record<orvane::ui::editor::ResourceUsage> {
  using R = orvane::ui::editor::ResourceUsage;
  static constexpr std::string_view name = "ResourceUsage";
  static constexpr auto fields = std::make_tuple(field("memory_mb", &R::memory_mb), field("cpu_percent", &R::cpu_percent),
                                                 field("disk_io_mbps", &R::disk_io_mbps),
                                                 field("network_mbps", &R::network_mbps));
};

// The records of the alternatives leave out the "type" key, because write_tagged adds it and
// read_tagged consumes it. A field named "type" in one of them would clash with the tag.
template <> struct Record<GM::AddNode> {
  static constexpr std::string_view name = "AddNode";
  static constexpr auto fields = std::make_tuple(field("node", &GM::AddNode::node));
};
template <> struct Record<GM::RemoveNode> {
  static constexpr std::string_view name = "RemoveNode";
  static constexpr auto fields = std::make_tuple(field("node_id", &GM::RemoveNode::node_id));
};
template <> struct Record<GM::ModifyNode> {
  static constexpr std::string_view name = "ModifyNode";
  static constexpr auto fields =
      std::make_tuple(field("node_id", &GM::ModifyNode::node_id), field("changes", &GM::ModifyNode::changes));
};
template <> struct Record<GM::AddEdge> {
  static constexpr std::string_view name = "AddEdge";
  static constexpr auto fields = std::make_tuple(field("from", &GM::AddEdge::from), field("to", &GM::AddEdge::to));
};
template <> struct Record<GM::RemoveEdge> {
  static constexpr std::string_view name = "RemoveEdge";
  static constexpr auto fields = std::make_tuple(field("edge_id", &GM::RemoveEdge::edge_id));
};

template <> struct Record<SM::NodeStatus> {
  static constexpr std::string_view name = "NodeStatus";
  static constexpr auto fields = std::make_tuple(field("execution_id", &SM::NodeStatus::execution_id),
                                                 field("node_id", &SM::NodeStatus::node_id),
                                                 field("status", &SM::NodeStatus::status));
};
template <> struct Record<SM::Progress> {
  static constexpr std::string_view name = "Progress";
  static constexpr auto fields = std::make_tuple(
      field("execution_id", &SM::Progress::execution_id), field("graph_id", &SM::Progress::graph_id),
      field("message", &SM::Progress::message, kDefault), field("completed_nodes", &SM::Progress::completed_nodes),
      field("total_nodes", &SM::Progress::total_nodes), field("fraction", &SM::Progress::fraction));
};
template <> struct Record<SM::Reasoning> {
  static constexpr std::string_view name = "Reasoning";
  static constexpr auto fields = std::make_tuple(field("execution_id", &SM::Reasoning::execution_id),
                                                 field("reasoning", &SM::Reasoning::reasoning));
};
template <> struct Record<SM::ResourceUsage> {
  static constexpr std::string_view name = "ResourceUsage";
  static constexpr auto fields = std::make_tuple(field("execution_id", &SM::ResourceUsage::execution_id),
                                                 field("node_id", &SM::ResourceUsage::node_id),
                                                 field("usage", &SM::ResourceUsage::usage));
};
template <> struct Record<SM::Error> {
  static constexpr std::string_view name = "Error";
  static constexpr auto fields = std::make_tuple(field("node_id", &SM::Error::node_id),
                                                 field("execution_id", &SM::Error::execution_id),
                                                 field("error", &SM::Error::error));
};
// The message wraps a modification that has a tag of its own, so "type" occurs on two levels:
// "graph_modification" outside and, for example, "add_node" inside `modification`.
template <> struct Record<SM::GraphModification> {
  static constexpr std::string_view name = "GraphModification";
  static constexpr auto fields = std::make_tuple(field("modification", &SM::GraphModification::modification),
                                                 field("execution_id", &SM::GraphModification::execution_id),
                                                 field("graph_id", &SM::GraphModification::graph_id));
};
template <> struct Record<SM::Heartbeat> {
  static constexpr std::string_view name = "Heartbeat";
  static constexpr auto fields = std::make_tuple(field("timestamp_ms", &SM::Heartbeat::timestamp_ms, kDefault));
};
}  // namespace orvane::core::serial

namespace orvane::ui::editor {
namespace serial = core::serial;
namespace {

// The position is the variant index, in both directions: "reasoning" is at 2 and stands for
// alternative 2 of StreamMessage. A new alternative needs its tag at the same position and a
// larger array size; a swapped pair would read one message as another.
constexpr std::array<std::string_view, 7> kMessageTags = {"node_status", "progress",           "reasoning", "resource_usage",
                                                          "error",       "graph_modification", "heartbeat"};
// The same rule holds here for the alternatives of GraphModification.
constexpr std::array<std::string_view, 5> kModificationTags = {"add_node", "remove_node", "modify_node", "add_edge",
                                                               "remove_edge"};

template <std::size_t I, class Variant>
void read_alternative(std::size_t index, const serial::Content& body, Variant& out) {
  if constexpr (I < std::variant_size_v<Variant>) {
    if (index != I) return read_alternative<I + 1>(index, body, out);
    serial::ContentSource src(body);
    // The alternative is created before its fields are read, so when reading throws, `out` has
    // already lost its former value and may be half filled. Callers must not use it after an
    // error.
    serial::read_record(src, out.template emplace<I>());
  }
}

// {"type": tag, fields...}, or [tag, fields...]; the tag is an unknown key to the variant's
// field table and is skipped there.
template <class Variant, std::size_t N>
void read_tagged(serial::Source& s, Variant& out, const std::array<std::string_view, N>& tags, std::string_view expected) {
  // The whole value is buffered because the tag may come after other keys, and the fields can't be
  // read until the tag has told which alternative they belong to.
  const serial::Content c = s.buffer();
  // Points into `c`, which has to stay alive and unchanged until the tag has been looked up;
  // `body` is a separate value.
  const serial::Content* tag = nullptr;
  serial::Content body;
  if (c.type() == serial::Content::Type::Map) {
    tag = c.find("type");
    if (!tag) s.fail_missing_field("type");
    body = c;
  } else if (c.type() == serial::Content::Type::Seq) {
    const auto& items = c.items();
    // Must come before front() and begin() + 1 below, both of which need at least one element.
    if (items.empty()) s.fail_missing_field("type");
    tag = &items.front();
    // The tag is cut off here, since the fields of a sequence go by position: ["heartbeat", 5]
    // leaves [5] for the Heartbeat record.
    body = serial::Content::seq(std::vector<serial::Content>(items.begin() + 1, items.end()));
  } else {
    // The fail calls have to throw: after this branch `tag` is still null, and the next step
    // dereferences it.
    s.fail_invalid_type(c.unexpected(), expected);
  }
  // Only a string is accepted as a tag; a number is refused even if it would be a valid index.
  if (tag->type() != serial::Content::Type::String) s.fail_invalid_type(tag->unexpected(), "variant identifier");
  // The comparison is exact, so "Progress" doesn't match "progress". The error for an unknown tag
  // is given the full list of permitted ones.
  const auto found = std::find(tags.begin(), tags.end(), tag->as_string());
  if (found == tags.end()) s.fail_unknown_variant(tag->as_string(), serial::one_of(std::span<const std::string_view>(tags)));
  try {
    read_alternative<0>(static_cast<std::size_t>(found - tags.begin()), body, out);
  } catch (const serial::ReadError& e) {
    s.fail(e.what());  // raised again from the outer source, which adds its position
  }
}

// Writes the object form only, with the tag first; the sequence form is accepted on reading but
// not produced here.
template <class Variant, std::size_t N>
void write_tagged(serial::Sink& s, const Variant& v, const std::array<std::string_view, N>& tags) {
  // The visitor is instantiated for every alternative, so one without a Record fails to compile.
  std::visit(
      [&](const auto& alt) {
        using A = std::decay_t<decltype(alt)>;
        s.struct_begin(serial::Record<A>::name);
        s.field("type");
        serial::write_value(s, tags[v.index()]);
        // The fields are written one by one, not with write_record, because they must share one
        // object with the tag, and write_record would begin an object of its own.
        serial::detail::for_each_field(serial::Record<A>::fields, [&](const auto& f, auto) {
          s.field(f.name);
          serial::detail::write_field(s, f, alt.*(f.member));
        });
        s.struct_end();
      },
      v);
}
}  // namespace

void read_value(serial::Source& s, ErrorInfo& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const ErrorInfo& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, Alternative& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const Alternative& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, Pattern& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const Pattern& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, AIReasoning& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const AIReasoning& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, ResourceUsage& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const ResourceUsage& v) { serial::write_record(s, v); }
// The last argument is used only in the message for input that is neither an object nor a
// sequence.
void read_value(serial::Source& s, GraphModification& v) {
  read_tagged(s, v.value, kModificationTags, "internally tagged enum GraphModification");
}
void write_value(serial::Sink& s, const GraphModification& v) { write_tagged(s, v.value, kModificationTags); }
void read_value(serial::Source& s, StreamMessage& v) {
  read_tagged(s, v.value, kMessageTags, "internally tagged enum StreamMessage");
}
void write_value(serial::Sink& s, const StreamMessage& v) { write_tagged(s, v.value, kMessageTags); }

// Errors from the serializer leave as a UiError with a JsonError inside, so callers have one error
// type to handle. The returned message exists only if the read went through to the end.
StreamMessage read_stream_message(std::string_view json) {
  try {
    return serial::read_json<StreamMessage>(json);
  } catch (const serial::ReadError& e) {
    throw desktop::UiError(desktop::JsonError{e.what()});
  }
}

std::string write_stream_message(const StreamMessage& m) { return serial::write_json(m); }

// Messages other than a node status change nothing, and neither does a status for an execution
// that isn't in `states`: entries are never created here, so the execution must be registered
// before its first status arrives.
void update_execution_state(ExecutionStates& states, const StreamMessage& message) {
  const auto* status = std::get_if<StreamMessage::NodeStatus>(&message.value);
  if (!status || states.empty()) return;
  auto it = states.find(status->execution_id);
  if (it == states.end()) return;
  ExecutionState& st = it->second;
  // Running node n1 sets current_node to n1; a following Completed appends n1 to completed_nodes
  // and clears current_node. The lists grow by one entry per message, so a repeated status adds
  // the id again.
  switch (status->status.kind) {
    case NodeStatus::Kind::Running: st.current_node = status->node_id; break;
    case NodeStatus::Kind::Completed:
      st.completed_nodes.push_back(status->node_id);
      st.current_node.reset();
      break;
    case NodeStatus::Kind::Failed:
      st.failed_nodes.push_back(status->node_id);
      st.current_node.reset();
      break;
    // These leave the state as it is, so a node that pauses after running remains the current one.
    // The kinds are spelled out without a default, which lets the compiler warn when a new one is
    // added.
    case NodeStatus::Kind::Pending:
    case NodeStatus::Kind::Paused: break;
  }
}

}  // namespace orvane::ui::editor
