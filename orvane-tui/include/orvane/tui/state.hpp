#pragma once
// The one state of the terminal interface, behind async reader-writer locks. Every operation
// here takes the blocking form of its lock: the interface thread and the discovery job are not
// runtime workers. Lists and the status are shared, immutable values swapped whole.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/model/topology_edge.hpp"
#include "orvane/core/model/veltan_info.hpp"

namespace orvane::tui {

enum class View : std::uint8_t { Dashboard, Topology, Devices, Veltans, Logs, NerithApi, Sorvenne, Pellumb };

/// "Dashboard", "Topology", "Devices", "Veltans", "Logs", "nerithAPI", "SORVENNE", "Pellumb".
std::string_view display_name(View v);
/// The view of number key 1 to 8.
std::optional<View> view_of_key(char32_t key);

enum class LogLevel : std::uint8_t { Trace, Debug, Info, Warn, Error };

using SystemClock = std::chrono::system_clock;

struct LogMessage {
  SystemClock::time_point timestamp;
  LogLevel level = LogLevel::Info;
  std::optional<std::string> source;
  std::string message;
};

/// What the status bar shows.
struct SystemStatus {
  std::chrono::seconds uptime{0};
  std::uint64_t veltan_count = 0;
  std::uint64_t device_count = 0;
  SystemClock::time_point last_update;
};

struct TUIStats {
  std::uint64_t veltan_count = 0;
  std::uint64_t edge_count = 0;
  std::uint64_t log_count = 0;
  std::uint64_t capability_count = 0;
  View current_view = View::Dashboard;
  bool standalone = false;
};

struct TUIConfig {
  std::chrono::milliseconds tick_rate;
  bool standalone = false;
  /// `default_tui_tick_rate()` (ORVANE_TUI_TICK_MS, else 100 ms), not standalone.
  static TUIConfig defaults();
};

using VeltanList = std::shared_ptr<const std::vector<core::VeltanInfo>>;
using EdgeList = std::shared_ptr<const std::vector<core::TopologyEdge>>;

inline constexpr std::size_t kMaxLogs = 1000;

class TUIState {
 public:
  using Clock = std::function<SystemClock::time_point()>;
  /// `clock` gives the current time (the system clock when empty); uptime counts from now.
  explicit TUIState(Clock clock = {});

  View get_view() const;
  /// Sets the view and the selection to 0.
  void set_view(View v);
  void select_next(std::size_t count);
  void select_previous(std::size_t count);
  std::size_t get_selected_index() const;
  bool is_standalone() const;
  void set_standalone_mode(bool on);
  std::size_t veltan_count() const;
  VeltanList get_veltans() const;
  /// Replaces the list, then the status.
  void update_veltans(std::vector<core::VeltanInfo> veltans);
  EdgeList get_topology() const;
  void update_topology(std::vector<core::TopologyEdge> edges);
  /// The status with the uptime since the state was made.
  std::shared_ptr<const SystemStatus> get_status() const;
  /// Veltan and device counts from the list, last update now.
  void update_status();
  /// Appends and keeps the newest 1000.
  void add_log(LogMessage m);
  std::vector<LogMessage> get_logs() const;
  std::size_t log_count() const;
  TUIStats stats() const;
  void register_capability(std::string key, std::vector<std::string> names);
  std::optional<std::vector<std::string>> get_capabilities(std::string_view key) const;
  bool has_capability(std::string_view key, std::string_view name) const;

  SystemClock::time_point now() const;

  /// The order of the Topology view's boxes, computed once per pair of lists and kept.
  std::shared_ptr<const std::vector<std::size_t>> topology_order(const VeltanList& v, const EdgeList& e) const;

 private:
  struct Inner;
  std::shared_ptr<Inner> in_;
};

}  // namespace orvane::tui
