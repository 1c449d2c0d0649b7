#pragma once
// The terminal application: start-up, the loop (one frame per event), key dispatch, discovery
// as background work, and clean-up. The loop runs on a thread of its own (never a runtime
// worker); discovery runs as a job and wakes the loop when it ends.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/core/model/topology_edge.hpp"
#include "orvane/core/model/veltan_info.hpp"
#include "orvane/tui/backend.hpp"
#include "orvane/tui/events.hpp"
#include "orvane/tui/state.hpp"
#include "orvane/tui/terminal.hpp"
#include "orvane/tui/writer.hpp"

namespace orvane::core {
class Runtime;
}

namespace orvane::tui {

/// Where discovery finds its data: the provider search and each provider's answers. The calls
/// block; failures are exceptions whose text is logged.
class Ecosystem {
 public:
  virtual ~Ecosystem() = default;
  /// Searches for providers; their number.
  virtual std::size_t find_providers() = 0;
  virtual std::vector<core::VeltanInfo> veltans_of(std::size_t provider) = 0;
  virtual std::vector<core::TopologyEdge> topology_of(std::size_t provider) = 0;
};

/// The providers of the ecosystem through the process's runtime.
std::shared_ptr<Ecosystem> runtime_ecosystem(core::Runtime& runtime);

/// Runs background work; the default is a detached thread.
using JobRunner = std::function<void(std::function<void()>)>;

class RichTUI {
 public:
  /// Raw mode, alternate screen, the buffers, the state and the event source. Throws TuiError;
  /// the terminal is restored when a later step fails.
  RichTUI(TUIConfig config, Backend& backend, std::shared_ptr<Ecosystem> ecosystem, JobRunner jobs = {},
          TUIState state = TUIState{});
  ~RichTUI();
  RichTUI(const RichTUI&) = delete;
  RichTUI& operator=(const RichTUI&) = delete;

  /// Starts the events and the first discovery, then loops until quit; cleans up. Throws
  /// TuiError.
  void run();
  /// Draws one frame.
  void render();
  /// Restores the terminal; throws TuiError for the first failing step.
  void cleanup();

  void handle_event(const TUIEvent& e);
  void handle_key_event(const KeyEvent& k);
  void handle_external_event(const ExternalEvent& e);
  /// Starts discovery unless one is running; false when one was running.
  bool start_discovery();
  bool discovery_running() const { return *discovering_; }
  void add_log(std::string message);
  std::size_t get_current_view_item_count() const;

  TUIState& state() { return state_; }
  EventHandler& events() { return events_; }
  const Buffer& screen() const { return front_; }
  bool running() const { return running_; }
  /// The loop's flag, which `run` sets and the quit keys clear.
  void set_running(bool on) { running_ = on; }

 private:
  void restore_quietly() noexcept;

  TUIConfig config_;
  Backend& backend_;
  std::shared_ptr<Ecosystem> ecosystem_;
  JobRunner jobs_;
  TUIState state_;
  EventHandler events_;
  Buffer front_, back_;
  Writer writer_;
  std::string out_;
  bool running_ = false;
  bool restored_ = false;
  bool entered_ = false;
  struct Waker {
    std::mutex m;
    EventHandler* events = nullptr;
    void wake();
  };
  std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
  std::shared_ptr<std::atomic<bool>> discovering_ = std::make_shared<std::atomic<bool>>(false);
};

/// One discovery run: providers, veltans (the first record per id), standalone flag and log
/// lines, then the topology from the first provider that gives one. Blocks.
void discover_veltans(TUIState& state, Ecosystem& ecosystem);

/// Appends an Info line without source, stamped now.
void add_log(TUIState& state, std::string message);

/// Builds the application over `backend` and runs it.
void launch_with_config(TUIConfig config, Backend& backend, std::shared_ptr<Ecosystem> ecosystem, JobRunner jobs = {});

}  // namespace orvane::tui
