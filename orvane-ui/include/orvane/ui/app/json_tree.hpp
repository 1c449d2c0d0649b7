#pragma once
// JSON that other services push into the window, drawn as a tree of collapsible sections: the
// "Composition Panels" window. Pushed content is a peer's text: every leaf is drawn as plain text,
// cut at 4,096 characters, and a level shows at most 1,000 members.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvane::desktop {
class Ui;
}

namespace orvane::ui::app {

constexpr std::size_t kJsonMembersShown = 1000;
constexpr std::size_t kJsonTextChars = 4096;
/// Sections open down to this depth; deeper containers are one line of compact JSON.
constexpr unsigned kJsonSectionDepth = 4;

/// The one-line text of a value: null, true/false, the number's JSON text, a string bare (no
/// quotes or escapes), a container as compact JSON. Cut at `kJsonTextChars` characters.
std::string format_json_leaf(const nlohmann::json& value);

/// The value at `depth` (0 at the top of a panel): members in key order, containers as closed
/// sections (the header "▶ key" or "▶ [i]", "▼ …" while open).
void render_json_value(desktop::Ui& ui, const nlohmann::json& value, unsigned depth = 0);

/// One entry of the "Composition Panels" window: its title (or key) as a heading, a separator,
/// the value's tree and 8 points of space.
void render_composition_entry(desktop::Ui& ui, std::string_view key, const std::optional<std::string>& title,
                              const nlohmann::json& content);

}  // namespace orvane::ui::app
