// Motor commands to the window, and what the window reports it shows.
#include "methods.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/handlers/motor_methods.hpp"
#include "orvane/handlers/params.hpp"
#include "orvane/interaction/frame_introspection.hpp"

namespace orvane::handlers {

using nlohmann::json;
using server::error_response;
using server::success;
namespace motor = interaction::awareness::motor;
using interaction::awareness::PanelId;

PanelId parse_panel_id(std::string_view name) {
  using K = PanelId::Kind;
  if (name == "controls" || name == "left_sidebar") return K::LeftSidebar;
  if (name == "right_sidebar") return K::RightSidebar;
  if (name == "top_menu") return K::TopMenu;
  if (name == "dashboard" || name == "system_dashboard") return K::SystemDashboard;
  if (name == "audio" || name == "audio_panel") return K::AudioPanel;
  if (name == "trust" || name == "trust_dashboard") return K::TrustDashboard;
  if (name == "proprioception") return K::Proprioception;
  if (name == "graph_stats") return K::GraphStats;
  return PanelId::custom(std::string(name));
}

namespace {

constexpr MotorMethod kMotorMethods[] = {
    {"motor.set_panel",
     [](const LooseParams& p) -> MotorCommand {
       return motor::SetPanelVisibility{parse_panel_id(p.string_or("panel", "")), p.boolean_or("visible", true)};
     },
     true},
    {"motor.set_zoom",
     [](const LooseParams& p) -> MotorCommand { return motor::SetZoom{static_cast<float>(p.number("level").value_or(1.0))}; },
     true},
    {"motor.fit_to_view", [](const LooseParams&) -> MotorCommand { return motor::FitToView{}; }, true},
    {"motor.set_mode", [](const LooseParams& p) -> MotorCommand { return motor::SetMode{p.string_or("mode", "")}; }, true},
    {"motor.navigate", [](const LooseParams& p) -> MotorCommand { return motor::Navigate{p.string_or("node_id", "")}; },
     true},
    {"motor.set_awakening",
     [](const LooseParams& p) -> MotorCommand { return motor::SetAwakening{p.boolean_or("enabled", false)}; }, true},
    {"motor.panel.update",
     [](const LooseParams& p) -> MotorCommand {
       const auto* content = p.member("content");
       return motor::PanelUpdate{parse_panel_id(p.string_or("panel", "")), p.string("title"),
                                 core::serial::JsonValue(content ? *content : json(nullptr))};
     },
     true},
    {"motor.notification",
     [](const LooseParams& p) -> MotorCommand {
       return motor::Notification{p.string_or("level", "info"), p.string_or("message", ""),
                                  p.unsigned_integer("duration_ms")};
     },
     true},
};

}  // namespace

std::span<const MotorMethod> motor_methods() { return kMotorMethods; }

const MotorMethod* find_motor_method(std::string_view method) {
  for (const MotorMethod& m : kMotorMethods)
    if (m.name == method) return &m;
  return nullptr;
}

namespace methods {

Response motor_command(const RpcHandlers& h, Request& req) {
  if (!h.motor_tx) return error_response(std::move(req.id), server::kInternalError, "Motor channel not connected");
  // The dispatcher routes only the table's names here; a caller that routes others gets -32601.
  const MotorMethod* method = find_motor_method(req.method);
  if (!method) return error_response(std::move(req.id), server::kMethodNotFound, "Unknown motor method: " + req.method);
  if (!h.motor_tx->send(method->read(LooseParams(req.params))))
    return error_response(std::move(req.id), server::kInternalError, "Motor channel disconnected");
  return success(std::move(req.id), json{{"ok", true}});
}

Response introspect(const RpcHandlers& h, Request& req) {
  if (!h.rendering_awareness)
    return error_response(std::move(req.id), server::kInternalError, "Rendering awareness not wired to IPC");
  auto lock = h.rendering_awareness->read();
  auto a = std::move(lock).into_inner();
  const auto& frame = a->content().last_frame();
  json panels = json::array(), bound = json::array(), possible = json::array();
  if (!frame) {
    return success(std::move(req.id), json{{"frame_id", nullptr},
                                           {"visible_panels", std::move(panels)},
                                           {"bound_data", std::move(bound)},
                                           {"possible_interactions", std::move(possible)},
                                           {"visible_panel_count", 0}});
  }
  for (const auto& s : frame->panels) panels.push_back(core::serial::to_value(s));
  for (const auto& b : frame->bound_data) bound.push_back(core::serial::to_value(b));
  for (const auto& i : frame->possible_interactions) possible.push_back(core::serial::to_value(i));
  return success(std::move(req.id), json{{"frame_id", frame->frame_id},
                                         {"visible_panels", std::move(panels)},
                                         {"bound_data", std::move(bound)},
                                         {"possible_interactions", std::move(possible)},
                                         {"visible_panel_count", frame->visible_panel_count()}});
}

Response panels(const RpcHandlers& h, Request& req) {
  json list = json::array();
  if (h.rendering_awareness) {
    auto lock = h.rendering_awareness->read();
    auto a = std::move(lock).into_inner();
    for (const auto& id : a->visible_panels()) list.push_back(core::serial::to_value(id));
  }
  return success(std::move(req.id), json{{"panels", std::move(list)}});
}

Response showing(const RpcHandlers& h, Request& req) {
  std::string data_id = LooseParams(req.params).string_or("data_id", "");
  bool shown = false;
  if (h.rendering_awareness) {
    auto lock = h.rendering_awareness->read();
    shown = std::move(lock).into_inner()->is_showing_data(data_id);
  }
  return success(std::move(req.id), json{{"showing", shown}, {"data_id", std::move(data_id)}});
}

}  // namespace methods
}  // namespace orvane::handlers
