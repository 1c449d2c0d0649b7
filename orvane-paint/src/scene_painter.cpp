#include "orvane/paint/scene_painter.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <span>
#include <type_traits>
#include <unordered_set>

#include <imgui.h>

#include "orvane/compiler/render_plan.hpp"

namespace orvane::paint {

namespace {

using desktop::Color32;
using desktop::Rect;
using desktop::Vec2;

constexpr Color32 kTransparent{0, 0, 0, 0};

// Smallest rectangle holding the points; not-a-number coordinates are ignored.
[[gnu::always_inline]] inline Rect bounds_of(std::span<const Vec2> points, float start = FLT_MAX) {
  Rect r{{start, start}, {-start, -start}};
  for (Vec2 p : points) {
    if (!std::isnan(p.x)) r.min.x = std::min(r.min.x, p.x), r.max.x = std::max(r.max.x, p.x);
    if (!std::isnan(p.y)) r.min.y = std::min(r.min.y, p.y), r.max.y = std::max(r.max.y, p.y);
  }
  return r;
}

[[gnu::always_inline]] inline Stroke optional_stroke(const std::optional<scene::StrokeStyle>& s) {
  return s ? to_plendra_stroke(*s) : Stroke{};
}
[[gnu::always_inline]] inline Color32 optional_fill(const std::optional<scene::Color>& c, float opacity) {
  return c ? with_opacity(to_color32(*c), opacity) : kTransparent;
}
bool visible(Stroke s) { return s.width > 0 && s.color.a > 0; }

// The draw list itself where a walk may hand the common shapes straight to it (see
// `direct_list`), else the painter: the same toolkit calls either way, so the drawing is the
// same, without the painter's per-call journal and clip checks on each of a scene's shapes.
ImVec2 iv(Vec2 p) { return {p.x, p.y}; }
const ImVec2* toolkit_points(std::span<const Vec2> pts) {
  static_assert(sizeof(Vec2) == sizeof(ImVec2) && alignof(Vec2) == alignof(ImVec2));
  return reinterpret_cast<const ImVec2*>(pts.data());
}
void fill_path(desktop::Painter& p, ImDrawList* direct, std::span<const Vec2> pts, Color32 fill) {
  if (fill.a == 0) return;
  // Three points are always convex, which the painter would hand to the toolkit as they are.
  if (direct && pts.size() == 3) direct->AddConvexPolyFilled(toolkit_points(pts), 3, fill.packed());
  else p.polygon_filled(pts, fill);
}
void stroke_path(desktop::Painter& p, ImDrawList* direct, std::span<const Vec2> pts, Stroke s, bool closed) {
  if (!visible(s)) return;
  if (direct && pts.size() <= desktop::kMaxPathPoints) {
    if (pts.size() >= 2)
      direct->AddPolyline(toolkit_points(pts), static_cast<int>(pts.size()), s.color.packed(),
                          closed ? ImDrawFlags_Closed : 0, s.width);
    return;
  }
  p.polyline(pts, s.width, s.color, closed);
}
void circle_filled(desktop::Painter& p, ImDrawList* direct, Vec2 c, float radius, Color32 fill) {
  if (direct) direct->AddCircleFilled(iv(c), radius, fill.packed());
  else p.circle_filled(c, radius, fill);
}
void rect_filled(desktop::Painter& p, ImDrawList* direct, Rect r, float rounding, Color32 fill) {
  if (direct) direct->AddRectFilled(iv(r.min), iv(r.max), fill.packed(), rounding);
  else p.rect_filled(r, rounding, fill);
}

// The rectangle shape with the kit's rect calls; min and max go in as mapped.
void paint_rect(desktop::Painter& p, ImDrawList* direct, Rect r, float rounding, Color32 fill, Stroke s) {
  if (fill.a > 0) rect_filled(p, direct, r, rounding, fill);
  if (visible(s)) p.rect_stroke(r, rounding, s.width, s.color);
}
// The draw list, when the painter keeps no journal and the list already clips to the painter's
// clip (it holds it for the walk): then the painter's calls would only add to the list.
ImDrawList* direct_list(const desktop::Painter& p) {
  ImDrawList* l = p.draw_list();
  if (!l || p.journal()) return nullptr;
  const ImVec4& c = l->_CmdHeader.ClipRect;
  const Rect r = p.clip_rect();
  return c.x == r.min.x && c.y == r.min.y && c.z == r.max.x && c.w == r.max.y ? l : nullptr;
}

// What a dense scene's small dots have painted so far, pixel by pixel over the painter's clip:
// the colour each pixel last took from an opaque dot, valid while no other shape was painted
// after it (any other shape starts a new epoch). A dot all of whose pixels already hold its
// colour would change none of them and is not handed to the GL; nor is a larger circle that
// repeats one on the same pixel.
class Coverage {
 public:
  // Whether the pixels of `r` (those whose centres it holds, as the GL fills) all hold `colour`
  // already; if not, they take it.
  bool covered(Rect r, std::uint32_t colour) {
    const Square q{std::max(0, static_cast<int>(std::ceil(r.min.x - 0.5f - area_.min.x))),
                   std::max(0, static_cast<int>(std::ceil(r.min.y - 0.5f - area_.min.y))),
                   std::min(width_, static_cast<int>(std::ceil(r.max.x - 0.5f - area_.min.x))),
                   std::min(height_, static_cast<int>(std::ceil(r.max.y - 0.5f - area_.min.y))), colour};
    if (!mapped_) {
      if (run_.size() < kRun) return covered_by_run(q);
      map_run();
    }
    bool all = true;
    for (int y = q.y0; y < q.y1; ++y)
      for (int x = q.x0; x < q.x1; ++x) {
        Pixel& p = pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
        if (p.epoch == epoch_ && p.colour == colour) continue;
        all = false;
        p = {colour, epoch_};
      }
    return all;
  }
  // Whether a circle like this one, on the same pixel, was painted since anything else was; if
  // not, it is noted.
  bool repeated(Vec2 c, float radius, std::uint32_t colour) {
    return !circles_
                .insert({circle_epoch_, static_cast<std::int64_t>(std::floor(c.x)), static_cast<std::int64_t>(std::floor(c.y)),
                         std::lround(std::min(radius, 1e6f) * 16), colour})
                .second;
  }
  // Something else was painted: what the pixels hold is no longer known.
  void forget() { next_epoch(), ++circle_epoch_; }
  // A circle was painted: its pixels are no longer known; a square was: circles seen before may
  // be under it.
  void painted_circle() { next_epoch(); }
  void painted_square() { ++circle_epoch_; }
  // A new scene is about to be painted: nothing of the last one is known. The pixels stay, to
  // be laid over the next view without making and zeroing a view's worth of them each frame.
  void begin() {
    ready_ = false;
    circles_.clear();
    ++circle_epoch_;
  }
  // The pixels of `area`, none known: a new epoch, so that whatever the kept ones hold (from
  // another view, scene or zoom) matches nothing.
  void reset(Rect area) {
    area_ = area;
    width_ = std::clamp(static_cast<int>(std::ceil(area.width())), 0, kMostSide);
    height_ = std::clamp(static_cast<int>(std::ceil(area.height())), 0, kMostSide);
    sized_ = false;
    next_epoch();
    ready_ = true;
  }
  bool ready() const { return ready_; }

