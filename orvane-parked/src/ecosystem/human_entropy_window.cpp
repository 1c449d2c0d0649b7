/*
 * Records typed text as human entropy in a desktop window and posts it as JSON to the endpoint in
 * ENTROPY_SOURCE_ENDPOINT. The state runs from Idle through Recording and Stopped to Processing
 * and back: show() draws it, its buttons change it, and feed_input() passes typed characters to
 * the narrative capture. finalize_and_stream() turns the capture into a record, checks the
 * endpoint and submits a task under the window's own key. update() must be called repeatedly, as
 * it refreshes the quality while recording, picks up the task's result and leaves Processing. The
 * free functions supply texts, colours and endpoint rules without touching the window.
 */
#include "orvane/parked/ecosystem/human_entropy_window.hpp"

#include <utility>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "orvane/core/runtime/asio.hpp"

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>
#include <imgui.h>

#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/desktop/runtime_tasks.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/entropy/types.hpp"
#include "orvane/entropy/wiping.hpp"
#include "orvane/ipc/http_client.hpp"

namespace orvane::ui::ecosystem {

namespace {
using desktop::Color32;
namespace kw = desktop::widgets;
constexpr Color32 kEntropyGrey{160, 160, 160, 255};
constexpr const char* kTarget = "orvane_ui::human_entropy_window";
constexpr EntropyModality kModalities[] = {EntropyModality::Audio, EntropyModality::Visual, EntropyModality::Narrative,
                                           EntropyModality::Gesture, EntropyModality::Video};

// The counter gives each window its own task key, entropy-upload-0, then entropy-upload-1 and so
// on, so that windows sharing one TaskRunner do not pick up each other's results. Being atomic, it
// also holds when windows are made on several threads.
std::string next_upload_key() {
  static std::atomic<unsigned> n{0};
  return fmt::format("entropy-upload-{}", n++);
}

// Reads the environment anew at each call, so a changed variable counts from the next frame or
// send. An unset variable gives nullopt, while one that is set but empty is returned as it is and
// goes on to the URL checks.
std::optional<std::string> configured_endpoint() {
  const char* v = std::getenv("ENTROPY_SOURCE_ENDPOINT");
  if (!v) return std::nullopt;
  return std::string(v);
}

// The JSON body, wiped once the request is done with it.
struct WipedBody {
  std::vector<std::uint8_t> bytes;
  // Covers capacity() rather than size(), so that bytes left behind a shortened end are
  // overwritten too.
  ~WipedBody() { entropy::wipe_bytes(bytes.data(), bytes.capacity()); }
};
}  // namespace

// Gives the short name used in logs and as the widget id in show(). The switch has no default, so
// a compiler can warn about a new enumerator without a case; the empty string after it is for
// values outside the enumerators.
const char* modality_name(EntropyModality m) {
  switch (m) {
    case EntropyModality::Audio: return "Audio";
    case EntropyModality::Visual: return "Visual";
    case EntropyModality::Narrative: return "Narrative";
    case EntropyModality::Gesture: return "Gesture";
    case EntropyModality::Video: return "Video";
  }
  return "";
}

const char* modality_label(EntropyModality m) {
  switch (m) {
    case EntropyModality::Audio: return "🎵 Audio (Sing a Song)";
    case EntropyModality::Visual: return "🎨 Visual (Draw/Paint)";
    case EntropyModality::Narrative: return "📝 Narrative (Tell a Story)";
    case EntropyModality::Gesture: return "✋ Gesture (Motion)";
    case EntropyModality::Video: return "📹 Video (Camera)";
  }
  return "";
}

const char* modality_description(EntropyModality m) {
  switch (m) {
    case EntropyModality::Audio:
      return "Capture entropy from your voice - sing a song, tell a story, or just speak naturally.";
    case EntropyModality::Visual:
      return "Draw or paint something unique. Your strokes, timing, and patterns create entropy.";
    case EntropyModality::Narrative:
      return "Type a story, poem, or thoughts. Your keystroke timing and style create entropy.";
    case EntropyModality::Gesture:
      return "Use motion sensors or touch patterns to create entropy from your natural movements.";
    case EntropyModality::Video:
      return "Use your camera to capture entropy from your movements and environment.";
  }
  return "";
}

Color32 quality_color(double quality) {
  // The cast decides the upper boundary: as a double, 0.7 is slightly more than 0.7f and would
  // come out green, but as a float it is equal and stays yellow. Both limits are exclusive, so 0.4
  // is red and 0.41 yellow.
  const float q = static_cast<float>(quality);
  if (q > 0.7f) return {0, 255, 0, 255};
  if (q > 0.4f) return {255, 255, 0, 255};
  return {255, 0, 0, 255};
}

// Maps a state to what the window shows, without side effects. The initialisers are positional:
// after the two texts come the flags for start, stop, send or discard, and quality, so their order
// must follow the struct's declaration.
Presentation presentation(CaptureState state, std::optional<double> quality) {
  Presentation p{};
  switch (state) {
    case CaptureState::Idle: p = {"Idle", "Start Capture", true, false, false, false, 0, {}}; break;
    case CaptureState::Recording: p = {"Recording", "Stop Capture", false, true, false, true, 0, {}}; break;
    case CaptureState::Stopped: p = {"Stopped", "Send to Entropy Source", false, false, true, true, 0, {}}; break;
    case CaptureState::Processing: p = {"Processing", "Processing...", false, false, false, false, 0, {}}; break;
  }
  // quality_shown stays true only when a quality exists, which lets show() dereference the
  // optional on that flag alone. A recording with no assessment yet therefore hides the quality;
  // one at 0.5 gets percent 50 and yellow.
  if (p.quality_shown && quality) {
    p.percent = *quality * 100;
    p.quality_color = quality_color(*quality);
  } else {
    p.quality_shown = false;
  }
  return p;
}

std::string stopped_state_message(std::optional<double> quality) {
  // Quality is held as a fraction and scaled only for display: 0.873 reads as 87.3%.
  if (quality) return fmt::format("Capture complete! Quality: {:.1f}%", *quality * 100);
  return "Capture complete!";
}
std::string format_recording_duration(double seconds) { return fmt::format("{:.1f}s", seconds); }
std::string quality_to_percent_display(double quality) { return fmt::format("{:.1f}%", quality * 100); }

// Returns the reason not to send, or nullopt when the URL may be used. Any https host passes,
// plain http passes for localhost or a loopback address, and a URL that does not parse is refused
// with the parser's own message.
std::optional<std::string> upload_refusal(std::string_view url) {
  ipc::HttpUrl u;
  try {
    u = ipc::HttpUrl::parse(url);
  } catch (const ipc::HttpClientError& e) {
    return e.what();
  }
  if (u.scheme == "https") return std::nullopt;
  if (u.scheme != "http") return fmt::format("the scheme {} is not http or https", u.scheme);
  if (u.host == "localhost") return std::nullopt;
  boost::system::error_code ec;
  // make_address only parses a literal and looks no name up. A host name other than localhost
  // therefore sets ec and is refused over http, even if it would resolve to this machine.
  auto addr = boost::asio::ip::make_address(u.host, ec);
  if (!ec && addr.is_loopback()) return std::nullopt;
  return fmt::format("plain http goes only to this machine; {} needs https", u.host);
}

// A URL that does not parse counts as unencrypted, so show() never promises encryption for an
// endpoint it cannot read.
bool upload_encrypted(std::string_view url) {
  try {
    return ipc::HttpUrl::parse(url).scheme == "https";
  } catch (const ipc::HttpClientError&) {
    return false;
  }
}

// Uses the caller's runner if there is one, else makes its own. A missing runtime is left null
// until the first upload needs it, and an empty clock makes now() read steady_clock.
HumanEntropyWindow::HumanEntropyWindow(std::shared_ptr<desktop::TaskRunner> runner, SteadyClock clock,
                                       std::shared_ptr<core::Runtime> runtime)
    : runner_(runner ? std::move(runner) : std::make_shared<desktop::TaskRunner>()),
      runtime_(std::move(runtime)),
      clock_(std::move(clock)),
      key_(next_upload_key()) {
  core::log::info(kTarget, "Creating human entropy capture window");
}

// Moving hands over runner_ and key_ together, so the new window can still poll an upload under
// way. The old one is left with a null runner_, which update() and uploading() dereference, so
// neither may be called on it.
HumanEntropyWindow::HumanEntropyWindow(HumanEntropyWindow&&) noexcept = default;
HumanEntropyWindow& HumanEntropyWindow::operator=(HumanEntropyWindow&&) noexcept = default;
HumanEntropyWindow::~HumanEntropyWindow() = default;

std::chrono::steady_clock::time_point HumanEntropyWindow::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool HumanEntropyWindow::uploading() const { return runner_->busy(key_); }

// Leaves the modality and the status text alone, so each caller adds a status that says why the
// capture ended.
void HumanEntropyWindow::reset() {
  narrative_capture.reset();
  quality.reset();
  capture_start.reset();
  state = CaptureState::Idle;
}

void HumanEntropyWindow::select_modality(EntropyModality m) {
  modality = m;
  status = fmt::format("Selected: {}", modality_label(m));
}

void HumanEntropyWindow::start_capture() {
  core::log::info(kTarget, "Starting entropy capture: {}", modality_name(modality));
  // Returns before anything changes but the status, so a modality other than Narrative leaves the
  // window in its present state with no capture made.
  if (modality != EntropyModality::Narrative) {
    status = "Modality not yet implemented";
    return;
  }
  auto clock = clock_;
  // The capture gets the same clock that now() reads, so that its timing and the displayed
  // duration agree when a caller supplies a clock. Without one it is given an empty Clock.
  narrative_capture.emplace(clock ? entropy::NarrativeEntropyCapture::Clock(clock) : entropy::NarrativeEntropyCapture::Clock{});
  narrative_capture->start();
  state = CaptureState::Recording;
  capture_start = now();
  status = "Type your story...";
}

void HumanEntropyWindow::update() {
  if (state == CaptureState::Recording && modality == EntropyModality::Narrative && narrative_capture)
    quality = narrative_capture->assess_quality().overall_quality;
  // The poll does not depend on the state, so a result is collected even if the window has left
  // Processing meanwhile.
  if (auto done = runner_->poll<std::uint16_t>(key_)) {
    if (done->ok()) {
      const std::uint16_t code = *done->value;
      // Only 2xx counts as accepted: 204 succeeds, while a 302 that reaches this point is reported
      // as a failure with its code.
      if (code >= 200 && code <= 299) {
        core::log::info(kTarget, "Entropy streamed successfully to {}", upload_endpoint_);
        end_upload("✅ Entropy accepted by entropy source");
      } else {
        core::log::warn(kTarget, "Entropy source returned error: {} ({})", code, upload_endpoint_);
        end_upload(fmt::format("❌ Entropy upload failed: HTTP {}", code));
      }
    } else {
      // A timeout noticed by the runner gets the same wording as one from the HTTP client, so the
      // user sees one message for both.
      std::string error = done->status == desktop::TaskStatus::TimedOut
                              ? ipc::HttpClientError::timeout(kUploadTimeout).what()
                              : done->error;
      core::log::warn(kTarget, "Failed to stream entropy: {}", error);
      end_upload(fmt::format("❌ Entropy upload failed: {}", error));
    }
  }
}

void HumanEntropyWindow::end_upload(std::string status_text) {
  status = std::move(status_text);
  // Only Processing gives way to Idle. A result that arrives late, during a newer recording,
  // changes the status text but does not end that recording.
  if (state == CaptureState::Processing) state = CaptureState::Idle;
}

void HumanEntropyWindow::feed_input(const desktop::FrameInput& input) {
  if (state != CaptureState::Recording || !narrative_capture) return;
  // Characters and Backspace presses arrive in separate lists: Backspace is applied after this
  // frame's characters, which one frame rarely holds both of.
  const std::string& t = input.text;
  for (std::size_t i = 0; i < t.size();) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    // The lead byte gives the UTF-8 length, and 0x7F >> len strips its marker bits. For é, the
    // bytes C3 A9 give len 2, C3 & 1F = 3, then (3 << 6) | 29 = E9. The i + k test keeps a
    // sequence cut off at the end from reading past the text.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (int k = 1; k < len && i + k < t.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
    narrative_capture->add_char(cp);
    i += static_cast<std::size_t>(len);
  }
  for (int k : input.pressed) {
    if (k == desktop::key::Backspace) narrative_capture->add_backspace();
    else if (k == desktop::key::Enter) narrative_capture->add_char(U'\n');
  }
}

