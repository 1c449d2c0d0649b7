/*
 * Keeps the accessibility settings: reads them from a TOML file, shows them in a floating window,
 * and writes them back. load() builds the panel, falling back to defaults for what it cannot read,
 * and show() then edits the shared `settings` directly, so a change counts at once in memory but
 * reaches the disk only through the Apply button and save(). push_audio() passes the audio switch
 * and volume on to the audio callback after loading and after each drawn frame of the window.
 */
#include "orvane/ui/dashboards/accessibility_panel.hpp"

#include <array>
#include <cmath>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "orvane/core/base/atomic_file.hpp"
#include "orvane/core/base/platform_dirs.hpp"
#include "orvane/core/base/text_file.hpp"
#include "orvane/core/config/toml_keys.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::dashboards {

namespace w = desktop::widgets;
namespace log = core::log;
using desktop::AccessibilitySettings;
using desktop::ColorScheme;
using desktop::FontSize;

namespace {
// The position of a name is the numeric value of its enumerator: "Deuteranopia" at index 2 is read
// back as the ColorScheme with value 2. The order and number must follow the enum, and renaming an
// entry makes existing files fail to match. The size names below work the same way.
constexpr std::array<std::string_view, 7> kSchemeNames{"Default",    "HighContrast", "Deuteranopia", "Protanopia",
                                                        "Tritanopia", "Dark",         "Light"};
constexpr std::array<std::string_view, 4> kSizeNames{"Small", "Medium", "Large", "ExtraLarge"};

// Adds quotes without escaping anything, which is enough for the fixed names above but not for
// free text.
std::string quoted(std::string_view s) { return fmt::format("\"{}\"", s); }
}  // namespace

std::filesystem::path accessibility_settings_path() {
  return core::platform_dirs::config_dir() / "orvane" / "accessibility.toml";
}

// Each key written here has its counterpart in settings_from_toml(); a new setting needs both, or
// it is lost at the next start. The enum values index the name tables directly, so they must lie
// within them.
std::string settings_to_toml(const AccessibilitySettings& s) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return fmt::format(
      "# orvane accessibility settings, written by the settings window\n"
      "audio_volume = {}\ncolor_scheme = {}\nfont_size = {}\naudio_enabled = {}\ntext_to_speech = {}\n"
      "keyboard_only = {}\nscreen_reader = {}\nhigh_contrast = {}\nreduced_motion = {}\n",
      static_cast<double>(s.audio_volume), quoted(kSchemeNames[static_cast<int>(s.color_scheme)]),
      quoted(kSizeNames[static_cast<int>(s.font_size)]), b(s.audio_enabled), b(s.text_to_speech), b(s.keyboard_only),
      b(s.screen_reader), b(s.high_contrast), b(s.reduced_motion));
}

// Never fails as a whole: it returns usable settings plus a list of problems. A missing key
// silently keeps its default, a key with a bad value keeps its default and is listed, and the
// other keys are still read. Text that does not parse gives all defaults and one problem. Keys it
// does not know are ignored.
SettingsRead settings_from_toml(std::string_view text) {
  SettingsRead out;
  // Checked ahead of the parser, so text with a key depth fault never reaches toml::parse().
  if (auto fault = core::toml_key_depth_fault(text)) {
    out.problems.push_back("not TOML (" + *fault + ")");
    return out;
  }
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    out.problems.push_back(fmt::format("not TOML ({} at line {})", e.description(), e.source().begin.line));
    return out;
  }
  AccessibilitySettings& s = out.settings;
  auto flag = [&](const char* key, bool& field) {
    const toml::node* n = root.get(key);
    if (!n) return;
    // The exact form does no conversion: `audio_enabled = 1` is reported as a problem and not
    // taken as true.
    if (auto v = n->value_exact<bool>())
      field = *v;
    else
      out.problems.push_back(key);
  };
  // Looks for the name's index in the table and casts it to the field's enum type. The match is
  // exact, including case, so "dark" is reported although "Dark" is accepted.
  auto choice = [&](const char* key, auto& field, const auto& names) {
    const toml::node* n = root.get(key);
    if (!n) return;
    if (auto v = n->value_exact<std::string>())
      for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == *v) {
          field = static_cast<std::remove_reference_t<decltype(field)>>(i);
          return;
        }
    out.problems.push_back(key);
  };
  if (const toml::node* n = root.get("audio_volume")) {
    // A whole number such as `audio_volume = 1` is an integer in TOML, so integers are accepted
    // beside floating-point values. TOML also permits inf and nan; these and values such as 1.5
    // are refused, not clamped, and the default stays.
    std::optional<double> v = n->is_integer() ? std::optional<double>(static_cast<double>(*n->value<std::int64_t>()))
                                              : n->value_exact<double>();
    if (v && std::isfinite(*v) && *v >= 0.0 && *v <= 1.0)
      s.audio_volume = static_cast<float>(*v);
    else
      out.problems.push_back("audio_volume");
  }
  choice("color_scheme", s.color_scheme, kSchemeNames);
  choice("font_size", s.font_size, kSizeNames);
  flag("audio_enabled", s.audio_enabled);
  flag("text_to_speech", s.text_to_speech);
  flag("keyboard_only", s.keyboard_only);
  flag("screen_reader", s.screen_reader);
  flag("high_contrast", s.high_contrast);
  flag("reduced_motion", s.reduced_motion);
  return out;
}

