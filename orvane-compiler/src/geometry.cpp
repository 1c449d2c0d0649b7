// The geometry compilers and their dispatch.

#include "orvane/compiler/geometry.hpp"

#include <cmath>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "numeric.hpp"
#include "orvane/compiler/rows.hpp"
#include "orvane/core/base/huge_pages.hpp"
#include "orvane/core/base/number_text.hpp"
#include "row_view.hpp"

namespace orvane::compiler {

using scene::Color;
using scene::Primitive;
using scene::StrokeStyle;

namespace {

/// Points a mark holds, as the budget counts them.
template <class T> std::size_t points_of(const T& m) {
  if constexpr (std::is_same_v<T, Primitive::Line> || std::is_same_v<T, Primitive::Polygon>) return m.points.size();
  else if constexpr (std::is_same_v<T, Primitive::BezierPath>) return m.segments.size() * 3 + 1;
  else if constexpr (std::is_same_v<T, Primitive::Mesh>) return m.vertices.size();
  else if constexpr (std::is_same_v<T, Primitive>) return mark_points(m);
  else return 0;
}

/// Bytes of text a mark carries (its content and data id), as the budget counts them.
template <class T> std::size_t text_of_mark(const T& m) {
  std::size_t n = 0;
  if constexpr (requires { m.data_id; }) n += m.data_id ? m.data_id->size() : 0;
  if constexpr (std::is_same_v<T, Primitive::Text>) n += m.content.size();
  return n;
}

/// Collects marks while the budget allows; after the first refusal nothing more is taken.
class Emitter {
 public:
  explicit Emitter(MarkBudget* budget) : budget_(budget) {}
  /// Room for `expected` marks (no more than the budget allows) and the axes and title that the
  /// grammar compiler appends, so that neither the marks nor those moves reallocate.
  Emitter(MarkBudget* budget, std::size_t expected) : budget_(budget) {
    if (budget_ != nullptr) expected = static_cast<std::size_t>(std::min<std::uint64_t>(expected, budget_->marks_left()));
    marks_.reserve(expected + kTrailingMarks);
    core::advise_huge_pages(marks_.data(), marks_.capacity() * sizeof(scene::Primitive));
  }
  /// The mark is built in its place in the list, from the alternative.
  template <class Mark> bool push(Mark&& mark) {
    if (budget_ != nullptr && !budget_->take(1, points_of(mark), text_of_mark(mark))) return false;
    marks_.emplace_back(std::forward<Mark>(mark));
    return true;
  }
  bool open() const { return budget_ == nullptr || !budget_->exhausted; }
  std::size_t size() const { return marks_.size(); }
  Marks take() { return std::move(marks_); }

 private:
  static constexpr std::size_t kTrailingMarks = 64;
  MarkBudget* budget_;
  Marks marks_;
};

Color with_alpha(const Color& c, float a) { return {c.r, c.g, c.b, a}; }

std::optional<double> row_number(const Rows& rows, std::size_t i, std::string_view key) {
  if (i >= rows.size()) return std::nullopt;
  return get_number(rows[i], key);
}

/// The smaller of two values; when one is NaN, the other.
double min_of(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

bool finite(const Point2D& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

/// Most distinct numbers (years, run numbers) that still name groups of bars or series of a
/// line; more are a measure.
constexpr std::size_t kMaxNumberGroups = 12;

/// Marks the notes under the plot keep for themselves when a chart is reduced to fit.
constexpr std::uint64_t kNoteMarks = 4;

/// Marks of `pts` points and a short text each that a reduction may draw, and the allowance that
/// bounds them; none without a budget.
std::pair<std::uint64_t, MarkBudget::Cap> reduction_room(const MarkBudget* budget, std::uint64_t pts) {
  if (budget == nullptr) return {UINT64_MAX, MarkBudget::Cap::None};
  const auto [room, cap] = budget->marks_room(pts, MarkBudget::kShortText);
  return {room > kNoteMarks ? room - kNoteMarks : 0, cap};
}

/// An even sample of `keep` of `present` marks over all of them: whether it takes the c-th.
struct EvenSample {
  std::uint64_t present, keep;
  bool takes(std::uint64_t c) const { return keep >= present || (c + 1) * keep / present != c * keep / present; }
};

/// A line's points thinned to the first, lowest, highest and last of each run of points in one
/// of equal columns across its x extent, in the order they came, so that its envelope stays; a
/// missing value stays as the break it makes. The columns halve in number until the points fit
/// in `room`. Linear in the points for each halving; one list, reused.
Points column_envelope(const Points& points, std::uint64_t room) {
  MinMax xs;
  for (const Point2D& p : points) {
    if (finite(p)) xs.add(p.x);
  }
  Points out;
  if (!(xs.max >= xs.min)) return out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(points.size(), room + 4)));
  for (std::uint64_t columns = std::max<std::uint64_t>(room / 4, 1);; columns /= 2) {
    out.clear();
    const double width = (xs.max - xs.min) / static_cast<double>(columns);
    const double last_column = static_cast<double>(columns - 1);
    bool open = false;
    double column = 0;
    std::size_t first = 0, low = 0, high = 0, last = 0;
    const auto flush = [&] {
      if (!open) return;
      const std::size_t lo = std::min(low, high), hi = std::max(low, high);
      std::size_t pushed = SIZE_MAX;
      for (const std::size_t k : {first, lo, hi, last}) {
        if (k != pushed) out.push_back(points[k]);
        pushed = k;
      }
      open = false;
    };
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Point2D& p = points[i];
      if (!finite(p)) {
        flush();
        if (!out.empty() && finite(out.back())) out.push_back(p);
        continue;
      }
      const double c = width > 0.0 ? std::min(std::floor((p.x - xs.min) / width), last_column) : 0.0;
      if (!open || c != column) {
        flush();
        open = true;
        column = c;
        first = low = high = last = i;
        continue;
      }
      if (p.y < points[low].y) low = i;
      if (p.y > points[high].y) high = i;
      last = i;
    }
    flush();
    if (out.size() <= room || columns == 1) return out;
  }
}

/// The colour a `Fill` aesthetic gives each row: words take the categorical colours in the order
/// they first appear, numbers a shade along the palette's ramp by value.
class FillScale {
 public:
  /// With `shared`, the points of marks that stand side by side where they share an x (bars):
  /// a few numbers (years) that tell apart rows at one x are groups, as words are.
  FillScale(const GrammarExpr& e, const RowView& rows, const DomainPalette& palette, const Points* shared = nullptr)
      : palette_(palette), rows_(rows) {
    for (const Aesthetic& a : e.aesthetics) {
      if (a.kind == Aesthetic::Kind::Fill) {
        field_ = a.field;
        break;
      }
    }
    if (!field_) return;
    column_ = rows.field(*field_);
    bool numbers = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (const auto v = rows.number(i, column_)) {
        range_.add(std::isfinite(*v) ? *v : kMissing);
        numbers = true;
      } else if (auto word = rows.text(i, column_)) {
        words_.try_emplace(std::move(*word), words_.size());
      }
    }
    if (numbers && words_.empty() && shared != nullptr) group_numbers(*shared);
  }
  FillScale(const FillScale&) = delete;
  FillScale& operator=(const FillScale&) = delete;
  bool active() const { return field_.has_value(); }
  const std::string& field() const { return *field_; }
  /// The row's colour, or none when it holds no value of the field.
  std::optional<Color> at(std::size_t i) const {
    if (!field_) return std::nullopt;
    if (words_.empty()) {
      const auto v = rows_.number(i, column_);
      if (!v || !std::isfinite(*v)) return std::nullopt;
      return shade(*v, range_, palette_);
    }
    const std::optional<std::size_t> g = group(i);
    if (!g) return std::nullopt;
    return palette_.categorical_color(*g);
  }
  /// The row's word in first-seen order, when the field holds words.
  std::optional<std::size_t> group(std::size_t i) const {
    if (!field_ || words_.empty()) return std::nullopt;
    const auto it = words_.find(key_of(i));
    if (it == words_.end()) return std::nullopt;
    return it->second;
  }

