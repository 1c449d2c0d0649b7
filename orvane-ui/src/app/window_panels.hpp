/*
 * Declares the panels the application window shows, as final subclasses of WindowPanel that answer
 * its questions (menu entry, preset, side slot, offered interaction) and draw themselves through a
 * desktop::Ui and the frame's PanelFrame. A hook that a class leaves out keeps the base class's
 * answer. The application parts are held as references, so they must outlive the panels, and no
 * panel can be assigned over or moved to other parts later. State of a panel's own is the
 * exception: the controls, trust, metrics and graph builder classes carry some between draws.
 */
#pragma once
// The window's own panels. Each is handed, when it is made, the parts of the application it
// reads and writes, and draws from those alone.

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "app_parts.hpp"
#include "orvane/desktop/tasks.hpp"
#include "orvane/ui/app/window_panel.hpp"
#include "orvane/ui/canvas/graph_canvas.hpp"
#include "orvane/ui/dashboards/trust_dashboard.hpp"
#include "orvane/ui/tools/metrics_dashboard.hpp"

namespace orvane::ui::app {

// The list is held by reference and contains this panel as well, so list and panel refer to each
// other. Code that walks the list from here has to expect to meet this object.
class TopMenuPanel final : public WindowPanel {
 public:
  /// `list`: the panels whose switches the bar shows (this one among them).
  TopMenuPanel(GraphView& view, Settings& settings, ToolsAndMenus& menus, PanelList& list);
  std::optional<PresetEntry> preset() const override;
  std::optional<interaction::frame::InteractionKind> offered_interaction() const override;
  void draw(desktop::Ui& ui, const PanelFrame& f) override;

 private:
  GraphView& view_;
  Settings& settings_;
  ToolsAndMenus& menus_;
  PanelList& list_;
};

class ControlsPanel final : public WindowPanel {
 public:
  ControlsPanel(GraphView& view, Settings& settings);
  MenuEntry menu() const override;
  std::optional<PresetEntry> preset() const override;
  std::optional<interaction::frame::InteractionKind> offered_interaction() const override;
  std::optional<SideSlot> side() const override;
  void draw(desktop::Ui& ui, const PanelFrame& f) override;

 private:
  // Turns a steady time point into a wall-clock one. A steady clock has no fixed relation to the
  // calendar, so its value cannot be shown as a time of day without such a step.
  std::chrono::system_clock::time_point refresh_time(SteadyTime now);
  GraphView& view_;
  Settings& settings_;
  // A steady time point kept together with its wall-clock counterpart; empty until a first pair is
  // stored.
  std::optional<std::pair<SteadyTime, std::chrono::system_clock::time_point>> refresh_seen_;
};

class AudioPanel final : public WindowPanel {
 public:
  AudioPanel(Sound& sound, GraphView& view, SelfAwareness& self);
  MenuEntry menu() const override;
  std::optional<PresetEntry> preset() const override;
  std::optional<SideSlot> side() const override;
  void draw(desktop::Ui& ui, const PanelFrame& f) override;

 private:
  Sound& sound_;
  GraphView& view_;
  SelfAwareness& self_;
};

// Overrides only the menu entry besides drawing, so it claims no preset and no side slot beyond
// what the base class answers.
class CapabilityWindow final : public WindowPanel {
 public:
  explicit CapabilityWindow(SelfAwareness& self);
  MenuEntry menu() const override;
  void draw(desktop::Ui& ui, const PanelFrame& f) override;

 private:
  SelfAwareness& self_;
};

class SystemDashboardPanel final : public WindowPanel {
 public:
  SystemDashboardPanel(SelfAwareness& self, Sound& sound);
  MenuEntry menu() const override;
  std::optional<PresetEntry> preset() const override;
  // An optional answer, and the only override of this hook among the panels here.
  std::optional<std::string> data_source() const override;
  std::optional<SideSlot> side() const override;
  void draw(desktop::Ui& ui, const PanelFrame& f) override;

