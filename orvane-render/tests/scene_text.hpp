#pragma once
// Scenes for the tests, written as the JSON text peers send and read by the scene reader.

#include <string>

#include "orvane/scene/scene_json.hpp"

namespace orvane::render::testing {

inline constexpr const char* kStroke = R"({"color":[0,0,0,1],"width":1.5,"cap":"Butt","join":"Miter"})";

/// One node object; `extra` holds further members ("label":"x", "visible":false ...).
inline std::string node(const std::string& id, const std::string& primitives, const std::string& children = "",
                        const std::string& transform = "[1,0,0,0,1,0]", const std::string& extra = "") {
  return "\"" + id + "\":{\"id\":\"" + id + "\",\"transform\":" + transform + ",\"primitives\":[" + primitives +
         "],\"children\":[" + children + "],\"opacity\":1" +
         (extra.find("\"visible\"") == std::string::npos ? ",\"visible\":true" : "") + (extra.empty() ? "" : "," + extra) +
         "}";
}

inline scene::SceneGraph scene_of(const std::string& nodes, const std::string& camera = "null") {
  return scene::read_scene_json("{\"nodes\":{" + nodes + "},\"root_id\":\"root\",\"camera\":" + camera + "}");
}

/// A scene whose root holds the given primitives.
inline scene::SceneGraph root_with(const std::string& primitives) { return scene_of(node("root", primitives)); }

}  // namespace orvane::render::testing