  /// Along the palette's ramp: the lowest value at its low end, the highest at the primary colour.
  static Color shade(double v, const MinMax& range, const DomainPalette& palette) {
    const double span = std::max(range.max - range.min, kEpsilon);
    return ramp_shade(palette, static_cast<float>(std::clamp((v - range.min) / span, 0.0, 1.0)));
  }

 private:
  const DomainPalette& palette_;
  const RowView& rows_;
  std::optional<std::string> field_;
  RowField column_;  // of field_: the scale is neither copied nor moved
  std::string key_of(std::size_t i) const {
    if (auto word = rows_.text(i, column_)) return std::move(*word);
    const auto number = rows_.number(i, column_);
    return number ? core::number_text(*number) : std::string();
  }
  /// The numbers become groups when they are few and two of them stand at one x.
  void group_numbers(const Points& points) {
    std::unordered_map<std::string, std::size_t> groups;
    std::unordered_map<double, std::string> first_at;
    bool shared = false;
    for (std::size_t i = 0; i < rows_.size() && i < points.size(); ++i) {
      if (!finite(points[i]) || !rows_.number(i, column_)) continue;
      std::string key = key_of(i);
      const auto [at, fresh] = first_at.try_emplace(points[i].x, key);
      shared = shared || (!fresh && at->second != key);
      groups.try_emplace(std::move(key), groups.size());
      if (groups.size() > kMaxNumberGroups) return;
    }
    if (shared) words_ = std::move(groups);
  }

  MinMax range_;
  std::unordered_map<std::string, std::size_t> words_;
};

}  // namespace

std::size_t mark_points(const Primitive& p) {
  return std::visit([](const auto& m) { return points_of(m); }, p.value);
}

std::uint64_t estimated_output(const scene::SceneGraph& scene, const OutputCost& cost) {
  std::uint64_t n = 0;
  for (const auto& [id, node] : scene.nodes) {
    for (const Primitive& p : node.primitives) {
      n += std::visit([&](const auto& m) { return cost.mark + points_of(m) * cost.point + text_of_mark(m) * cost.text; },
                      p.value);
    }
  }
  return n;
}

Points points_to_screen(const Axes& axes, const Points& points) {
  const ScreenMapping m(axes);
  Points out;
  out.reserve(points.size());
  for (const Point2D& p : points) out.push_back(m.map(p));
  return out;
}

namespace {
Marks point_marks(const RowView& rows, const Points& points, const Axes& axes, const DomainPalette& palette,
                  MarkBudget* budget, const FillScale* fill = nullptr) {
  const ScreenMapping m(axes);
  const RowField own_id = rows.field("data_id");
  // More points than the budget holds: an even sample over all of them, so the picture keeps
  // the whole cloud rather than its first rows.
  std::uint64_t present = 0;
  for (const Point2D& p : points) present += finite(p) ? 1 : 0;
  const auto [room, cap] = reduction_room(budget, 0);
  const std::uint64_t keep = std::min(present, room);
  const EvenSample sample{present, keep};
  Emitter out(budget, static_cast<std::size_t>(keep));
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!finite(points[i])) continue;
    if (!sample.takes(seen++)) continue;
    const Point2D s = m.map(points[i]);
    const Color colour = fill ? fill->at(i).value_or(palette.primary) : palette.primary;
    if (!out.push(Primitive::Point{s.x, s.y, 4.0, colour, std::nullopt, rows.data_id(i, "pt", own_id)})) break;
  }
  if (keep < present) budget->reduced = {present, out.size(), "points", cap};
  return out.take();
}
}  // namespace

Marks compile_point(const Rows& rows, const Points& points, const Axes& axes, const DomainPalette& palette,
                    MarkBudget* budget) {
  return point_marks(JsonRows(rows), points, axes, palette, budget);
}