 private:
  static constexpr int kMostSide = 8192;
  // Squares painted since the epoch began are kept as a list up to this many; only a longer
  // run of them is laid on the map of the view's pixels, which costs a miss of the cache for
  // nearly every square (a scene that mixes dots with other shapes seldom gets there).
  static constexpr std::size_t kRun = 8;
  struct Pixel {
    std::uint32_t colour = 0, epoch = 0;
  };
  // The pixels [x0, x1) × [y0, y1) of the view, and their colour.
  struct Square {
    int x0, y0, x1, y1;
    std::uint32_t colour;
  };
  // `covered` against the squares of the run so far: each pixel holds the colour of the last
  // square on it.
  bool covered_by_run(const Square& q) {
    bool all = true;
    if (run_.empty()) {
      all = q.x0 >= q.x1 || q.y0 >= q.y1;
    } else {
      for (int y = q.y0; y < q.y1 && all; ++y)
        for (int x = q.x0; x < q.x1 && all; ++x) {
          const Square* last = nullptr;
          for (auto it = run_.rbegin(); it != run_.rend() && !last; ++it)
            if (x >= it->x0 && x < it->x1 && y >= it->y0 && y < it->y1) last = &*it;
          all = last && last->colour == q.colour;
        }
    }
    run_.push_back(q);
    return all;
  }
  // The run laid on the pixels, in its order; the map then holds the epoch.
  void map_run() {
    const std::size_t needed = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    if (!sized_) {
      // A view much smaller than the kept pixels gives the rest back.
      if (needed > pixels_.size() || needed < pixels_.size() / 4) pixels_.assign(needed, Pixel{});
      sized_ = true;
    }
    for (const Square& q : run_)
      for (int y = q.y0; y < q.y1; ++y)
        for (int x = q.x0; x < q.x1; ++x)
          pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)] = {q.colour,
                                                                                                                   epoch_};
    run_.clear();
    mapped_ = true;
  }
  // Epoch 0 is what a pixel never painted holds: when the count comes round to it, every pixel
  // is made so again.
  void next_epoch() {
    run_.clear();
    mapped_ = false;
    if (++epoch_ == 0) [[unlikely]] {
      std::fill(pixels_.begin(), pixels_.end(), Pixel{});
      epoch_ = 1;
    }
  }
  Rect area_{};
  int width_ = 0, height_ = 0;
  bool ready_ = false;
  bool sized_ = false;   // pixels_ holds the view's pixels
  bool mapped_ = false;  // the epoch's squares are on pixels_, not in run_
  std::uint32_t epoch_ = 0;
  std::uint64_t circle_epoch_ = 0;
  // A circle painted in a circle epoch, whole: a hash of it alone would take a circle that
  // merely shares the hash for a repeat and leave it out.
  struct Circle {
    std::uint64_t epoch;
    std::int64_t x, y, radius16;
    std::uint32_t colour;
    bool operator==(const Circle&) const = default;
  };
  struct CircleHash {
    std::size_t operator()(const Circle& k) const {
      std::uint64_t h = k.epoch;
      for (const std::uint64_t part : {static_cast<std::uint64_t>(k.x), static_cast<std::uint64_t>(k.y),
                                       static_cast<std::uint64_t>(k.radius16), std::uint64_t{k.colour}}) {
        h = (h ^ part) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 32;
      }
      return static_cast<std::size_t>(h);
    }
  };
  std::vector<Square> run_;
  std::vector<Pixel> pixels_;
  std::unordered_set<Circle, CircleHash> circles_;
};

