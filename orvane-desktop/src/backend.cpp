/*
 * Turns a backend name from the environment into a UI backend object, and paints the window icon.
 * The name is lower-cased and matched to a choice; Discovered gets a class whose init and run
 * return an error, every other choice the windowed one. Creation does not ask whether the backend
 * is available, so a caller has to check that itself.
 */
#include "orvane/desktop/backend.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

#include <utf8proc.h>

#include "orvane/core/log/log.hpp"

namespace orvane::desktop {

namespace {
// Full lower-casing; none for text that is not UTF-8.
std::optional<std::string> lower(std::string_view text) {
  std::string out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // Malformed or cut-off UTF-8 gives a negative length, which would move the pointer backwards.
    if (n <= 0) return std::nullopt;
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t w = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    // The lower-case form can take a different number of bytes than the original, so the output
    // advances by w and the input by n.
    out.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(w));
    p += n;
    left -= n;
  }
  return out;
}
}  // namespace

std::optional<BackendChoice> parse_backend_choice(std::string_view text) {
  auto l = lower(text);
  if (!l) return std::nullopt;
  if (*l == "auto") return BackendChoice::Auto;
  if (*l == "plendra" || *l == "wyvell") return BackendChoice::NativeWindow;
  if (*l == "pure-tessik" || *l == "discovered" || *l == "compute.provider") return BackendChoice::Discovered;
  return std::nullopt;
}

std::optional<BackendChoice> backend_from_env() {
  const char* v = std::getenv("ORVANE_UI_BACKEND");
  if (!v) return std::nullopt;
  return parse_backend_choice(v);
}

PlendraBackend::PlendraBackend() { core::log::info("orvane_ui::backend::wyvell", "🎨 Creating wyvell backend"); }

bool PlendraBackend::is_available() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display.
  return (x && *x) || (w && *w);
}

namespace {
class DiscoveredBackend : public UIBackend {
 public:
  bool is_available() override { return false; }
  std::optional<UiError> init() override { return UiError(BackendError(BackendError::Kind::DisplayBackendNotAvailable)); }
  std::optional<UiError> run() override { return init(); }
  std::optional<UiError> shutdown() override { return std::nullopt; }
};
}  // namespace

std::unique_ptr<UIBackend> create_backend(BackendChoice choice) {
  if (choice == BackendChoice::Discovered) return std::make_unique<DiscoveredBackend>();
  return std::make_unique<PlendraBackend>();
}

// An unset variable and an unknown name both end as Auto, so a misspelt name raises no error.
std::unique_ptr<UIBackend> create_auto_backend() { return create_backend(backend_from_env().value_or(BackendChoice::Auto)); }

std::shared_ptr<const WindowIcon> load_icon() {
  // Painted once, on the first call; later calls share the same pixels.
  static const std::shared_ptr<const WindowIcon> icon = [] {
    auto out = std::make_shared<WindowIcon>();
    const float two_pi = 6.2831855f;
    const float lobes[] = {0.0f, 1.2566371f, 2.5132742f, 3.7699113f, 5.0265484f};
    for (int r = 0; r < 32; ++r)
      for (int c = 0; c < 32; ++c) {
        // The centre lies between pixels 15 and 16, so offsets run from -15.5 to 15.5.
        float y = static_cast<float>(r) - 15.5f, x = static_cast<float>(c) - 15.5f;
        float d = std::hypot(x, y), a = std::atan2(y, x);
        std::array<std::uint8_t, 4> px{199, 21, 133, 200};
        if (d < 4) {
          px = {219, 112, 147, 255};
        } else if (d >= 14) {
          px = {0, 0, 0, 0};
        } else {
          for (float lobe : lobes) {
            float s = std::abs(a - lobe);
            s = std::min(s, two_pi - s);
            // The edge is 12 pixels out on a lobe's axis and draws in with the angle: at s = 0.5
            // it is 0.8 * 12 = 9.6.
            if (d < std::fma(-0.4f, s, 1.0f) * 12) {
              px = {255, 182, 193, 255};
              break;
            }
          }
        }
        std::copy(px.begin(), px.end(), out->rgba.begin() + (r * 32 + c) * 4);
      }
    return std::shared_ptr<const WindowIcon>(std::move(out));
  }();
  return icon;
}

}  // namespace orvane::desktop
