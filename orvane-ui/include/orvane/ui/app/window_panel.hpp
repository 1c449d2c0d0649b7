#pragma once
// The main window's switched panels and floating windows as objects in one list. Each holds its
// open flag, its names (the motor command's `PanelId`, the introspection's `PanelKind`), its menu
// entry, its part in the mode presets and its drawing; the layout, `SetPanelVisibility`, the
// introspection, the menus and the presets walk the list, so a new panel is its own class and one
// `add` in `register_window_panels`.

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/desktop/palette.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/interaction/frame_introspection.hpp"
#include "orvane/interaction/panel_id.hpp"

namespace orvane::ui::app {

class OrvaneApp;
using interaction::awareness::PanelId;
using interaction::frame::PanelKind;

/// What the layout hands every panel in a frame.
struct PanelFrame {
  const desktop::ColorPalette& palette;
  desktop::FontSize font;
  float scale;  // the font size's multiplier
  float side_width = 900;  // a side panel's widest in this frame, as the window's width allows
  std::chrono::steady_clock::time_point now{};  // the application's clock at the frame's start
};

/// Where a side panel sits and the room it asks for.
struct SideSlot {
  std::string_view id;  // the kit's panel id
  desktop::Side side;
  float default_width;
  float least_width;        // narrower, it folds to its strip
  std::string_view title;   // named on that strip
};

/// Where a panel's switch sits in the top bar. Entries stand by group, then rank; the View menu
/// puts a separator (and the group's heading) between groups.
struct MenuEntry {
  std::string_view view_label;   // View menu checkbox; empty: none
  std::string_view bar_label;    // top-bar checkbox; empty: none
  std::string_view toggled_log;  // INFO "{} toggled: {}" after a change in the View menu; empty: none
  std::uint8_t group = 0;
  std::uint8_t rank = 0;
  bool bar_separator = false;  // a separator before the bar's checkbox
};

/// The View menu's group headings by group number (group 0 has none).
inline constexpr std::string_view kMenuGroupHeadings[] = {"", "Nerith API Panels"};

/// The mode presets of `SetMode`, in the order of `kModeNames`.
enum class Mode : std::uint8_t { Full, Developer, Research, Clinical, Presentation, PatientFacing };
inline constexpr std::string_view kModeNames[] = {"full",     "developer",    "research",
                                                  "clinical", "presentation", "patient-facing"};

/// The modes that show a panel.
class ModeSet {
 public:
  constexpr ModeSet(std::initializer_list<Mode> modes) {
    for (Mode m : modes) bits_ |= bit(m);
  }
  constexpr bool has(Mode m) const { return (bits_ & bit(m)) != 0; }

 private:
  static constexpr std::uint8_t bit(Mode m) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(m)); }
  std::uint8_t bits_ = 0;
};

/// A panel's part in the mode presets: every preset shows it in the modes of `shown` and hides it
/// in the others. A preset's commands stand by `rank`, which need not be the drawing order.
struct PresetEntry {
  ModeSet shown;
  std::uint8_t rank = 0;
};

/// Declares the side panel of `slot`, at most the frame's `side_width` wide.
void side_panel(desktop::Ui& ui, const SideSlot& slot, const PanelFrame& frame,
                const std::function<void(desktop::Ui&)>& body);

class WindowPanel {
 public:
  /// `motor_ids`: the `SetPanelVisibility` targets that set the flag (a `Custom` id sets none).
  WindowPanel(PanelId id, PanelKind kind, bool open, std::vector<PanelId> motor_ids);
  virtual ~WindowPanel() = default;
  WindowPanel(const WindowPanel&) = delete;
  WindowPanel& operator=(const WindowPanel&) = delete;

  const PanelId& id() const { return id_; }
  const PanelKind& kind() const { return kind_; }
  /// Whether `SetPanelVisibility` for `panel` sets this panel's flag.
  bool answers(const PanelId& panel) const;

  virtual MenuEntry menu() const { return {}; }
  /// None: the mode presets leave the panel as it is.
  virtual std::optional<PresetEntry> preset() const { return std::nullopt; }
  /// The introspection's `data_source` of this frame.
  virtual std::optional<std::string> data_source() const { return std::nullopt; }
  /// The interaction the introspection offers for this panel.
  virtual std::optional<interaction::frame::InteractionKind> offered_interaction() const { return std::nullopt; }
  /// A side panel's place; the layout shares the window's width among them.
  virtual std::optional<SideSlot> side() const { return std::nullopt; }
  /// A side panel that keeps its room before the others, whichever was unfolded last.
  virtual bool keeps_room_first() const { return false; }
  /// Whether the frame introspection lists the panel.
  virtual bool introspected() const { return true; }
  /// Declares the panel for this frame; called only while `open` (and, for a side panel, not folded).
  virtual void draw(desktop::Ui& ui, const PanelFrame& frame) = 0;

  bool open = false;

 private:
  PanelId id_;
  PanelKind kind_;
  std::vector<PanelId> motor_ids_;
};

class PanelList {
 public:
  /// Appends the panel; the list draws and reports in the order of `add`. A kind added twice
  /// is refused (std::invalid_argument): the kind is how the app and tests name a panel.
  WindowPanel& add(std::unique_ptr<WindowPanel> panel);
  WindowPanel* find(const PanelKind& kind);
  const WindowPanel* find(const PanelKind& kind) const;
  /// A kind not in the list reads as closed and ignores `set_open`.
  bool is_open(const PanelKind& kind) const;
  void set_open(const PanelKind& kind, bool open);
  /// Sets every panel that answers `panel`; false when none does.
  bool set_by_motor(const PanelId& panel, bool visible);

  auto begin() const { return panels_.begin(); }
  auto end() const { return panels_.end(); }
  std::size_t size() const { return panels_.size(); }

 private:
  std::vector<std::unique_ptr<WindowPanel>> panels_;
};

/// The window's own panels, in drawing order, each handed the parts of `app` it uses.
void register_window_panels(PanelList& list, OrvaneApp& app);

}  // namespace orvane::ui::app
