/*
 * Declares a move-only panel that keeps the latest self-assessment and error text next to a link
 * object, and the stateless factory for it. PanelInstanceImpl holds the panel by value and
 * forwards render, open, close and restore calls to it. Callers read the results through const
 * accessors.
 */
#pragma once
// The registry panel "proprioception": the coordination service's self-assessment, polled at most
// every 5 s off the frame.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/interaction/proprioception.hpp"
#include "orvane/ui/panels/panel.hpp"

namespace orvane::ui::scenario {
struct CustomPanelConfig;
}

namespace orvane::ui::panels {

// Only declared, since registry.hpp includes this header to store the panel by value; including it
// back would be circular.
class PanelInstanceImpl;

namespace detail {
class NerithLink;
}

class ProprioceptionPanel {
 public:
  using Data = interaction::proprioception::ProprioceptionData;

  explicit ProprioceptionPanel(PanelServices services);
  ProprioceptionPanel(ProprioceptionPanel&&) noexcept;
  ProprioceptionPanel& operator=(ProprioceptionPanel&&) noexcept;
  // Defined out of line, like the moves, because unique_ptr needs the complete NerithLink to
  // delete it.
  ~ProprioceptionPanel();

  void render(desktop::Ui& ui);
  void on_open();
  void on_close();
  // Ignores the saved value, so restoring leaves data, error and timing unchanged.
  void restore_state(const core::serial::JsonValue&) {}

  const std::optional<Data>& data() const { return data_; }
  const std::optional<std::string>& last_error() const { return last_error_; }
  bool has_provider() const;

 private:
  void pump();

  std::unique_ptr<detail::NerithLink> link_;
  std::optional<Data> data_;
  std::optional<std::string> last_error_;
  desktop::SteadyTime last_update_;
  std::chrono::steady_clock::duration update_interval_ = std::chrono::seconds(5);
};

struct ProprioceptionPanelFactory {
  static constexpr std::string_view panel_type() { return "proprioception"; }
  static constexpr std::string_view description() {
    return "Displays VIZU DOZI proprioception - the system's self-awareness";
  }
  /// A new panel in its initial state; the record is not read.
  PanelInstanceImpl create(const scenario::CustomPanelConfig& config, const PanelServices& services) const;
};

}  // namespace orvane::ui::panels
