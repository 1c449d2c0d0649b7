#include "orvane/render/svg_compiler.hpp"

#include <cmath>
#include <numbers>

#include "text_out.hpp"

namespace orvane::render {

namespace {

using detail::append_num;
using scene::Point2D;
using scene::Transform2D;

struct Writer {
  std::string& out;

  void num(double v) { append_num(out, v); }
  void attr(std::string_view name, double v) {
    out += name;
    out += "=\"";
    num(v);
    out += '"';
  }
  void fill(const std::optional<scene::Color>& c) {
    out += " fill=\"";
    if (c) detail::append_rgb(out, *c);
    else out += "none";
    out += '"';
  }
  void stroke(const scene::StrokeStyle& s) {
    out += " stroke=\"";
    detail::append_rgb(out, s.color);
    out += "\" stroke-width=\"";
    append_num(out, s.width);
    out += '"';
  }
  void stroke(const std::optional<scene::StrokeStyle>& s) {
    if (s) stroke(*s);
    else out += " stroke=\"none\"";
  }
  void points(const std::vector<Point2D>& pts, const Transform2D& w) {
    bool first = true;
    for (const Point2D& p : pts) {
      if (!first) out += ' ';
      first = false;
      const Point2D q = w.apply(p);
      num(q.x);
      out += ',';
      num(q.y);
    }
  }
  void pair(Point2D p) {
    num(p.x);
    out += ' ';
    num(p.y);
  }

  void operator()(const scene::prim::Point& p, const Transform2D& w) {
    const Point2D c = w.apply(p.x, p.y);
    out += "<circle ";
    attr("cx", c.x);
    out += ' ';
    attr("cy", c.y);
    out += ' ';
    attr("r", p.radius);
    fill(p.fill);
    stroke(p.stroke);
    out += " />";
  }
  void operator()(const scene::prim::Line& l, const Transform2D& w) {
    out += "<polyline points=\"";
    points(l.points, w);
    out += "\" fill=\"none\"";
    stroke(l.stroke);
    out += " />";
  }
  void operator()(const scene::prim::Rect& r, const Transform2D& w) {
    const Point2D c = w.apply(r.x, r.y);
    out += "<rect ";
    attr("x", c.x);
    out += ' ';
    attr("y", c.y);
    out += ' ';
    attr("width", r.width);
    out += ' ';
    attr("height", r.height);
    out += ' ';
    attr("rx", r.corner_radius);
    fill(r.fill);
    stroke(r.stroke);
    out += " />";
  }
  void operator()(const scene::prim::Text& t, const Transform2D& w) {
    const Point2D c = w.apply(t.x, t.y);
    out += "<text ";
    attr("x", c.x);
    out += ' ';
    attr("y", c.y);
    out += ' ';
    attr("font-size", t.font_size);
    out += " fill=\"";
    detail::append_rgb(out, t.color);
    out += "\" text-anchor=\"";
    using A = scene::AnchorPoint;
    switch (t.anchor) {
      case A::TopLeft:
      case A::CenterLeft:
      case A::BottomLeft: out += "start"; break;
      case A::TopCenter:
      case A::Center:
      case A::BottomCenter: out += "middle"; break;
      default: out += "end"; break;
    }
    out += "\">";
    detail::append_escaped_text(out, t.content);
    out += "</text>";
  }
  void operator()(const scene::prim::Polygon& p, const Transform2D& w) {
    out += "<polygon points=\"";
    points(p.points, w);
    out += '"';
    fill(p.fill);
    rule(p.fill_rule);
    stroke(p.stroke);
    out += " />";
  }
  void rule(scene::FillRule r) {
    out += r == scene::FillRule::EvenOdd ? " fill-rule=\"evenodd\"" : " fill-rule=\"nonzero\"";
  }
  void operator()(const scene::prim::Arc& a, const Transform2D& w) {
    // The offsets are added after the centre is transformed: the transform moves the arc only.
    const Point2D c = w.apply(a.cx, a.cy);
    const double r = a.radius;
    const bool large = std::abs(a.end_angle - a.start_angle) > std::numbers::pi;
    out += "<path d=\"M ";
    pair({c.x + r * std::cos(a.start_angle), c.y + r * std::sin(a.start_angle)});
    out += " A ";
    pair({r, r});
    out += large ? " 0 1 1 " : " 0 0 1 ";
    pair({c.x + r * std::cos(a.end_angle), c.y + r * std::sin(a.end_angle)});
    out += '"';
    fill(a.fill);
    stroke(a.stroke);
    out += " />";
  }
  void operator()(const scene::prim::BezierPath& b, const Transform2D& w) {
    out += "<path d=\"M ";
    pair(w.apply(b.start));
    for (const scene::BezierSegment& s : b.segments) {
      out += " C ";
      pair(w.apply(s.cp1));
      out += ", ";
      pair(w.apply(s.cp2));
      out += ", ";
      pair(w.apply(s.end));
    }
    out += '"';
    fill(b.fill);
    rule(b.fill_rule);
    stroke(b.stroke);
    out += " />";
  }
  void operator()(const scene::prim::Mesh&, const Transform2D&) {}
  void operator()(const scene::prim::Texture& t, const Transform2D& w) {
    const Point2D p = w.apply(t.x, t.y);
    const Point2D q = w.apply(t.x + t.width, t.y + t.height);
    out += "  <image x=\"";
    detail::append_one_decimal(out, p.x);
    out += "\" y=\"";
    detail::append_one_decimal(out, p.y);
    out += "\" width=\"";
    detail::append_one_decimal(out, std::abs(q.x - p.x));
    out += "\" height=\"";
    detail::append_one_decimal(out, std::abs(q.y - p.y));
    out += "\" opacity=\"";
    append_num(out, t.opacity);
    // Texture ids come from peers: escaped so that a quote cannot open new attributes.
    out += "\" data-texture-id=\"";
    detail::append_escaped_attr(out, t.texture_id);
    out += "\" />\n";
  }
};

}  // namespace

void SvgCompiler::write(const scene::SceneGraph& graph, std::string& out) const {
  double w = 800.0, h = 600.0;
  if (graph.camera) {
    if (const auto* o = std::get_if<scene::Projection::Orthographic>(&graph.camera->projection.kind)) {
      w = o->width;
      h = o->height;
    } else if (const auto* p = std::get_if<scene::Projection::Perspective>(&graph.camera->projection.kind)) {
      w = p->aspect * 600.0;
    }
  }
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 ";
  append_num(out, w);
  out += ' ';
  append_num(out, h);
  out += "\">";
  Writer writer{out};
  for (const scene::FlatPrimitive& e : graph.flatten()) {
    std::visit([&](const auto& p) { writer(p, e.world); }, e.primitive->value);
  }
  out += "</svg>";
}

ModalityOutput SvgCompiler::compile(const scene::SceneGraph& graph) const {
  std::string out;
  write(graph, out);
  return {ModalityOutput::Svg{SharedBytes(std::move(out))}};
}

}  // namespace orvane::render