// Point lists of one primitive, kept from one primitive to the next so that a scene of many
// shapes allocates them once.
struct Scratch {
  std::vector<Vec2> points, slice;
  // The last colour the ink was asked about, on which surface: a chart's axes share one.
  Color32 asked{0, 0, 0, 0}, asked_on{0, 0, 0, 0};
  bool asked_text = false, asked_any = false;
  Color32 answer{0, 0, 0, 0};
  // The inks of the last surface other than the one given, when texts sit on a scene's own page.
  std::optional<SceneInk> page_ink;
  // Opaque backgrounds the scene laid itself (panels, plot frames): texts and axes over one are
  // read on it, not on the surface. The most recent ones, as later ones lie on top.
  std::vector<std::pair<Rect, Color32>> pages;
  // The texts of the current node kept so far: one that would overprint them is left out.
  std::vector<Rect> labels;
  // The current node's frame: the last background it laid (a dashboard's panel card).
  std::optional<Rect> frame;
  // Texts enlarged inside their node's frame (a panel's title): a later node's text that would
  // overprint one is left out, as the heading is what names the panel.
  std::vector<Rect> headings;
  // The face of the last text size asked for, in this scene (not-a-number: none yet).
  float face_points = NAN;
  desktop::Painter::TextFace face;
  // A scene of many shapes paints what the view's pixels can show (see `Coverage`).
  bool dense = false;
  Coverage coverage;

  // Ready for the next scene: what was learnt of the last one is dropped, the buffers kept.
  void begin(bool dense_scene) {
    asked_any = false;
    page_ink.reset();
    pages.clear();
    labels.clear();
    frame.reset();
    headings.clear();
    face_points = NAN;
    dense = dense_scene;
    coverage.begin();
  }
};

// The painting thread's scratch, kept from one scene to the next (a dense scene's pixel map is
// as large as the view); a scene painted while another is being painted on the thread gets
// one of its own.
class ScratchLease {
 public:
  explicit ScratchLease(bool dense) {
    if (!kept_.busy) {
      kept_.busy = true;
      scratch_ = &kept_.scratch;
    } else {
      scratch_ = &own_.emplace();
    }
    scratch_->begin(dense);
  }
  ~ScratchLease() {
    if (scratch_ == &kept_.scratch) kept_.busy = false;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& get() { return *scratch_; }

 private:
  struct Kept {
    Scratch scratch;
    bool busy = false;
  };
  static thread_local Kept kept_;
  std::optional<Scratch> own_;
  Scratch* scratch_ = nullptr;
};
thread_local ScratchLease::Kept ScratchLease::kept_;

// A scene with more shapes than this paints as a dense one: dots of a pixel or two become
// squares of their ink, dots that would change no pixel are dropped, and long polylines keep a
// few points per pixel column. Smaller scenes paint every shape as it is.
constexpr std::size_t kDenseScene = 4096;
// Dots up to this radius on the screen are squares of their area: in a crowd of thousands the
// shape of one hardly shows, and a circle's edge costs the GL five times the vertices (a chart's
// dots are 4 units wide, so at 100% they are squares too).
constexpr float kSquareDot = 4.5f;
// A polyline with more points than this, and more than four per pixel column it crosses, keeps
// per column its first, lowest, highest and last point.
constexpr std::size_t kLongPath = 1024;

// `pts` thinned in place to the first, lowest, highest and last point of each run in one pixel
// column, in the order they came, so the stroke keeps its outline.
void thin_to_columns(std::vector<Vec2>& pts) {
  std::size_t out = 0, i = 0;
  const std::size_t n = pts.size();
  while (i < n) {
    const float column = std::floor(pts[i].x);
    std::size_t low = i, high = i, end = i + 1;
    while (end < n && std::floor(pts[end].x) == column) {
      if (pts[end].y < pts[low].y) low = end;
      if (pts[end].y > pts[high].y) high = end;
      ++end;
    }
    std::size_t keep[4] = {i, std::min(low, high), std::max(low, high), end - 1};
    std::size_t last = n;
    for (std::size_t k : keep)
      if (k != last) pts[out++] = pts[k], last = k;
    i = end;
  }
  pts.resize(out);
}
// A thinned line painted as the band its points cover: per pixel column one bar from its lowest
// to its highest point, joined to the column before, as tall as the stroke beyond them; a step
// over more than one column is a segment. Stroked as a path, the same points fold back on
// themselves at every column and the kit's joins leave gaps where they turn.
void paint_column_envelope(desktop::Painter& p, std::span<const Vec2> pts, Stroke s) {
  if (!visible(s) || pts.empty()) return;
  const float half = s.width / 2;
  float column = std::floor(pts[0].x), lo = pts[0].y, hi = pts[0].y;
  const auto bar = [&] { p.rect_filled({{column, lo - half}, {column + 1, hi + half}}, 0, s.color); };
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const Vec2 a = pts[i - 1], b = pts[i];
    const float c = std::floor(b.x);
    if (c == column) {
      lo = std::min(lo, b.y), hi = std::max(hi, b.y);
      continue;
    }
    bar();
    if (std::fabs(c - column) > 1) {
      p.line_segment(a, b, s.width, s.color);
      lo = hi = b.y;
    } else {
      lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
    }
    column = c;
  }
  bar();
}
constexpr std::size_t kMostPages = 64, kMostLabels = 64;
// A background a text can sit on, in screen points.
constexpr float kLeastPageWidth = 24, kLeastPageHeight = 12;
// Texts drawn smaller lose strokes to the font's sampling: a chart shown small keeps its labels
// at this size (the size the kit rasterises its small faces at, drawn one to one).
constexpr float kLeastInkedText = 10;
// How far inside its frame's edge an enlarged text is kept, clear of the frame's line.
constexpr float kFrameInset = 2;
// The white page a chart compiler lays under its chart: where the window shows the chart, the
// interface's surface is that page, so it is not painted.
bool white_page(Color32 c) { return c.a == 255 && std::min({c.r, c.g, c.b}) >= 230; }

