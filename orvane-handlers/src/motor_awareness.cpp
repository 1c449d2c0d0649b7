// Motor commands to the window, and what the window reports it shows.
#include "methods.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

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

MotorParams::MotorParams(const json& params) : p_(params.is_object() ? &params : nullptr) {
  if (!p_ && !params.is_null()) refuse("params must be an object");
}

void MotorParams::refuse(std::string message) {
  if (!error_) error_ = std::move(message);
}

const json* MotorParams::member(std::string_view key) const {
  if (!p_) return nullptr;
  auto it = p_->find(key);
  return it == p_->end() ? nullptr : &*it;
}

const json* MotorParams::given(std::string_view key) const {
  const json* m = member(key);
  return m && !m->is_null() ? m : nullptr;
}

std::optional<std::string> MotorParams::string(std::string_view key) {
  const json* m = given(key);
  if (!m) return std::nullopt;
  if (!m->is_string()) {
    refuse(std::string(key) + " must be a string");
    return std::nullopt;
  }
  return m->get<std::string>();
}

std::string MotorParams::string_or(std::string_view key, std::string_view fallback) {
  return string(key).value_or(std::string(fallback));
}

bool MotorParams::boolean_or(std::string_view key, bool fallback) {
  const json* m = given(key);
  if (!m) return fallback;
  if (!m->is_boolean()) {
    refuse(std::string(key) + " must be true or false");
    return fallback;
  }
  return m->get<bool>();
}

float MotorParams::float_or(std::string_view key, float fallback) {
  const json* m = given(key);
  if (!m) return fallback;
  // The window takes a 32-bit float: a number past its range would arrive as infinity, so it is
  // refused with the range it must keep to.
  if (!m->is_number() || !std::isfinite(static_cast<float>(m->get<double>()))) {
    const float most = std::numeric_limits<float>::max();
    refuse(fmt::format("{} must be a number from {} to {}", key, -most, most));
    return fallback;
  }
  return static_cast<float>(m->get<double>());
}

std::optional<std::uint64_t> MotorParams::unsigned_integer(std::string_view key) {
  const json* m = given(key);
  if (!m) return std::nullopt;
  if (m->is_number_unsigned() || (m->is_number_integer() && m->get<std::int64_t>() >= 0)) return m->get<std::uint64_t>();
  refuse(std::string(key) + " must be a whole number of 0 or more");
  return std::nullopt;
}

namespace {

constexpr MotorMethod kMotorMethods[] = {
    {"motor.set_panel",
     [](MotorParams& p) -> MotorCommand {
       return motor::SetPanelVisibility{parse_panel_id(p.string_or("panel", "")), p.boolean_or("visible", true)};
     },
     true},
    {"motor.set_zoom", [](MotorParams& p) -> MotorCommand { return motor::SetZoom{p.float_or("level", 1.0f)}; }, true},
    {"motor.fit_to_view", [](MotorParams&) -> MotorCommand { return motor::FitToView{}; }, true},
    {"motor.set_mode", [](MotorParams& p) -> MotorCommand { return motor::SetMode{p.string_or("mode", "")}; }, true},
    {"motor.navigate", [](MotorParams& p) -> MotorCommand { return motor::Navigate{p.string_or("node_id", "")}; },
     true},
    {"motor.set_awakening",
     [](MotorParams& p) -> MotorCommand { return motor::SetAwakening{p.boolean_or("enabled", false)}; }, true},
    {"motor.panel.update",
     [](MotorParams& p) -> MotorCommand {
       const auto* content = p.member("content");
       motor::PanelUpdate update{parse_panel_id(p.string_or("panel", "")), p.string("title"),
                                 core::serial::JsonValue(content ? *content : json(nullptr))};
       // The window keeps no larger content: refused here rather than dropped there.
       if (interaction::awareness::panel_content_bytes(update.content) > interaction::awareness::kMaxPanelContentBytes)
         p.refuse("content is larger than " + std::to_string(interaction::awareness::kMaxPanelContentBytes) +
                  " bytes of JSON");
       return update;
     },
     true},
    {"motor.notification",
     [](MotorParams& p) -> MotorCommand {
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
  MotorParams params(req.params);
  MotorCommand command = method->read(params);
  if (params.error()) return error_response(std::move(req.id), server::kInvalidParams, *params.error());
  if (!h.motor_tx->send(std::move(command)))
    return error_response(std::move(req.id), server::kInternalError, "Motor channel disconnected");
  return success(std::move(req.id), json{{"ok", true}});
}

Response introspect(const RpcHandlers& h, Request& req) {
  if (!h.rendering_awareness)
    return error_response(std::move(req.id), server::kInternalError, "Rendering awareness not wired to IPC");
  // The frame is copied under the lock (its bound data, one entry per service and edge, by a
  // shared pointer) and written out after it: the window records its next frame meanwhile.
  std::optional<interaction::frame::FrameIntrospection> frame;
  {
    auto lock = h.rendering_awareness->read();
    auto a = std::move(lock).into_inner();
    frame = a->content().last_frame();
  }
  json panels = json::array(), bound = json::array(), possible = json::array();
  if (!frame) {
    return success(std::move(req.id), json{{"frame_id", nullptr},
                                           {"visible_panels", std::move(panels)},
                                           {"bound_data", std::move(bound)},
                                           {"possible_interactions", std::move(possible)},
                                           {"visible_panel_count", 0}});
  }
  for (const auto& s : frame->panels) panels.push_back(core::serial::to_value(s));
  bound.get_ref<json::array_t&>().reserve(frame->bound_data.size());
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
  // The frame is copied under the lock and searched after it: its bound data may be listed
  // only now, and the window records its next frame meanwhile.
  std::optional<interaction::frame::FrameIntrospection> frame;
  if (h.rendering_awareness) {
    auto lock = h.rendering_awareness->read();
    frame = std::move(lock).into_inner()->content().last_frame();
  }
  const bool shown = frame && frame->is_showing_data(data_id);
  return success(std::move(req.id), json{{"showing", shown}, {"data_id", std::move(data_id)}});
}

}  // namespace methods
}  // namespace orvane::handlers
