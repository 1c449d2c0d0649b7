#pragma once
// A plot area: lines, bars, vertical lines and point series with axis titles, bounds fitted to
// the data, pan by dragging, zoom by the wheel, and a hover read-out of the nearest point.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/desktop/ui.hpp"

namespace orvane::desktop {

struct PlotLine {
  std::vector<Vec2> points;
  Color32 color{100, 150, 255, 255};
  float width = 1.5f;
  std::string name{};
};
struct PlotBars {
  std::vector<Vec2> bars;  // (centre x, height)
  float bar_width = 0.8f;
  Color32 color{100, 150, 255, 255};
  std::string name{};
};
struct PlotVLine {
  float x = 0;
  Color32 color{200, 200, 200, 255};
  float width = 1.0f;
  std::string name{};  // written at the line's top, and in the hover read-out near it
};
struct PlotPoints {
  std::vector<Vec2> points;
  float radius = 3.0f;
  Color32 color{100, 150, 255, 255};
  std::string name{};
};

struct PlotBounds {
  double min_x = 0, max_x = 1, min_y = 0, max_y = 1;
};

/// What a plot shows in one frame; the body fills it.
struct PlotContent {
  std::vector<PlotLine> lines;
  std::vector<PlotBars> bars;
  std::vector<PlotVLine> vlines;
  std::vector<PlotPoints> points;
  void line(PlotLine l) { lines.push_back(std::move(l)); }
  void bar_chart(PlotBars b) { bars.push_back(std::move(b)); }
  void vline(PlotVLine v) { vlines.push_back(v); }
  void point_series(PlotPoints p) { points.push_back(std::move(p)); }
};

/// The text shown for the point nearest the pointer: series name, x, y.
using PlotHoverText = std::function<std::string(const std::string& name, double x, double y)>;

struct PlotResult {
  Response response;
  PlotBounds bounds;                // as shown
  std::optional<std::string> hover; // the read-out, when the pointer is near a point
};

class Plot {
 public:
  explicit Plot(std::string id) : id_(std::move(id)) {}
  Plot& size(Vec2 s) { size_ = s; return *this; }
  Plot& height(float h) { size_.y = h; return *this; }
  Plot& x_title(std::string t) { x_title_ = std::move(t); return *this; }
  Plot& y_title(std::string t) { y_title_ = std::move(t); return *this; }
  Plot& include_y(double y) { include_y_.push_back(y); return *this; }
  Plot& include_x(double x) { include_x_.push_back(x); return *this; }
  Plot& allow_pan(bool b) { pan_ = b; return *this; }
  Plot& allow_zoom(bool b) { zoom_ = b; return *this; }
  Plot& hover_text(PlotHoverText f) { hover_ = std::move(f); return *this; }
  Plot& background(Color32 c) { background_ = c; return *this; }

  /// Lays the plot out at the cursor (width 0: the available width).
  PlotResult show(Ui& ui, const std::function<void(PlotContent&)>& body) const;

  /// Bounds fitted to the content and the included values, with a 5 % margin; a flat range
  /// becomes one unit wide.
  static PlotBounds auto_bounds(const PlotContent& content, const std::vector<double>& include_x,
                                const std::vector<double>& include_y);

 private:
  std::string id_;
  Vec2 size_{0, 160};
  std::string x_title_, y_title_;
  std::vector<double> include_x_, include_y_;
  bool pan_ = true, zoom_ = true;
  PlotHoverText hover_;
  Color32 background_{20, 20, 24, 255};
};

}  // namespace orvane::desktop
