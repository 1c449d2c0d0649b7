// Drag-and-drop payloads: the frame state carries one payload at a time, and a frame's end drops
// one whose button is up, so a release beside every target delivers nothing.

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "frame_state.hpp"
#include "journal_json.hpp"

namespace orvane::desktop {

namespace {
using nlohmann::json;

// None while the toolkit has no valid mouse position, so callers can tell an absent pointer from
// one at the origin.
std::optional<Vec2> pointer() {
  if (!ImGui::IsMousePosValid()) return std::nullopt;
  ImVec2 p = ImGui::GetIO().MousePos;
  return Vec2{p.x, p.y};
}
}  // namespace

void Ui::drag_source(const Response& source, std::string_view type, std::string_view value, std::string_view caption) {
  // On the release frame the button is already up, so the payload stays as the last held frame
  // left it and drop_target can still take it.
  if (!source.dragged || !ImGui::GetIO().MouseDown[0]) return;
  s_.drag = DragPayload{std::string(type), std::string(value)};
  std::optional<Vec2> at = pointer();
  if (Journal* j = journal())
    j->add(json{{"kind", "drag"}, {"type", type}, {"value", value}, {"pos", at ? journal_json::pt(*at) : json()}}.dump());
  if (!caption.empty() && at)
    foreground_painter().text(*at + Vec2(14, 14), Anchor::LeftTop, caption, 13.0f, Color32::rgb(230, 230, 235));
}

// Points into the frame state's own payload, so it must not be kept past a drop or the frame's
// end.
const DragPayload* Ui::carried(std::string_view type) const {
  return s_.drag && s_.drag->type == type ? &*s_.drag : nullptr;
}

DropResponse Ui::drop_target(std::string_view id, Rect rect, std::string_view type) {
  DropResponse r;
  std::optional<Vec2> at = pointer();
  if (!carried(type) || !at || !rect.contains(*at)) return r;
  r.hovered = true;
  Journal* j = journal();
  // A held button only reports hovering; the first frame with the button up delivers.
  if (ImGui::GetIO().MouseDown[0]) {
    if (j) j->add(json{{"kind", "drop_hover"}, {"target", id}, {"type", type}, {"rect", journal_json::rect(rect)}}.dump());
    return r;
  }
  // Taking the payload clears it: of two overlapping targets the one asked first gets the value,
  // and end_drag finds nothing left to drop.
  r.dropped = std::move(s_.drag->value);
  s_.drag.reset();
  if (j)
    j->add(json{{"kind", "drop"}, {"type", type}, {"value", *r.dropped}, {"target", id}, {"rect", journal_json::rect(rect)}}
               .dump());
  return r;
}

void FrameState::end_drag() {
  if (!drag || ImGui::GetIO().MouseDown[0]) return;
  if (journal_enabled) journal.add(json{{"kind", "drop"}, {"type", drag->type}, {"value", drag->value}, {"target", nullptr}}.dump());
  drag.reset();
}

}  // namespace orvane::desktop
