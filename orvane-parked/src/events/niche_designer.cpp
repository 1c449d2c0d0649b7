/*
 * Draws a panel in which the user picks a template, drops veltans onto its capability slots and
 * deploys the result. The design is selected_template plus assignments, a map from capability to
 * veltan id. select_template, drop_veltan and unassign_veltan change it and then call validate,
 * whose result decides the validation text and whether the deploy button reacts. Deploying sends a
 * NicheDeployed event to the shared handler through hand_over and leaves the design as it was.
 */
#include "orvane/parked/events/niche_designer.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/core/model/instance_id.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::events {

namespace {
namespace w = desktop::widgets;
constexpr std::string_view kTarget = "orvane_ui::niche_designer";
constexpr desktop::Color32 kGreen{0, 255, 0, 255}, kRed{255, 0, 0, 255}, kYellow{255, 255, 0, 255},
    kGrey{160, 160, 160, 255}, kLightBlue{173, 216, 230, 255};

void journal(desktop::Ui& ui, nlohmann::json entry, const desktop::Rect& r) {
  if (desktop::Journal* j = ui.journal()) {
    entry["rect"] = {r.min.x, r.min.y, r.max.x, r.max.y};
    j->add(entry.dump());
  }
}

// The deploy button draws its own colours: the toolkit's button has one look for both states.
bool deploy_button(desktop::Ui& ui, bool enabled) {
  constexpr std::string_view kLabel = "🚀 Deploy Niche";
  constexpr float kSize = 16;
  desktop::Painter p = ui.painter();
  const desktop::Vec2 text = p.text_size(kLabel, kSize);
  // The label is centred, so the extra 24 by 12 becomes 12 units of padding left and right and 6
  // above and below: a text of 100 by 16 gives a button of 124 by 28.
  const desktop::Response r = ui.allocate("deploy_niche", text + desktop::Vec2(24, 12));
  const desktop::Color32 fill = enabled ? desktop::Color32{0, 120, 0, 255} : desktop::Color32{60, 60, 60, 255};
  const desktop::Color32 ink = enabled ? desktop::Color32{255, 255, 255, 255} : kGrey;
  p.rect_filled(r.rect, 4, fill);
  p.text(r.rect.center(), desktop::Anchor::Center, kLabel, kSize, ink);
  journal(ui, {{"kind", "niche_deploy"}, {"enabled", enabled}}, r.rect);
  // Space is allocated and the journal entry written in both states; a disabled button merely
  // ignores its clicks.
  return enabled && r.clicked_primary();
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}
}  // namespace

// Only Valid unlocks deployment, so a Warning blocks it just as missing capabilities do.
bool can_deploy(const ValidationResult& v) noexcept { return std::holds_alternative<Valid>(v); }

std::string validation_label(const ValidationResult& v) {
  return std::visit(
      [](const auto& r) -> std::string {
        using V = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<V, Valid>) return "✓ All requirements met";
        else if constexpr (std::is_same_v<V, MissingRequired>) return "✖ Missing required capabilities: " + joined(r.capabilities);
        else if constexpr (std::is_same_v<V, Warning>) return "⚠ " + r.text;
        else return "✖ Conflicts detected:";
      },
      v);
}

std::string slot_drop_hover_text(std::string_view capability) {
  return fmt::format("Drop veltan here to assign to {} capability", capability);
}

NicheDesigner::NicheDesigner(SharedEventHandler event_handler, std::shared_ptr<core::Runtime> runtime)
    : event_handler_(std::move(event_handler)), runtime_(std::move(runtime)) {
  core::log::info(kTarget, "🎨 Creating niche designer");
}

void NicheDesigner::select_template(livelink::NicheTemplate t) {
  core::log::info(kTarget, "📋 Selected template: {}", t.name);
  selected_template = std::move(t);
  // Assignments belong to the previous template's slots, so they go before validate runs. Even a
  // capability that both templates share has to be assigned again.
  assignments.clear();
  validate();
}

void NicheDesigner::unassign_veltan(const std::string& capability) {
  auto it = assignments.find(capability);
  if (it == assignments.end()) return;
  // Logged before the erase, because the erase invalidates the iterator that supplies the veltan
  // id.
  core::log::info(kTarget, "✖ Unassigned {} from {}", it->second, capability);
  assignments.erase(it);
  validate();
}