double channel_light(std::uint8_t v) {
  const double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double luminance(Color32 c) {
  return 0.2126 * channel_light(c.r) + 0.7152 * channel_light(c.g) + 0.0722 * channel_light(c.b);
}
// `c` as it shows over `surface`, its alpha blended in.
Color32 over(Color32 c, Color32 surface) {
  const auto mix = [&](std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(std::lround((a * c.a + b * (255 - c.a)) / 255.0));
  };
  return {mix(c.r, surface.r), mix(c.g, surface.g), mix(c.b, surface.b), 255};
}
bool legible(Color32 c, Color32 surface) { return contrast_ratio(over(c, surface), surface) >= 4.5; }
bool grey(Color32 c) {
  return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) <= 24;
}

struct PrimitivePainter {
  desktop::Painter& painter;
  const scene::Transform2D& world;
  Vec2 origin;
  float opacity;
  Scratch& scratch;
  SceneCamera camera{};
  const SceneInk* ink = nullptr;
  ImDrawList* direct = nullptr;  // see `direct_list`
  bool dense = scratch.dense;
  Coverage& coverage = scratch.coverage;
  // Decided once for the run's many points.
  bool plain_world = world.plain_form();
  bool plain_camera = camera.zoom == 1.0f && camera.pan == Vec2{};

  scene::Point2D world_point(scene::Point2D p) const { return world.apply_as(plain_world, p); }
  // The camera maps scene positions before the widget origin is added; at zoom 1 and no pan
  // this is exactly `world_to_screen`. Sizes grow with the zoom like distances do.
  Vec2 at(double x, double y) const {
    const scene::Point2D w = world_point({x, y});
    if (plain_camera) return {static_cast<float>(w.x) + origin.x, static_cast<float>(w.y) + origin.y};
    return {static_cast<float>(w.x * camera.zoom + camera.pan.x) + origin.x,
            static_cast<float>(w.y * camera.zoom + camera.pan.y) + origin.y};
  }
  // The points mapped into the scratch list, and their bounds (see `bounds_of`) from the same pass.
  Rect all(const std::vector<scene::Point2D>& points) const {
    std::vector<Vec2>& out = scratch.points;
    out.resize(points.size());
    Rect r{{FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX}};
    const auto add = [&](std::size_t i, Vec2 p) {
      out[i] = p;
      if (!std::isnan(p.x)) r.min.x = std::min(r.min.x, p.x), r.max.x = std::max(r.max.x, p.x);
      if (!std::isnan(p.y)) r.min.y = std::min(r.min.y, p.y), r.max.y = std::max(r.max.y, p.y);
    };
    if (plain_world && plain_camera) {
      // `at` in the common form, the transform's terms kept in registers for the whole run
      // rather than reloaded around the general form's calls.
      const scene::Transform2D w = world;
      const Vec2 o = origin;
      for (std::size_t i = 0; i < points.size(); ++i) {
        const double x = points[i].x, y = points[i].y;
        add(i, {static_cast<float>(w.a * x + w.b * y + w.tx) + o.x, static_cast<float>(w.c * x + w.d * y + w.ty) + o.y});
      }
      return r;
    }
    for (std::size_t i = 0; i < points.size(); ++i) add(i, at(points[i].x, points[i].y));
    return r;
  }
  float size(double v) const { return static_cast<float>(v) * camera.zoom; }
  Stroke scaled(Stroke s) const {
    s.width *= camera.zoom;
    return s;
  }
  Stroke stroke_of(const std::optional<scene::StrokeStyle>& s) const { return scaled(optional_stroke(s)); }
  Stroke stroke_of(const scene::StrokeStyle& s) const { return scaled(to_plendra_stroke(s)); }
  // What is under a point: the last page laid there, else the surface.
  Color32 surface_at(Vec2 p) const {
    for (auto it = scratch.pages.rbegin(); it != scratch.pages.rend(); ++it)
      if (it->first.contains(p)) return it->second;
    return ink->surface;
  }
  // A colour the ink replaces when it does not read on what is under it (see `SceneInk`); a
  // chart's grey texts (titles, ticks, axis names) take the interface's text colour in any case,
  // as a grey just over the line loses it to the font's edges at a chart's small sizes.
  Color32 inked(Color32 c, bool text, Vec2 at) const {
    const Color32 surface = surface_at(at);
    if (!scratch.asked_any || !(scratch.asked == c) || !(scratch.asked_on == surface) || scratch.asked_text != text) {
      scratch.asked = c;
      scratch.asked_on = surface;
      scratch.asked_text = text;
      scratch.asked_any = true;
      if (legible(c, surface) && !(text && grey(c))) {
        scratch.answer = c;
      } else {
        const SceneInk* on = ink;
        if (!(surface == ink->surface)) {
          if (!scratch.page_ink || !(scratch.page_ink->surface == surface)) scratch.page_ink = ink_for(surface, ink->text);
          on = &*scratch.page_ink;
        }
        scratch.answer = text ? on->text : on->axis;
      }
    }
    return scratch.answer;
  }
  // The face of texts of `font` points, looked up once while the scene's texts keep one size.
  const desktop::Painter::TextFace& face_for(float font) const {
    if (!(scratch.face_points == font)) [[unlikely]] {
      scratch.face = painter.text_face(font);
      scratch.face_points = font;
    }
    return scratch.face;
  }
  // Whether a text at `r` would overprint one kept before it in this node, or come closer to it
  // than `gap` side by side; if not, it is kept.
  bool crowds(const Rect& r, float gap) const {
    std::vector<Rect>& kept = scratch.labels;
    for (const Rect& k : kept)
      if (r.min.x < k.max.x + gap && k.min.x < r.max.x + gap && r.min.y < k.max.y && k.min.y < r.max.y) return true;
    for (const Rect& h : scratch.headings)
      if (r.min.x < h.max.x && h.min.x < r.max.x && r.min.y < h.max.y && h.min.y < r.max.y) return true;
    if (kept.size() == kMostLabels) kept.erase(kept.begin());
    kept.push_back(r);
    return false;
  }
  // An enlarged text laid inside its node's frame grows where the frame has room rather than
  // over its edge: how far it moves inward, if it lies in a frame. `laid` is its box at the size
  // it was laid out for.
  std::optional<Vec2> kept_in_frame(const Rect& laid, const Rect& grown) const {
    if (!scratch.frame) return std::nullopt;
    const Rect f = *scratch.frame;
    if (!(f.min.x <= laid.min.x && laid.max.x <= f.max.x && f.min.y <= laid.min.y && laid.max.y <= f.max.y)) return std::nullopt;
    const float inset = kFrameInset;
    const auto inward = [](float lo, float hi, float box_lo, float box_hi) {
      if (box_lo < lo) return lo - box_lo;
      if (box_hi > hi) return std::max(hi - box_hi, lo - box_lo);
      return 0.0f;
    };
    return Vec2{inward(f.min.x + inset, f.max.x - inset, grown.min.x, grown.max.x),
                inward(f.min.y + inset, f.max.y - inset, grown.min.y, grown.max.y)};
  }