namespace {
/// The line through `all` and its budget: at most `share` points of what the budget holds; its
/// pieces are named "line-{piece}" on from `piece`.
Marks line_marks(const Points& all, const Axes& axes, const StrokeStyle& stroke, MarkBudget* budget,
                 std::uint64_t share, std::size_t& piece) {
  Emitter out(budget);
  if (all.size() < 2) return out.take();
  // A line longer than the points left is drawn as far as they reach, not left out.
  auto [left, bound] = budget == nullptr ? std::pair{std::uint64_t{all.size()}, MarkBudget::Cap::None} : budget->points_room();
  left = std::min(left, share);
  // More points than the budget holds: the line keeps its envelope over its whole extent.
  Points envelope;
  if (all.size() > left && left >= 8) envelope = column_envelope(all, left - 4);
  const Points& points = envelope.empty() ? all : envelope;
  if (!envelope.empty()) {
    std::uint64_t shown = 0, present = 0;
    for (const Point2D& p : envelope) shown += finite(p) ? 1 : 0;
    for (const Point2D& p : all) present += finite(p) ? 1 : 0;
    budget->reduced = {present, shown, "points", bound};
  }
  const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(points.size(), left));
  if (room < 2) {
    if (budget != nullptr) budget->stop(bound);
    return out.take();
  }
  const bool cut = room < points.size();
  const ScreenMapping m(axes);
  // A missing value breaks the line: each run of present values is a line of its own, the first
  // "line-0"; a value alone between gaps is a dot of the line's colour, so that it still shows.
  Points run;
  const auto flush = [&] {
    bool taken = true;
    if (run.size() >= 2) {
      taken = out.push(Primitive::Line{std::move(run), stroke, false, "line-" + std::to_string(piece)});
    } else if (run.size() == 1) {
      taken = out.push(Primitive::Point{run.front().x, run.front().y, std::max(1.5, 1.5 * stroke.width), stroke.color,
                                        std::nullopt, "line-" + std::to_string(piece)});
    }
    piece += run.empty() ? 0 : 1;
    run.clear();
    return taken;
  };
  bool whole = true;
  for (const Point2D& p : points) whole = whole && finite(p);
  if (whole) {
    Points screen = points_to_screen(axes, room == points.size() ? points : Points(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(room)));
    if (out.push(Primitive::Line{std::move(screen), stroke, false, "line-" + std::to_string(piece)})) ++piece;
  } else {
    for (std::size_t i = 0; i < room; ++i) {
      if (finite(points[i])) {
        run.push_back(m.map(points[i]));
      } else if (!flush()) {
        break;
      }
    }
    flush();
  }
  if (cut) budget->stop(bound);
  return out.take();
}
}  // namespace

Marks compile_line(const Points& all, const Axes& axes, const StrokeStyle& stroke, MarkBudget* budget) {
  std::size_t piece = 0;
  return line_marks(all, axes, stroke, budget, UINT64_MAX, piece);
}

namespace {
/// Bars side by side: rows at one x that differ in their `Fill` word share its slot, each group
/// a bar of the same width, in first-seen order of the words, the bars of a position centred on
/// it. `share[i]` is row i's offset from the centre and `parts` the most groups at one position
/// (1 when no position holds two, and nothing then moves).
struct Dodge {
  std::size_t parts = 1;
  std::size_t positions = 0;
  std::vector<double> share;  // in bar widths
};

Dodge dodge_groups(const Points& points, const FillScale* fill) {
  Dodge d;
  if (fill == nullptr) return d;
  // Groups present at each position, by the x value itself.
  std::unordered_map<double, std::set<std::size_t>> at;
  std::vector<std::optional<std::size_t>> group(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!finite(points[i])) continue;
    group[i] = fill->group(i);
    std::set<std::size_t>& present = at[points[i].x];
    if (group[i]) present.insert(*group[i]);
  }
  d.positions = at.size();
  for (const auto& [x, present] : at) d.parts = std::max(d.parts, present.size());
  if (d.parts < 2) return d;
  d.share.assign(points.size(), 0.0);
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!group[i]) continue;
    const std::set<std::size_t>& present = at[points[i].x];
    const auto rank = static_cast<double>(std::distance(present.begin(), present.find(*group[i])));
    d.share[i] = rank - (static_cast<double>(present.size()) - 1.0) * 0.5;
  }
  return d;
}

/// The least distance on the screen between neighbouring distinct x positions (the plot's
/// width with fewer than two): a bar or tile no wider covers none of its neighbours.
double least_step(const Points& points, const ScreenMapping& m, double width, bool x = true) {
  std::vector<double> at;
  at.reserve(points.size());
  for (const Point2D& p : points) {
    if (finite(p)) at.push_back(x ? p.x : p.y);
  }
  std::sort(at.begin(), at.end());
  double least = INFINITY;
  for (std::size_t i = 1; i < at.size(); ++i) {
    if (at[i] > at[i - 1]) least = std::min(least, at[i] - at[i - 1]);
  }
  if (!std::isfinite(least)) return width;
  return x ? std::abs(m.x(least) - m.x(0.0)) : std::abs(m.y(least) - m.y(0.0));
}

}  // namespace

std::vector<bool> column_extremes(const Points& points, std::uint64_t room) {
  MinMax xs;
  for (const Point2D& p : points) {
    if (finite(p)) xs.add(p.x);
  }
  const std::uint64_t columns = std::max<std::uint64_t>(room / 2, 1);
  const double width = (xs.max - xs.min) / static_cast<double>(columns);
  std::vector<std::size_t> low(columns, SIZE_MAX), high(columns, SIZE_MAX);
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!finite(points[i])) continue;
    const double c = width > 0.0 ? std::floor((points[i].x - xs.min) / width) : 0.0;
    const auto k = static_cast<std::size_t>(std::clamp(c, 0.0, static_cast<double>(columns - 1)));
    if (low[k] == SIZE_MAX || points[i].y < points[low[k]].y) low[k] = i;
    if (high[k] == SIZE_MAX || points[i].y > points[high[k]].y) high[k] = i;
  }
  std::vector<bool> keep(points.size(), false);
  for (std::size_t k = 0; k < columns; ++k) {
    if (low[k] != SIZE_MAX) keep[low[k]] = true;
    if (high[k] != SIZE_MAX) keep[high[k]] = true;
  }
  return keep;
}

