/*
 * Renders motor commands as one-line debug text and measures the JSON size of panel content.
 * debug_text picks the command's name by its variant index, then visits the command and feeds its
 * members through the matching of() overload into a Fields builder. Commands without listed
 * members come out as the bare name.
 */
#include "orvane/interaction/motor_command.hpp"

#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "orvane/core/base/debug_form.hpp"
#include "orvane/core/base/number_text.hpp"
#include "orvane/core/serial/json.hpp"

namespace orvane::interaction::awareness {

namespace {

// Indexed by command.index(), so the order must match the alternatives of MotorCommand; a swapped
// pair would compile and print wrong names.
constexpr std::array<std::string_view, 18> kNames = {
    "RenderFrame", "UpdateDisplay", "ClearDisplay", "SetPanelVisibility", "SetZoom", "FitToView",
    "Navigate", "SelectNode", "SetLayout", "SetMode", "SetAwakening", "LoadScenario",
    "PlayAudio", "PanelUpdate", "Notification", "SetContinuousMode", "SetPhysics", "SetSceneAnimation"};

// `Name { a: x, b: y }` built field by field.
class Fields {
 public:
  explicit Fields(std::string_view name) : out_(name) {}
  Fields& add(std::string_view field, std::string value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += field;
    out_ += ": ";
    out_ += value;
    return *this;
  }
  // Adds the closing brace only if add() opened one. It moves the text out, so call it once, last.
  std::string done() { return first_ ? std::move(out_) : std::move(out_) + " }"; }

 private:
  std::string out_;
  bool first_ = true;
};

std::string of(const std::string& s) { return debug_form::quoted(s); }
std::string of(bool b) { return b ? "true" : "false"; }
std::string of(std::uint64_t v) { return std::to_string(v); }
std::string of(const PanelId& p) { return debug_text(p); }
std::string of(float f) {
  std::string out;
  // NaN and infinities get fixed spellings here, so append_f32 sees only finite values.
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  core::append_f32(out, f);
  return out;
}
std::string of(const core::serial::JsonValue& v) { return core::serial::write_json(v); }
// Keep this below the other overloads: for an optional of a built-in or standard type,
// argument-dependent lookup would not find an of() declared later.
template <class T> std::string of(const std::optional<T>& v) { return v ? "Some(" + of(*v) + ")" : "None"; }

}  // namespace

// A RenderFrame with frame_id 7 gives "RenderFrame { frame_id: 7 }". The last branch matches on
// having an enabled member rather than on a type, so it serves several commands. A new command
// with other members needs its own branch, or only its name is printed.
std::string debug_text(const MotorCommand& command) {
  Fields f(kNames[command.index()]);
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, motor::RenderFrame>) f.add("frame_id", of(c.frame_id));
        else if constexpr (std::is_same_v<T, motor::SetPanelVisibility>) f.add("panel", of(c.panel)).add("visible", of(c.visible));
        else if constexpr (std::is_same_v<T, motor::SetZoom>) f.add("level", of(c.level));
        else if constexpr (std::is_same_v<T, motor::Navigate>) f.add("target_node", of(c.target_node));
        else if constexpr (std::is_same_v<T, motor::SelectNode>) f.add("node_id", of(c.node_id));
        else if constexpr (std::is_same_v<T, motor::SetLayout>) f.add("algorithm", of(c.algorithm));
        else if constexpr (std::is_same_v<T, motor::SetMode>) f.add("mode", of(c.mode));
        else if constexpr (std::is_same_v<T, motor::LoadScenario>) f.add("path", of(c.path));
        else if constexpr (std::is_same_v<T, motor::PlayAudio>) f.add("sound", of(c.sound));
        else if constexpr (std::is_same_v<T, motor::PanelUpdate>)
          f.add("panel", of(c.panel)).add("title", of(c.title)).add("content", of(c.content));
        else if constexpr (std::is_same_v<T, motor::Notification>)
          f.add("level", of(c.level)).add("message", of(c.message)).add("duration_ms", of(c.duration_ms));
        else if constexpr (requires { c.enabled; }) f.add("enabled", of(c.enabled));
      },
      command);
  return f.done();
}

std::size_t panel_content_bytes(const core::serial::JsonValue& content) {
  // Compact output with non-ASCII text left as UTF-8, so "é" counts as 4 bytes including its
  // quotes. The replace handler substitutes invalid UTF-8, where the default strict handler would
  // throw.
  return content.get().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
}

}  // namespace orvane::interaction::awareness