  // The common shapes are painted inline in the scene's walk: a call per shape, its rectangle
  // handed back through memory, weighed on scenes of a thousand small shapes.
  [[gnu::always_inline]] std::optional<Rect> operator()(const scene::prim::Point& v) const {
    const Vec2 c = at(v.x, v.y);
    const float r = size(v.radius);
    const Color32 fill = optional_fill(v.fill, opacity);
    const Stroke s = stroke_of(v.stroke);
    if (dense && !visible(s) && r <= kSquareDot) return dense_dot(c, r, fill);
    if (dense) {
      // The same circle again on one pixel changes nothing a person sees.
      const Rect box = normalised(c - Vec2(r, r), c + Vec2(r, r));
      if (!box.intersects(painter.clip_rect()) ||
          (!visible(s) && fill.a == 255 && coverage.repeated(c, r, fill.packed())))
        return std::nullopt;
      coverage.painted_circle();
    }
    if (fill.a > 0) circle_filled(painter, direct, c, r, fill);
    if (visible(s)) painter.circle_stroke(c, r, s.width, s.color);
    return normalised(c - Vec2(r, r), c + Vec2(r, r));
  }
  // A small dot of a dense scene: a square of the circle's area (a pixel at least), left out
  // where it would change no pixel or lies outside the view.
  std::optional<Rect> dense_dot(Vec2 c, float r, Color32 fill) const {
    const Rect circle = normalised(c - Vec2(r, r), c + Vec2(r, r));
    if (fill.a == 0 || !circle.intersects(painter.clip_rect())) return std::nullopt;
    const float half = std::max(0.5f, r * std::sqrt(std::numbers::pi_v<float>) / 2);
    const Rect square{c - Vec2(half, half), c + Vec2(half, half)};
    if (fill.a == 255) {
      if (!coverage.ready()) coverage.reset(painter.clip_rect());
      if (coverage.covered(square, fill.packed())) return std::nullopt;
    } else {
      coverage.forget();
    }
    rect_filled(painter, direct, square, 0.0f, fill);
    coverage.painted_square();
    return circle;
  }
  [[gnu::always_inline]] std::optional<Rect> operator()(const scene::prim::Line& v) const {
    if (v.points.size() < 2) return std::nullopt;
    const Rect bounds = all(v.points);
    auto& pts = scratch.points;
    const bool crowded = (dense || pts.size() > kLongPath) &&
                         pts.size() > 4 * static_cast<std::size_t>(std::max(1.0f, bounds.width())) && !(v.closed && pts.size() > 2);
    if (crowded) thin_to_columns(pts);
    Stroke s = stroke_of(v.stroke);
    if (ink && !v.data_id && grey(s.color) && s.color.a > 0) s.color = inked(s.color, false, bounds.center());
    if (crowded) paint_column_envelope(painter, pts, s);
    else stroke_path(painter, direct, pts, s, v.closed && pts.size() > 2);
    return bounds;
  }
  [[gnu::always_inline]] std::optional<Rect> operator()(const scene::prim::Rect& v) const {
    const Rect r = normalised(at(v.x, v.y), at(v.x + v.width, v.y + v.height));
    Color32 fill = optional_fill(v.fill, opacity);
    // Judged without the node's opacity, so that a page fading in keeps its texts' inks.
    if (ink && !v.data_id && v.fill && r.width() >= kLeastPageWidth && r.height() >= kLeastPageHeight) {
      const Color32 solid = to_color32(*v.fill);
      scratch.frame = r;
      if (white_page(solid)) {
        fill = kTransparent;  // the surface shows through
      } else if (solid.a == 255) {
        if (scratch.pages.size() == kMostPages) scratch.pages.erase(scratch.pages.begin());
        scratch.pages.emplace_back(r, solid);
      }
    }
    paint_rect(painter, direct, r, size(v.corner_radius), fill, stroke_of(v.stroke));
    return r;
  }
  [[gnu::always_inline]] std::optional<Rect> operator()(const scene::prim::Text& v) const {
    Color32 c = to_color32(v.color);
    Vec2 pos = at(v.x, v.y);
    const desktop::Anchor anchor = to_anchor(v.anchor);
    const float laid = size(v.font_size);
    float font = laid;
    if (ink) {
      font = std::max(font, kLeastInkedText);
      // A chart's labels are laid out for its own size: where the window shows it smaller, a
      // label that would overprint an earlier one of its node is left out.
      const auto k = static_cast<int>(anchor);
      const Vec2 size_drawn = painter.text_size(face_for(font), v.content);
      // Placed by its anchor; at the size it was laid out for, the same box scaled down.
      const auto box = [&](float scale) {
        const Vec2 s = size_drawn * scale;
        const Vec2 min{pos.x - s.x * 0.5f * static_cast<float>(k % 3), pos.y - s.y * 0.5f * static_cast<float>(k / 3)};
        return Rect{min, min + s};
      };
      Rect r = box(1);
      const std::optional<Vec2> by = !v.data_id && font > laid ? kept_in_frame(box(laid / font), r) : std::nullopt;
      if (by) pos = pos + *by, r = {r.min + *by, r.max + *by};
      // A chart's labels are laid out for its own size: where the window shows it smaller, a
      // label that would overprint an earlier one of its node, or a panel's heading, is left out.
      if (!v.data_id && crowds(r, 0.3f * font)) return std::nullopt;
      if (by) {
        if (scratch.headings.size() == kMostLabels) scratch.headings.erase(scratch.headings.begin());
        scratch.headings.push_back(r);
      }
      if (c.a > 0) c = inked(c, true, r.center());
    }
    return painter.text(face_for(font), pos, anchor, v.content, with_opacity(c, opacity));
  }
  [[gnu::always_inline]] std::optional<Rect> operator()(const scene::prim::Polygon& v) const {
    if (v.points.size() < 3) return std::nullopt;
    const Rect bounds = all(v.points);
    const auto& pts = scratch.points;
    fill_path(painter, direct, pts, with_opacity(to_color32(v.fill), opacity));
    stroke_path(painter, direct, pts, stroke_of(v.stroke), true);
    return bounds;
  }
  std::optional<Rect> operator()(const scene::prim::Arc& v) const {
    std::vector<Vec2>& arc = scratch.points;
    arc.clear();
    for (int i = 0; i <= 32; ++i) {
      const double angle = v.start_angle + (v.end_angle - v.start_angle) * i / 32.0;
      arc.push_back(at(v.cx + v.radius * std::cos(angle), v.cy + v.radius * std::sin(angle)));
    }
    if (v.fill) {
      std::vector<Vec2>& slice = scratch.slice;
      slice.clear();
      slice.push_back(at(v.cx, v.cy));
      slice.insert(slice.end(), arc.begin(), arc.end());
      fill_path(painter, direct, slice, with_opacity(to_color32(*v.fill), opacity));
    }
    if (v.stroke) stroke_path(painter, direct, arc, stroke_of(*v.stroke), false);
    return bounds_of(arc);
  }
  std::optional<Rect> operator()(const scene::prim::BezierPath& v) const {
    if (v.segments.empty()) return std::nullopt;
    std::vector<Vec2>& pts = scratch.points;
    pts.clear();
    pts.push_back(at(v.start.x, v.start.y));
    scene::Point2D p0 = v.start;
    for (const auto& seg : v.segments) {
      for (int k = 1; k <= 16; ++k) {
        const double t = k / 16.0, u = 1 - t;
        const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
        pts.push_back(at(b0 * p0.x + b1 * seg.cp1.x + b2 * seg.cp2.x + b3 * seg.end.x,
                         b0 * p0.y + b1 * seg.cp1.y + b2 * seg.cp2.y + b3 * seg.end.y));
      }
      p0 = seg.end;
    }
    if (v.fill) fill_path(painter, direct, pts, with_opacity(to_color32(*v.fill), opacity));
    stroke_path(painter, direct, pts, stroke_of(v.stroke), false);
    return bounds_of(pts);
  }
  std::optional<Rect> operator()(const scene::prim::Mesh& v) const {
    if (v.vertices.empty() || v.indices.empty()) return std::nullopt;
    std::vector<desktop::MeshVertex> verts;
    std::vector<Vec2> pts;
    verts.reserve(v.vertices.size());
    pts.reserve(v.vertices.size());
    for (const auto& mv : v.vertices) {
      const Vec2 p = at(mv.position.x, mv.position.y);
      Color32 c = to_color32(scene::Color{mv.color.r, mv.color.g, mv.color.b, 1.0f});
      c.a = channel_byte(mv.color.a * opacity);
      verts.push_back({p, c});
      pts.push_back(p);
    }
    // The kit drops triangles that name a missing vertex.
    painter.mesh(verts, v.indices);
    return bounds_of(pts, std::numeric_limits<float>::infinity());
  }
  std::optional<Rect> operator()(const scene::prim::Texture& v) const {
    const Rect r = normalised(at(v.x, v.y), at(v.x + v.width, v.y + v.height));
    const Color32 fill = v.tint ? to_color32(*v.tint) : Color32{180, 180, 180, 255};
    paint_rect(painter, direct, r, 0.0f, with_opacity(fill, opacity * v.opacity),
               scaled(Stroke{1.0f, {160, 160, 160, 255}}));
    return r;
  }
};

