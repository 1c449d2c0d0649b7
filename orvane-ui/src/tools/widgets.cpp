/*
 * Wraps Dear ImGui controls for the tools: a text field bound to a std::string, a read-only box, a
 * disabled scope and a table that draws only its rows in view. The field and the box also write an
 * entry with id, text and rectangle to the journal when the Ui has one.
 */
#include "widgets.hpp"

#include <algorithm>
#include <cstring>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "orvane/desktop/text.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::widgets {

namespace {
// Reads the rectangle of the last item submitted, so it must be called before another item
// follows.
nlohmann::json rect_json() {
  ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  return nlohmann::json::array({a.x, a.y, b.x, b.y});
}

int resize_callback(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* target = static_cast<std::string*>(data->UserData);
    // Resizing may move the string's storage, so ImGui has to be given the new address; otherwise
    // it would go on writing to the old one.
    target->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = target->data();
  }
  return 0;
}
}  // namespace

bool text_field(desktop::Ui& ui, std::string_view id, std::string& value, float width, std::size_t max_bytes) {
  std::string label = "##" + std::string(id);
  ImGui::SetNextItemWidth(width);
  // The capacity leaves out the terminating zero, which the size given to ImGui must include.
  bool changed = ImGui::InputText(label.c_str(), value.data(), value.capacity() + 1, ImGuiInputTextFlags_CallbackResize,
                                  resize_callback, &value);
  if (value.size() > max_bytes) {
    // Steps back to the start of a UTF-8 character so that none is split. With a limit of 4,
    // "abcé" (5 bytes) is cut to "abc".
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    value.resize(cut);
  }
  if (auto* j = ui.journal())
    j->add(nlohmann::json{{"kind", "text_field"}, {"id", std::string(id)}, {"text", value}, {"rect", rect_json()}}.dump());
  return changed;
}

void same_line(float gap) { ImGui::SameLine(0, gap); }

void enabled_scope(desktop::Ui& ui, bool enabled, const std::function<void(desktop::Ui&)>& body) {
  ImGui::BeginDisabled(!enabled);
  body(ui);
  ImGui::EndDisabled();
}

void read_only_box(desktop::Ui& ui, std::string_view id, std::string_view s, float height) {
  const std::string shown = desktop::display_text(desktop::peer_text(s, 65536));
  std::string child = "##" + std::string(id);
  ImGui::BeginChild(child.c_str(), ImVec2(0, height), true);
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  ImGui::PopTextWrapPos();
  // Applies only within a pixel of the end, so a reader who has scrolled back stays put.
  if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1) ImGui::SetScrollHereY(1.0f);  // follow the typing
  ImGui::EndChild();
  // Records the text as passed in, not the form prepared for display.
  if (auto* j = ui.journal())
    j->add(nlohmann::json{{"kind", "text_box"}, {"id", std::string(id)}, {"text", std::string(s)}, {"rect", rect_json()}}.dump());
}

void table(desktop::Ui& ui, std::string_view id, const std::vector<Column>& columns,
           const std::vector<std::vector<Cell>>& rows, float header_height, float row_height) {
  std::string name(id);
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Resizable | ImGuiTableFlags_SizingFixedFit;
  // EndTable may be called only after BeginTable has returned true, hence the early return.
  if (!ImGui::BeginTable(name.c_str(), static_cast<int>(columns.size()), flags)) return;
  for (const Column& c : columns) {
    std::string t = desktop::display_text(c.title);
    if (c.width > 0) ImGui::TableSetupColumn(t.c_str(), ImGuiTableColumnFlags_WidthFixed, c.width);
    else ImGui::TableSetupColumn(t.c_str(), ImGuiTableColumnFlags_WidthStretch);
  }
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, header_height);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    ImGui::TableSetColumnIndex(static_cast<int>(c));
    desktop::widgets::text(ui, columns[c].title, desktop::widgets::kBodySize, std::nullopt, true);
  }
  ImGuiListClipper clipper;
  // Only the rows in view are submitted. The clipper works out positions from row_height, so every
  // row has to keep to that height.
  clipper.Begin(static_cast<int>(rows.size()), row_height);
  while (clipper.Step())
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      ImGui::TableNextRow(0, row_height);
      const auto& row = rows[static_cast<std::size_t>(i)];
      // A short row leaves its last columns blank, and cells beyond the columns are ignored.
      for (std::size_t c = 0; c < columns.size() && c < row.size(); ++c) {
        ImGui::TableSetColumnIndex(static_cast<int>(c));
        ImGui::AlignTextToFramePadding();
        desktop::widgets::text(ui, row[c].text, desktop::widgets::kBodySize, row[c].color);
      }
    }
  ImGui::EndTable();
}

}  // namespace orvane::ui::widgets