namespace {

/// The width of one bar slot: the plot's width shared out to its bands, else to its positions
/// (its points when no two stand side by side); on a numeric axis whose bars would so cover a
/// neighbour, the least step between neighbouring positions.
double slot_of(const Points& points, const Axes& axes, std::size_t bands, const Dodge& dodge) {
  if (bands > 0) return axes.size.first / static_cast<double>(bands);
  const double shared = axes.size.first / static_cast<double>(dodge.parts > 1 ? dodge.positions : points.size());
  const double step = least_step(points, ScreenMapping(axes), axes.size.first);
  return bar_width(shared) > step ? step : shared;
}

Marks bar_marks(const RowView& rows, const Points& points, const Axes& axes, const DomainPalette& palette,
                MarkBudget* budget, Bands bands = {}, const FillScale* fill = nullptr) {
  const ScreenMapping m(axes);
  // Names along y and numbers along x: each band's bar grows along x from 0.
  const bool across = bands.y > 0 && bands.x == 0;
  const Dodge dodge = across ? Dodge{} : dodge_groups(points, fill);
  const double bw = across ? bar_width(axes.size.second / static_cast<double>(bands.y))
                           : bar_width(slot_of(points, axes, bands.x, dodge)) / static_cast<double>(dodge.parts);
  // Bars side by side leave a sliver between them, so that two of one shade (in a terminal, or
  // colours alike in grey) still read as two.
  const double drawn = dodge.parts > 1 ? bw * 0.9 : bw;
  const double y0 = m.y(0.0), x0 = m.x(0.0);
  const RowField own_id = rows.field("data_id");
  // More bars than the budget holds: the highest and lowest of each column over the whole extent.
  std::uint64_t present = 0;
  for (const Point2D& p : points) present += finite(p) ? 1 : 0;
  const auto [room, cap] = reduction_room(budget, 0);
  const std::vector<bool> keep = present > room ? column_extremes(points, room) : std::vector<bool>{};
  Emitter out(budget, static_cast<std::size_t>(std::min<std::uint64_t>(present, room)));
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!finite(points[i]) || (!keep.empty() && !keep[i])) continue;
    const Point2D s = m.map(points[i]);
    const Color colour = fill ? fill->at(i).value_or(palette.primary) : palette.categorical_color(i);
    Primitive::Rect bar{0.0, 0.0, 0.0, 0.0, colour, std::nullopt, 0.0, rows.data_id(i, "bar", own_id)};
    if (across) {
      const double diff = std::abs(s.x - x0);
      bar.x = min_of(s.x, x0), bar.y = s.y - bw / 2.0, bar.width = diff >= 1.0 ? diff : 1.0, bar.height = bw;
    } else {
      const double diff = std::abs(y0 - s.y);
      const double centre = dodge.share.empty() ? s.x : std::fma(dodge.share[i], bw, s.x);
      bar.x = centre - drawn / 2.0, bar.y = min_of(s.y, y0), bar.width = drawn, bar.height = diff >= 1.0 ? diff : 1.0;
    }
    if (!out.push(std::move(bar))) break;
  }
  if (!keep.empty()) budget->reduced = {present, out.size(), "bars", cap};
  return out.take();
}
}  // namespace

double bar_width(double slot) {
  return (slot >= 2.0 ? slot : 2.0) * 0.8;  // NaN counts as below 2
}

double bar_slot(const GrammarExpr& e, const RowView& rows, const Points& points, const Axes& axes, std::size_t bands) {
  const FillScale fill(e, rows, palette_for_domain("measurement"), &points);
  return slot_of(points, axes, bands, dodge_groups(points, fill.active() ? &fill : nullptr));
}

Marks compile_bar(const Rows& rows, const Points& points, const Axes& axes, const DomainPalette& palette,
                  MarkBudget* budget) {
  return bar_marks(JsonRows(rows), points, axes, palette, budget);
}

namespace {
/// An area of the colour `ink` and its edge, at most `share` points of what the budget holds;
/// `suffix` follows the names "area-fill" and "area-line".
Marks area_marks(const Points& all, const Axes& axes, const Color& ink, const StrokeStyle& stroke, MarkBudget* budget,
                 std::uint64_t share, const std::string& suffix) {
  Emitter out(budget);
  Points present;
  for (const Point2D& p : all) {
    if (finite(p)) present.push_back(p);
  }
  const Points& given = present.size() == all.size() ? all : present;
  // The fill and its edge hold the points twice: past what the budget holds, both keep the
  // envelope over the whole extent.
  auto [left, bound] = budget == nullptr ? std::pair{std::uint64_t{given.size()}, MarkBudget::Cap::None} : budget->points_room();
  left = std::min(left, share);
  Points envelope;
  if (given.size() + 2 > left / 2 && left >= 24) {
    envelope = column_envelope(given, left / 2 - 8);
    budget->reduced = {given.size(), envelope.size(), "points", bound};
  }
  const Points& points = envelope.empty() ? given : envelope;
  if (points.size() < 2) return out.take();
  const ScreenMapping m(axes);
  Points screen = points_to_screen(axes, points);
  const double y0 = m.y(0.0);
  Points outline = screen;
  outline.push_back({screen.back().x, y0});
  outline.push_back({screen.front().x, y0});
  if (!out.push(Primitive::Polygon{std::move(outline), with_alpha(ink, 0.3f), std::nullopt, scene::FillRule::NonZero,
                                   "area-fill" + suffix})) {
    return out.take();
  }
  out.push(Primitive::Line{std::move(screen), stroke, false, "area-line" + suffix});
  return out.take();
}
}  // namespace

Marks compile_area(const Points& all, const Axes& axes, const DomainPalette& palette, const StrokeStyle& stroke,
                   MarkBudget* budget) {
  return area_marks(all, axes, palette.primary, stroke, budget, UINT64_MAX, "");
}

namespace {
/// Lines and areas of several series: rows that differ in their `Stroke` field (without one,
/// their `Fill` field) are series of their own, each its own line or area in the next of the
/// categorical colours, in the order the series first appear. The points the budget holds are
/// shared among the series by their lengths. None with fewer than two series.
std::optional<Marks> series_marks(const GrammarExpr& e, const RowView& rows, const Points& points, const Axes& axes,
                                  const DomainPalette& palette, const StrokeStyle& stroke, MarkBudget* budget) {
  const Aesthetic* by = nullptr;
  for (const Aesthetic::Kind kind : {Aesthetic::Kind::Stroke, Aesthetic::Kind::Fill}) {
    for (const Aesthetic& a : e.aesthetics) {
      if (a.kind == kind) {
        by = &a;
        break;
      }
    }
    if (by != nullptr) break;
  }
  if (by == nullptr) return std::nullopt;
  const RowField column = rows.field(by->field);
  std::unordered_map<std::string, std::size_t> seen;
  std::vector<Points> series;
  const std::size_t n = std::min(points.size(), rows.size());
  bool words = false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto [it, added] = seen.try_emplace(rows.group_key(i, column), series.size());
    if (added) series.emplace_back();
    series[it->second].push_back(points[i]);
    words = words || !rows.number(i, column);
  }
  // Numbers name series only when they are few (years, run numbers); many are a measure.
  if (series.size() < 2 || (!words && series.size() > kMaxNumberGroups)) return std::nullopt;
  const std::uint64_t room = budget == nullptr ? UINT64_MAX : budget->points_room().first;
  MarkBudget::Reduction reduced{};
  Marks out;
  std::size_t piece = 0;
  for (std::size_t k = 0; k < series.size(); ++k) {
    const Points& own = series[k];
    const std::uint64_t share =
        room == UINT64_MAX ? room
                           : static_cast<std::uint64_t>(static_cast<double>(room) * static_cast<double>(own.size()) /
                                                        static_cast<double>(n));
    StrokeStyle ink = stroke;
    ink.color = palette.categorical_color(k);
    if (budget != nullptr) budget->reduced = {};
    Marks marks = e.geometry == GeometryType::Area
                      ? area_marks(own, axes, ink.color, ink, budget, share, k == 0 ? "" : "-" + std::to_string(k))
                      : line_marks(own, axes, ink, budget, share, piece);
    if (budget != nullptr && budget->reduced.from > 0) {
      reduced.from += budget->reduced.from;
      reduced.to += budget->reduced.to;
      reduced.cap = budget->reduced.cap;
    } else {
      std::uint64_t present = 0;
      for (const Point2D& p : own) present += finite(p) ? 1 : 0;
      reduced.from += present;
      reduced.to += present;
    }
    out.insert(out.end(), std::make_move_iterator(marks.begin()), std::make_move_iterator(marks.end()));
  }
  if (budget != nullptr) budget->reduced = reduced.cap == MarkBudget::Cap::None && reduced.from == reduced.to
                                               ? MarkBudget::Reduction{}
                                               : MarkBudget::Reduction{reduced.from, reduced.to, "points", reduced.cap};
  return out;
}
}  // namespace

