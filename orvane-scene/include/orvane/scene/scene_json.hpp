#pragma once
// The JSON form of scenes.
//
// The text writer is byte-stable: records in declaration order, nodes sorted by identifier,
// shortest round-trip numbers; scene signatures are computed over its bytes. The generic form
// is a nlohmann::json tree (members sorted by name at every level, singles widened to double).
// The readers take JSON text or a parsed value, report the first fault as a ReadError whose
// text is the system's message, and refuse scenes that cannot be flattened whole (cycles,
// excessive depth or expansion) and meshes whose indices point past their vertices.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/scene/camera.hpp"
#include "orvane/scene/color.hpp"
#include "orvane/scene/primitive.hpp"
#include "orvane/scene/scene_graph.hpp"
#include "orvane/scene/scene_node.hpp"
#include "orvane/scene/style.hpp"
#include "orvane/scene/transform.hpp"

namespace orvane::scene {

std::string write_scene_json(const SceneGraph& graph);
void append_scene_json(std::string& out, const SceneGraph& graph);

/// Throws core::serial::ReadError; from text the message ends with " at line L column C".
SceneGraph read_scene_json(std::string_view text);
SceneGraph read_scene(const nlohmann::json& value);

// The generic form of each record.
nlohmann::json to_generic_value(const SceneGraph& v);
nlohmann::json to_generic_value(const SceneNode& v);
nlohmann::json to_generic_value(const Primitive& v);
nlohmann::json to_generic_value(const Camera& v);
nlohmann::json to_generic_value(const Projection& v);
nlohmann::json to_generic_value(const Transform2D& v);
nlohmann::json to_generic_value(const Transform3D& v);
nlohmann::json to_generic_value(const Color& v);
nlohmann::json to_generic_value(const StrokeStyle& v);

}  // namespace orvane::scene
