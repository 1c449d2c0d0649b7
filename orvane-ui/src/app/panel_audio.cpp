/*
 * Draws the audio panel and runs the soundscape export started by its button. Each frame the panel
 * polls the exporter first, then shows the volume, the soundscape text and the selected node from
 * the sonification state, and at the end the export controls. An export goes to a task runner
 * under one key, so one is in progress at a time; the job prepares the directory and writes the
 * WAV file, and poll turns its outcome into the status line that the panel shows.
 */
#include "orvane/ui/app/panel_audio.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "orvane/core/base/platform_dirs.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/desktop/tasks.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/interaction/capability_detector.hpp"

namespace orvane::ui::app {

namespace w = desktop::widgets;
namespace fs = std::filesystem;
using desktop::Color32;

namespace {
constexpr const char* kTarget = "orvane_ui::app_panels::builders";
constexpr const char* kTaskKey = "soundscape_export";
constexpr std::chrono::milliseconds kExportTimeout{60000};
constexpr Color32 kGrey{160, 160, 160, 255};

void line(desktop::Ui& ui) {
  w::space(ui, 6);
  w::separator(ui);
  w::space(ui, 8);
}
/// An oblique hint on one line, cut with an ellipsis (the whole on hover) where it is too long.
void hint(desktop::Ui& ui, std::string_view text, float size) {
  w::fitted_text(ui, text, size, kGrey, desktop::TextStyle::Oblique);
}
// A variable that is set but empty counts as set.
bool env_set(const char* name) { return std::getenv(name) != nullptr; }
// Compares the palette itself, since it does not say which scheme it came from.
bool default_scheme(const desktop::ColorPalette& palette) {
  return palette == desktop::ColorPalette::from_scheme(desktop::ColorScheme::Default);
}
// Mixes each channel and adds 0.5 so that the cast rounds instead of cutting: 200 towards 100 at
// 0.12 gives 188. Expects t from 0 to 1, which keeps the sum within a byte; the result is opaque
// whatever the inputs' alpha.
Color32 blend(Color32 from, Color32 to, float t) {
  auto m = [t](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(a + (b - a) * t + 0.5f); };
  return {m(from.r, to.r), m(from.g, to.g), m(from.b, to.b), 255};
}
}  // namespace

Color32 audio_panel_fill(const desktop::ColorPalette& palette) {
  return default_scheme(palette) ? Color32{30, 30, 35, 255} : palette.surface.with_alpha(255);
}

// Can throw when there is no data directory to build on; both callers here catch that.
fs::path soundscape_export_path() { return core::platform_dirs::data_dir() / "orvane" / "audio_export" / "graph_soundscape.wav"; }

// Walks the parent path from the root down and creates each missing directory. Returns nothing on
// success, otherwise the reason as text. Directories made before a failure stay.
std::optional<std::string> prepare_export_directory(const fs::path& file) {
  const fs::path dir = file.parent_path();
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    // The root is neither checked nor created; for "/home/a/x.wav" the work starts at "/home".
    if (at == at.root_path()) continue;
    struct stat st{};
    // lstat looks at the entry itself, so a link is recognised as one before it is followed.
    if (::lstat(at.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      // A link is followed only when it leads to a directory (a data dir may be linked elsewhere).
      if (S_ISLNK(st.st_mode) && ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      // Reached by a plain file, a link to a file and a link that leads nowhere.
      return at.string() + " is not a directory";
    }
    // Mode 0700 keeps a new directory to its owner. EEXIST is no failure, because another process
    // may have created the entry since the lstat.
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
      return "cannot create " + at.string() + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

// The provider URL wins when both are set.
std::string audio_tier_text(bool provider_url_set, bool sounds_dir_set) {
  if (provider_url_set) return "Active tier: Discovered Synthesis";
  if (sounds_dir_set) return "Active tier: User Sound Files";
  return "Active tier: Pure Tessik Tones";
}

SoundscapeExport::SoundscapeExport(std::shared_ptr<desktop::TaskRunner> runner) : runner_(std::move(runner)) {}
SoundscapeExport::~SoundscapeExport() = default;
SoundscapeExport::SoundscapeExport(SoundscapeExport&&) noexcept = default;
SoundscapeExport& SoundscapeExport::operator=(SoundscapeExport&&) noexcept = default;

// False before the first export, when no runner may exist yet.
bool SoundscapeExport::running() const { return runner_ && runner_->busy(kTaskKey); }

// Returns true only when the job was queued. A call during a running export changes nothing; a
// path that cannot be built leaves its reason in status.
bool SoundscapeExport::start(const paint::AudioFileGenerator& generator,
                             std::vector<std::pair<std::string, paint::AudioAttributes>> voices,
                             std::optional<fs::path> target) {
  if (running()) return false;
  fs::path path;
  try {
    path = target ? *target : soundscape_export_path();
  } catch (const std::exception& e) {
    status = std::string("Export failed: ") + e.what();
    last_ok = false;
    core::log::error(kTarget, "Failed to export soundscape: {}", e.what());
    return false;
  }
  // Created at the first export unless one was handed to the constructor; a single thread is
  // enough for the single task key.
  if (!runner_) runner_ = std::make_shared<desktop::TaskRunner>(desktop::TaskRunnerOptions{.max_threads = 1, .clock = {}});
  // The job holds its generator, voices and path by value, so it does not refer to the caller's
  // arguments after start returns. It reports failure by throwing, and poll reads the text from
  // the task's error.
  const bool queued = runner_->submit<std::string>(
      kTaskKey, kExportTimeout,
      [generator, voices = std::move(voices), path](const desktop::TaskContext&) -> std::string {
        if (auto why = prepare_export_directory(path)) throw std::runtime_error(*why);
        if (auto err = generator.export_soundscape(path, voices, kExportSeconds))
          throw std::runtime_error(err->display());
        return path.string();
      });
  if (!queued) return false;
  pending_path_ = path.string();
  status = "Exporting to " + pending_path_ + " …";
  // Cleared so that the status is not drawn as a success while the export runs.
  last_ok = false;
  return true;
}

// Does nothing until the task has a result. It must be called regularly, as the panel does each
// frame, or the status stays at "Exporting".
void SoundscapeExport::poll() {
  if (!runner_) return;
  auto r = runner_->poll<std::string>(kTaskKey);
  if (!r) return;
  if (r->ok()) {
    core::log::info(kTarget, "Exported soundscape to: {}", *r->value);
    status = "Saved to " + *r->value;
    last_ok = true;
  } else {
    const std::string why = r->status == desktop::TaskStatus::TimedOut ? "the export took too long" : r->error;
    core::log::error(kTarget, "Failed to export soundscape: {}", why);
    status = "Export failed: " + why;
    last_ok = false;
  }
}

void render_audio_panel(desktop::Ui& ui, const desktop::ColorPalette& palette, AudioPanelState st) {
  namespace cap = interaction::capabilities;
  // Before the drawing, so that a finished export shows its outcome in this same frame.
  st.exporter.poll();
  w::heading(ui, "🎵 Audio Representation", 18);
  w::space(ui, 8);
  line(ui);
  if (!st.detector.is_available(cap::Modality::Audio)) {
    ui.frame(
        [&](desktop::Ui& ui) {
          w::text(ui, "🔊 Pure Tessik Audio Available", 14, Color32{150, 255, 200, 255}, true);
          w::space(ui, 6);
          if (auto status = st.detector.get_status(cap::Modality::Audio))
            w::text(ui, status->reason, 12, Color32{200, 220, 210, 255});
          w::space(ui, 8);
          w::text(ui, audio_tier_text(env_set("AUDIO_PROVIDER_URL"), env_set("ORVANE_SOUNDS_DIR")), 13,
                  Color32{100, 255, 150, 255}, true);
          w::space(ui, 2);
          w::text(ui, "Tiers: Pure Tessik (built-in) → User sounds → Discovered synthesis", 10, kGrey);
        },
        // A green-tinted box on the panel's own surface: dark in the default scheme, light in a light one.
        default_scheme(palette) ? Color32{40, 50, 45, 255} : blend(audio_panel_fill(palette), palette.healthy, 0.12f),
        default_scheme(palette) ? Color32{100, 200, 150, 255} : palette.healthy);
    w::space(ui, 12);
    line(ui);
  }
  w::row(ui, [&](desktop::Ui& ui) {
    w::text(ui, "Master Volume:");
    float volume = st.sonification.master_volume();
    // The slider edits a local copy, and the setter runs only when the value really differs.
    if (w::slider(ui, "##master_volume", volume, 0.0f, 1.0f) && volume != st.sonification.master_volume())
      st.sonification.set_master_volume(volume);
  });
  w::row(ui, [&](desktop::Ui& ui) {
    w::text(ui, "Audio Enabled:");
    bool enabled = st.sonification.enabled;
    if (w::checkbox(ui, "##audio_enabled", enabled)) st.sonification.enabled = enabled;
  });
  w::space(ui, 8);
  line(ui);
  w::heading(ui, "🎼 Soundscape", 16);
  w::space(ui, 4);
  w::wrapped_text(ui, desktop::peer_text(st.sonification.soundscape_for_frame(), 4096), 13, Color32{200, 200, 200, 255});
  w::space(ui, 12);
  line(ui);
  // A selected node without an audio description shows only the heading.
  if (st.renderer.selected_node) {
    w::heading(ui, "🎯 Selected Node", 16);
    w::space(ui, 4);
    if (auto text = st.sonification.describe_node_audio(st.renderer.selected_node->str()))
      w::wrapped_text(ui, desktop::peer_text(*text, 4096), 13, Color32{255, 230, 150, 255});
  } else {
    w::heading(ui, "🎯 Selected Node", 16, kGrey);
    w::space(ui, 4);
    hint(ui, "Click a node to hear its audio representation", 12);
  }
  w::space(ui, 12);
  line(ui);
  w::heading(ui, "🎹 Instrument Mapping", 16);
  w::space(ui, 4);
  w::wrapped_text(ui, "Audio adapts to each veltan's type and capabilities.", 12, Color32{200, 200, 200, 255});
  hint(ui, "Select a node to hear its unique representation.", 11);
  w::space(ui, 12);
  line(ui);
  w::heading(ui, "💾 Export Audio", 16);
  w::space(ui, 4);
  w::text(ui, "Export the current soundscape to a WAV file", 12, Color32{180, 180, 180, 255});
  w::space(ui, 6);
  // The check here also spares generating the voices, which would happen before start could
  // refuse.
  if (w::button(ui, "💾 Export Soundscape to WAV") && !st.exporter.running())
    st.exporter.start(st.generator, st.sonification.generate_audio_attributes());
  w::space(ui, 4);
  std::string where;
  try {
    where = "(Saves to " + soundscape_export_path().string() + ")";
  } catch (const std::exception&) {
    where = "(No data directory: set HOME or XDG_DATA_HOME to export)";
  }
  hint(ui, where, 10);
  // Success is green; otherwise the running test tells an export in progress, drawn dim, from a
  // failed one. This relies on start clearing last_ok.
  if (!st.exporter.status.empty())
    w::fitted_text(ui, st.exporter.status, 11,
            st.exporter.last_ok ? palette.healthy : st.exporter.running() ? palette.text_dim : palette.error);
}

}  // namespace orvane::ui::app