Marks compile_ribbon(const Rows& rows, const Points& points, const Axes& axes, const DomainPalette& palette,
                     MarkBudget* budget) {
  Emitter out(budget);
  if (points.size() < 2) return out.take();
  const ScreenMapping m(axes);
  const std::size_t n = std::min(points.size(), rows.size());
  Points outline;
  outline.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) outline.push_back({m.x(points[i].x), m.y(get_number(rows[i], "ymax").value_or(0.0))});
  for (std::size_t i = n; i-- > 0;) outline.push_back({m.x(points[i].x), m.y(get_number(rows[i], "ymin").value_or(0.0))});
  const StrokeStyle edge{with_alpha(palette.secondary, 0.5f), 1.0f, scene::LineCap::Butt, scene::LineJoin::Round};
  out.push(Primitive::Polygon{std::move(outline), with_alpha(palette.secondary, 0.2f), edge, scene::FillRule::NonZero,
                              std::string("ribbon-0")});
  return out.take();
}

Marks compile_error_bar(const Rows& rows, const Points& points, const Axes& axes, const DomainPalette& palette,
                        const StrokeStyle& stroke, MarkBudget* budget) {
  const ScreenMapping m(axes);
  // More error bars than the budget holds: an even sample over all of them, four marks each.
  const std::uint64_t present = points.size();
  const auto [room, cap] = reduction_room(budget, 2);
  const EvenSample sample{present, std::min<std::uint64_t>(present, room / 4)};
  Emitter out(budget, 4 * std::min<std::uint64_t>(present, sample.keep));
  std::uint64_t drawn = 0;
  for (std::size_t i = 0; i < points.size() && out.open(); ++i) {
    if (!sample.takes(i)) continue;
    ++drawn;
    const auto [x, y] = points[i];
    const double lo = row_number(rows, i, "ymin").value_or(y * 0.9);
    const double hi = row_number(rows, i, "ymax").value_or(y * 1.1);
    const double sx = m.x(x), sy = m.y(y), s_lo = m.y(lo), s_hi = m.y(hi);
    out.push(Primitive::Line{{{sx, s_lo}, {sx, s_hi}}, stroke, false, row_data_id(rows, i, "errbar-whisker")});
    out.push(Primitive::Line{{{sx - 6.0, s_hi}, {sx + 6.0, s_hi}}, stroke, false, std::nullopt});
    out.push(Primitive::Line{{{sx - 6.0, s_lo}, {sx + 6.0, s_lo}}, stroke, false, std::nullopt});
    out.push(Primitive::Point{sx, sy, 3.0, palette.primary, std::nullopt, row_data_id(rows, i, "errbar-pt")});
  }
  if (sample.keep < present) budget->reduced = {present, drawn, "error bars", cap};
  return out.take();
}

namespace {
std::string text_of(const nlohmann::json& row) {
  if (!row.is_object()) return {};
  for (const char* key : {"label", "text"}) {
    const auto it = row.find(key);
    if (it != row.end()) return it->is_string() ? it->get<std::string>() : std::string();
  }
  return {};
}
}  // namespace

Marks compile_text(const Rows& rows, const Points& points, const Axes& axes, const DomainPalette& palette,
                   MarkBudget* budget) {
  const ScreenMapping m(axes);
  const std::size_t n = std::min(points.size(), rows.size());
  // More texts than the budget holds: an even sample over all of them.
  const auto [room, cap] = reduction_room(budget, 0);
  const EvenSample sample{n, std::min<std::uint64_t>(n, room)};
  Emitter out(budget, sample.keep);
  for (std::size_t i = 0; i < n; ++i) {
    if (!sample.takes(i)) continue;
    const Point2D s = m.map(points[i]);
    if (!out.push(Primitive::Text{s.x, s.y, text_of(rows[i]), 12.0, palette.primary, scene::AnchorPoint::Center, false,
                                  false, row_data_id(rows, i, "text")})) {
      break;
    }
  }
  if (sample.keep < n) budget->reduced = {n, out.size(), "texts", cap};
  return out.take();
}

// ---- tiles and arcs ----

namespace {
double plot_min_side(const Axes& axes) { return min_of(axes.size.first, axes.size.second); }

std::size_t distinct_keys(const Points& points, bool x) {
  std::set<std::int64_t> keys;
  for (const Point2D& p : points) keys.insert(saturating_cast<std::int64_t>((x ? p.x : p.y) * 1000.0));
  return keys.empty() ? 1 : keys.size();
}

/// 0 normal, 1 warning, 2 critical; none for any other word.
std::optional<int> status_rank(const std::optional<std::string>& status) {
  if (!status) return std::nullopt;
  const std::string& s = *status;
  if (s == "critical") return 2;
  if (s == "warning") return 1;
  if (s == "normal") return 0;
  return std::nullopt;
}

Color status_color(int rank, const DomainPalette& palette) {
  return rank == 2 ? palette.critical : rank == 1 ? palette.warning : palette.normal;
}

struct CellHash {
  std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& c) const {
    return std::hash<std::int64_t>{}(c.first) ^ (std::hash<std::int64_t>{}(c.second) * 0x9E3779B97F4A7C15ull);
  }
};

