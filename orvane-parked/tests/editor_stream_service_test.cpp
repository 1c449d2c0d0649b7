// The execution stream (subscribers, run state, broadcast refusal, lag, message JSON) and the
// editor service (open or create, changes through the model, preview, templates) on a runtime.

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/core/runtime/runtime.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/parked/editor/service.hpp"
#include "orvane/parked/editor/streaming.hpp"
#include "editor_failure.hpp"

namespace orvane::ui::editor {
namespace {

using nlohmann::json;

// Wraps one node status in the stream's message type. Several tests below use it both to send a
// message and to state the message they expect back.
StreamMessage status(const std::string& run, const std::string& node, NodeStatus s) {
  return {StreamMessage::NodeStatus{run, node, std::move(s)}};
}

TEST(EditorStream, SubscribersAreCountedAsTheyComeAndGo) {
  StreamHandler h;
  EXPECT_EQ(h.subscriber_count(), 0u);
  // The receiver is held until the end of the test because the count follows the lifetime of
  // receivers. Dropping the returned value would already bring it back to zero.
  auto r1 = h.subscribe();
  {
    // r2 lives only in this inner scope. Its destruction at the closing brace takes the count from
    // 2 to 1, with no unsubscribe call.
    auto r2 = h.subscribe();
    EXPECT_EQ(h.subscriber_count(), 2u);
  }
  EXPECT_EQ(h.subscriber_count(), 1u);
}

// Runs each message list through update_execution_state on a fresh run "r" and compares the whole
// resulting state, so a change in an unrelated field fails too.
TEST(EditorStream, NodeStatusesMoveTheRunState) {
  struct Case {
    const char* what;
    std::vector<StreamMessage> messages;
    ExecutionState expected;
  };
  // A heartbeat names no run and stands here for messages that are not node statuses.
  const StreamMessage beat{StreamMessage::Heartbeat{1}};
  // The expected states are written in the order run id, completed nodes, failed nodes, current
  // node. Two rules are easy to miss: a completion clears the current node even when another node
  // was running, and a repeated completion is appended again, so b sent twice gives {"b", "b"}.
  const std::vector<Case> cases = {
      {"running then completed", {status("r", "a", NodeStatus::running(10)), status("r", "a", NodeStatus::completed())},
       {"r", {"a"}, {}, std::nullopt}},
      {"running sets the current node", {status("r", "a", NodeStatus::running(10))}, {"r", {}, {}, "a"}},
      {"failed lists only as failed", {status("r", "b", NodeStatus::running(1)), status("r", "b", NodeStatus::failed("x"))},
       {"r", {}, {"b"}, std::nullopt}},
      {"pending and paused change nothing",
       {status("r", "a", NodeStatus::running(1)), status("r", "b", NodeStatus::pending()), status("r", "c", NodeStatus::paused())},
       {"r", {}, {}, "a"}},
      {"another node's completion clears the current one, twice listed twice",
       {status("r", "a", NodeStatus::running(1)), status("r", "b", NodeStatus::completed()),
        status("r", "b", NodeStatus::completed())},
       {"r", {"b", "b"}, {}, std::nullopt}},
      {"other runs and other messages change nothing", {status("other", "a", NodeStatus::completed()), beat}, {"r", {}, {}, {}}},
  };
  for (const auto& c : cases) {
    // Each case gets its own map with the single run "r", so no case sees the nodes of the one
    // before.
    ExecutionStates states{{"r", ExecutionState{"r", {}, {}, {}}}};
    for (const auto& m : c.messages) update_execution_state(states, m);
    // The size check catches a status for an unknown run that adds an entry. The case sending to
    // "other" must leave just "r".
    EXPECT_EQ(states.size(), 1u) << c.what;
    EXPECT_EQ(states.at("r"), c.expected) << c.what;
  }
  // With no run registered, a status must be dropped and not start a run. Only start_execution
  // puts one into the handler's map.
  ExecutionStates none;
  update_execution_state(none, status("r", "a", NodeStatus::completed()));
  EXPECT_TRUE(none.empty());
}

TEST(EditorStream, SendBroadcastsKeepsRunStateAndReportsLag) {
  core::Runtime rt;
  StreamHandler h;
  // Registers the run first, because the later reads use at("run"), which throws when there is no
  // such entry.
  rt.block_on(h.start_execution("run"));
  // Nobody has subscribed yet, so the broadcast has no receiver and send fails.
  EXPECT_EQ(failure([&] { rt.block_on(h.send(status("run", "a", NodeStatus::completed()))); }),
            "StreamBroadcastFailed: Failed to broadcast message");
  // A refused send must leave no trace in the run state: node a was reported as completed, yet the
  // completed list stays empty.
  EXPECT_TRUE(h.execution_states->read_blocking()->at("run").completed_nodes.empty());

  // From here on a receiver exists, so the same kind of send succeeds, delivers the message and
  // updates the run state.
  auto rx = h.subscribe();
  rt.block_on(h.send(status("run", "a", NodeStatus::running(50))));
  auto got = rx.try_recv();
  ASSERT_EQ(got.status(), core::RecvStatus::Value);
  EXPECT_EQ(got.value(), status("run", "a", NodeStatus::running(50)));
  EXPECT_EQ(h.execution_states->read_blocking()->at("run").current_node, "a");

  // Sends one message more than the receiver can fall behind. Heartbeats 0 to 1000 are 1001 unread
  // messages, of which 1000 are kept, so number 0 is lost.
  for (int i = 0; i < 1001; ++i) rt.block_on(h.send({StreamMessage::Heartbeat{std::uint64_t(i)}}));
  // The first read after an overflow returns no message but the number lost, here 1. The read
  // after it resumes with the oldest message still held, heartbeat 1.
  auto lag = rx.try_recv();
  EXPECT_EQ(lag.status(), core::RecvStatus::Lagged);
  EXPECT_EQ(lag.lagged(), 1u);
  EXPECT_EQ(rx.try_recv().value(), (StreamMessage{StreamMessage::Heartbeat{1}}));

  // Stopping hands back the run's last state and removes the run, so a second stop returns
  // nothing. The current node is still a, since the heartbeats did not touch it.
  const auto done = rt.block_on(h.stop_execution("run"));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->current_node, "a");
  EXPECT_FALSE(rt.block_on(h.stop_execution("run")));
}

TEST(EditorStream, MessagesReadBackAndBadOnesAreRefused) {
  // Values such as 0.42f have no exact binary form, so comparing after a round trip also checks
  // that the digits written lead back to the same value.
  AIReasoning why{"split", {"too big"}, {{"keep", "slow", 0.25f}}, {"history"}, {{"retry-loop", "graph-7", 0.42f}}, 0.85f};
  // Covers the seven message types that the unknown-variant error below lists. Graph modifications
  // appear twice, once without a run id and once with one.
  const std::vector<StreamMessage> messages = {
      status("r", "a", NodeStatus::failed("disk")),
      {StreamMessage::Progress{"r", "g", "half", 2, 4, 0.5f}},
      {StreamMessage::Reasoning{"r", why}},
      {StreamMessage::ResourceUsage{"r", "a", {1536, 12.34f, 2.54f, 100}}},
      {StreamMessage::Error{std::nullopt, "r", {"Timeout", "too slow", "after 5 s", "retry", true}}},
      {StreamMessage::GraphModification{{GraphModification::AddEdge{"a", "b"}}, std::nullopt, "g"}},
      {StreamMessage::GraphModification{
          {GraphModification::ModifyNode{"a", core::serial::JsonValue(nlohmann::json{{"name", "x"}})}}, "r", "g"}},
      {StreamMessage::Heartbeat{7}},
  };
  for (const auto& m : messages) EXPECT_EQ(read_stream_message(write_stream_message(m)), m) << write_stream_message(m);
  // Equality after a round trip would also hold if writer and reader changed together. This pins
  // the actual text: the type tag first, then the fields in a fixed order, with the failed state
  // as an object of one key.
  EXPECT_EQ(write_stream_message(messages[0]),
            R"({"type":"node_status","execution_id":"r","node_id":"a","status":{"Failed":{"error":"disk"}}})");
  // The reader also takes an array, with the type tag first and the fields after it by position.
  EXPECT_EQ(read_stream_message(R"(["heartbeat",9])"), (StreamMessage{StreamMessage::Heartbeat{9}}));

  struct Case {
    std::string json, error;
  };
  // The error texts are compared whole, columns included. In the first four cases the column is
  // that of the last closing brace, such as 20 for the 20 characters of the first input, even
  // where the missing field belongs to the inner object. The last input opens 151 brackets and is
  // refused at the 128th.
  const std::vector<Case> bad = {
      {R"({"execution_id":"r"})", "other: missing field `type` at line 1 column 20"},
      {R"({"type":"launch"})", "other: unknown variant `launch`, expected one of `node_status`, `progress`, `reasoning`, "
                               "`resource_usage`, `error`, `graph_modification`, `heartbeat` at line 1 column 17"},
      {R"({"type":"node_status","execution_id":"r","node_id":"a"})", "other: missing field `status` at line 1 column 55"},
      {R"({"type":"graph_modification","graph_id":"g","modification":{"type":"add_edge","from":"a"}})",
       "other: missing field `to` at line 1 column 90"},
      {"[" + std::string(150, '[') + std::string(151, ']'), "other: recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : bad) EXPECT_EQ(failure([&] { read_stream_message(c.json); }), c.error) << c.json;
}

TEST(EditorService, OpensChangesPreviewsAndAppliesTemplates) {
  core::Runtime rt;
  GraphEditorService svc;
  EXPECT_TRUE(svc.graphs->read_blocking()->empty());
  EXPECT_TRUE(svc.templates->read_blocking()->empty());

  const Graph opened = rt.block_on(svc.editor_open({"g1", "First"}));
  EXPECT_EQ(opened.name, "First");
  // Opening an id that exists returns the stored graph and ignores the name in the request.
  EXPECT_EQ(rt.block_on(svc.editor_open({"g1", "ignored"})).name, "First");
  // Builds a fork: a leads to b and c, and b leads to d. The later figures all rest on this shape.
  for (const char* id : {"a", "b", "c", "d"}) rt.block_on(svc.add_node({"g1", GraphNode(id, "step")}));
  rt.block_on(svc.add_edge({"g1", GraphEdge("1", "a", "b")}));
  rt.block_on(svc.add_edge({"g1", GraphEdge("2", "a", "c")}));
  // The returned number rises by one per change: four nodes and three edges give 7, and the
  // modification below gives 8.
  EXPECT_EQ(rt.block_on(svc.add_edge({"g1", GraphEdge("3", "b", "d")})), 7u);
  // The replacement keeps the id a, because modify_node refuses a node whose id differs from the
  // one addressed.
  GraphNode renamed("a", "step");
  renamed.name = "start";
  EXPECT_EQ(rt.block_on(svc.modify_node({"g1", "a", renamed})), 8u);

  const GraphPreview p = rt.block_on(svc.get_preview({"g1"}));
  // The fields are nodes, edges, depth and cycles. Depth counts nodes along the longest path, a,
  // b, d, hence 3.
  EXPECT_EQ(p.stats, (GraphStatistics{4, 3, 3, false}));
  EXPECT_TRUE(p.validation.valid);
  // Other orders would satisfy the edges too, such as a, c, b, d. The test therefore fixes which
  // one is chosen among nodes that are ready together.
  EXPECT_EQ(p.order, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(p.estimate, (ResourceEstimate{4, 3, 3, 2}));

  const std::string tid = rt.block_on(svc.save_template({"g1", "", "Fan", "", {"demo"}, "me"}));
  // rfind with start position 0 can match only at the front, so a result of 0 means that the id
  // begins with the prefix. The rest of the id is left open.
  EXPECT_EQ(tid.rfind("template-", 0), 0u);
  // With no value in the second field the new graph is named after the template, "Fan", and not
  // after the source graph, "First". Its revision starts again at 0 although the source had
  // reached 8, while the renamed node is carried over.
  const Graph made = rt.block_on(svc.apply_template({tid, std::nullopt}));
  EXPECT_EQ(made.id.rfind("graph-", 0), 0u);
  EXPECT_EQ(made.name, "Fan");
  EXPECT_EQ(made.revision, 0u);
  EXPECT_EQ(made.nodes.size(), 4u);
  EXPECT_EQ(made.get_node("a")->name, "start");
  GraphEditorService copy = svc;  // the same maps
  // The copied service sees g1 and the graph made from the template, and the template's use count
  // has gone up with its one use.
  EXPECT_EQ(copy.graphs->read_blocking()->size(), 2u);
  EXPECT_EQ(copy.templates->read_blocking()->at(tid).use_count, 1u);

  // Removing a node also removes the edges at either end of it and returns their ids. Edges 1 (a
  // to b) and 3 (b to d) touch b; edge 2 (a to c) stays.
  EXPECT_EQ(rt.block_on(svc.remove_node({"g1", "b"})), (std::vector<std::string>{"1", "3"}));
}

TEST(EditorService, FailuresChangeNothing) {
  core::Runtime rt;
  GraphEditorService svc;
  rt.block_on(svc.editor_open({"g", std::nullopt}));
  rt.block_on(svc.add_node({"g", GraphNode("a", "step")}));
  // A copy taken after the setup, so the comparison at the end covers the graph's whole content
  // and not just its size.
  const Graph before = svc.graphs->read_blocking()->at("g");
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string error;
  };
  // The calls run in order against one shared service, and nothing is reset between them. A call
  // that fails but leaves something behind therefore shows up in the checks after the loop.
  const std::vector<Case> cases = {
      {"open with no id", [&] { rt.block_on(svc.editor_open({"", std::nullopt})); }, "GraphNotFound: Graph not found"},
      {"add to a missing graph", [&] { rt.block_on(svc.add_node({"zz", GraphNode("b", "t")})); }, "GraphNotFound: Graph not found"},
      {"a node twice", [&] { rt.block_on(svc.add_node({"g", GraphNode("a", "t")})); },
       "NodeAlreadyExists: Node with id 'a' already exists"},
      {"modify a missing node", [&] { rt.block_on(svc.modify_node({"g", "zz", GraphNode("zz", "t")})); },
       "RpcNodeNotFound: Node not found"},
      {"modify changing the id", [&] { rt.block_on(svc.modify_node({"g", "a", GraphNode("b", "t")})); },
       "NodeIdChange: Cannot change node ID (from 'a' to 'b')"},
      {"remove a missing node", [&] { rt.block_on(svc.remove_node({"g", "zz"})); },
       "RemoveNodeFailed: Failed to remove node: Node with id 'zz' not found"},
      {"edge to nowhere", [&] { rt.block_on(svc.add_edge({"g", GraphEdge("1", "a", "zz")})); },
       "TargetNodeNotFound: Target node 'zz' not found"},
      {"preview of a missing graph", [&] { rt.block_on(svc.get_preview({"zz"})); }, "GraphNotFound: Graph not found"},
      {"save a missing graph", [&] { rt.block_on(svc.save_template({"zz", "t", "T", "", {}, {}})); },
       "GraphNotFound: Graph not found"},
      {"apply a missing template", [&] { rt.block_on(svc.apply_template({"zz", std::nullopt})); },
       "TemplateNotFound: Template not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.call), c.error) << c.what;
  // Still only g: neither the refused opening nor the calls naming zz may leave a new graph
  // behind.
  EXPECT_EQ(svc.graphs->read_blocking()->size(), 1u);
  EXPECT_EQ(svc.graphs->read_blocking()->at("g"), before);
  EXPECT_TRUE(svc.templates->read_blocking()->empty());
}

// One event per method, at its level, under its group's target.
TEST(EditorService, EachMethodLogsOnceUnderItsGroup) {
  // The runtime and the service live inside the captured function, so what they log from creation
  // to destruction belongs to the captured text.
  const std::string log = testing::capture_log([] {
    core::Runtime rt;
    GraphEditorService svc;
    rt.block_on(svc.editor_open({"g", std::nullopt}));
    rt.block_on(svc.add_node({"g", GraphNode("a", "t")}));
    rt.block_on(svc.add_node({"g", GraphNode("b", "t")}));
    rt.block_on(svc.modify_node({"g", "a", GraphNode("a", "u")}));
    rt.block_on(svc.add_edge({"g", GraphEdge("1", "a", "b")}));
    rt.block_on(svc.get_preview({"g"}));
    const std::string t = rt.block_on(svc.save_template({"g", "t1", "T", "", {}, {}}));
    rt.block_on(svc.apply_template({t, std::nullopt}));
    rt.block_on(svc.remove_node({"g", "b"}));
  });
  const std::string base = "orvane_ui::graph_editor::rpc_methods::";
  std::vector<std::string> seen;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const json j = json::parse(line);
    const std::string target = j.at("target");
    // Keeps only events under the service's own prefix and cuts it off, leaving entries such as
    // "DEBUG nodes". Events from other targets are skipped and cannot upset the count.
    if (target.rfind(base, 0) == 0) seen.push_back(std::string(j.at("level")) + " " + target.substr(base.size()));
  }
  // Nine calls give nine entries in call order. An event logged twice or left out shifts the list
  // and fails the comparison.
  EXPECT_EQ(seen, (std::vector<std::string>{"INFO graph", "DEBUG nodes", "DEBUG nodes", "DEBUG nodes", "DEBUG edges",
                                            "DEBUG graph", "INFO templates", "INFO templates", "DEBUG nodes"}))
      << log;
}

TEST(EditorService, RequestsFromOutsideGoThroughTheStrictReader) {
  // The request gives the node no name, and the reader falls back to the node's id.
  const auto add = read_request<AddNodeRequest>(R"({"graph_id":"g","node":{"id":"a","node_type":"t"}})");
  EXPECT_EQ(add.node.id, "a");
  EXPECT_EQ(add.node.name, "a");
  EXPECT_EQ(read_request<RemoveNodeRequest>(R"(["g","a"])").node_id, "a");
  // The duplicate is reported at column 26, the end of the second key, before the missing edge is
  // ever noticed.
  EXPECT_EQ(failure([] { read_request<AddEdgeRequest>(R"({"graph_id":"g","graph_id":"h"})"); }),
            "other: duplicate field `graph_id` at line 1 column 26");
  // The JSON itself is well formed, but the graph lists no nodes, so its edge points at nothing.
  // Reading a template checks the graph as well, and this error carries no line or column.
  EXPECT_EQ(failure([] {
              read_request<GraphTemplate>(R"({"id":"t","name":"T","author":null,"graph":{"id":"g","name":"G",
                  "edges":[{"id":"1","from":"a","to":"a"}]}})");
            }),
            "EdgeReferencesMissingSource: Edge '1' references non-existent source node 'a'");
}

// What the editor writes is plain JSON to another reader: python3's json module loads each
// form and finds the values where they belong.
TEST(EditorJson, PythonReadsWhatTheEditorWrites) {
  // The inputs are picked to strain the encoding: text beyond ASCII here, a nested property,
  // quotation marks in a condition and a real tab in a label.
  Graph g("g", "Grüße ✅");
  g.add_node(GraphNode("a", "step").with_properties(core::serial::JsonValue(nlohmann::json{{"deep", {{"x", 1.5}}}})));
  g.add_node(GraphNode("b", "step"));
  g.nodes.at("b").set_state(NodeState::running(42));
  g.add_edge(GraphEdge("1", "a", "b", DependencyType::conditional("x > \"1\"")).with_label("tab\there"));
  GraphPreview p;
  p.stats = g.stats();
  p.order = g.topological_sort();
  p.estimate = estimate_resources(g);
  testing::TempDir dir;
  const auto file = dir.path() / "editor.jsonl";
  {
    // The stream is closed at the end of this scope, which flushes the file before python opens
    // it. Each form takes one line, so a raw line break inside a form would split it.
    std::ofstream out(file);
    out << write_graph(g) << "\n"
        << write_stream_message(status("r", "b", NodeStatus::running(42))) << "\n"
        << write_stream_message({StreamMessage::ResourceUsage{"r", "b", {1536, 12.5f, 2.5f, 100}}}) << "\n"
        << write_preview(p) << "\n";
  }
  // Unpacking into g, s, u and p fails unless the file has exactly four lines, and json.loads
  // fails on malformed ones.
  const std::string script =
      "import json,sys\n"
      "g,s,u,p=[json.loads(l) for l in open(sys.argv[1],encoding='utf-8')]\n"
      "print(g['name'],g['nodes']['b']['state']['Running']['progress'],g['nodes']['a']['properties']['deep']['x'],"
      "g['edges'][0]['dependency_type']['Conditional']['condition'],repr(g['edges'][0]['label']),g['metadata']['author'])\n"
      "print(s['type'],s['status'],u['usage']['memory_mb'],u['usage']['cpu_percent'])\n"
      "print(p['stats'],p['order'],p['estimate']['critical_path'])\n";
  const auto script_file = dir.path() / "check.py";
  // The temporary stream is destroyed at the end of this statement, so the script is complete on
  // disk before it is started.
  std::ofstream(script_file) << script;
  FILE* pipe = popen(("/usr/bin/python3 " + script_file.string() + " " + file.string()).c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // pclose returns the child's wait status. An exception in the script ends python with a nonzero
  // code and is caught here, even if part of the output was right.
  EXPECT_EQ(pclose(pipe), 0);
  // Python prints its own forms: None for the author that was not set, False for the boolean, and
  // repr shows the tab as \t, which proves that it arrived as a tab.
  EXPECT_EQ(out,
            "Grüße ✅ 42 1.5 x > \"1\" 'tab\\there' None\n"
            "node_status {'Running': {'progress': 42}} 1536 12.5\n"
            "{'node_count': 2, 'edge_count': 1, 'max_depth': 2, 'has_cycles': False} ['a', 'b'] 2\n");
}

}  // namespace
}  // namespace orvane::ui::editor