void NicheDesigner::drop_veltan(const std::string& capability, const std::string& veltan_id) {
  core::log::info(kTarget, "🎯 Veltan {} dropped on capability {}", veltan_id, capability);
  auto v = std::find_if(available_veltans.begin(), available_veltans.end(),
                        [&](const livelink::Veltan& x) { return x.id == veltan_id; });
  if (v == available_veltans.end()) return;
  // A veltan may fill only a slot whose capability it lists. A refused drop returns before the map
  // is touched, so the slot keeps its current occupant and the validation stays current.
  if (std::find(v->capabilities.begin(), v->capabilities.end(), capability) == v->capabilities.end()) {
    core::log::warn(kTarget, "⚠ Veltan {} does not have capability {}", v->name, capability);
    return;
  }
  // Overwrites any earlier occupant of the slot. Other slots are not looked at, so one veltan can
  // serve several capabilities.
  assignments[capability] = veltan_id;
  core::log::info(kTarget, "✓ Assigned {} to {}", v->name, capability);
  validate();
}

void NicheDesigner::validate() {
  if (!selected_template) {
    // Without a template nothing can be missing, so Valid here does not mean there is something to
    // deploy; deploy_niche tests for the template itself.
    validation = Valid{};
    return;
  }
  std::vector<std::string> missing;
  // Missing names keep the template's order, and optional capabilities are not considered. With A
  // and B required and only B assigned, the result is MissingRequired holding A.
  for (const std::string& c : selected_template->required_veltans)
    if (!assignments.contains(c)) missing.push_back(c);
  if (missing.empty())
    validation = Valid{};
  else
    validation = MissingRequired{std::move(missing)};
}

std::optional<std::string> NicheDesigner::deploy_niche() {
  // The validation result is not consulted here: ui calls this only after a click on the enabled
  // button, and another caller would have to check can_deploy first.
  if (!selected_template) return std::nullopt;
  core::log::info(kTarget, "🚀 Deploying niche: {}", selected_template->name);
  std::string niche_id = "niche-" + core::random_uuid_v4();
  if (!hand_over(*runtime_, event_handler_, NicheDeployed{niche_id, *selected_template}))
    core::log::warn(kTarget, "⚠ Niche {} not handed over: the runtime has stopped", niche_id);
  // The id is returned even when the hand-over failed, so a value does not prove that the event
  // was delivered; nullopt means only that no template was selected.
  return niche_id;
}

void NicheDesigner::render_veltan_slot(desktop::Ui& ui, const std::string& capability, bool required) {
  const livelink::Veltan* occupant = nullptr;
  if (auto a = assignments.find(capability); a != assignments.end())
    for (const livelink::Veltan& v : available_veltans)
      if (v.id == a->second) occupant = &v;
  // A click is only noted while the row is drawn and is carried out after the frame and the
  // journal entry, so both describe the same occupant.
  bool unassign = false;
  // Slots sit inside the template's group box, and boxes do not nest: the slot's frame is a
  // stroke around its row.
  w::space(ui, 4);
  w::id_scope(ui, "slot:" + capability, [&](desktop::Ui& u) {
    w::row(u, [&](desktop::Ui& r) {
      w::space(r, 6);
      w::text(r, capability + ":");
      if (occupant) {
        w::text(r, "✓ " + occupant->name, w::kBodySize, kGreen);
        unassign = w::button(r, "✖", true);
      } else if (required) {
        w::text(r, "Drop veltan here (required)", w::kBodySize, kRed);
      } else {
        w::text(r, "Drop veltan here (optional)", w::kBodySize, kGrey);
      }
    });
  });
  desktop::Rect rect = w::last_item_rect().expand(4);
  // Stretches the frame at least to the right edge of the available area, so a slot with a short
  // label offers as wide a drop target as one with a long label.
  rect.max.x = std::max(rect.max.x, ui.available_rect().max.x);
  ui.painter().rect_stroke(rect, 4, 1, desktop::Color32{70, 70, 80, 255});
  w::space(ui, 4);
  journal(ui, {{"kind", "niche_slot"}, {"capability", capability}, {"occupant", occupant ? occupant->id : ""}}, rect);
  if (unassign) unassign_veltan(capability);
  // The kit hands a released payload to the one target under the pointer, so a drop is consumed once.
  const desktop::DropResponse drop = ui.drop_target("niche_slot:" + capability, rect, kVeltanPayload);
  if (drop.hovered) {
    desktop::Painter fg = ui.foreground_painter();
    fg.rect_stroke(rect.expand(2), 4, 2, kLightBlue);
    if (auto at = ui.input().pointer)
      fg.text(*at + desktop::Vec2(14, -18), desktop::Anchor::LeftTop, slot_drop_hover_text(capability), 13,
              desktop::Color32{230, 230, 235, 255});
  }
  if (drop.dropped) drop_veltan(capability, *drop.dropped);
}

