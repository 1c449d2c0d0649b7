/*
 * Traces rendered output back to its source, for pixels and for audio samples. The renderer
 * flattens a scene and paints each primitive's record into a row-major buffer, so a later
 * primitive replaces an earlier one where they overlap. The comparing and checking functions then
 * look only at a pixel's data id, and treat an unpainted pixel and one painted without a data id
 * alike. On the audio side, parameters are rendered one after another into a single sample vector,
 * while a map keeps the sample range each one filled.
 */
#include "orvane/render/provenance.hpp"

#include <algorithm>
#include <cmath>

#include "orvane/render/soundscape.hpp"

namespace orvane::render {

namespace {

// A pixel bound from a coordinate: NaN and negatives give 0, values past `limit` give it.
std::uint32_t pixel_floor(double v, std::uint32_t limit) {
  const double f = std::floor(v);
  if (!(f > 0.0)) return 0;
  // The limit is tested before the cast: converting a double that does not fit the integer type is
  // undefined.
  return f >= limit ? limit : static_cast<std::uint32_t>(f);
}
// Gives the exclusive end of a span whose start comes from pixel_floor: 1.2 to 2.5 becomes 1 and
// 3, which is pixels 1 and 2.
std::uint32_t pixel_ceil(double v, std::uint32_t limit) {
  const double c = std::ceil(v);
  if (!(c > 0.0)) return 0;
  return c >= limit ? limit : static_cast<std::uint32_t>(c);
}

// Null for a pixel outside the buffer, an unpainted one and one painted without a data id. The
// pointer leads into the buffer, so it holds only until that pixel is set again.
const std::string* data_at(const ProvenanceBuffer& b, std::uint32_t x, std::uint32_t y) {
  const PixelProvenance* p = b.at(x, y);
  return p && p->data_id ? &*p->data_id : nullptr;
}
bool same(const std::string* a, const std::optional<std::string>& b) { return a ? b && *a == *b : !b; }

struct Box {
  double x0, y0, x1, y1;
};
std::optional<Box> stored_box(const std::vector<scene::Point2D>& pts) {
  if (pts.empty()) return std::nullopt;
  Box b{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  for (const auto& p : pts) b = {std::min(b.x0, p.x), std::min(b.y0, p.y), std::max(b.x1, p.x), std::max(b.y1, p.y)};
  return b;
}

}  // namespace

ProvenanceBuffer ProvenanceBuffer::create(std::uint32_t width, std::uint32_t height) {
  ProvenanceBuffer b;
  // Multiplied in 64 bits, since 65536 by 65536 would wrap to 0 in 32 and pass the limit. A
  // request over the limit gets the buffer as default-constructed, with no pixels allocated here.
  if (static_cast<std::uint64_t>(width) * height > kMaxProvenancePixels) return b;
  b.width = width;
  b.height = height;
  b.pixels.resize(static_cast<std::size_t>(width) * height);
  return b;
}

void ProvenanceBuffer::set(std::uint32_t x, std::uint32_t y, PixelProvenance p) {
  if (x < width && y < height) pixels[static_cast<std::size_t>(y) * width + x] = std::move(p);
}

const PixelProvenance* ProvenanceBuffer::at(std::uint32_t x, std::uint32_t y) const {
  if (x >= width || y >= height) return nullptr;
  const auto& p = pixels[static_cast<std::size_t>(y) * width + x];
  return p ? &*p : nullptr;
}

// Corners are expected in ascending order: from 5 down to 2 the loop never runs. With x0 and x1
// both 3 the span is empty, with both 3.5 it is column 3.
void ProvenanceRenderer::fill_rect(ProvenanceBuffer& b, double x0, double y0, double x1, double y1,
                                   const PixelProvenance& p) {
  const std::uint32_t c0 = pixel_floor(x0, b.width), c1 = pixel_ceil(x1, b.width);
  const std::uint32_t r0 = pixel_floor(y0, b.height), r1 = pixel_ceil(y1, b.height);
  for (std::uint32_t r = r0; r < r1; ++r)
    for (std::uint32_t c = c0; c < c1; ++c) b.set(c, r, p);
}

ProvenanceBuffer ProvenanceRenderer::render(const scene::SceneGraph& scene, std::uint32_t width, std::uint32_t height) {
  ProvenanceBuffer b = ProvenanceBuffer::create(width, height);
  std::vector<scene::FlatPrimitiveWithId> flat;
  scene.flatten_node(scene.root_id.view(), scene::Transform2D::identity(), flat);
  std::size_t index = 0;
  for (const auto& e : flat) {
    const scene::Primitive& prim = *e.primitive;
    const std::string* data = prim.data_id();
    PixelProvenance p{e.node_id->str(), data ? std::optional<std::string>(*data) : std::nullopt, index++, 0, 0};
    const auto& w = e.world;
    if (const auto* pt = prim.get_if<scene::prim::Point>()) {
      const scene::Point2D c = w.apply(pt->x, pt->y);
      const double r = pt->radius;
      p.world_x = c.x;
      p.world_y = c.y;
      // The bounding square only limits the search; a pixel is painted when its centre lies within
      // the radius. A circle at (2, 2) of radius 1 tries columns and rows 1 and 2 and paints all
      // four, since 0.25 + 0.25 is at most 1.
      for (std::uint32_t row = pixel_floor(c.y - r, b.height); row < pixel_ceil(c.y + r, b.height); ++row)
        for (std::uint32_t col = pixel_floor(c.x - r, b.width); col < pixel_ceil(c.x + r, b.width); ++col) {
          const double dx = col + 0.5 - c.x, dy = row + 0.5 - c.y;
          if (dx * dx + dy * dy <= r * r) b.set(col, row, p);
        }
    } else if (const auto* l = prim.get_if<scene::prim::Line>()) {
      const double half = l->stroke.width / 2.0;
      // Starts at the second point, so a line of fewer than two points paints nothing. Each
      // segment fills its upright bounding box widened by half the stroke, and records its own
      // first point as the world position.
      for (std::size_t i = 1; i < l->points.size(); ++i) {
        const scene::Point2D a = w.apply(l->points[i - 1]), q = w.apply(l->points[i]);
        p.world_x = a.x;
        p.world_y = a.y;
        fill_rect(b, std::min(a.x, q.x) - half, std::min(a.y, q.y) - half, std::max(a.x, q.x) + half,
                  std::max(a.y, q.y) + half, p);
      }
    } else if (const auto* rc = prim.get_if<scene::prim::Rect>()) {
      const scene::Point2D a = w.apply(rc->x, rc->y), q = w.apply(rc->x + rc->width, rc->y + rc->height);
      p.world_x = a.x;
      p.world_y = a.y;
      fill_rect(b, a.x, a.y, q.x, q.y, p);
    } else {
      std::optional<Box> box = std::visit(
          [](const auto& v) -> std::optional<Box> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, scene::prim::Text>) return Box{v.x, v.y, v.x + 1, v.y + 1};
            else if constexpr (std::is_same_v<T, scene::prim::Polygon>) return stored_box(v.points);
            else if constexpr (std::is_same_v<T, scene::prim::Arc>)
              return Box{v.cx - v.radius, v.cy - v.radius, v.cx + v.radius, v.cy + v.radius};
            else if constexpr (std::is_same_v<T, scene::prim::BezierPath>) {
              // A cubic curve stays within the hull of its end and control points, so their box is
              // sure to hold it.
              std::vector<scene::Point2D> pts{v.start};
              for (const auto& s : v.segments) pts.insert(pts.end(), {s.cp1, s.cp2, s.end});
              return stored_box(pts);
            } else if constexpr (std::is_same_v<T, scene::prim::Mesh>) {
              std::vector<scene::Point2D> pts;
              for (const auto& m : v.vertices) pts.push_back({m.position.x, m.position.y});
              return stored_box(pts);
            } else {
              return std::nullopt;
            }
          },
          prim.value);
      // A missing or inverted box, such as that of an arc with a negative radius, shrinks to the
      // local origin, which then gives the world position.
      if (!box || box->x0 > box->x1 || box->y0 > box->y1) box = Box{0, 0, 0, 0};
      const scene::Point2D a = w.apply(box->x0, box->y0), q = w.apply(box->x1, box->y1);
      p.world_x = std::min(a.x, q.x);
      p.world_y = std::min(a.y, q.y);
      fill_rect(b, p.world_x, p.world_y, std::max(a.x, q.x), std::max(a.y, q.y), p);
    }
  }
  return b;
}

