/*
 * Fixes how an edge between two nodes is read from JSON, RON and a document tree, and how it is
 * written back. An edge may come as an object or as a list of values in field order, and both
 * forms lead to the same value with the same written form. The success tables read an input and
 * compare the rewritten text, which also pins field order and omitted fields. The error tables pin
 * messages and columns, including where the text and tree routes differ.
 */
#include "orvane/core/model/topology_edge.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "orvane/testing/read_errors.hpp"

namespace orvane::core {
namespace {

using testing::json_error;
using testing::ron_error;
using testing::tree_error;

TEST(TopologyEdge, ReadsAndWritesBack) {
  struct Case {
    const char* json;
    const char* written;  // compact JSON text of what was read
  };
  // A missing edge type becomes "connection", and "type" is accepted on input but written as
  // "edge_type". Null optionals are dropped, while an empty label is a value and stays. The weight
  // 3 comes back as 3.0, and unknown members such as "zzz" are skipped. In list form everything
  // after the label may be left out, and metrics may be a list too.
  const Case cases[] = {
      {R"({"from":"a","to":"b"})", R"({"from":"a","to":"b","edge_type":"connection"})"},
      {R"({"from":"a","to":"b","type":"data"})", R"({"from":"a","to":"b","edge_type":"data"})"},
      {R"({"from":"a","to":"b","label":null})", R"({"from":"a","to":"b","edge_type":"connection"})"},
      {R"({"from":"a","to":"b","label":""})", R"({"from":"a","to":"b","edge_type":"connection","label":""})"},
      {R"({"from":"a","to":"b","weight":3})", R"({"from":"a","to":"b","edge_type":"connection","weight":3.0})"},
      {R"({"from":"a","to":"b","weight":-2.5,"metrics":null})",
       R"({"from":"a","to":"b","edge_type":"connection","weight":-2.5})"},
      {R"({"zzz":{"q":[1,2]},"from":"a","to":"a","capability":"gpu","metrics":{"error_count":2}})",
       R"({"from":"a","to":"a","edge_type":"connection","capability":"gpu","metrics":{"error_count":2}})"},
      {R"(["a","b","link",null])", R"({"from":"a","to":"b","edge_type":"link"})"},
      {R"(["a","b","link","l","c",1,[1,2.5,3]])",
       R"({"from":"a","to":"b","edge_type":"link","label":"l","capability":"c","weight":1.0,)"
       R"("metrics":{"request_count":1,"avg_latency_ms":2.5,"error_count":3}})"},
  };
  // Text and tree input must produce the same output, so both are compared with one expected
  // string.
  for (const auto& c : cases) {
    EXPECT_EQ(serial::write_json(serial::read_json<TopologyEdge>(c.json)), c.written) << c.json;
    EXPECT_EQ(serial::write_json(serial::from_value<TopologyEdge>(nlohmann::json::parse(c.json))), c.written) << c.json;
  }
}

TEST(TopologyEdge, ReadingErrors) {
  struct Case {
    const char* json;
    const char* message;
  };
  // "type" and "edge_type" are one field, so giving both is a duplicate in either order, reported
  // at the end of the second key: column 43 in both rows. In lists, a missing third value falls
  // back to the default but the fourth, the label, must be present. That is why two elements and
  // three elements both report length 3. An explicit null is not the same as absence: it is
  // refused for the edge type.
  const Case cases[] = {
      {R"({"from":"a","to":"b","type":"x","edge_type":"y"})", "duplicate field `edge_type` at line 1 column 43"},
      {R"({"from":"a","to":"b","edge_type":"y","type":"x"})", "duplicate field `edge_type` at line 1 column 43"},
      {R"({"from":"a","to":"b","to":"c"})", "duplicate field `to` at line 1 column 25"},
      {R"({})", "missing field `from` at line 1 column 2"},
      {R"({"from":"a"})", "missing field `to` at line 1 column 12"},
      {R"({"from":"a","to":"b","edge_type":null})", "invalid type: null, expected a string at line 1 column 37"},
      {R"({"from":"a","to":"b","weight":"3"})", "invalid type: string \"3\", expected f64 at line 1 column 33"},
      {R"({"from":"a","to":"b","label":5})", "invalid type: integer `5`, expected a string at line 1 column 30"},
      {R"({"from":1,"to":"b"})", "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"("edge")", "invalid type: string \"edge\", expected struct TopologyEdge at line 1 column 6"},
      {"[]", "invalid length 0, expected struct TopologyEdge with 7 elements at line 1 column 2"},
      {R"(["a"])", "invalid length 1, expected struct TopologyEdge with 7 elements at line 1 column 5"},
      {R"(["a","b"])", "invalid length 3, expected struct TopologyEdge with 7 elements at line 1 column 9"},
      {R"(["a","b","t"])", "invalid length 3, expected struct TopologyEdge with 7 elements at line 1 column 13"},
      {R"(["a","b",null,null])", "invalid type: null, expected a string at line 1 column 13"},
      {R"(["a","b","t",null,null,null,null,null])", "trailing characters at line 1 column 34"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_error<TopologyEdge>(c.json), c.message) << c.json;

  // Through a document tree the repeated key is already gone; an eighth element is an invalid length.
  EXPECT_EQ(tree_error<TopologyEdge>(R"({"from":"a","to":"b","to":"c"})"), "");
  // The tree removes repeats of one key, but "type" and "edge_type" are different keys to it, so
  // both reach the reader and still collide.
  EXPECT_EQ(tree_error<TopologyEdge>(R"({"from":"a","to":"b","type":"x","edge_type":"y"})"),
            "duplicate field `edge_type`");
  // What follows "expected" is the tree reader's own wording.
  EXPECT_EQ(tree_error<TopologyEdge>(R"(["a","b","t",null,null,null,null,null])").rfind("invalid length 8, expected ", 0),
            0u);
}

TEST(TopologyEdge, ListsFailAsAWhole) {
  // The two forms may be mixed within one list, as each element is read on its own.
  const auto edges = serial::read_json<std::vector<TopologyEdge>>(R"([{"from":"a","to":"b"},["b","c","x",null]])");
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(edges[1].edge_type, "x");
  // One bad element fails the entire read. Its column counts from the start of the whole text: the
  // second object spans columns 24 to 35, and the missing field is noticed at its closing brace.
  EXPECT_EQ(json_error<std::vector<TopologyEdge>>(R"([{"from":"a","to":"b"},{"from":"b"}])"),
            "missing field `to` at line 1 column 35");
  EXPECT_EQ(serial::write_json(std::vector<TopologyEdge>{}), "[]");
}

TEST(TopologyEdge, NonFiniteWeightAndTree) {
  // In the metrics, a count of 0 is written and an absent latency is left out, so zero and unknown
  // stay distinct.
  TopologyEdge e{"a", "b", default_edge_type(), "l", "cap", std::nan(""), ConnectionMetrics{1, std::nullopt, 0}};
  const std::string text = serial::write_json(e);
  EXPECT_EQ(text, R"({"from":"a","to":"b","edge_type":"connection","label":"l","capability":"cap","weight":null,)"
                  R"("metrics":{"request_count":1,"error_count":0}})");
  // The NaN weight was written as null, and null reads as no weight, so such an edge does not come
  // back as it was.
  EXPECT_FALSE(serial::read_json<TopologyEdge>(text).weight);

  // The tree sorts members by key text.
  e.weight = 2.0;
  EXPECT_EQ(serial::to_value(e).dump(),
            R"({"capability":"cap","edge_type":"connection","from":"a","label":"l",)"
            R"("metrics":{"error_count":0,"request_count":1},"to":"b","weight":2.0})");
  // Whole-edge equality works here because the weight is now 2.0; NaN would be unequal even to
  // itself.
  EXPECT_EQ(serial::from_value<TopologyEdge>(serial::to_value(e)), e);
}

TEST(TopologyEdge, RonForm) {
  const TopologyEdge e{"a", "b", "link", std::nullopt, "gpu", 2.0, ConnectionMetrics{std::nullopt, 1.5, std::nullopt}};
  const std::string ron = serial::write_ron(e);
  // The RON text is pinned to the byte: CRLF line ends, four spaces per level, Some(...) around
  // present optionals, and no line for absent ones such as the label or the request count.
  EXPECT_EQ(ron,
            "(\r\n"
            "    from: \"a\",\r\n"
            "    to: \"b\",\r\n"
            "    edge_type: \"link\",\r\n"
            "    capability: Some(\"gpu\"),\r\n"
            "    weight: Some(2.0),\r\n"
            "    metrics: Some((\r\n"
            "        avg_latency_ms: Some(1.5),\r\n"
            "    )),\r\n"
            ")");
  EXPECT_EQ(serial::read_ron<TopologyEdge>(ron), e);

  struct Case {
    const char* ron;
    const char* edge_type;
    std::optional<std::string> label;
  };
  // The struct name may be left out, None equals an absent label, and unknown fields are skipped
  // here too. An optional value normally needs Some(...); the implicit_some header in the last row
  // allows the bare string.
  const Case cases[] = {
      {R"((from: "a", to: "b"))", "connection", std::nullopt},
      {R"(TopologyEdge(from: "a", to: "b", type: "t", label: None))", "t", std::nullopt},
      {R"((from: "a", to: "b", label: Some("x"), other: [1, 2]))", "connection", "x"},
      {"#![enable(implicit_some)]\n(from: \"a\", to: \"b\", label: \"x\")", "connection", "x"},
  };
  for (const auto& c : cases) {
    const TopologyEdge r = serial::read_ron<TopologyEdge>(c.ron);
    EXPECT_EQ(r.edge_type, c.edge_type) << c.ron;
    EXPECT_EQ(r.label, c.label) << c.ron;
  }
  // For RON errors just the field name is checked, leaving the rest of the message free to change.
  EXPECT_NE(ron_error<TopologyEdge>(R"((from: "a"))").find("`to`"), std::string::npos);
  EXPECT_NE(ron_error<TopologyEdge>(R"((from: "a", to: "b", type: "x", edge_type: "y"))").find("`edge_type`"),
            std::string::npos);
  // Leaving out the struct name is allowed, but a wrong one is an error even when all the fields
  // fit.
  EXPECT_NE(ron_error<TopologyEdge>(R"(Edge(from: "a", to: "b"))"), "");
}

}  // namespace
}  // namespace orvane::core