void NicheDesigner::ui(desktop::Ui& ui) {
  w::column(ui, [&](desktop::Ui& u) {
    w::heading(u, "🎨 Niche Designer");
    w::separator(u);
    w::row(u, [&](desktop::Ui& r) {
      w::text(r, "Template:");
      // The closed face names the selection; without one a placeholder stands first.
      std::vector<std::string> items;
      // index is the row shown as chosen, and offset is 1 when an extra row stands before the
      // templates. With nothing selected and templates A and B, the rows are the placeholder, A
      // and B; picking row 2 selects templates[2 - 1], which is B.
      std::size_t index = 0, offset = 0;
      if (!selected_template) {
        items.push_back("Select a template...");
        offset = 1;
      }
      for (std::size_t i = 0; i < templates.size(); ++i) {
        items.push_back(templates[i].name);
        if (selected_template && templates[i].id == selected_template->id) index = i;
      }
      // The selected template may no longer be in the list. Its name then becomes an extra first
      // row, so the closed box still shows what is being designed.
      if (selected_template &&
          std::none_of(templates.begin(), templates.end(),
                       [&](const livelink::NicheTemplate& t) { return t.id == selected_template->id; })) {
        items.insert(items.begin(), selected_template->name);
        offset = 1;
        index = 0;
      } else if (selected_template) {
        index += offset;
      }
      w::id_scope(r, "template_selector", [&](desktop::Ui& s) {
        // A row below offset is the extra one and has no entry in templates, so picking it changes
        // nothing; without this test the subtraction would wrap around.
        if (w::combo(s, "##template_selector", items, index) && index >= offset)
          select_template(templates[index - offset]);
      });
    });
    w::space(u, 8);
    // This return leaves the column's lambda, so everything below it can rely on selected_template
    // holding a value.
    if (!selected_template) {
      w::text(u, "Select a template to start designing", w::kBodySize, kGrey);
      return;
    }
    const livelink::NicheTemplate t = *selected_template;  // this frame's copy: a slot may change the design
    w::group_box(u, [&](desktop::Ui& g) {
      w::text(g, "Validation");
      w::separator(g);
      const desktop::Color32 colour = std::holds_alternative<Valid>(validation)     ? kGreen
                                      : std::holds_alternative<Warning>(validation) ? kYellow
                                                                                    : kRed;
      w::text(g, validation_label(validation), w::kBodySize, colour);
      if (const auto* c = std::get_if<Conflicts>(&validation))
        for (const std::string& line : c->conflicts) w::text(g, line);
    });
    w::space(u, 8);
    w::group_box(u, [&](desktop::Ui& g) {
      w::text(g, t.name, 16);
      w::text(g, t.description);
      w::space(g, 8);
      w::text(g, "Required Veltans:");
      for (const std::string& c : t.required_veltans) render_veltan_slot(g, c, true);
      w::space(g, 8);
      if (!t.optional_veltans.empty()) {
        w::text(g, "Optional Veltans:");
        for (const std::string& c : t.optional_veltans) render_veltan_slot(g, c, false);
      }
    });
    w::space(u, 8);
    // Read after the slots were drawn, so a drop or removal in this frame already counts for the
    // button, while the validation box above still shows the result from before it.
    const bool valid = can_deploy(validation);
    if (deploy_button(u, valid)) deploy_niche();
    if (!valid) w::text(u, "Complete all required assignments to deploy", w::kBodySize, kGrey);
  });
}

}  // namespace orvane::ui::events
