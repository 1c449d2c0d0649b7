// Motor commands to the window, and what the window reports it shows.
#include "methods.hpp"
#include "orvane/core/serial/json_tree.hpp"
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

namespace methods {

Response motor_command(const RpcHandlers& h, Request& req) {
  if (!h.motor_tx) return error_response(std::move(req.id), server::kInternalError, "Motor channel not connected");
  const LooseParams p(req.params);
  const std::string& m = req.method;
  std::optional<MotorCommand> cmd;
  if (m == "motor.set_panel") {
    cmd = motor::SetPanelVisibility{parse_panel_id(p.string_or("panel", "")), p.boolean_or("visible", true)};
  } else if (m == "motor.set_zoom") {
    cmd = motor::SetZoom{static_cast<float>(p.number("level").value_or(1.0))};
  } else if (m == "motor.fit_to_view") {
    cmd = motor::FitToView{};
  } else if (m == "motor.set_mode") {
    cmd = motor::SetMode{p.string_or("mode", "")};
  } else if (m == "motor.navigate") {
    cmd = motor::Navigate{p.string_or("node_id", "")};
  } else if (m == "motor.set_awakening") {
    cmd = motor::SetAwakening{p.boolean_or("enabled", false)};
  } else if (m == "motor.panel.update") {
    const auto* content = p.member("content");
    cmd = motor::PanelUpdate{parse_panel_id(p.string_or("panel", "")), p.string("title"),
                             core::serial::JsonValue(content ? *content : json(nullptr))};
  } else if (m == "motor.notification") {
    cmd = motor::Notification{p.string_or("level", "info"), p.string_or("message", ""), p.unsigned_integer("duration_ms")};
  } else {
    return error_response(std::move(req.id), server::kMethodNotFound, "Unknown motor method: " + m);
  }
  if (!h.motor_tx->send(std::move(*cmd)))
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