// Lists, row by row, the (column, row) pairs whose data ids differ within the area both buffers
// share. A change of node under the same data id is not reported.
std::vector<std::pair<std::uint32_t, std::uint32_t>> pixel_diff(const ProvenanceBuffer& a, const ProvenanceBuffer& b) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  const std::uint32_t h = std::min(a.height, b.height), w = std::min(a.width, b.width);
  for (std::uint32_t r = 0; r < h; ++r)
    for (std::uint32_t c = 0; c < w; ++c) {
      const std::string* x = data_at(a, c, r);
      const std::string* y = data_at(b, c, r);
      if ((x == nullptr) != (y == nullptr) || (x && *x != *y)) out.emplace_back(c, r);
    }
  return out;
}

bool verify_pixel(const ProvenanceBuffer& buffer, std::uint32_t x, std::uint32_t y,
                  const std::optional<std::string>& expected) {
  return same(data_at(buffer, x, y), expected);
}

RegionCheck verify_region(const ProvenanceBuffer& buffer, PixelRegion region,
                          const std::optional<std::string>& expected) {
  // A sum past the type's range sticks at its maximum: a start of 4294967290 with size 10 would
  // otherwise wrap to 4 and leave the region empty.
  const auto sat = [](std::uint32_t a, std::uint32_t b) { return b > UINT32_MAX - a ? UINT32_MAX : a + b; };
  const std::uint32_t r1 = std::min(sat(region.y, region.height), buffer.height);
  const std::uint32_t c1 = std::min(sat(region.x, region.width), buffer.width);
  RegionCheck check;
  for (std::uint32_t r = region.y; r < r1; ++r)
    for (std::uint32_t c = region.x; c < c1; ++c) {
      ++check.examined;
      if (!same(data_at(buffer, c, r), expected)) ++check.mismatched;
    }
  check.passed = check.mismatched == 0;
  return check;
}