void HumanEntropyWindow::stop_capture() {
  core::log::info(kTarget, "Stopping entropy capture");
  // Takes a last reading, since characters may have been fed after the latest update(), and
  // update() stops refreshing the quality once the state is Stopped. The capture itself is kept
  // for sending or discarding.
  if (modality == EntropyModality::Narrative && narrative_capture)
    quality = narrative_capture->assess_quality().overall_quality;
  state = CaptureState::Stopped;
  status = "Capture stopped. Ready to send or discard.";
}

void HumanEntropyWindow::discard() {
  core::log::info(kTarget, "Discarding captured entropy");
  // Must come before reset(), which destroys the capture.
  if (narrative_capture) narrative_capture->discard();
  reset();
  status = "Entropy discarded and zeroized.";
}

// Consumes the capture whatever happens: each early exit drops the data and returns to Idle, so
// there is no retry with the same text. After a successful submit the state stays Processing until
// update() sees the result.
void HumanEntropyWindow::finalize_and_stream() {
  core::log::info(kTarget, "Finalizing and streaming entropy");
  state = CaptureState::Processing;
  status = "Streaming to entropy source...";
  std::optional<entropy::EntropyCapture> record;
  if (modality == EntropyModality::Narrative && narrative_capture) {
    entropy::NarrativeEntropyCapture capture = std::move(*narrative_capture);
    // Moving out of an optional leaves it engaged with a moved-from capture, so it has to be
    // emptied explicitly.
    narrative_capture.reset();
    record.emplace(std::in_place_type<entropy::NarrativeEntropyData>, std::move(capture).finalize());
  }
  if (!record) {
    core::log::warn(kTarget, "No entropy data to stream");
    reset();
    status = "⚠️ No entropy data captured";
    return;
  }
  const std::optional<std::string> endpoint = configured_endpoint();
  if (!endpoint) {
    core::log::warn(kTarget, "Entropy source not discovered. Set ENTROPY_SOURCE_ENDPOINT environment variable.");
    core::log::warn(kTarget, "No entropy source endpoint found - entropy will be zeroized");
    reset();
    status = "⚠️ Entropy source not found. Entropy discarded.";
    return;  // the record wipes its text as it goes
  }
  core::log::info(kTarget, "Using configured entropy source endpoint: {}", *endpoint);
  if (auto refusal = upload_refusal(*endpoint)) {
    core::log::warn(kTarget, "Entropy not sent to {}: {}", *endpoint, *refusal);
    reset();
    status = fmt::format("⚠️ Entropy not sent: {}. Entropy discarded.", *refusal);
    return;
  }
  // Shared, because both lambdas below hold it by copy and must refer to one buffer. If the task
  // is not queued, the last owner to go wipes the bytes in the destructor.
  auto body = std::make_shared<WipedBody>();
  try {
    entropy::WipingString json = entropy::to_json(*record);
    body->bytes.assign(json.begin(), json.end());
  } catch (const std::exception& e) {
    core::log::warn(kTarget, "Failed to serialize entropy: {}", e.what());
    reset();
    status = fmt::format("❌ Entropy upload failed: {}", e.what());
    return;
  }
  // The record and the window's capture data go before the submit, leaving the body to carry the
  // text from here on.
  record.reset();
  narrative_capture.reset();
  quality.reset();
  capture_start.reset();
  upload_endpoint_ = *endpoint;
  // An embedder without a runtime of its own to lend gets a small one, made for the first upload.
  if (!runtime_) runtime_ = std::make_shared<core::Runtime>(core::RuntimeOptions{1, 1, "orvane-entropy"});
  // The same limit bounds the runner's task and the HTTP client. The task returns just the status
  // code, which update() polls for under key_.
  const bool queued = runner_->submit<std::uint16_t>(
      key_, std::chrono::duration_cast<std::chrono::milliseconds>(kUploadTimeout),
      [runtime = runtime_, url = *endpoint, body](const desktop::TaskContext& ctx) -> std::uint16_t {
        // The client takes the one buffer and wipes it when done; nothing is copied.
        auto post = [url, body]() -> boost::asio::awaitable<std::uint16_t> {
          auto client = ipc::LocalHttpClient::with_timeout(kUploadTimeout);
          const ipc::HttpResponse r = co_await client.post_raw(url, std::move(body->bytes), "application/json");
          co_return r.status;
        };
        return desktop::await_on<std::uint16_t>(*runtime, post, ctx.timeout());
      });
  if (!queued) {
    core::log::warn(kTarget, "Failed to stream entropy: {}", "an upload is still under way");
    state = CaptureState::Idle;
    status = "❌ Entropy upload failed: an upload is still under way";
    return;
  }
  core::log::info(kTarget, "Entropy streaming initiated");
}

