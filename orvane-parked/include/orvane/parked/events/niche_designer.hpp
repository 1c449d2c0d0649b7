#pragma once
// The niche designer: pick a template, drag a veltan onto each capability slot, see whether every
// required slot is filled, and deploy. Deployment hands NicheDeployed to the event handler in a
// task of its own, so the interface never waits on the handler's lock.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/desktop/ui.hpp"
#include "orvane/livelink/quenmar_records.hpp"
#include "orvane/parked/events/event_handler.hpp"

namespace orvane::core {
class Runtime;
}

namespace orvane::ui::events {

struct Valid {
  bool operator==(const Valid&) const = default;
};
struct MissingRequired {
  std::vector<std::string> capabilities;
  bool operator==(const MissingRequired&) const = default;
};
struct Warning {
  std::string text;
  bool operator==(const Warning&) const = default;
};
struct Conflicts {
  std::vector<std::string> conflicts;
  bool operator==(const Conflicts&) const = default;
};
using ValidationResult = std::variant<Valid, MissingRequired, Warning, Conflicts>;

/// True exactly for Valid.
bool can_deploy(const ValidationResult& v) noexcept;
/// The validation line: "✓ All requirements met", "✖ Missing required capabilities: a, b",
/// "⚠ {text}", "✖ Conflicts detected:".
std::string validation_label(const ValidationResult& v);
/// "Drop veltan here to assign to {} capability".
std::string slot_drop_hover_text(std::string_view capability);

/// The drag payload type under which a drag source carries the dragged veltan's id.
inline constexpr std::string_view kVeltanPayload = "niche_designer.veltan";

class NicheDesigner {
 public:
  /// Logs INFO "🎨 Creating niche designer". Deployments run on `runtime`.
  NicheDesigner(SharedEventHandler event_handler, std::shared_ptr<core::Runtime> runtime);

  ValidationResult validation = Valid{};
  std::vector<livelink::NicheTemplate> templates;  // filled from outside
  std::vector<livelink::Veltan> available_veltans;  // filled from outside
  std::optional<livelink::NicheTemplate> selected_template;
  std::map<std::string, std::string> assignments;  // capability -> veltan id

  /// Makes `t` the design, with no assignments, and validates.
  void select_template(livelink::NicheTemplate t);
  /// Empties a filled slot and validates; an empty slot is left alone, silently.
  void unassign_veltan(const std::string& capability);
  /// A veltan id dropped on a slot: assigned (replacing an occupant) when that veltan offers the
  /// capability, refused with a WARN when it does not, ignored when the id is unknown.
  void drop_veltan(const std::string& capability, const std::string& veltan_id);
  void validate();
  /// Starts the deployment of the selected template and returns its new id "niche-<uuid>";
  /// nothing without a template. The design stays as it is.
  std::optional<std::string> deploy_niche();

  void ui(desktop::Ui& ui);
  void render_veltan_slot(desktop::Ui& ui, const std::string& capability, bool required);

 private:
  SharedEventHandler event_handler_;
  std::shared_ptr<core::Runtime> runtime_;
};

}  // namespace orvane::ui::events
