#pragma once
// The main window's self-awareness panel: the coordination service's self-assessment, fetched
// every 5 s as a task off the interface thread (2 s time-out; after a failure 5 s doubling to
// 60 s, one WARN per failure streak), and the motor commands the window received. The frame
// always draws the last result it has.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/desktop/tasks.hpp"
#include "orvane/interaction/clock.hpp"
#include "orvane/interaction/proprioception.hpp"
#include "orvane/ui/panels/peer_poll.hpp"

namespace orvane::core {
class Runtime;
}
namespace orvane::desktop {
class Ui;
}

namespace orvane::ui::selfaware {

namespace prop = interaction::proprioception;

/// Asks the coordination service for its record; throws with the error's text on failure.
using ProprioceptionFetch = std::function<prop::ProprioceptionData(const desktop::TaskContext&)>;
/// Finds the coordination service as the program does and asks it on `runtime`, within the
/// context's time.
ProprioceptionFetch nerith_proprioception_fetch(core::Runtime& runtime);

struct MotorHistoryEntry {
  std::string command;
  interaction::Instant received_at;
};

class ProprioceptionPanel {
 public:
  static constexpr std::size_t kMotorHistory = 20;
  static constexpr std::chrono::seconds kFetchEvery{5};
  static constexpr std::chrono::milliseconds kFetchTimeout{2000};

  struct Options {
    interaction::MonoClock clock = interaction::system_mono_clock();
    interaction::UtcClock utc = interaction::system_utc_clock();
    /// The runner the fetches go to; the panel makes its own when none is given.
    std::shared_ptr<desktop::TaskRunner> runner;
    ProprioceptionFetch fetch;  // none: no coordination service, nothing fetched
  };
  ProprioceptionPanel() : ProprioceptionPanel(Options{}) {}
  explicit ProprioceptionPanel(Options options);
  ~ProprioceptionPanel();

  /// Takes a finished fetch and starts the next one when due. Never blocks.
  void update();
  void render(desktop::Ui& ui);
  /// The fetch from now on (none: nothing more is fetched).
  void set_fetch(ProprioceptionFetch fetch) { options_.fetch = std::move(fetch); }
  void record_motor_command(std::string command);
  void set_current_mode(std::string mode) { current_mode_ = std::move(mode); }
  void set_session_domain(std::optional<std::string> domain) { session_domain_ = std::move(domain); }

  const std::optional<prop::ProprioceptionData>& data() const { return data_; }
  /// The record the main window merges its own channels into between fetches.
  std::optional<prop::ProprioceptionData>& mutable_data() { return data_; }
  bool fetching() const { return fetching_; }
  const std::deque<MotorHistoryEntry>& motor_history() const { return motor_history_; }

 private:
  void render_data(desktop::Ui& ui, const prop::ProprioceptionData& d);
  void render_channels(desktop::Ui& ui, const prop::ProprioceptionData& d);
  void render_motor_status(desktop::Ui& ui);

  Options options_;
  panels::PeerPoll poll_;
  std::deque<MotorHistoryEntry> motor_history_;
  std::string current_mode_ = "default";
  std::optional<prop::ProprioceptionData> data_;
  std::optional<std::string> session_domain_;
  std::optional<interaction::Instant> last_fetch_;
  bool fetching_ = false;
};

/// The drawing the registry's proprioception panel shares.
namespace helpers {
/// "{}m ago" from 60 s on, else "{}s ago".
std::string format_age_seconds(std::int64_t seconds);
void render_shared_health(desktop::Ui& ui, const prop::HealthData& health);
void render_shared_same_dave(desktop::Ui& ui, const prop::ProprioceptionData& data);
void render_channel_row(desktop::Ui& ui, const core::ChannelSnapshot& channel);
}  // namespace helpers

}  // namespace orvane::ui::selfaware
