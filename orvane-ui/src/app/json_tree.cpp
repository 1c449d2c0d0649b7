/*
 * Draws a JSON value as nested collapsible sections and single lines of text.
 * render_composition_entry puts a heading above the value and starts render_json_value at depth 0;
 * that function and section then call each other one level deeper for each open container. Keys
 * and leaves are cut and cleaned by desktop::peer_text before they are drawn. The open flags in
 * the window's memory are the only state kept between frames.
 */
#include "orvane/ui/app/json_tree.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/desktop/text.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::app {

namespace w = desktop::widgets;
using nlohmann::json;

namespace {

/// A collapsible section whose open flag the window keeps under its identity in the parent.
void section(desktop::Ui& ui, const std::string& header, unsigned depth, const json& body) {
  w::id_scope(ui, header, [&](desktop::Ui& ui) {
    bool& open = ui.memory().get<bool>(ui.id("json_section_open"), false);
    // The flip goes through the reference into the window's memory and comes before the test
    // below, so a click shows or hides the body in the same frame.
    if (w::selectable(ui, (open ? "▼ " : "▶ ") + header, open)) open = !open;
    if (open) render_json_value(ui, body, depth + 1);
  });
}

void more_members(desktop::Ui& ui, std::size_t total) {
  if (total > kJsonMembersShown)
    w::text(ui, fmt::format("… {} more not shown", total - kJsonMembersShown), w::kSmallSize);
}

}  // namespace

std::string format_json_leaf(const json& value) {
  std::string text;
  switch (value.type()) {
    case json::value_t::string:
      // Taken directly, since dump would add quotes and escapes.
      text = value.get_ref<const std::string&>();
      break;
    case json::value_t::discarded:
      text = "null";
      break;
    default:
      // Numbers as their JSON text (1 and 1.0 stay apart), containers compact; a peer's broken
      // UTF-8 becomes U+FFFD instead of an exception.
      text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  // Control characters and invalid bytes become U+FFFD: the text is drawn as it is, never styled.
  return desktop::peer_text(text, kJsonTextChars);
}

void render_json_value(desktop::Ui& ui, const json& value, unsigned depth) {
  if (value.is_object()) {
    std::size_t shown = 0;
    for (const auto& [key, member] : value.items()) {
      // The count is compared before it is raised, so exactly kJsonMembersShown members are drawn
      // before the loop ends.
      if (shown++ == kJsonMembersShown) break;
      const std::string name = desktop::peer_text(key, kJsonTextChars);
      // From kJsonSectionDepth on, a container becomes one line of compact JSON, which bounds the
      // recursion however deep the value nests.
      if (depth < kJsonSectionDepth && member.is_structured()) {
        section(ui, name, depth, member);
      } else {
        w::row(ui, [&](desktop::Ui& ui) {
          w::text(ui, name + ":", w::kBodySize, std::nullopt, true);
          w::fitted_text(ui, format_json_leaf(member));
        });
      }
    }
    more_members(ui, value.size());
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size() && i < kJsonMembersShown; ++i) {
      const json& element = value[i];
      if (depth < kJsonSectionDepth && element.is_structured())
        section(ui, fmt::format("[{}]", i), depth, element);
      else
        w::fitted_text(ui, fmt::format("[{}] {}", i, format_json_leaf(element)));
    }
    more_members(ui, value.size());
  } else {
    w::fitted_text(ui, format_json_leaf(value));
  }
}

void render_composition_entry(desktop::Ui& ui, std::string_view key, const std::optional<std::string>& title,
                              const json& content) {
  // The scope uses the key, not the title, so entries with equal titles keep separate open flags.
  w::id_scope(ui, key, [&](desktop::Ui& ui) {
    w::fitted_text(ui, desktop::peer_text(title ? *title : std::string(key), kJsonTextChars), w::kHeadingSize, std::nullopt,
                   desktop::TextStyle::Bold);
    w::separator(ui);
    render_json_value(ui, content, 0);
    w::space(ui, 8);
  });
}

}  // namespace orvane::ui::app