namespace {
// Samples of one parameter, at most `room`.
void append_sine(std::vector<float>& out, const scene::AudioParam& p, std::uint32_t rate, std::uint64_t room) {
  // The lowered rate serves both the frame count and the phase, so duration and pitch hold. A rate
  // of 0 gives no frames, and the division below is never reached.
  const std::uint32_t r = std::min(rate, kMaxSampleRate);
  const std::uint64_t n = std::min(frames_of(p.duration_secs, r), room);
  const double two_pi_f = 2.0 * 3.141592653589793 * p.frequency;
  for (std::uint64_t i = 0; i < n; ++i)
    out.push_back(static_cast<float>(p.amplitude * std::sin(two_pi_f * static_cast<double>(i) / r)));
}
}  // namespace

std::vector<float> AudioSynthesizer::synthesize(const scene::AudioParam& param) const {
  std::vector<float> out;
  append_sine(out, param, sample_rate, kMaxSoundscapeFrames);
  return out;
}

std::vector<float> AudioSynthesizer::synthesize_all(const std::vector<scene::AudioParam>& params) const {
  std::vector<float> out;
  for (const auto& p : params) append_sine(out, p, sample_rate, kMaxSoundscapeFrames - out.size());
  return out;
}

const AudioProvenanceEntry* AudioProvenanceMap::query(std::size_t sample) const {
  for (const auto& e : entries)
    if (e.start_sample <= sample && sample < e.end_sample) return &e;
  return nullptr;
}

std::pair<std::vector<float>, AudioProvenanceMap> synthesize_with_provenance(
    const AudioSynthesizer& synth, const std::vector<scene::AudioParam>& params,
    const std::vector<std::optional<std::string>>& data_ids) {
  std::pair<std::vector<float>, AudioProvenanceMap> result;
  auto& [samples, map] = result;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::size_t start = samples.size();
    append_sine(samples, params[i], synth.sample_rate, kMaxSoundscapeFrames - start);
    // Once the frame limit is reached, later parameters still get an entry, with start equal to
    // end, which no query can match. Missing trailing data ids count as none.
    map.register_entry({start, samples.size(), i < data_ids.size() ? data_ids[i] : std::nullopt, i,
                        params[i].frequency, params[i].amplitude});
  }
  return result;
}

}  // namespace orvane::render