/// One axis of a grid of cells on the screen: where its first cell sits, the distance between
/// cells and how many there are.
struct CellAxis {
  double first = 0, pitch = 0;
  std::size_t cells = 1;
  std::size_t index(double at) const {
    if (cells < 2 || pitch == 0.0 || !std::isfinite(pitch)) return 0;
    return static_cast<std::size_t>(std::clamp(std::round((at - first) / pitch), 0.0, static_cast<double>(cells - 1)));
  }
  /// The screen span of cells [from, to), as its low edge and length: edge to edge, or one cell
  /// of `size` without a pitch.
  std::pair<double, double> span(std::size_t from, std::size_t to, double size) const {
    if (cells < 2 || pitch == 0.0 || !std::isfinite(pitch)) return {first - size / 2.0, size};
    const double a = first + (static_cast<double>(from) - 0.5) * pitch;
    const double length = static_cast<double>(to - from) * pitch;
    return length < 0.0 ? std::pair{a + length, -length} : std::pair{a, length};
  }
};

/// A band axis's cells are its bands, one step apart from band 0 on; a numeric axis's the
/// distinct positions of its points, evenly from the least to the greatest.
CellAxis cell_axis(const Points& points, const ScreenMapping& m, bool x, std::size_t bands) {
  if (bands > 0) {
    const double zero = x ? m.x(0.0) : m.y(0.0), one = x ? m.x(1.0) : m.y(1.0);
    return CellAxis{zero, one - zero, bands};
  }
  const std::size_t cells = distinct_keys(points, x);
  MinMax at;
  for (const Point2D& p : points) {
    if (finite(p)) at.add(x ? m.x(p.x) : m.y(p.y));
  }
  CellAxis a;
  if (!(at.max >= at.min)) return a;
  a.first = at.min;
  a.cells = std::max<std::size_t>(cells, 1);
  a.pitch = a.cells > 1 ? (at.max - at.min) / static_cast<double>(a.cells - 1) : 0.0;
  return a;
}

/// A grid of more cells than the budget holds, drawn as blocks of k x k cells (the least k that
/// fits) over all of it: each block one tile of its cells' mean colour, or of the most severe
/// status that one of them carries. One pass over the cells into one list of blocks.
template <class ColourOf>
Marks tile_blocks(const RowView& rows, const Points& points, const ScreenMapping& m, const DomainPalette& palette,
                  double cw, double ch, Bands bands, std::size_t n, std::uint64_t cells, std::uint64_t room,
                  MarkBudget::Cap cap, const ColourOf& colour_of, const RowField& own_id, MarkBudget& budget,
                  Emitter& out) {
  const CellAxis ax = cell_axis(points, m, true, bands.x);
  const CellAxis ay = cell_axis(points, m, false, bands.y);
  const auto blocks = [](std::size_t cells, std::uint64_t k) { return (cells + k - 1) / k; };
  std::uint64_t k = 2;
  while (k < std::max(ax.cells, ay.cells) && blocks(ax.cells, k) * blocks(ay.cells, k) > room) ++k;
  const std::size_t bx = blocks(ax.cells, k), by = blocks(ay.cells, k);
  if (bx * by > room) return out.take();
  struct Block {
    double r = 0, g = 0, b = 0, a = 0;
    std::uint32_t cells = 0;
    int status = -1;
    std::size_t first = SIZE_MAX;
  };
  std::vector<Block> grid(bx * by);
  for (std::size_t i = 0; i < n; ++i) {
    const auto colour = colour_of(i);
    if (!colour) continue;
    const Point2D s = m.map(points[i]);
    Block& block = grid[(ay.index(s.y) / k) * bx + ax.index(s.x) / k];
    block.r += colour->first.r, block.g += colour->first.g, block.b += colour->first.b, block.a += colour->first.a;
    ++block.cells;
    block.status = std::max(block.status, colour->second);
    block.first = std::min(block.first, i);
  }
  // Blocks too small for an edge show their colour alone: edges would darken the whole grid.
  std::optional<StrokeStyle> edge;
  const double block_w = ax.span(0, std::min<std::size_t>(k, ax.cells), cw).second;
  const double block_h = ay.span(0, std::min<std::size_t>(k, ay.cells), ch).second;
  if (block_w >= 2.0 && block_h >= 2.0) edge = StrokeStyle{{0.0f, 0.0f, 0.0f, 0.1f}, 0.5f, scene::LineCap::Butt, scene::LineJoin::Miter};
  for (std::size_t j = 0; j < grid.size(); ++j) {
    const Block& block = grid[j];
    if (block.cells == 0) continue;
    const std::size_t cx = j % bx, cy = j / bx;
    const auto [x, w] = ax.span(cx * k, std::min<std::size_t>((cx + 1) * k, ax.cells), cw);
    const auto [y, h] = ay.span(cy * k, std::min<std::size_t>((cy + 1) * k, ay.cells), ch);
    const float c = static_cast<float>(block.cells);
    const Color colour = block.status >= 0 ? status_color(block.status, palette)
                                           : Color{static_cast<float>(block.r) / c, static_cast<float>(block.g) / c,
                                                   static_cast<float>(block.b) / c, static_cast<float>(block.a) / c};
    if (!out.push(Primitive::Rect{x, y, w, h, colour, edge, 0.0, rows.data_id(block.first, "tile", own_id)})) break;
  }
  budget.reduced = {cells, out.size(), "cells", cap};
  return out.take();
}

}  // namespace

double tile_side(const Points& points, const Axes& axes, std::size_t bands, bool x, bool framed) {
  const double side = x ? axes.size.first : axes.size.second;
  if (bands > 0) return std::max(side / static_cast<double>(bands), 2.0);
  // On a numeric axis with gaps between its positions, no more than the least step between
  // neighbours, so that no tile covers another; nor more than the room its outermost tiles have
  // up to the frame (a single position's tile stays inside it).
  const ScreenMapping m(axes);
  const double shared = side / static_cast<double>(distinct_keys(points, x));
  double edge = INFINITY;
  if (!framed) return std::max(std::min(shared, least_step(points, m, side, x)), 2.0);
  const double low = x ? axes.origin.x : axes.origin.y - axes.size.second, high = low + side;
  for (const Point2D& p : points) {
    if (!finite(p)) continue;
    const double at = x ? m.x(p.x) : m.y(p.y);
    edge = std::min({edge, 2.0 * (at - low), 2.0 * (high - at)});
  }
  // Rounding alone (a tile that fills the plot) moves nothing.
  if (edge > shared * (1.0 - 1e-9)) edge = shared;
  return std::max(std::min({shared, least_step(points, m, side, x), edge}), 2.0);
}