// The reference point of one alternative (see `primitive_origin`).
template <class T>
scene::Point2D origin_of(const T& v) {
  if constexpr (std::is_same_v<T, scene::prim::Arc>) return {v.cx, v.cy};
  else if constexpr (std::is_same_v<T, scene::prim::BezierPath>) return v.start;
  else if constexpr (std::is_same_v<T, scene::prim::Line> || std::is_same_v<T, scene::prim::Polygon>)
    return v.points.empty() ? scene::Point2D{} : v.points.front();
  else if constexpr (std::is_same_v<T, scene::prim::Mesh>) return {};
  else return {v.x, v.y};
}

// Paints the scene in its flattened order as the walk reaches each node's run of primitives (no
// list of them is made); `on_run(run)` as each run begins, and `on_painted(rect, painter of the
// run, index, alternative)` for each primitive that painted something, within the one visit
// that painted it.
template <class OnRun, class OnPainted>
void paint_walk(desktop::Painter& painter, const scene::SceneGraph& scene, Vec2 origin, SceneCamera camera,
                const SceneInk* ink, OnRun&& on_run, OnPainted&& on_painted) {
  const auto hold = painter.hold_clip();  // one clip for every shape of the scene
  ScratchLease lease(scene.total_primitives() > kDenseScene);
  Scratch& scratch = lease.get();
  ImDrawList* const direct = direct_list(painter);
  std::uint64_t index = 0;
  scene.for_each_flat_run([&](const scene::FlatRunWithOpacity& run) {
    on_run(run);
    scratch.labels.clear();
    scratch.frame.reset();
    const PrimitivePainter paint{painter, run.world, origin, run.opacity, scratch, camera, ink, direct};
    for (const scene::Primitive& p : run.primitives) {
      std::visit(
          [&](const auto& v) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, scene::prim::Point>)
              if (scratch.dense) scratch.coverage.forget();
            if (auto r = paint(v)) on_painted(*r, paint, index, v);
          },
          p.value);
      ++index;
    }
  });
}

}  // namespace