AccessibilityPanel AccessibilityPanel::load(std::filesystem::path path, AudioMaster master) {
  AccessibilityPanel p;
  p.settings_path = std::move(path);
  p.audio_master = std::move(master);
  std::error_code ec;
  // An empty path means there is nothing to read. The error code overload keeps a failing file
  // system query from throwing; it then counts as no file, and defaults apply without a warning.
  if (!p.settings_path.empty() && std::filesystem::exists(p.settings_path, ec)) {
    std::string text;
    core::detail::TextFileError error;
    SettingsRead r = core::detail::read_text_file(p.settings_path, text, error, core::detail::kConfigFileCap)
                         ? settings_from_toml(text)
                         : SettingsRead{{}, {error.text}};
    p.settings = r.settings;
    if (!r.problems.empty())
      log::warn("orvane_ui::accessibility_panel", "⚠️ Accessibility settings {}: defaults used for {}",
                p.settings_path.string(), fmt::join(r.problems, ", "));
  }
  // Done even when no file was found, so the audio side starts from the same values as the panel.
  p.push_audio();
  return p;
}

// Returns nothing on success and the reason on failure; it neither logs nor throws for file errors
// it gets as codes, so the caller has to report them.
std::optional<std::string> AccessibilityPanel::save() const {
  if (settings_path.empty()) return std::string("no configuration directory");
  std::error_code ec;
  std::filesystem::create_directories(settings_path.parent_path(), ec);
  if (ec) return ec.message();
  core::detail::AtomicWriteError err{};
  // The prefix lies in the target's own directory, because a file can be replaced in one step by
  // renaming only within the same file system. The directory therefore has to be created first.
  auto prefix = settings_path.parent_path() / ".accessibility.toml";
  if (!core::detail::write_file_atomic(settings_path, prefix, settings_to_toml(settings), err)) return err.code.message();
  return std::nullopt;
}

// Compares with the last pair sent, so calling it every frame reaches the callback only when the
// switch or the volume has changed. Without a callback nothing is recorded as sent.
void AccessibilityPanel::push_audio() {
  std::pair<bool, float> now{settings.audio_enabled, settings.audio_volume};
  if (audio_master && pushed_ != now) {
    audio_master(now.first, now.second);
    pushed_ = now;
  }
}

// The hover text is also the name under which the space is allocated, so squares side by side
// should have different texts.
void AccessibilityPanel::color_square(desktop::Ui& ui, desktop::Color32 color, std::string_view hover, desktop::Vec2 size) {
  desktop::Response r = w::allocate(ui, hover, size);
  ui.painter().rect_filled(r.rect, 2.0f, color);
  w::hover_text(ui, hover);
}