namespace {
Marks tile_marks(const RowView& rows, const Points& points, const Axes& axes, const DomainPalette& palette,
                 MarkBudget* budget, Bands bands = {}, const FillScale* fill = nullptr) {
  Emitter out(budget, std::min(points.size(), rows.size()));
  if (points.empty()) return out.take();
  // The value shaded is the Fill aesthetic's field when the grammar maps one.
  const std::string value_key = fill && fill->active() ? fill->field() : std::string("value");
  std::vector<double> values;
  values.reserve(rows.size());
  MinMax range;
  const RowField value = rows.field(value_key);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto v = rows.number(i, value);
    values.push_back(v ? (std::isfinite(*v) ? *v : kMissing) : rows.is_null(i, value) ? kMissing : 0.0);
    range.add(values.back());
  }
  const ScreenMapping m(axes);
  const double cw = tile_side(points, axes, bands.x, true, true), ch = tile_side(points, axes, bands.y, false, true);
  const StrokeStyle edge{{0.0f, 0.0f, 0.0f, 0.1f}, 0.5f, scene::LineCap::Butt, scene::LineJoin::Miter};
  const std::size_t n = std::min(points.size(), values.size());
  const RowField red = rows.field("r"), green = rows.field("g"), blue = rows.field("b"), alpha = rows.field("a"),
                 status_field = rows.field("status"), own_id = rows.field("data_id");
  // A cell's colour, and the rank of its status word (-1 without one); none for no tile.
  const auto colour_of = [&](std::size_t i) -> std::optional<std::pair<Color, int>> {
    if (!finite(points[i])) return std::nullopt;
    const auto r = rows.number(i, red), g = rows.number(i, green), b = rows.number(i, blue);
    if (r && g && b) {
      return std::pair{Color{static_cast<float>(*r), static_cast<float>(*g), static_cast<float>(*b),
                             static_cast<float>(rows.number(i, alpha).value_or(1.0))},
                       -1};
    }
    if (const auto status = status_rank(rows.text(i, status_field))) return std::pair{status_color(*status, palette), *status};
    if (const auto mapped = fill ? fill->at(i) : std::nullopt) return std::pair{*mapped, -1};
    if (std::isnan(values[i])) return std::nullopt;  // no value: no tile
    return std::pair{FillScale::shade(values[i], range, palette), -1};
  };
  const auto [room, cap] = reduction_room(budget, 0);
  // Rows past the room may repeat cells: each cell is drawn once, from its last row (the one a
  // repaint would leave on top), while the cells fit; past that, blocks of them.
  std::vector<bool> last;
  if (n > room) {
    std::unordered_map<std::pair<std::int64_t, std::int64_t>, std::size_t, CellHash> at;
    for (std::size_t i = 0; i < n; ++i) {
      if (!colour_of(i)) continue;
      at[{saturating_cast<std::int64_t>(points[i].x * 1000.0), saturating_cast<std::int64_t>(points[i].y * 1000.0)}] = i;
    }
    if (at.size() > room) {
      return tile_blocks(rows, points, m, palette, cw, ch, bands, n, at.size(), room, cap, colour_of, own_id, *budget, out);
    }
    last.assign(n, false);
    for (const auto& [cell, i] : at) last[i] = true;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!last.empty() && !last[i]) continue;
    const auto colour = colour_of(i);
    if (!colour) continue;
    const Point2D s = m.map(points[i]);
    if (!out.push(Primitive::Rect{s.x - cw / 2.0, s.y - ch / 2.0, cw, ch, colour->first, edge, 0.0,
                                  rows.data_id(i, "tile", own_id)})) {
      break;
    }
  }
  return out.take();
}
}  // namespace

Marks compile_tile(const Rows& rows, const Points& points, const Axes& axes, const DomainPalette& palette,
                   MarkBudget* budget) {
  return tile_marks(JsonRows(rows), points, axes, palette, budget);
}

Marks compile_geometry_view(const GrammarExpr& e, const RowView& rows, const Points& points, const Axes& axes,
                            const DomainPalette& palette, const StrokeStyle& stroke, MarkBudget* budget, Bands bands) {
  const FillScale fill(e, rows, palette);
  const FillScale* mapped = fill.active() ? &fill : nullptr;
  switch (e.geometry) {
    case GeometryType::Point: return point_marks(rows, points, axes, palette, budget, mapped);
    case GeometryType::Line:
      if (auto lines = series_marks(e, rows, points, axes, palette, stroke, budget)) return std::move(*lines);
      return compile_line(points, axes, stroke, budget);
    case GeometryType::Bar: {
      const FillScale groups(e, rows, palette, &points);
      return bar_marks(rows, points, axes, palette, budget, bands, groups.active() ? &groups : nullptr);
    }
    case GeometryType::Area:
      if (auto areas = series_marks(e, rows, points, axes, palette, stroke, budget)) return std::move(*areas);
      return compile_area(points, axes, palette, stroke, budget);
    case GeometryType::Tile: return tile_marks(rows, points, axes, palette, budget, bands, mapped);
    case GeometryType::Ribbon: return compile_ribbon(rows.json(), points, axes, palette, budget);
    case GeometryType::Arc: return compile_arc(e, rows.json(), points, axes, palette, budget);
    case GeometryType::ErrorBar: return compile_error_bar(rows.json(), points, axes, palette, stroke, budget);
    case GeometryType::Mesh3D: return compile_mesh_3d(rows.json(), palette, budget);
    case GeometryType::Sphere: return compile_sphere(e, rows.json(), points, palette, budget);
    case GeometryType::Cylinder: return compile_cylinder(e, rows.json(), points, palette, budget);
    case GeometryType::Text: return compile_text(rows.json(), points, axes, palette, budget);
  }
  return {};
}

Marks compile_geometry(const GrammarExpr& e, const Rows& rows, const Points& points, const Axes& axes,
                       const DomainPalette& palette, const StrokeStyle& stroke, MarkBudget* budget) {
  return compile_geometry_view(e, JsonRows(rows), points, axes, palette, stroke, budget);
}