void FrameHitMap::add(Rect rect, std::string_view node_id, const std::string* data_id, std::uint64_t primitive_index,
                      scene::Point2D world_position) {
  // Runs of shapes from one node share its bytes.
  const bool new_node = nodes_.empty() || text(nodes_.back().at, nodes_.back().size) != node_id;
  const std::size_t bytes = (new_node ? node_id.size() : 0) + (data_id ? data_id->size() : 0);
  if (primitive_index > UINT32_MAX || bytes >= UINT32_MAX - text_.size() || compact_.size() >= UINT32_MAX)
    throw std::length_error("hit map full");
  if (new_node) {
    nodes_.push_back({static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(node_id.size())});
    text_.append(node_id);
  }
  append_entry(rect, data_id, primitive_index, world_position);
}

void FrameHitMap::clear() {
  node_pending_ = false;
  compact_.clear();
  nodes_.clear();
  text_.clear();
  entries_built_ = false;
  answered_.clear();
}

void FrameHitMap::fill(PixelProvenance& p, const Compact& c) const {
  p.node_id.assign(node_text(c));
  if (c.data_size == kNoData) p.data_id.reset();
  else if (p.data_id) p.data_id->assign(text(c.data_at, c.data_size));
  else p.data_id.emplace(text(c.data_at, c.data_size));
  p.primitive_index = c.primitive_index;
  p.world_position = c.world_position;
}

const PixelProvenance* FrameHitMap::query(float x, float y) const {
  if (std::isnan(x) || std::isnan(y)) return nullptr;
  for (std::size_t i = compact_.size(); i-- > 0;) {
    const Rect& r = compact_[i].rect;
    if (!(r.min.x <= x && x <= r.max.x && r.min.y <= y && y <= r.max.y)) continue;
    std::lock_guard lock(cache_mutex_.m);
    if (entries_built_) return &entries_[i].second;
    for (const auto& [at, p] : answered_)
      if (at == i) return &p;
    fill(answered_.emplace_back(i, PixelProvenance{}).second, compact_[i]);
    return &answered_.back().second;
  }
  return nullptr;
}

const std::vector<FrameHitMap::Entry>& FrameHitMap::entries() const {
  std::lock_guard lock(cache_mutex_.m);
  if (!entries_built_) {
    // Filled in place, so a map asked every frame keeps its strings' buffers.
    entries_.resize(compact_.size());
    for (std::size_t i = 0; i < compact_.size(); ++i) {
      entries_[i].first = compact_[i].rect;
      fill(entries_[i].second, compact_[i]);
    }
    entries_built_ = true;
  }
  return entries_;
}

FrameHitMap::EntryView FrameHitMap::at(std::size_t i) const {
  const Compact& c = compact_.at(i);
  return {c.rect, node_text(c),
          c.data_size == kNoData ? std::nullopt : std::optional<std::string_view>(text(c.data_at, c.data_size)),
          c.primitive_index, c.world_position};
}

desktop::Rect normalised(desktop::Vec2 a, desktop::Vec2 b) {
  return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
}

desktop::Anchor to_anchor(scene::AnchorPoint a) {
  using A = scene::AnchorPoint;
  using D = desktop::Anchor;
  switch (a) {
    case A::TopLeft: return D::LeftTop;
    case A::TopCenter: return D::CenterTop;
    case A::TopRight: return D::RightTop;
    case A::CenterLeft: return D::LeftCenter;
    case A::Center: return D::Center;
    case A::CenterRight: return D::RightCenter;
    case A::BottomLeft: return D::LeftBottom;
    case A::BottomCenter: return D::CenterBottom;
    case A::BottomRight: return D::RightBottom;
  }
  return D::LeftTop;
}

scene::Point2D primitive_origin(const scene::Primitive& p) {
  return std::visit([](const auto& v) { return origin_of(v); }, p.value);
}

Vec2 world_to_screen(const scene::Transform2D& world, Vec2 origin, double x, double y) {
  const scene::Point2D w = world.apply(x, y);
  return {static_cast<float>(w.x) + origin.x, static_cast<float>(w.y) + origin.y};
}

