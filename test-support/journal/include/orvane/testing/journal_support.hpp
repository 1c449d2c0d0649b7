#pragma once
// Reading headless journals in the dashboards' tests: entries of a kind, label texts in order,
// and clicks on a widget found by its text.

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::journal_testing {

inline std::vector<nlohmann::json> entries(const desktop::Journal& j, std::string_view kind = {}) {
  std::vector<nlohmann::json> out;
  for (const auto& e : j.entries()) {
    auto v = nlohmann::json::parse(e);
    if (kind.empty() || v["kind"] == kind) out.push_back(std::move(v));
  }
  return out;
}

inline std::vector<std::string> label_texts(const desktop::Journal& j) {
  std::vector<std::string> out;
  for (const auto& e : entries(j, "label")) out.push_back(e["text"]);
  return out;
}

/// Texts of widgets and of painted shapes, in drawing order.
inline std::vector<std::string> all_texts(const desktop::Journal& j) {
  std::vector<std::string> out;
  for (const auto& e : entries(j))
    if (e["kind"] == "label" || e["kind"] == "text") out.push_back(e["text"]);
  return out;
}
inline bool has_text(const desktop::Journal& j, std::string_view s) {
  auto t = all_texts(j);
  return std::find(t.begin(), t.end(), s) != t.end();
}

/// The first label with this text, or null.
inline nlohmann::json find_label(const desktop::Journal& j, std::string_view text) {
  for (auto& e : entries(j, "label"))
    if (e["text"] == text) return e;
  return nullptr;
}

inline desktop::Vec2 centre_of(const nlohmann::json& e) {
  const auto& r = e["rect"];
  return {(r[0].get<float>() + r[2].get<float>()) / 2, (r[1].get<float>() + r[3].get<float>()) / 2};
}

/// Clicks the first widget of `kind` with `text` seen in the last frame and runs frames until
/// the click went through; false when there is no such widget.
inline bool click_widget(desktop::HeadlessFrames& f, const std::function<void(desktop::Ui&)>& body,
                         std::string_view kind, std::string_view text) {
  for (const auto& e : entries(f.journal(), kind))
    if (e["text"] == text) {
      f.click(centre_of(e));
      f.run_until_idle(body);
      return true;
    }
  return false;
}

/// The clipboard of the frames' own toolkit context.
inline std::string clipboard_of(desktop::HeadlessFrames& f);

inline void in_panel(desktop::Ui& ui, const std::function<void(desktop::Ui&)>& body) { ui.central_panel(body); }

inline std::string clipboard_of(desktop::HeadlessFrames& f) {
  std::string out;
  f.run([&](desktop::Ui&) { out = desktop::widgets::clipboard_text(); });
  return out;
}

}  // namespace orvane::ui::journal_testing
