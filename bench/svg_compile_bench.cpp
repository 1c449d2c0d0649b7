// The SVG compiler on mixed primitives, beside Cairo's SVG surface drawing the same marks into
// memory and a plain fmt::format_to loop writing the same element texts. Each iteration runs all
// three; the counters give the ratios of that run.
#include <algorithm>
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fmt/format.h>

#include "orvane/render/svg_compiler.hpp"

namespace {

using namespace orvane;

// Kinds cycle with i % 3, so n = 1000 gives 334 points, 333 rectangles and 333 lines. Points and
// rectangles are given the fills and strokes that cairo_svg and fmt_floor dereference without a
// check.
scene::SceneGraph mixed_scene(std::size_t n) {
  scene::SceneGraph g;
  scene::SceneNode node("marks");
  const scene::StrokeStyle stroke{{0.1f, 0.2f, 0.3f, 1.0f}, 1.5f};
  for (std::size_t i = 0; i < n; ++i) {
    // Origins wrap inside the 800 by 600 canvas: i = 801 gives x = 1.25 and y = 207.5. Quarters
    // and halves are exact in binary, so the printed coordinates stay short.
    const double x = static_cast<double>(i % 800) + 0.25, y = static_cast<double>((i * 7) % 600) + 0.5;
    switch (i % 3) {
      case 0: node.primitives.push_back(scene::prim::Point{x, y, 3.5, scene::Color{1, 0.5f, 0, 1}, {}, {}}); break;
      case 1:
        node.primitives.push_back(scene::prim::Rect{x, y, 12.5, 30, scene::Color{0, 0.4f, 1, 1}, stroke, 0, {}});
        break;
      default: node.primitives.push_back(scene::prim::Line{{{x, y}, {x + 10, y + 5}, {x + 20, y}}, stroke, false, {}});
    }
  }
  g.add_to_root(std::move(node));
  return g;
}

// Cairo's write callback, which may run many times per document. The bytes carry no terminator, so
// the length has to be passed on.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Draws from each primitive's own coordinates without applying e.world, so it matches fmt_floor's
// marks only while mixed_scene leaves the node's transform alone.
std::size_t cairo_svg(const scene::SceneGraph& g) {
  std::string out;
  cairo_surface_t* surface = cairo_svg_surface_create_for_stream(append, &out, 800, 600);
  cairo_t* cr = cairo_create(surface);
  for (const auto& e : g.flatten()) {
    if (const auto* p = e.primitive->get_if<scene::prim::Point>()) {
      cairo_arc(cr, p->x, p->y, p->radius, 0, 6.283185307179586);
      cairo_set_source_rgb(cr, p->fill->r, p->fill->g, p->fill->b);
      cairo_fill(cr);
    } else if (const auto* r = e.primitive->get_if<scene::prim::Rect>()) {
      cairo_rectangle(cr, r->x, r->y, r->width, r->height);
      cairo_set_source_rgb(cr, r->fill->r, r->fill->g, r->fill->b);
      // Keeps the rectangle's path for the stroke below; a plain fill would clear it and leave
      // nothing to outline.
      cairo_fill_preserve(cr);
      cairo_set_line_width(cr, r->stroke->width);
      cairo_set_source_rgb(cr, r->stroke->color.r, r->stroke->color.g, r->stroke->color.b);
      cairo_stroke(cr);
    } else if (const auto* l = e.primitive->get_if<scene::prim::Line>()) {
      cairo_move_to(cr, l->points[0].x, l->points[0].y);
      for (std::size_t k = 1; k < l->points.size(); ++k) cairo_line_to(cr, l->points[k].x, l->points[k].y);
      cairo_set_line_width(cr, l->stroke.width);
      cairo_set_source_rgb(cr, l->stroke.color.r, l->stroke.color.g, l->stroke.color.b);
      cairo_stroke(cr);
    }
  }
  cairo_destroy(cr);
  // Finishing pushes the rest of the document through append, so it must come before out.size() is
  // read and while out is still alive.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return out.size();
}

// The same element texts as the compiler writes (transformed positions, colour bytes), so
// that the ratio compares like with like; BM_SvgCompile checks the bytes are equal.
std::string fmt_floor(const scene::SceneGraph& g) {
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 800 600\">";
  // The inserter holds the string itself and no position in it, so format_to and += can be mixed
  // and still write in order.
  auto it = std::back_inserter(out);
  const auto byte = [](float c) {
    const float v = c * 255.0f;
    // Truncates instead of rounding: 0.5 becomes 127.5, then 127. The negated test sends NaN to 0
    // along with the negatives.
    return !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<int>(v);
  };
  const auto rgb = [&](const scene::Color& c) { fmt::format_to(it, "rgb({},{},{})", byte(c.r), byte(c.g), byte(c.b)); };
  for (const auto& e : g.flatten()) {
    if (const auto* p = e.primitive->get_if<scene::prim::Point>()) {
      const auto c = e.world.apply(p->x, p->y);
      fmt::format_to(it, "<circle cx=\"{}\" cy=\"{}\" r=\"{}\" fill=\"", c.x, c.y, p->radius);
      rgb(*p->fill);
      out += "\" stroke=\"none\" />";
    } else if (const auto* r = e.primitive->get_if<scene::prim::Rect>()) {
      // Only the corner goes through the transform; width, height and radius are written as
      // stored.
      const auto c = e.world.apply(r->x, r->y);
      fmt::format_to(it, "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"{}\" fill=\"", c.x, c.y, r->width,
                     r->height, r->corner_radius);
      rgb(*r->fill);
      out += "\" stroke=\"";
      rgb(r->stroke->color);
      fmt::format_to(it, "\" stroke-width=\"{}\" />", r->stroke->width);
    } else if (const auto* l = e.primitive->get_if<scene::prim::Line>()) {
      out += "<polyline points=\"";
      for (std::size_t k = 0; k < l->points.size(); ++k) {
        const auto q = e.world.apply(l->points[k]);
        // The space goes before every point but the first: i = 2 gives "2.25,14.5 12.25,19.5
        // 22.25,14.5".
        fmt::format_to(it, "{}{},{}", k ? " " : "", q.x, q.y);
      }
      out += "\" fill=\"none\" stroke=\"";
      rgb(l->stroke.color);
      fmt::format_to(it, "\" stroke-width=\"{}\" />", l->stroke.width);
    }
  }
  out += "</svg>";
  return out;
}

void BM_SvgCompile(benchmark::State& state) {
  const scene::SceneGraph g = mixed_scene(static_cast<std::size_t>(state.range(0)));
  // Compared once per call, before the timed loop, so a change to the compiler's output format
  // must be mirrored in fmt_floor or the benchmark reports an error.
  if (render::SvgCompiler{}.compile(g).get_if<render::ModalityOutput::Svg>()->bytes.view() != fmt_floor(g)) {
    state.SkipWithError("the fmt floor does not write the compiler's bytes");
    return;
  }
  using clock = std::chrono::steady_clock;
  // Cairo takes seconds at the larger sizes, leaving one iteration: the compiler and the floor
  // are run three times each within it, alternating, and the best of each is kept, so that a
  // first touch of fresh pages or a busy neighbour does not decide the ratio.
  double ours = 0, cairo = 0, floor = 0;
  for (auto _ : state) {
    double best_ours = 1e300, best_floor = 1e300;
    for (int rep = 0; rep < 3; ++rep) {
      auto t0 = clock::now();
      const auto out = render::SvgCompiler{}.compile(g);
      benchmark::DoNotOptimize(out);
      auto t1 = clock::now();
      benchmark::DoNotOptimize(fmt_floor(g).size());
      auto t2 = clock::now();
      best_ours = std::min(best_ours, std::chrono::duration<double>(t1 - t0).count());
      best_floor = std::min(best_floor, std::chrono::duration<double>(t2 - t1).count());
    }
    auto t3 = clock::now();
    benchmark::DoNotOptimize(cairo_svg(g));
    auto t4 = clock::now();
    // Adds the best of three for the compiler and the floor, but Cairo's single run. Bests of 2 ms
    // and 4 ms over two iterations give ours_ms = 3.
    ours += best_ours;
    floor += best_floor;
    cairo += std::chrono::duration<double>(t4 - t3).count();
  }
  state.counters["ours_ms"] = 1e3 * ours / static_cast<double>(state.iterations());
  // Both ratios are time over time, so below 1 means the compiler was faster.
  state.counters["vs_cairo"] = ours / cairo;
  state.counters["vs_fmt_floor"] = ours / floor;
}
// The time the library reports per iteration spans all seven runs, so the counters are the figures
// to read.
BENCHMARK(BM_SvgCompile)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
