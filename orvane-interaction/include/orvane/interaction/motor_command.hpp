#pragma once
// One instruction to the desktop window. It has no JSON form; its debug text goes into the
// proprioception panel's motor history.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "orvane/core/serial/json_value.hpp"
#include "orvane/interaction/panel_id.hpp"

namespace orvane::interaction::awareness {

namespace motor {
struct RenderFrame { std::uint64_t frame_id = 0; };
struct UpdateDisplay {};
struct ClearDisplay {};
struct SetPanelVisibility { PanelId panel; bool visible = false; };
struct SetZoom { float level = 1.0f; };
struct FitToView {};
struct Navigate { std::string target_node; };
struct SelectNode { std::optional<std::string> node_id; };
struct SetLayout { std::string algorithm; };
struct SetMode { std::string mode; };
struct SetAwakening { bool enabled = false; };
struct LoadScenario { std::string path; };
struct PlayAudio { std::string sound; };
struct PanelUpdate { PanelId panel; std::optional<std::string> title; core::serial::JsonValue content; };
struct Notification { std::string level; std::string message; std::optional<std::uint64_t> duration_ms; };
struct SetContinuousMode { bool enabled = false; };
struct SetPhysics { bool enabled = false; };
struct SetSceneAnimation { bool enabled = false; };
}  // namespace motor

using MotorCommand =
    std::variant<motor::RenderFrame, motor::UpdateDisplay, motor::ClearDisplay, motor::SetPanelVisibility,
                 motor::SetZoom, motor::FitToView, motor::Navigate, motor::SelectNode, motor::SetLayout, motor::SetMode,
                 motor::SetAwakening, motor::LoadScenario, motor::PlayAudio, motor::PanelUpdate, motor::Notification,
                 motor::SetContinuousMode, motor::SetPhysics, motor::SetSceneAnimation>;

/// The motor channel between a server and the window: a send never waits; beyond this many
/// queued commands the oldest goes.
inline constexpr std::size_t kMotorQueueCapacity = 1024;

/// The largest panel content the window keeps, in bytes of its compact JSON: larger content is
/// refused by the window, so also by the method that carries it.
inline constexpr std::size_t kMaxPanelContentBytes = 1024 * 1024;
/// The size the window measures a panel content by.
std::size_t panel_content_bytes(const core::serial::JsonValue& content);

/// `SetZoom { level: 1.5 }`, `SelectNode { node_id: Some("n1") }`, `UpdateDisplay`; panel
/// content prints as its compact JSON.
std::string debug_text(const MotorCommand& command);

}  // namespace orvane::interaction::awareness