bool HumanEntropyWindow::show(desktop::Ui& ui) {
  kw::closable_window(ui, "🌸 Human Entropy Capture", open_, {200, 100}, {600, 500}, [&](desktop::Ui& ui) {
    const bool focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
    // Typing counts only while this window or a child of it has focus and no text field is active,
    // so that text meant for elsewhere stays out of the capture.
    if (focused && !ui.text_field_active()) feed_input(ui.input());
    const std::optional<std::string> endpoint = configured_endpoint();
    const bool encrypted = endpoint && upload_encrypted(*endpoint);
    // Taken once per frame before the buttons. A click changes state after the switch below has
    // chosen its case, so the new state is first drawn in the next frame.
    const Presentation pres = presentation(state, quality);

    kw::heading(ui, "Capture Human Entropy for Sovereign Keys");
    kw::space(ui, 10);
    kw::row(ui, [&](desktop::Ui& ui) {
      kw::text(ui, "🔒");
      kw::text(ui, encrypted ? "Privacy: Stream-only (never persisted), encrypted transmission, secure zeroization"
                             : "Privacy: Stream-only (never persisted), secure zeroization");
    });
    kw::space(ui, 10);
    kw::text(ui, "Choose Modality:");
    kw::row(ui, [&](desktop::Ui& ui) {
      for (EntropyModality m : kModalities) {
        kw::id_scope(ui, modality_name(m), [&](desktop::Ui& ui) {
          const bool available = m == EntropyModality::Narrative;
          // The modality can change only in Idle, because update(), stop_capture() and
          // finalize_and_stream() use it to decide whether to read the narrative capture.
          kw::enabled_scope(ui, available && state == CaptureState::Idle, [&](desktop::Ui& ui) {
            if (kw::selectable(ui, modality_label(m), modality == m)) select_modality(m);
          });
          if (!available) kw::text(ui, "(unavailable)", desktop::widgets::kBodySize, kEntropyGrey);
        });
      }
    });
    kw::space(ui, 5);
    kw::text(ui, modality_description(modality));
    kw::space(ui, 10);

    switch (state) {
      case CaptureState::Idle:
        kw::space(ui, 20);
        kw::enabled_scope(ui, pres.start_enabled, [&](desktop::Ui& ui) {
          if (kw::button(ui, fmt::format("🎙️ {}", pres.button_label))) start_capture();
        });
        kw::space(ui, 10);
        kw::text(ui, "Click to begin capturing entropy");
        break;
      case CaptureState::Recording: {
        if (capture_start) {
          kw::row(ui, [&](desktop::Ui& ui) {
            kw::text(ui, "Recording:");
            kw::text(ui, format_recording_duration(std::chrono::duration<double>(now() - *capture_start).count()));
          });
        }
        kw::space(ui, 10);
        if (narrative_capture)
          kw::text_box(ui, "entropy-typed", narrative_capture->text(), 120);
        if (pres.quality_shown) {
          kw::row(ui, [&](desktop::Ui& ui) {
            kw::text(ui, "Quality:");
            kw::text(ui, quality_to_percent_display(*quality), desktop::widgets::kBodySize, pres.quality_color);
          });
          kw::sized_column(ui, "entropy-quality", {400, 20}, [&](desktop::Ui& ui) {
            kw::progress_bar(ui, static_cast<float>(*quality), quality_to_percent_display(*quality));
          });
        }
        kw::space(ui, 10);
        kw::space(ui, 20);
        kw::enabled_scope(ui, pres.stop_enabled, [&](desktop::Ui& ui) {
          if (kw::button(ui, fmt::format("⏹️ {}", pres.button_label))) stop_capture();
        });
        ui.request_repaint_after(0.1);  // the recording time moves
        break;
      }
      case CaptureState::Stopped:
        kw::space(ui, 20);
        kw::text(ui, stopped_state_message(quality));
        kw::space(ui, 20);
        kw::row(ui, [&](desktop::Ui& ui) {
          const bool send = kw::button(ui, fmt::format("✅ {}", pres.button_label));
          // Clicks are noted first and acted on after both buttons are drawn, as either action
          // changes the state and empties the capture. Send wins if both are set.
          bool drop = false;
          kw::enabled_scope(ui, pres.send_discard_enabled, [&](desktop::Ui& ui) { drop = kw::button(ui, "🗑️ Discard"); });
          if (send) finalize_and_stream();
          else if (drop) discard();
        });
        break;
      case CaptureState::Processing:
        kw::space(ui, 20);
        kw::spinner(ui);
        kw::text(ui, "Processing and streaming entropy...");
        kw::space(ui, 10);
        // The unencrypted wording may name this machine because upload_refusal() lets plain http
        // go nowhere else.
        kw::text(ui, encrypted ? "🔒 Encrypted transmission to entropy source"
                               : "Unencrypted transmission to an entropy source on this machine");
        kw::text(ui, pres.button_label, desktop::widgets::kBodySize, kEntropyGrey);
        // The result arrives without any user input, so frames have to be requested while waiting.
        ui.request_repaint_after(0.1);
        break;
    }
    kw::space(ui, 10);
    kw::separator(ui);
    kw::row(ui, [&](desktop::Ui& ui) {
      kw::text(ui, "Status:");
      kw::text(ui, status);
    });
  });
  return open_;
}

}  // namespace orvane::ui::ecosystem
