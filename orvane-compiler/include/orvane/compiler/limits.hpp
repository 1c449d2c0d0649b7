#pragma once
// Caps on what one compile may produce: inputs from peers expand (grids multiply, meshes carry
// hundreds of vertices per row), so every producer draws from one budget.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "orvane/scene/primitive.hpp"
#include "orvane/scene/scene_graph.hpp"

namespace orvane::compiler {

/// Most rows one data channel expands into (grids row-major; later rows dropped).
inline constexpr std::uint64_t kMaxChannelRows = 1'048'576;
/// Most primitives in one produced scene.
inline constexpr std::uint64_t kMaxScenePrimitives = 1'048'576;
/// Most outline points plus mesh vertices in one produced scene.
inline constexpr std::uint64_t kMaxScenePoints = 4'194'304;
/// Most small charts one faceted scene draws: each brings its own axes and titles, so that a
/// field of a distinct value per row would make a whole chart of every row.
inline constexpr std::uint64_t kMaxFacetPanels = 512;

/// Bytes of primitives and points one produced scene may take: a quarter of the render budget,
/// so that the scene, its output and the answer that carries the output fit in it together.
inline constexpr std::uint64_t kMaxSceneBytes = std::uint64_t{64} * 1024 * 1024;
/// A primitive costs itself and the entry each output's flattened list makes of it.
inline constexpr std::uint64_t kPrimitiveBytes = sizeof(scene::Primitive) + sizeof(scene::FlatPrimitiveWithOpacity);
inline constexpr std::uint64_t kPointBytes = 3 * sizeof(double);
/// Bytes of output a scene is drawn for: under the largest answer (64 MiB), with room for the
/// estimate to fall short.
inline constexpr std::uint64_t kMaxOutputEstimate = std::uint64_t{56} * 1024 * 1024;

/// What a mark is estimated to take in the output it is drawn for, before any output is written:
/// so much for the mark, for each of its points and for each byte of its texts. The default is
/// the SVG document's (its largest element, a stroked and translucent rectangle, and a pair of
/// coordinates).
struct OutputCost {
  std::uint64_t mark = 176;
  std::uint64_t point = 24;
  std::uint64_t text = 1;
};

/// What is left of a scene's allowance. Marks are taken in order; the first that does not fit
/// exhausts the budget, so it and every later mark are left out.
struct MarkBudget {
  /// The allowance that ran out first.
  enum class Cap : std::uint8_t { None, Primitives, Points, SceneBytes, Output, Panels };

  std::uint64_t primitives = kMaxScenePrimitives;
  std::uint64_t points = kMaxScenePoints;
  bool exhausted = false;
  // Rows the compiles were given and how many of them were drawn, for the one warning of a
  // capped render.
  std::uint64_t rows = 0;
  std::uint64_t rows_drawn = 0;

  std::uint64_t bytes = kMaxSceneBytes;
  std::uint64_t output = kMaxOutputEstimate;
  OutputCost cost{};
  Cap reached = Cap::None;

  /// A compile whose marks were more than the budget could hold draws fewer that stand for all
  /// of them (blocks of cells, an even sample of points, a line's column envelope): how many
  /// data it had, how many marks or points show them, in what unit, and which allowance bound it.
  struct Reduction {
    std::uint64_t from = 0, to = 0;
    const char* unit = "";
    Cap cap = Cap::None;
  };
  Reduction reduced{};

  /// A budget whose marks are estimated at `c` in the output.
  static MarkBudget for_output(OutputCost c) {
    MarkBudget b;
    b.cost = c;
    return b;
  }

  /// Takes `prims` marks of `pts` points and `text` bytes of text (contents and data ids).
  bool take(std::uint64_t prims, std::uint64_t pts, std::uint64_t text = 0) {
    if (exhausted) return false;
    if (prims > primitives) return stop(Cap::Primitives);
    if (pts > points) return stop(Cap::Points);
    // Bounded by the two counts and the text a request carried.
    const std::uint64_t b = prims * kPrimitiveBytes + pts * kPointBytes + text;
    if (b > bytes) return stop(Cap::SceneBytes);
    const std::uint64_t o = prims * cost.mark + pts * cost.point + text * cost.text;
    if (o > output) return stop(Cap::Output);
    primitives -= prims;
    points -= pts;
    bytes -= b;
    output -= o;
    return true;
  }
  /// Marks of no points and no text that could still be taken.
  std::uint64_t marks_left() const {
    if (exhausted) return 0;
    return std::min({primitives, bytes / kPrimitiveBytes, output / std::max<std::uint64_t>(cost.mark, 1)});
  }
  static constexpr std::uint64_t kShortText = 64;
  /// Points one more mark with a short data id could still hold, and the allowance that bounds them.
  std::uint64_t points_left() const { return points_room().first; }
  std::pair<std::uint64_t, Cap> points_room() const {
    if (exhausted || primitives == 0) return {0, exhausted ? reached : Cap::Primitives};
    // A mark's own cost and a short data id come first.
    const std::uint64_t mark_bytes = kPrimitiveBytes + kShortText, mark_output = cost.mark + kShortText * cost.text;
    const std::uint64_t by_bytes = bytes < mark_bytes ? 0 : (bytes - mark_bytes) / kPointBytes;
    const std::uint64_t by_output = output < mark_output ? 0 : (output - mark_output) / std::max<std::uint64_t>(cost.point, 1);
    if (points <= by_bytes && points <= by_output) return {points, Cap::Points};
    return by_bytes <= by_output ? std::pair{by_bytes, Cap::SceneBytes} : std::pair{by_output, Cap::Output};
  }
  /// Marks of `pts` points and `text` bytes of text each that could still be taken, and the
  /// allowance that bounds them.
  std::pair<std::uint64_t, Cap> marks_room(std::uint64_t pts, std::uint64_t text) const {
    if (exhausted) return {0, reached};
    const std::uint64_t b = kPrimitiveBytes + pts * kPointBytes + text;
    const std::uint64_t o = std::max<std::uint64_t>(cost.mark + pts * cost.point + text * cost.text, 1);
    std::pair<std::uint64_t, Cap> room{primitives, Cap::Primitives};
    if (pts > 0 && points / pts < room.first) room = {points / pts, Cap::Points};
    if (bytes / b < room.first) room = {bytes / b, Cap::SceneBytes};
    if (output / o < room.first) room = {output / o, Cap::Output};
    return room;
  }
  /// Marks the budget as spent with the cap `c` reached.
  bool stop(Cap c) {
    if (!exhausted) reached = c;
    exhausted = true;
    return false;
  }
};

/// The output `scene` is estimated to take at `cost`, counted as the budget counts its marks.
std::uint64_t estimated_output(const scene::SceneGraph& scene, const OutputCost& cost);

/// The warning of a render the budget capped: how much of its data it shows and which of the
/// budget's allowances ran out.
std::string capped_warning(const MarkBudget& budget);

}  // namespace orvane::compiler