Marks compile_arc(const GrammarExpr& e, const Rows& rows, const Points& points, const Axes& axes,
                  const DomainPalette& palette, MarkBudget* budget) {
  Emitter out(budget);
  const double left = axes.origin.x, bottom = axes.origin.y, width = axes.size.first, height = axes.size.second;
  const double m = plot_min_side(axes);
  if (points.size() >= 2 && e.coordinate == CoordinateSystem::Polar) {
    const Point2D centre{left + width * 0.5, bottom - height * 0.5};
    const double r0 = 0.25 * m, pitch = 0.06 * m, q = pitch * 0.7 * 0.5;
    if (!out.push(Primitive::Arc{centre.x, centre.y, r0, 0.0, 2.0 * kPi, std::nullopt,
                                 StrokeStyle{palette.primary, 1.5f, scene::LineCap::Butt, scene::LineJoin::Miter},
                                 std::string("backbone")})) {
      return out.take();
    }
    const StrokeStyle edge{{0.0f, 0.0f, 0.0f, 0.15f}, 0.5f, scene::LineCap::Butt, scene::LineJoin::Miter};
    constexpr double kDegree = 0.017453292519943295;
    const std::size_t n_pairs = std::min(rows.size(), points.size());
    for (std::size_t i = 0; i < n_pairs && out.open(); ++i) {
      const auto [x, y] = points[i];
      const double v = get_number(rows[i], "value").value_or(10.0);
      const double a0 = (x - v * 0.5) * kDegree - kPi / 2.0;
      const double a1 = (x + v * 0.5) * kDegree - kPi / 2.0;
      const double k = static_cast<double>(saturating_cast<std::uint64_t>(std::max(y, 0.0)));
      const double r_mid = std::fma(k + 1.0, pitch, r0);
      const double r_out = r_mid + q, r_in = r_mid - q;
      const double sweep = std::abs(a1 - a0);
      std::uint64_t n = 8;
      if (!std::isnan(sweep)) {
        const double want = std::ceil(sweep * 20.0);
        n = want >= static_cast<double>(kMaxTrackSegments) ? kMaxTrackSegments
                                                           : std::max<std::uint64_t>(static_cast<std::uint64_t>(want), 8);
      }
      Points outline;
      outline.reserve(2 * (n + 1));
      const double dn = static_cast<double>(n);
      for (std::uint64_t j = 0; j <= n; ++j) {
        const double th = (static_cast<double>(j) / dn) * (a1 - a0) + a0;
        outline.push_back({centre.x + r_out * std::cos(th), centre.y + r_out * std::sin(th)});
      }
      for (std::uint64_t j = n + 1; j-- > 0;) {
        const double th = (static_cast<double>(j) / dn) * (a1 - a0) + a0;
        outline.push_back({centre.x + r_in * std::cos(th), centre.y + r_in * std::sin(th)});
      }
      if (!out.push(Primitive::Polygon{std::move(outline), palette.categorical_color(i), edge, scene::FillRule::NonZero,
                                       row_data_id(rows, i, "arc")})) {
        break;
      }
      if (rows[i].is_object() && v > 15.0) {
        const auto it = rows[i].find("label");
        if (it != rows[i].end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
          const double mu = midpoint(a0, a1);
          out.push(Primitive::Text{centre.x + (r_out + 6.0) * std::cos(mu), centre.y + (r_out + 6.0) * std::sin(mu),
                                   it->get<std::string>(), 8.0, Color{0.0f, 0.0f, 0.0f, 1.0f},
                                   scene::AnchorPoint::Center, false, false, std::nullopt});
        }
      }
    }
    return out.take();
  }
  if (points.empty()) return out.take();
  const double h = points.front().y;
  const Point2D centre{left + width * 0.5, bottom};
  const double r = 0.4 * m;
  // Track and fill are thick arcs of the same band, so the filled share of the half circle is
  // the share of its area too; the track is a grey that shows on a white page.
  const double band = 0.25 * r, mid = r - band * 0.5;
  const auto thick = [&](const Color& c) {
    return StrokeStyle{c, static_cast<float>(band), scene::LineCap::Butt, scene::LineJoin::Miter};
  };
  if (!out.push(Primitive::Arc{centre.x, centre.y, mid, kPi, 2.0 * kPi, std::nullopt, thick(Color{0.75f, 0.75f, 0.75f, 1.0f}),
                               std::string("gauge-bg")})) {
    return out.take();
  }
  const double c = std::isnan(h) ? 0.0 : std::clamp(h, 0.0, 1.0);
  if (!out.push(Primitive::Arc{centre.x, centre.y, mid, kPi, kPi + c * kPi, std::nullopt, thick(palette.primary),
                               std::string("gauge-fill")})) {
    return out.take();
  }
  // The normal and warning ranges, as shares of the scale, ring the outside of the track.
  const nlohmann::json* row = rows.empty() || !rows.front().is_object() ? nullptr : &rows.front();
  const double ring = 0.06 * r;
  for (const auto& [key, colour] : {std::pair{"normal", palette.normal}, std::pair{"warning", palette.warning}}) {
    if (row == nullptr) break;
    const auto it = row->find(key);
    if (it == row->end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_number() || !(*it)[1].is_number()) continue;
    const double lo = std::clamp((*it)[0].get<double>(), 0.0, 1.0), hi = std::clamp((*it)[1].get<double>(), 0.0, 1.0);
    if (!(hi > lo)) continue;
    if (!out.push(Primitive::Arc{centre.x, centre.y, r + ring, kPi + lo * kPi, kPi + hi * kPi, std::nullopt,
                                 StrokeStyle{colour, static_cast<float>(ring), scene::LineCap::Butt, scene::LineJoin::Miter},
                                 std::string("gauge-") + key})) {
      return out.take();
    }
  }
  // The value as the channel holds it, with its unit; without one, the share of the scale.
  std::string text = core::fixed_text(h, 1);
  if (row != nullptr) {
    const auto value = row->find("value");
    const auto unit = row->find("unit");
    if (value != row->end() && value->is_number()) {
      text = core::number_text(value->get<double>());
      if (unit != row->end() && unit->is_string() && !unit->get_ref<const std::string&>().empty()) {
        text += " " + unit->get<std::string>();
      }
    }
  }
  out.push(Primitive::Text{centre.x, bottom - 0.15 * r, std::move(text), 18.0, Color{0.0f, 0.0f, 0.0f, 1.0f},
                           scene::AnchorPoint::Center, true, false, std::nullopt});
  return out.take();
}

}  // namespace orvane::compiler
