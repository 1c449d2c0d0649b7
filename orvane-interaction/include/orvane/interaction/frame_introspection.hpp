#pragma once
// What one drawn frame contained: its panels, the data objects bound into them and the
// interactions they offer; `ContentAwareness` keeps the latest frame.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/interaction/clock.hpp"
#include "orvane/interaction/panel_id.hpp"

namespace orvane::interaction::frame {

using awareness::PanelId;

enum class BindingType : std::uint8_t { GraphNode, GraphEdge, ListItem, ChartPoint, MetricValue, Label };
enum class InteractionKind : std::uint8_t { Select, Inspect, Navigate, TogglePanel, Configure, Refresh, Export };

void read_value(core::serial::Source& s, BindingType& v);
void write_value(core::serial::Sink& s, BindingType v);
void read_value(core::serial::Source& s, InteractionKind& v);
void write_value(core::serial::Sink& s, InteractionKind v);

/// JSON {id, kind, visible, data_source, widget_count}; `data_source` null when absent.
struct PanelSnapshot {
  PanelId id;
  PanelKind kind;
  bool visible = false;
  std::optional<std::string> data_source;
  std::size_t widget_count = 0;

  PanelSnapshot with_data_source(std::string source) && {
    data_source = std::move(source);
    return std::move(*this);
  }
};

/// JSON {panel_id, data_object_id, binding_type}.
struct BoundDataObject {
  PanelId panel_id;
  std::string data_object_id;
  BindingType binding_type = BindingType::GraphNode;
};

/// JSON {panel_id, intent, target}; `target` null when absent.
struct InteractionCapability {
  PanelId panel_id;
  InteractionKind intent = InteractionKind::Select;
  std::optional<std::string> target;
};

void read_value(core::serial::Source& s, PanelSnapshot& v);
void write_value(core::serial::Sink& s, const PanelSnapshot& v);
void read_value(core::serial::Source& s, BoundDataObject& v);
void write_value(core::serial::Sink& s, const BoundDataObject& v);
void read_value(core::serial::Source& s, InteractionCapability& v);
void write_value(core::serial::Sink& s, const InteractionCapability& v);

/// A list shared by the frames that keep it and by readers that take a copy of a frame: a copy
/// costs a pointer (a graph of 10^6 services binds as many entries), and a change made through a
/// copy that is shared copies the items first, so what a reader took never changes.
template <class T> class SharedList {
 public:
  SharedList() = default;
  SharedList(std::initializer_list<T> items) : items_(std::make_shared<std::vector<T>>(items)) {}
  explicit SharedList(std::vector<T> items) : items_(std::make_shared<std::vector<T>>(std::move(items))) {}
  /// A list that `make` lists when it is first read, on the reader's thread, once for every
  /// copy: a frame that nobody asks about never lists its graph.
  static SharedList made_when_read(std::function<std::vector<T>()> make) {
    SharedList out;
    out.lazy_ = std::make_shared<Lazy>();
    out.lazy_->make = std::move(make);
    return out;
  }

  using const_iterator = typename std::vector<T>::const_iterator;
  const_iterator begin() const { return items().begin(); }
  const_iterator end() const { return items().end(); }
  std::size_t size() const { return items().size(); }
  bool empty() const { return items().empty(); }
  const T& operator[](std::size_t i) const { return items()[i]; }

  void push_back(T item) { own().push_back(std::move(item)); }
  void reserve(std::size_t n) { own().reserve(n); }
  void clear() noexcept {
    items_.reset();
    lazy_.reset();
  }

 private:
  struct Lazy {
    std::once_flag once;
    std::function<std::vector<T>()> make;
    std::vector<T> items;
  };
  const std::vector<T>& items() const {
    static const std::vector<T> kNone;
    if (lazy_) {
      std::call_once(lazy_->once, [this] {
        lazy_->items = lazy_->make();
        lazy_->make = nullptr;
      });
      return lazy_->items;
    }
    return items_ ? *items_ : kNone;
  }
  std::vector<T>& own() {
    if (lazy_) {
      items_ = std::make_shared<std::vector<T>>(items());
      lazy_.reset();
    } else if (!items_) {
      items_ = std::make_shared<std::vector<T>>();
    } else if (items_.use_count() > 1) {
      items_ = std::make_shared<std::vector<T>>(*items_);
    }
    return *items_;
  }
  std::shared_ptr<std::vector<T>> items_;
  std::shared_ptr<Lazy> lazy_;
};

template <class T> void write_value(core::serial::Sink& s, const SharedList<T>& v) {
  s.seq_begin();
  for (const auto& item : v) write_value(s, item);
  s.seq_end();
}

struct FrameIntrospection {
  std::vector<PanelSnapshot> panels;  // layout order, visible or not
  SharedList<BoundDataObject> bound_data;
  std::vector<InteractionCapability> possible_interactions;
  std::vector<std::uint8_t> output_modalities;  // 0: the graphical window
  Instant captured_at{};
  std::uint64_t frame_id = 0;

  static FrameIntrospection empty(std::uint64_t frame_id, Instant now = steady_now());
  bool is_showing_data(std::string_view data_object_id) const;
  bool is_panel_visible(const PanelKind& kind) const;
  std::size_t visible_panel_count() const;
  std::vector<PanelKind> visible_panel_kinds() const;
};

/// JSON {panels, bound_data, possible_interactions, output_modalities, frame_id}: the capture
/// instant is monotonic and has no wire form.
void write_value(core::serial::Sink& s, const FrameIntrospection& v);

class ContentAwareness {
 public:
  void record(FrameIntrospection frame);
  /// The same, keeping the last frame's bound data in place of `frame`'s: for a caller that knows
  /// them unchanged, so that a large graph's list is not made again every frame.
  void record_keeping_bound_data(FrameIntrospection frame);
  std::vector<PanelId> visible_panels() const;
  bool is_showing_data(std::string_view data_object_id) const;
  const std::optional<FrameIntrospection>& last_frame() const { return last_frame_; }
  std::uint64_t frame_count() const { return frame_count_; }
  std::uint64_t record_count() const { return record_count_; }

 private:
  std::optional<FrameIntrospection> last_frame_;
  std::uint64_t frame_count_ = 0;
  std::uint64_t record_count_ = 0;
};

}  // namespace orvane::interaction::frame
