// ui.render, ui.display_status, the topology scene and its rendering.
#include <fmt/format.h>

#include "methods.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/handlers/params.hpp"
#include "orvane/render/export_page.hpp"
#include "orvane/render/svg_compiler.hpp"
#include "orvane/render/terminal_compiler.hpp"

namespace orvane::handlers {

using nlohmann::json;
using server::error_response;
using server::success;

namespace {

constexpr std::string_view kUiTarget = "orvane_ipc::unix_socket_rpc_handlers::ui";

// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view in) {
  std::string out;
  // Only a starting size: a replaced byte grows from one byte to three, so the result can be
  // longer than the input.
  out.reserve(in.size());
  std::size_t i = 0;
  // The bounds test comes first, so a sequence cut off by the end of the input counts as malformed
  // instead of being read past the end.
  const auto cont = [&](std::size_t k) { return k < in.size() && (static_cast<unsigned char>(in[k]) & 0xC0) == 0x80; };
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = 0;
    // Bytes that can't start a sequence leave len at 0: the continuation bytes 0x80 to 0xBF, 0xC0
    // and 0xC1 (which could only begin overlong ASCII), and anything above 0xF4.
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    bool ok = len > 0;
    for (std::size_t k = 1; ok && k < len; ++k) ok = cont(i + k);
    if (ok && len == 3) {
      const auto c1 = static_cast<unsigned char>(in[i + 1]);
      // After 0xE0 a second byte below 0xA0 would be an overlong form, and after 0xED one from
      // 0xA0 up would encode a surrogate. ED A0 80, which would be U+D800, therefore comes out as
      // three replacements.
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    }
    if (ok && len == 4) {
      const auto c1 = static_cast<unsigned char>(in[i + 1]);
      // The same for four bytes: F0 with a second byte below 0x90 is overlong, and F4 with one
      // from 0x90 up lies beyond U+10FFFF.
      ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Skips one byte, not len, so that good text right after a broken lead survives: E2 82 41
      // gives two replacements and then "A".
      ++i;
    }
  }
  return out;
}

}  // namespace

// Makes one scene node per graph node, then one per edge whose two ends are found. The counts come
// from the graph itself, so out.edges also includes edges that are not drawn.
GraphScene graph_to_scene(const RpcHandlers& h) {
  using namespace scene;
  GraphScene out;
  auto guard = h.graph()->read();
  auto g = std::move(guard).into_inner();
  // Both are references into the graph, so g has to stay in scope until the last loop is done.
  const auto& nodes = g->nodes();
  const auto& edges = g->edges();
  out.nodes = nodes.size();
  out.edges = edges.size();
  for (const auto& n : nodes) {
    const std::string id = n.info.id.as_string();
    SceneNode node;
    node.id = NodeId::from("node-" + id);
    const double x = n.position.x, y = n.position.y;
    prim::Point dot;
    dot.x = x;
    dot.y = y;
    dot.radius = 8.0;
    dot.fill = Color::rgba(0.3f, 0.6f, 1.0f, 1.0f);
    dot.stroke = StrokeStyle{Color::rgba(0.2f, 0.4f, 0.8f, 1.0f), 1.5f, LineCap::Round, LineJoin::Round};
    dot.data_id = id;
    prim::Text label;
    // Clears the dot: for a node at (100, 50) the dot reaches x = 108 and the label is placed at
    // (112, 44).
    label.x = x + 12.0;
    label.y = y - 6.0;
    label.content = n.info.name;
    label.font_size = 11.0;
    label.color = Color::rgba(0.85f, 0.85f, 0.85f, 1.0f);
    label.anchor = AnchorPoint::CenterLeft;
    node.primitives.emplace_back(std::move(dot));
    node.primitives.emplace_back(std::move(label));
    out.scene.add_to_root(std::move(node));
  }
  // A linear scan, run twice per edge, so the cost grows with edges times nodes. The first node
  // with the id wins, and null means there is none.
  const auto position_of = [&](std::string_view id) -> const core::Position* {
    for (const auto& n : nodes)
      if (n.info.id.str() == id) return &n.position;
    return nullptr;
  };
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const auto* from = position_of(edges[i].from.str());
    const auto* to = position_of(edges[i].to.str());
    // The index still advances past a skipped edge, so an id keeps the edge's place in the graph:
    // with the middle one of three skipped, the scene has edge-0 and edge-2.
    if (!from || !to) continue;
    SceneNode node;
    node.id = NodeId::from("edge-" + std::to_string(i));
    prim::Line line;
    line.points = {Point2D{from->x, from->y}, Point2D{to->x, to->y}};
    line.stroke = StrokeStyle{Color::rgba(0.5f, 0.5f, 0.5f, 0.6f), 1.0f, LineCap::Butt, LineJoin::Miter};
    node.primitives.emplace_back(std::move(line));
    out.scene.add_to_root(std::move(node));
  }
  return out;
}