void AccessibilityPanel::show(desktop::Ui& ui) {
  if (!visible) return;
  const desktop::Color32 grey{160, 160, 160, 255};
  ui.floating_window("♿ Accessibility Settings", {60, 20}, {500, 0}, [&](desktop::Ui& ui) {
    w::heading(ui, "Universal Accessibility");
    w::text(ui, "Orvane works for EVERYONE");
    w::separator(ui);

    w::heading(ui, "🎨 Color Scheme");
    w::text(ui, "Choose colors that work best for you:");
    // Built once and kept for later frames, since the combo needs owned strings. The enum value
    // serves as an index into all_color_schemes(), so that list must be in enum order as well.
    static const std::vector<std::string> kLabels = [] {
      std::vector<std::string> v;
      for (ColorScheme c : desktop::all_color_schemes()) v.emplace_back(desktop::label(c));
      return v;
    }();
    std::size_t index = static_cast<std::size_t>(settings.color_scheme);
    if (w::combo(ui, "Color Scheme", kLabels, index)) settings.color_scheme = desktop::all_color_schemes()[index];
    w::row(ui, [&](desktop::Ui& ui) {
      w::text(ui, "Preview:");
      desktop::ColorPalette p = get_palette();
      w::row(ui, [&](desktop::Ui& ui) {
        color_square(ui, p.healthy, "Healthy", {30, 20});
        color_square(ui, p.warning, "Warning", {30, 20});
        color_square(ui, p.error, "Error", {30, 20});
        color_square(ui, p.accent, "Accent", {30, 20});
      });
    });
    w::space(ui, 10);
    w::checkbox(ui, "High Contrast Mode", settings.high_contrast);
    w::text(ui, "  → WCAG AAA compliant for low vision");
    w::space(ui, 10);
    w::separator(ui);

    w::heading(ui, "🔤 Font Size");
    w::text(ui, "Adjust text size for readability:");
    w::row(ui, [&](desktop::Ui& ui) {
      for (FontSize f : {FontSize::Small, FontSize::Medium, FontSize::Large, FontSize::ExtraLarge})
        if (w::selectable(ui, desktop::label(f), settings.font_size == f)) settings.font_size = f;
    });
    w::text(ui, fmt::format("  → Current multiplier: {:.1f}x", desktop::multiplier(settings.font_size)));
    w::space(ui, 10);
    w::separator(ui);

    w::heading(ui, "🔊 Audio");
    w::text(ui, "Audio feedback and sonification:");
    w::checkbox(ui, "Enable Audio Sonification", settings.audio_enabled);
    w::text(ui, "  → Convert visual data to sound (for blind users)");
    // The slider disappears while audio is off, but the volume keeps its value for when it is
    // switched on again. Its range matches what settings_from_toml() accepts.
    if (settings.audio_enabled) {
      w::space(ui, 5);
      w::text(ui, "Volume:");
      w::slider(ui, "Volume", settings.audio_volume, 0.0f, 1.0f);
    }
    w::space(ui, 5);
    w::checkbox(ui, "Enable Text-to-Speech Narration (not yet available)", settings.text_to_speech, false);
    w::text(ui, "  → Speak UI elements and status updates");
    w::space(ui, 10);
    w::separator(ui);

    w::heading(ui, "⌨️ Input Methods");
    w::text(ui, "Customize how you interact:");
    w::checkbox(ui, "Keyboard-Only Mode", settings.keyboard_only);
    w::text(ui, "  → Optimize for keyboard navigation (motor disabilities)");
    w::checkbox(ui, "Screen Reader Mode (not yet available)", settings.screen_reader, false);
    w::text(ui, "  → Additional announcements for NVDA/JAWS/VoiceOver");
    w::space(ui, 10);
    w::separator(ui);

    w::heading(ui, "🌀 Motion");
    w::text(ui, "Reduce animations (vestibular disorders):");
    w::checkbox(ui, "Reduced Motion", settings.reduced_motion);
    w::text(ui, "  → Minimize animations and transitions");
    w::space(ui, 10);
    w::separator(ui);

    w::row(ui, [&](desktop::Ui& ui) {
      if (w::button(ui, "✅ Apply Settings")) {
        // The window closes whether or not saving works; a failure shows up only in the log, and
        // the settings stay in force in memory.
        visible = false;
        if (auto err = save())
          log::warn("orvane_ui::accessibility_panel", "⚠️ Accessibility settings not saved to {}: {}",
                    settings_path.string(), *err);
        else
          log::info("orvane_ui::accessibility_panel", "✅ Accessibility settings saved to {}", settings_path.string());
      }
      // Resets the values in memory only; the file keeps the old ones until Apply is pressed.
      // Close likewise discards nothing: edits stay active but unsaved.
      if (w::button(ui, "🔄 Reset to Defaults")) settings = AccessibilitySettings{};
      if (w::button(ui, "❌ Close")) visible = false;
    });
    w::space(ui, 10);
    w::separator(ui);
    w::text(ui, "🌸 Orvane: Accessible to EVERYONE", 12, grey);
  });
  // Placed after the window so that edits from this frame, a reset included, are passed on at
  // once. A hidden panel returns before reaching this.
  push_audio();
}

}  // namespace orvane::ui::dashboards
