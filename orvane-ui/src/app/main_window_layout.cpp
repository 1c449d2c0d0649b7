#include <algorithm>

#include "orvane/ui/app/main_window.hpp"

namespace orvane::ui::app {

std::vector<ToastSlot> toast_layout(float screen_width, std::size_t count) {
  const float width = std::min(screen_width - 40, 400.0f);
  const float x = screen_width / 2 - width / 2;
  std::vector<ToastSlot> out;
  for (std::size_t i = 0; i < std::min(count, kToastsShown); ++i)
    out.push_back({{x, 40 + 48 * static_cast<float>(i)}, width});
  return out;
}

ToastLook toast_look(std::string_view level) {
  if (level == "error") return {"!!", {120, 30, 30, 255}, {255, 180, 180, 255}};
  if (level == "warn") return {"!", {120, 100, 20, 255}, {255, 230, 140, 255}};
  if (level == "success") return {"OK", {30, 100, 40, 255}, {180, 255, 190, 255}};
  return {"i", {40, 55, 80, 255}, {200, 220, 255, 255}};
}

void merge_channel_snapshots(std::vector<core::ChannelSnapshot>& list, const std::vector<core::ChannelSnapshot>& fresh) {
  for (const core::ChannelSnapshot& s : fresh) {
    auto it = std::find_if(list.begin(), list.end(), [&](const core::ChannelSnapshot& e) { return e.id == s.id; });
    if (it != list.end())
      *it = s;
    else
      list.push_back(s);
  }
}

}  // namespace orvane::ui::app