namespace methods {

// The answer is the same for each accepted request; "data" is read only for the debug log and may
// be absent.
Response ui_render(const RpcHandlers&, Request& req) {
  if (!req.params.is_object()) return error_response(std::move(req.id), server::kInvalidParams, "params must be an object");
  const LooseParams p(req.params);
  const std::string content_type = p.string_or("content_type", "graph");
  const auto* data = p.member("data");
  if (content_type != "graph")
    return error_response(std::move(req.id), server::kInvalidParams, "Unsupported content_type: " + content_type);
  // Checked first because dump() would otherwise serialize the whole payload even with debug
  // logging off.
  if (core::log::enabled(core::log::Level::Debug, kUiTarget))
    core::log::debug(kUiTarget, "Rendering graph data: {}", data ? data->dump() : std::string("{}"));
  return success(std::move(req.id), json{{"rendered", true}, {"modality", "visual"}, {"window_id", "main"}});
}

Response ui_display_status(const RpcHandlers&, Request& req) {
  if (!req.params.is_object()) return error_response(std::move(req.id), server::kInvalidParams, "params must be an object");
  const LooseParams p(req.params);
  const std::string name = p.string_or("veltan_name", "unknown");
  const auto* status = p.member("status");
  if (core::log::enabled(core::log::Level::Debug, kUiTarget))
    core::log::debug(kUiTarget, "Status update for {}: {}", name, status ? status->dump() : std::string("{}"));
  return success(std::move(req.id), json{{"updated", true}, {"veltan", name}});
}

Response render_graph(const RpcHandlers& h, Request& req) {
  const std::string format = LooseParams(req.params).string_or("format", "svg");
  GraphScene gs = graph_to_scene(h);
  const json metadata{{"edges", gs.edges}, {"nodes", gs.nodes}};
  // Shared by the svg and html formats, each of which words its own error for nullopt. The bytes
  // are cleaned because they end up in a JSON string, and nlohmann::json by default throws on
  // invalid UTF-8 when it is dumped.
  const auto svg_text = [&]() -> std::optional<std::string> {
    auto out = render::SvgCompiler{}.compile(gs.scene);
    const auto* svg = out.get_if<render::ModalityOutput::Svg>();
    if (!svg) return std::nullopt;
    return utf8_lossy(svg->bytes.view());
  };
  if (format == "svg") {
    auto text = svg_text();
    if (!text) return error_response(std::move(req.id), server::kInternalError, "SVG compilation failed");
    return success(std::move(req.id), json{{"format", "svg"}, {"data", std::move(*text)}, {"metadata", metadata}});
  }
  if (format == "html") {
    auto text = svg_text();
    if (!text) return error_response(std::move(req.id), server::kInternalError, "HTML compilation failed (SVG stage)");
    return success(std::move(req.id),
                   json{{"format", "html"}, {"data", render::wrap_svg_in_html(*text)}, {"metadata", metadata}});
  }
  if (format == "terminal") {
    auto out = render::TerminalCompiler{120, 40}.compile(gs.scene);
    const auto* grid = out.get_if<render::ModalityOutput::Terminal>();
    if (!grid) return error_response(std::move(req.id), server::kInternalError, "Terminal compilation failed");
    std::string text;
    // The newline goes before each row but the first, so the text has none at its end, and a grid
    // without rows gives an empty string.
    for (std::size_t r = 0; r < grid->rows.size(); ++r) {
      if (r) text.push_back('\n');
      for (char32_t c : grid->rows[r]) core::serial::append_utf8(text, c);
    }
    return success(std::move(req.id), json{{"format", "terminal"}, {"data", std::move(text)}, {"metadata", metadata}});
  }
  return error_response(std::move(req.id), server::kInvalidParams,
                        fmt::format("Unsupported format: {}. Supported: svg, html, terminal", format));
}

}  // namespace methods
}  // namespace orvane::handlers