std::vector<Vec2> world_points_to_screen(const scene::Transform2D& world, Vec2 origin,
                                         const std::vector<scene::Point2D>& points) {
  std::vector<Vec2> out;
  out.reserve(points.size());
  for (const auto& p : points) out.push_back(world_to_screen(world, origin, p.x, p.y));
  return out;
}

std::optional<Rect> paint_primitive(desktop::Painter& painter, const scene::Primitive& p,
                                    const scene::Transform2D& world, Vec2 origin, float opacity) {
  Scratch scratch;
  return std::visit(PrimitivePainter{painter, world, origin, opacity, scratch}, p.value);
}

void paint_scene(desktop::Painter& painter, const scene::SceneGraph& scene, Vec2 origin, SceneCamera camera,
                 const SceneInk* ink) {
  paint_walk(
      painter, scene, origin, camera, ink, [](const scene::FlatRunWithOpacity&) {},
      [](const Rect&, const auto&, std::uint64_t, const auto&) {});
}

void paint_scene_tracked(desktop::Painter& painter, const scene::SceneGraph& scene, Vec2 origin, SceneCamera camera,
                         FrameHitMap& into, const SceneInk* ink) {
  into.clear();
  into.reserve(std::min(scene.total_primitives(), scene::kMaxFlattenedEntries));
  paint_walk(
      painter, scene, origin, camera, ink, [&](const scene::FlatRunWithOpacity& e) { into.begin_node(e.node_id->view()); },
      [&](const Rect& r, const PrimitivePainter& run, std::uint64_t i, const auto& v) {
        into.add_to_node(r, v.data_id ? &*v.data_id : nullptr, i, run.world_point(origin_of(v)));
      });
}

FrameHitMap paint_scene_tracked(desktop::Painter& painter, const scene::SceneGraph& scene, Vec2 origin,
                                SceneCamera camera, const SceneInk* ink) {
  FrameHitMap map;
  paint_scene_tracked(painter, scene, origin, camera, map, ink);
  return map;
}

SceneCamera compose(SceneCamera fit, SceneCamera view) {
  return {view.pan + fit.pan * view.zoom, fit.zoom * view.zoom};
}

SceneCamera fit_camera(const scene::SceneGraph& scene, Vec2 size) {
  if (!scene.camera) return {};
  const auto* ortho = std::get_if<scene::Projection::Orthographic>(&scene.camera->projection.kind);
  if (!ortho) return {};
  const double w = ortho->width, h = ortho->height;
  const double cx = scene.camera->transform.matrix[12], cy = scene.camera->transform.matrix[13];
  // A declared extent that is empty, not finite or absurd leaves the scene as it is.
  if (!(w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h) && std::isfinite(cx) && std::isfinite(cy)) ||
      !(size.x > 0 && size.y > 0))
    return {};
  const double zoom = std::min(size.x / w, size.y / h);
  if (!(zoom > 1e-6 && zoom < 1e6)) return {};
  return {{static_cast<float>(size.x / 2.0 - cx * zoom), static_cast<float>(size.y / 2.0 - cy * zoom)},
          static_cast<float>(zoom)};
}

double contrast_ratio(Color32 a, Color32 b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Color32 readable_on(Color32 c, Color32 surface, Color32 fallback) { return legible(c, surface) ? c : fallback; }

SceneInk ink_for(Color32 surface, Color32 text) {
  surface.a = 255;
  text.a = 255;
  if (contrast_ratio(text, surface) < 4.5) {
    const Color32 black{0, 0, 0, 255}, white{255, 255, 255, 255};
    text = contrast_ratio(black, surface) > contrast_ratio(white, surface) ? black : white;
  }
  // Axes a quarter of the way to the surface, while that still reads.
  const auto toward = [&](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>((3 * a + b) / 4); };
  const Color32 soft{toward(text.r, surface.r), toward(text.g, surface.g), toward(text.b, surface.b), 255};
  return {surface, text, contrast_ratio(soft, surface) >= 4.5 ? soft : text};
}

void paint_plan(desktop::Painter& painter, const compiler::RenderPlan& plan, Vec2 origin) {
  paint_scene(painter, plan.scene, origin);
}
FrameHitMap paint_plan_tracked(desktop::Painter& painter, const compiler::RenderPlan& plan, Vec2 origin) {
  return paint_scene_tracked(painter, plan.scene, origin);
}

desktop::Color32 style_color(int toolkit_color) {
  const ImVec4 v = ImGui::GetStyleColorVec4(toolkit_color);
  const auto byte = [](float f) { return static_cast<std::uint8_t>(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return {byte(v.x), byte(v.y), byte(v.z), 255};
}

SceneInk window_ink(std::optional<Color32> surface) {
  return ink_for(surface.value_or(style_color(ImGuiCol_WindowBg)), style_color(ImGuiCol_Text));
}

float fitted_height(const scene::SceneGraph& scene, float width, float lowest, float highest, float fallback) {
  const auto* ortho = scene.camera ? std::get_if<scene::Projection::Orthographic>(&scene.camera->projection.kind) : nullptr;
  if (!ortho || !(ortho->width > 0 && ortho->height > 0 && std::isfinite(ortho->width / ortho->height))) return fallback;
  return std::clamp(static_cast<float>(width * ortho->height / ortho->width), lowest, highest);
}

desktop::Response SceneWidget::show(desktop::Ui& ui) const {
  desktop::Response response = ui.allocate(id, size);
  desktop::Painter painter = ui.painter(response.rect);
  if (hit_map) paint_scene_tracked(painter, scene, response.rect.min, camera, *hit_map, ink);
  else paint_scene(painter, scene, response.rect.min, camera, ink);
  return response;
}

}  // namespace orvane::paint
