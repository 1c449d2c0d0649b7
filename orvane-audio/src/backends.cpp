/*
 * Plays samples through a provider's socket, through a Player on the local device, or not at all,
 * and lets AudioManager choose between the three. The manager keeps them sorted by priority and
 * selects lazily: the first play initializes the first backend that is available and not sitting
 * out, and that one stays active until it fails. A backend reports failure by throwing UiError,
 * the one type the manager catches to move on. failed_at_ and active_ refer to backends by their
 * index in the list, so its order must not change after init().
 */
#include "orvane/audio/backends.hpp"

#include "orvane/core/runtime/asio.hpp"

#include <algorithm>
#include <chrono>

#include "orvane/audio/error.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/desktop/runtime_tasks.hpp"
#include "orvane/mesh/quenmar_discovery.hpp"

namespace orvane::audio {

namespace log = core::log;

namespace {
constexpr std::string_view kTarget = "orvane::audio";
}  // namespace

std::string_view debug_name(BackendType type) {
  switch (type) {
    case BackendType::Network: return "Network";
    case BackendType::Software: return "Software";
    case BackendType::Socket: return "Socket";
    case BackendType::Direct: return "Direct";
    case BackendType::Silent: return "Silent";
  }
  return "";
}

// Waits for the lookup to finish on the runtime. Failures are logged at debug level and returned
// as nothing, so a host without a provider is an ordinary case to the caller.
std::optional<std::string> discover_audio_provider(core::Runtime& runtime) {
  std::optional<mesh::quenmar::QuenmarBackend> backend;
  try {
    backend.emplace(mesh::quenmar::QuenmarBackend::from_env());
  } catch (const mesh::DiscoveryError& e) {
    log::debug(kTarget, "audio backend env: {}", e.what());
    return std::nullopt;
  }
  // Each lookup asks afresh; the discovery's own time limit ends it first.
  constexpr std::chrono::seconds kLimit{30};
  // The closure owns the backend and moves it into the discovery when it runs, so it is good for
  // one run.
  auto ask = [backend = std::move(*backend)]() mutable -> boost::asio::awaitable<std::optional<std::string>> {
    mesh::CapabilityDiscovery<mesh::quenmar::QuenmarBackend> discovery(std::move(backend));
    try {
      const auto provider = co_await discovery.discover_one(mesh::CapabilityQuery("audio"));
      // The jsonrpc endpoint is preferred when the provider offers both.
      if (provider.endpoints.jsonrpc) co_return provider.endpoints.jsonrpc;
      if (provider.endpoints.fennic) co_return provider.endpoints.fennic;
    } catch (const mesh::DiscoveryError& e) {
      log::debug(kTarget, "audio capability discovery: {}", e.what());
    } catch (const std::exception& e) {
      log::debug(kTarget, "audio capability discovery: {}", e.what());
    }
    co_return std::nullopt;
  };
  try {
    return desktop::await_on<std::optional<std::string>>(runtime, std::move(ask), kLimit);
  } catch (const std::exception& e) {
    log::debug(kTarget, "audio capability discovery: {}", e.what());
    return std::nullopt;
  }
}

// ---- network ----

NetworkBackend::NetworkBackend(core::Runtime* runtime, ProviderDiscovery discovery, ProviderLimits limits)
    : runtime_(runtime), discovery_(std::move(discovery)), limits_(limits) {
  // Captures the runtime pointer and not this, because the backend is later moved into the
  // manager's list. The runtime must outlive the backend.
  if (!discovery_ && runtime_) discovery_ = [rt = runtime_] { return discover_audio_provider(*rt); };
}

// What is returned, and kept in endpoint_, is the socket path that provider_socket_path()
// accepted, not the endpoint text as discovered.
std::optional<std::string> NetworkBackend::try_discover() {
  if (!discovery_ || !runtime_) return std::nullopt;
  auto endpoint = discovery_();
  if (!endpoint) return std::nullopt;
  auto path = provider_socket_path(*endpoint);
  // Only a socket of this user or root is trusted with our sound.
  if (!path) log::warn(kTarget, "⚠️ Audio provider endpoint refused (not a socket of this user or root): {}", *endpoint);
  return path;
}

NetworkBackend NetworkBackend::discover(core::Runtime* runtime, ProviderDiscovery discovery, ProviderLimits limits) {
  NetworkBackend b(runtime, std::move(discovery), limits);
  b.endpoint_ = b.try_discover();
  if (b.endpoint_) log::info(kTarget, "Discovered ecosystem audio provider via Quenmar capability discovery");
  else log::debug(kTarget, "No ecosystem audio provider found (expected until audio.* capability is wired)");
  return b;
}

// An endpoint already found is taken without connecting to it, so a provider that has since gone
// shows up at the first play_samples(), where the manager falls back.
void NetworkBackend::initialize() {
  if (!endpoint_) endpoint_ = try_discover();
  if (!endpoint_) throw UiError::audio(AudioError::NoBackendsAvailable);
  log::info(kTarget, "Ecosystem audio backend initialized");
}

void NetworkBackend::play_samples(std::span<const float> samples, std::uint32_t rate) {
  if (!endpoint_ || !runtime_) throw UiError::audio(AudioError::NoActiveBackend);
  try {
    send_play_request(*runtime_, *endpoint_, samples, rate, limits_);
  } catch (const NetworkAudioError& e) {
    log::warn(kTarget, "Ecosystem audio playback failed: {}", e.what());
    // Turned into a UiError because the manager's fallback catches that type. endpoint_ is kept,
    // so a later selection tries the same socket again.
    throw UiError::audio(AudioError::SocketConnectionFailed, e.what());
  }
  log::debug(kTarget, "Played {} samples via ecosystem audio provider", samples.size());
}

BackendMetadata NetworkBackend::metadata() const {
  return {"Ecosystem Audio (capability discovery)", "Audio playback via ecosystem veltan (audio.play over JSON-RPC/UDS)",
          BackendType::Network};
}

// ---- software ----

SoftwareBackend::SoftwareBackend(DeviceSpec device) : device_(std::move(device)) {}

void SoftwareBackend::initialize() {
  log::info(kTarget, "🎼 Initializing pure Tessik software synthesis");
  // When the device cannot be opened the constructor throws and player_ stays empty, so the next
  // initialize() tries again.
  if (!player_) player_ = std::make_shared<Player>(device_);
}

void SoftwareBackend::play_samples(std::span<const float> samples, std::uint32_t rate) {
  log::debug(kTarget, "🎼 Software synthesis: buffering {} samples at {} Hz", samples.size(), rate);
  if (!player_) initialize();
  // A sound that finds no room in the player's queue is not an error here: the manager does not
  // fall back, and the samples are still kept below.
  player_->submit({samples.begin(), samples.end()}, rate);
  // A zero rate must not get into kept_, since the sums below divide by each piece's rate.
  if (!samples.empty() && rate > 0) {
    kept_.push_back({{samples.begin(), samples.end()}, rate});
    kept_samples_ += samples.size();
    // The last 30 s, counted at each piece's own rate.
    double seconds = 0;
    for (const auto& p : kept_) seconds += static_cast<double>(p.samples.size()) / p.rate;
    // Whole pieces go, oldest first, so less than 30 s may remain: pieces of 12, 10 and 15 s make
    // 37 s, and dropping the first leaves 25 s. The newest piece stays whatever its length.
    while (kept_.size() > 1 && seconds > kKeptSeconds) {
      seconds -= static_cast<double>(kept_.front().samples.size()) / kept_.front().rate;
      kept_samples_ -= kept_.front().samples.size();
      kept_.erase(kept_.begin());
    }
    if (seconds > kKeptSeconds) {  // one piece longer than the whole: its tail
      auto& only = kept_.front();
      // For 40 s at 44100 Hz, keep is 1,323,000 of 1,764,000 samples and the first 441,000 are
      // erased. The piece is longer than 30 s here, so keep cannot exceed its size.
      const auto keep = static_cast<std::size_t>(kKeptSeconds * only.rate);
      only.samples.erase(only.samples.begin(), only.samples.end() - static_cast<std::ptrdiff_t>(keep));
      kept_samples_ = keep;
    }
  }
  log::debug(kTarget, "✅ Samples buffered (total: {})", kept_samples_);
}

// Pieces are joined as they came, without resampling, so the result can mix rates.
std::vector<float> SoftwareBackend::buffer() const {
  std::vector<float> out;
  out.reserve(kept_samples_);
  for (const auto& p : kept_) out.insert(out.end(), p.samples.begin(), p.samples.end());
  return out;
}

BackendMetadata SoftwareBackend::metadata() const {
  return {"Pure Tessik Software Synthesis", "Programmatic audio generation (100% pure Tessik, always available)",
          BackendType::Software};
}

// ---- silent ----

void SilentBackend::initialize() { log::debug(kTarget, "🔇 Silent backend initialized (no-op)"); }

void SilentBackend::play_samples(std::span<const float> samples, std::uint32_t rate) { skip(samples.size(), rate); }

void SilentBackend::skip(std::size_t count, std::uint32_t rate) {
  log::debug(kTarget, "🔇 Silent mode - skipping playback of {} samples at {} Hz", count, rate);
}

BackendMetadata SilentBackend::metadata() const {
  return {"Silent Mode", "No audio output (visual-only mode)", BackendType::Silent};
}

// ---- manager ----

namespace {
// The lower number is tried first: network 10, software 50, silent 255.
std::uint8_t priority_of(const AudioBackendImpl& b) {
  return std::visit([](const auto& x) { return x.priority(); }, b);
}
BackendMetadata metadata_of(const AudioBackendImpl& b) {
  return std::visit([](const auto& x) { return x.metadata(); }, b);
}
}  // namespace

AudioManager AudioManager::init(Options options) {
  log::info(kTarget, "Discovering audio backends...");
  AudioManager m(std::move(options.clock));
  // Returns before the provider's discovery and before the device setting is read.
  if (options.silent_only) {
    log::info(kTarget, "🔇 Audio disabled: silent backend only");
    m.backends_.emplace_back(SilentBackend{});
    m.failed_at_.assign(1, std::nullopt);
    return m;
  }
  // The lookup runs during init(), so the caller waits for its answer.
  auto network = NetworkBackend::discover(options.runtime, std::move(options.discovery), options.limits);
  if (network.is_available()) log::info(kTarget, "Ecosystem audio provider available (Tier 1)");
  m.backends_.emplace_back(std::move(network));
  log::info(kTarget, "🎼 Pure Tessik software synthesis available");
  // The device is just named here; it is opened when this backend is selected.
  m.backends_.emplace_back(SoftwareBackend(options.device ? std::move(*options.device) : parse_device(device_setting())));
  log::info(kTarget, "🔇 Silent mode available (graceful degradation)");
  m.backends_.emplace_back(SilentBackend{});
  std::stable_sort(m.backends_.begin(), m.backends_.end(),
                   [](const auto& a, const auto& b) { return priority_of(a) < priority_of(b); });
  // Must match backends_ in length, and comes after the sort so that each index means the same
  // backend in both.
  m.failed_at_.assign(m.backends_.size(), std::nullopt);
  log::info(kTarget, "🎵 Found {} audio backend(s)", m.backends_.size());
  for (const auto& b : m.backends_) {
    const auto md = metadata_of(b);
    log::info(kTarget, "  - {} (priority: {}, type: {})", md.name, priority_of(b), debug_name(md.backend_type));
  }
  return m;
}

bool AudioManager::sitting_out(std::size_t i) const {
  // A backend that failed at 100 s is passed over until just before 130 s; at exactly 130 s the
  // difference is no longer below kSitOut and it may be tried again.
  return failed_at_[i] && clock_() - *failed_at_[i] < kSitOut;
}

void AudioManager::select_backend() {
  // While a backend is active no other is considered, so one higher up whose 30 s have passed is
  // tried again only at the next selection.
  if (active_) return;
  log::info(kTarget, "🎯 Selecting best audio backend...");
  for (std::size_t i = 0; i < backends_.size(); ++i) {
    const auto md = metadata_of(backends_[i]);
    const bool available = std::visit([](const auto& x) { return x.is_available(); }, backends_[i]);
    if (!available || sitting_out(i)) {
      log::info(kTarget, "⏭️  Backend {} not available", md.name);
      continue;
    }
    log::info(kTarget, "✅ Trying backend: {}", md.name);
    try {
      std::visit([](auto& x) { x.initialize(); }, backends_[i]);
    } catch (const UiError& e) {
      log::warn(kTarget, "⚠️  Failed to initialize {}: {}", md.name, e.what());
      failed_at_[i] = clock_();
      continue;
    }
    log::info(kTarget, "🎵 Selected audio backend: {}", md.name);
    failed_at_[i].reset();
    // With the list init() builds, the search ends at the silent backend at the latest: it is
    // available and its initialize() just logs.
    active_ = i;
    return;
  }
  throw UiError::audio(AudioError::NoBackendInitialized);
}

void AudioManager::play_samples(std::span<const float> samples, std::uint32_t rate) {
  select_backend();
  // Copied because active_ is reset before the failure is recorded.
  const std::size_t i = *active_;
  try {
    std::visit([&](auto& x) { x.play_samples(samples, rate); }, backends_[i]);
    return;
  } catch (const UiError& e) {
    log::warn(kTarget, "⚠️  Playback failed on {}: {}", metadata_of(backends_[i]).name, e.what());
  }
  // The failed backend sits out, so the reselection moves down the list.
  active_.reset();
  // Both steps are needed: with active_ still set select_backend() would return at once, and
  // without the time stamp it could pick the same backend again.
  failed_at_[i] = clock_();
  select_backend();
  // A second failure goes to the caller. This backend then stays active without a time stamp, and
  // the next play starts with it.
  std::visit([&](auto& x) { x.play_samples(samples, rate); }, backends_[*active_]);
}

// Selects first, since the answer depends on which backend is active. Zeros of the same count keep
// the sound's duration on a backend that does play.
void AudioManager::play_unmade(std::size_t count, std::uint32_t rate) {
  select_backend();
  if (auto* silent = std::get_if<SilentBackend>(&backends_[*active_])) return silent->skip(count, rate);
  play_samples(std::vector<float>(count, 0.0f), rate);
}

// Looks at the whole list, not at active_: a manager that has merely fallen back to silence
// returns false, since its other backends may be selected again.
bool AudioManager::silent() const {
  return std::all_of(backends_.begin(), backends_.end(),
                     [](const auto& b) { return std::holds_alternative<SilentBackend>(b); });
}

std::vector<BackendMetadata> AudioManager::available_backends() const {
  std::vector<BackendMetadata> out;
  for (const auto& b : backends_) out.push_back(metadata_of(b));
  return out;
}

std::optional<BackendMetadata> AudioManager::active_backend_metadata() const {
  // Nothing until the first selection, which the first play makes.
  if (!active_ || *active_ >= backends_.size()) return std::nullopt;
  return metadata_of(backends_[*active_]);
}

}  // namespace orvane::audio