 private:
  SelfAwareness& self_;
  Sound& sound_;
};

class TrustPanel final : public WindowPanel {
 public:
  /// `runtime` tallies a large graph off the window thread.
  TrustPanel(GraphView& view, Sound& sound, core::Runtime* runtime);
  std::optional<PresetEntry> preset() const override;
  std::optional<SideSlot> side() const override;
  void draw(desktop::Ui& ui, const PanelFrame& f) override;

 private:
  bool tally(SteadyTime now);
  // The three values are stored as one optional, so there is either a whole stamp or none and a
  // half-updated one cannot occur. A field added here has to be filled wherever a stamp is made.
  struct Tallied {
    std::uint64_t structure;
    SteadyTime refresh;
    std::uint64_t change;
  };
  GraphView& view_;
  Sound& sound_;
  // A plain pointer: the panel does not own the runtime and does not end its life.
  core::Runtime* runtime_;
  dashboards::TrustDashboard dashboard_;
  std::optional<Tallied> tallied_;
  GraphDigest<dashboards::TrustTally> tallies_;
};

class ProprioceptionWindow final : public WindowPanel {
 public:
  ProprioceptionWindow(SelfAwareness& self, Peers& peers);
  MenuEntry menu() const override;
  std::optional<PresetEntry> preset() const override;
  void draw(desktop::Ui& ui, const PanelFrame& f) override;

 private:
  SelfAwareness& self_;
  Peers& peers_;
};

class MetricsWindow final : public WindowPanel {
 public:
  // The task runner and the runtime are taken here but are not fields of this class; its whole
  // state is the peers reference and the dashboard.
  MetricsWindow(Peers& peers, std::shared_ptr<desktop::TaskRunner> tasks, core::Runtime* runtime);
  MenuEntry menu() const override;
  void draw(desktop::Ui& ui, const PanelFrame& f) override;

 private:
  Peers& peers_;
  tools::MetricsDashboard dashboard_;
};

class GraphBuilderWindow final : public WindowPanel {
 public:
  explicit GraphBuilderWindow(Peers& peers);
  MenuEntry menu() const override;
  void draw(desktop::Ui& ui, const PanelFrame& f) override;

 private:
  Peers& peers_;
  // Owned by the panel and not by a shared part, so the graph being built lasts from one draw to
  // the next and goes away with the panel. It starts out under the name "New Graph".
  canvas::GraphCanvas canvas_{"New Graph"};
};

/// The scenario's own panels, each a floating window.
class ScenarioPanels final : public WindowPanel {
 public:
  explicit ScenarioPanels(SessionsAndCards& sessions);
  bool introspected() const override { return false; }
  void draw(desktop::Ui& ui, const PanelFrame& f) override;

 private:
  SessionsAndCards& sessions_;
};

/// The selected service's details, a side panel while a node is selected; it keeps its room
/// before every other side panel.
class DetailsPanel final : public WindowPanel {
 public:
  explicit DetailsPanel(GraphView& view);
  bool introspected() const override { return false; }
  std::optional<SideSlot> side() const override;
  bool keeps_room_first() const override { return true; }
  void draw(desktop::Ui& ui, const PanelFrame& f) override;

 private:
  GraphView& view_;
};

/// The strip of live visualization sessions at the bottom, while there are any.
class SessionsStrip final : public WindowPanel {
 public:
  explicit SessionsStrip(SessionsAndCards& sessions);
  bool introspected() const override { return false; }
  void draw(desktop::Ui& ui, const PanelFrame& f) override;

 private:
  SessionsAndCards& sessions_;
};

/// The "Composition Panels" window over the content peers sent, while there is any.
class CompositionWindow final : public WindowPanel {
 public:
  explicit CompositionWindow(SessionsAndCards& sessions);
  bool introspected() const override { return false; }
  void draw(desktop::Ui& ui, const PanelFrame& f) override;

 private:
  SessionsAndCards& sessions_;
};

}  // namespace orvane::ui::app
