#pragma once
// Reading headless frames' journals and moving time by hand, for the tool and window tests.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/desktop/headless.hpp"

namespace orvane::ui::testing_support {

using Time = std::chrono::steady_clock::time_point;

inline std::vector<nlohmann::json> of_kind(const desktop::Journal& j, std::string_view kind) {
  std::vector<nlohmann::json> out;
  for (const auto& e : j.entries()) {
    nlohmann::json v = nlohmann::json::parse(e);
    if (v["kind"] == kind) out.push_back(v);
  }
  return out;
}

inline std::vector<std::string> texts(const desktop::Journal& j) {
  std::vector<std::string> out;
  for (const auto& e : j.entries()) {
    nlohmann::json v = nlohmann::json::parse(e);
    if (v.contains("text") && v["text"].is_string()) out.push_back(v["text"]);
  }
  return out;
}

inline bool has_text(const desktop::Journal& j, std::string_view t) {
  for (const auto& s : texts(j))
    if (s == t) return true;
  return false;
}

/// The first entry showing `t`.
inline std::optional<nlohmann::json> text_entry(const desktop::Journal& j, std::string_view t) {
  for (const auto& e : j.entries()) {
    nlohmann::json v = nlohmann::json::parse(e);
    if (v.contains("text") && v["text"] == t) return v;
  }
  return std::nullopt;
}

inline desktop::Vec2 centre(const nlohmann::json& e) {
  return {(e["rect"][0].get<float>() + e["rect"][2].get<float>()) / 2,
          (e["rect"][1].get<float>() + e["rect"][3].get<float>()) / 2};
}

/// Clicks the first entry of `kind` showing `text` in the last frame, then runs the frames it takes.
inline bool click_on(desktop::HeadlessFrames& f, const std::function<void(desktop::Ui&)>& body, std::string_view kind,
                     std::string_view text) {
  for (const auto& e : of_kind(f.journal(), kind))
    if (e["text"] == text) {
      f.click(centre(e));
      f.run_until_idle(body);
      return true;
    }
  return false;
}

/// A steady clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<Time> t = std::make_shared<Time>(Time{} + std::chrono::hours(1));
  std::function<Time()> fn() const {
    return [t = t] { return *t; };
  }
  void advance(std::chrono::steady_clock::duration d) const { *t += d; }
};

}  // namespace orvane::ui::testing_support
