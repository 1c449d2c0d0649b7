#pragma once
// The desktop interface's own channels: named paths through which signals enter the program
// (afferent) or leave it (efferent), with counters and a plain snapshot of them. No locking of
// their own: the owner shares a registry behind one reader-writer lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/core/serial/sink.hpp"
#include "orvane/core/serial/source.hpp"

namespace orvane::core {

enum class ChannelDirection : std::uint8_t { Afferent, Efferent };

/// What a channel carries; `Custom` holds a free text.
class ChannelModality {
 public:
  enum class Kind : std::uint8_t { Visual, Audio, Pointer, Keyboard, Ipc, Config, UiControl, Custom };

  ChannelModality() = default;  // Visual
  ChannelModality(Kind kind) : kind_(kind) {}
  static ChannelModality custom(std::string text) {
    ChannelModality m(Kind::Custom);
    m.custom_ = std::move(text);
    return m;
  }

  Kind kind() const noexcept { return kind_; }
  /// The text of `Custom` (empty for the other kinds).
  const std::string& custom_text() const noexcept { return custom_; }

  bool operator==(const ChannelModality&) const = default;

 private:
  Kind kind_ = Kind::Visual;
  std::string custom_;
};

/// How a classification stage treats signals.
struct SignalClassifier {
  struct RateLimit {
    std::uint32_t max_per_second = 0;
    bool operator==(const RateLimit&) const = default;
  };
  struct Priority {
    std::uint8_t level = 0;
    bool operator==(const Priority&) const = default;
  };
  std::variant<RateLimit, Priority> kind;
  bool operator==(const SignalClassifier&) const = default;
};

/// One classification stage of a channel.
struct ClassificationNode {
  std::string id;
  SignalClassifier classifier;
  bool operator==(const ClassificationNode&) const = default;
};

struct ChannelSnapshot {
  std::string id;
  ChannelDirection direction = ChannelDirection::Afferent;
  ChannelModality modality;
  std::size_t node_count = 0;
  std::uint64_t signals_in = 0;
  std::uint64_t signals_out = 0;
  /// signals_out / signals_in (as 32-bit floats); 0.0 before the first signal; not clamped.
  float throughput = 0.0f;
  /// signals_in is not 0.
  bool active = false;
  bool operator==(const ChannelSnapshot&) const = default;
};

class Channel {
 public:
  using Clock = std::chrono::steady_clock;

  Channel(std::string_view id, ChannelDirection direction, ChannelModality modality);

  std::string id;
  ChannelDirection direction;
  ChannelModality modality;
  std::vector<ClassificationNode> nodes;
  std::uint64_t signals_in = 0;
  /// Raised by whoever lets a signal through.
  std::uint64_t signals_out = 0;
  Clock::time_point created_at;
  std::optional<Clock::time_point> last_signal;

  void add_node(ClassificationNode node);
  /// One more incoming signal, stamped with the monotonic clock; `signals_out` is left alone.
  void record_signal_in() noexcept;
  ChannelSnapshot snapshot() const;
};

/// Channels in registration order; identifiers are not checked for duplicates.
class ChannelRegistry {
 public:
  void register_channel(Channel channel);
  /// The first channel with this identifier, in registration order.
  Channel* get(std::string_view id) noexcept;
  std::vector<ChannelSnapshot> snapshots() const;
  const std::vector<Channel>& channels() const noexcept { return channels_; }

 private:
  std::vector<Channel> channels_;
};

/// The seven channels the desktop application starts with: keyboard, pointer, IPC and
/// configuration in; picture, sound and interface control out.
ChannelRegistry standard_channels();

void read_value(serial::Source& s, ChannelDirection& v);
void write_value(serial::Sink& s, ChannelDirection v);
/// JSON: "Visual" ... "UiControl", or {"Custom": "text"}.
void read_value(serial::Source& s, ChannelModality& v);
void write_value(serial::Sink& s, const ChannelModality& v);
void read_value(serial::Source& s, ChannelSnapshot& v);
void write_value(serial::Sink& s, const ChannelSnapshot& v);

}  // namespace orvane::core
