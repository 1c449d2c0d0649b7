#pragma once
// The three ways a sound is played (the ecosystem audio provider, software synthesis through the
// player, silence), the manager that picks the best one that works and falls back when one
// fails, and the provider's wire exchange.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "orvane/audio/player.hpp"

namespace orvane::core {
class Runtime;
}

namespace orvane::audio {

enum class BackendType : std::uint8_t { Network, Software, Socket, Direct, Silent };
/// "Network", "Software", ...
std::string_view debug_name(BackendType type);

struct BackendMetadata {
  std::string name;
  std::string description;
  BackendType backend_type;
  bool operator==(const BackendMetadata&) const = default;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// ---- the provider's exchange ----

/// Bounds of one exchange with the provider.
struct ProviderLimits {
  std::chrono::milliseconds connect{2000};
  std::chrono::milliseconds write{5000};
  std::chrono::milliseconds reply{10000};
  std::size_t max_samples = 2'880'000;
  std::size_t max_reply_bytes = 1u << 20;
};

/// One failed request; what() is its display ("connect: ...", "write: ...", "read: ...",
/// "parse: ...", "audio.play error: ...").
class NetworkAudioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The request line (with its line feed): compact JSON, keys in order, samples as Base64 of
/// little-endian 32-bit floats.
std::string play_request_line(std::span<const float> samples, std::uint32_t sample_rate);
/// Judges a reply line: throws NetworkAudioError ("parse: ..." or "audio.play error: ...").
void judge_reply(std::string_view line);
/// The socket path of a discovered endpoint text: "unix://PATH" or an absolute PATH naming a
/// socket owned by this user or root. Nothing otherwise.
std::optional<std::string> provider_socket_path(std::string_view endpoint);
/// One exchange over a new connection, run on `runtime` (the caller waits); throws NetworkAudioError.
void send_play_request(core::Runtime& runtime, const std::string& socket_path, std::span<const float> samples,
                       std::uint32_t sample_rate, const ProviderLimits& limits = {});

// ---- backends ----

/// Finds the provider's endpoint text (nothing when there is none).
using ProviderDiscovery = std::function<std::optional<std::string>()>;
/// The orchestrator's capability discovery for "audio" on `runtime` (bounded by its own time limit).
std::optional<std::string> discover_audio_provider(core::Runtime& runtime);

/// Plays through the provider; its exchanges run on the process's runtime. Without a runtime
/// there is no provider.
class NetworkBackend {
 public:
  NetworkBackend(core::Runtime* runtime, ProviderDiscovery discovery, ProviderLimits limits = {});
  /// Runs the discovery once and keeps its answer.
  static NetworkBackend discover(core::Runtime* runtime, ProviderDiscovery discovery, ProviderLimits limits = {});
  void initialize();
  void play_samples(std::span<const float> samples, std::uint32_t rate);
  BackendMetadata metadata() const;
  bool is_available() const { return endpoint_.has_value(); }
  static constexpr std::uint8_t priority() { return 10; }
  const std::optional<std::string>& endpoint() const { return endpoint_; }

 private:
  std::optional<std::string> try_discover();
  core::Runtime* runtime_;
  ProviderDiscovery discovery_;
  ProviderLimits limits_;
  std::optional<std::string> endpoint_;
};

/// Plays through the player of the device setting and keeps the last 30 s it was given.
class SoftwareBackend {
 public:
  static constexpr double kKeptSeconds = 30.0;
  explicit SoftwareBackend(DeviceSpec device);
  /// Opens the device; throws UiError (DirectDeviceUnavailable) when it cannot.
  void initialize();
  void play_samples(std::span<const float> samples, std::uint32_t rate);
  BackendMetadata metadata() const;
  static constexpr bool is_available() { return true; }
  static constexpr std::uint8_t priority() { return 50; }
  /// The kept samples, oldest first.
  std::vector<float> buffer() const;
  Player* player() { return player_.get(); }
  std::shared_ptr<Player> shared_player() const { return player_; }

 private:
  DeviceSpec device_;
  std::shared_ptr<Player> player_;
  struct Piece {
    std::vector<float> samples;
    std::uint32_t rate;
  };
  std::vector<Piece> kept_;
  std::size_t kept_samples_ = 0;
};

class SilentBackend {
 public:
  void initialize();
  void play_samples(std::span<const float> samples, std::uint32_t rate);
  /// What playing `count` samples does here, without the samples.
  void skip(std::size_t count, std::uint32_t rate);
  BackendMetadata metadata() const;
  static constexpr bool is_available() { return true; }
  static constexpr std::uint8_t priority() { return 255; }
};

using AudioBackendImpl = std::variant<NetworkBackend, SoftwareBackend, SilentBackend>;

/// Not synchronised: one caller at a time.
class AudioManager {
 public:
  /// A backend that failed is passed over for this long.
  static constexpr std::chrono::seconds kSitOut{30};

  struct Options {
    /// The process's runtime, where the provider's discovery and exchanges run; none: no provider.
    core::Runtime* runtime = nullptr;
    /// Nothing: the orchestrator's discovery on `runtime`.
    ProviderDiscovery discovery{};
    ProviderLimits limits{};
    /// Nothing: the device setting.
    std::optional<DeviceSpec> device{};
    Clock clock = [] { return std::chrono::steady_clock::now(); };
    /// Only the silent backend: nothing is probed and nothing is heard.
    bool silent_only = false;
  };
  static AudioManager init(Options options);

  /// Throws UiError (NoBackendInitialized).
  void select_backend();
  /// Throws UiError: the selection's or the second attempt's.
  void play_samples(std::span<const float> samples, std::uint32_t rate);
  /// A sound of `count` samples that was never made, since nothing here sounds: the silent
  /// backend takes it as it takes any sound (another backend would play silence).
  void play_unmade(std::size_t count, std::uint32_t rate);
  /// Every backend is the silent one: nothing played here is heard.
  bool silent() const;
  std::vector<BackendMetadata> available_backends() const;
  std::optional<BackendMetadata> active_backend_metadata() const;
  std::vector<AudioBackendImpl>& backends() { return backends_; }

 private:
  explicit AudioManager(Clock clock) : clock_(std::move(clock)) {}
  bool sitting_out(std::size_t i) const;
  std::vector<AudioBackendImpl> backends_;
  std::vector<std::optional<std::chrono::steady_clock::time_point>> failed_at_;
  std::optional<std::size_t> active_;
  Clock clock_;
};

}  // namespace orvane::audio
