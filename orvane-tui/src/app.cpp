/*
 * Runs the interface as one loop: draw a frame, wait for the next event, act on it, draw again.
 * The constructor puts the terminal into raw mode and the alternate screen, and `cleanup` undoes
 * both, called by `run` on a normal end or by the destructor after an exception. Discovery and
 * topology refreshes run as jobs that hold their own handles to the shared state and the waker, so
 * they can finish after the application is gone. They change only the state, then wake the loop to
 * show the result.
 */
#include "orvane/tui/app.hpp"

#include <mutex>
#include <thread>
#include <unordered_set>

#include "orvane/core/base/thread_name.hpp"
#include "orvane/tui/views.hpp"

namespace orvane::tui {

void add_log(TUIState& state, std::string message) {
  state.add_log(LogMessage{state.now(), LogLevel::Info, std::nullopt, std::move(message)});
}

// Fills the state from the providers. A provider that throws is logged and passed over; the early
// returns leave the veltan list and the topology as they were.
void discover_veltans(TUIState& state, Ecosystem& eco) {
  std::size_t providers = 0;
  try {
    providers = eco.find_providers();
  } catch (const std::exception& e) {
    state.set_standalone_mode(true);
    add_log(state, std::string("Discovery failed: ") + e.what() + ". Running in standalone mode.");
    return;
  }
  std::vector<core::VeltanInfo> found;
  std::unordered_set<std::string> seen;
  std::vector<std::size_t> answered;
  for (std::size_t i = 0; i < providers; ++i) {
    try {
      auto list = eco.veltans_of(i);
      answered.push_back(i);
      // The id is copied into `seen` before the veltan is moved. If provider 0 gives a, b and
      // provider 1 gives b, c, the list becomes a, b, c.
      for (auto& v : list) {
        // A veltan that two providers report is listed once, as the first one gave it.
        if (seen.insert(std::string(v.id.str())).second) found.push_back(std::move(v));
      }
    } catch (const std::exception& e) {
      add_log(state, std::string("Failed to get veltans: ") + e.what());
    }
  }
  // Reached both when there are no providers and when each one failed or returned an empty list.
  if (found.empty()) {
    state.set_standalone_mode(true);
    add_log(state, "Running in standalone mode (no veltans discovered)");
    return;
  }
  // Clears the mode an earlier failed pass may have set, so pressing r can leave standalone mode.
  state.set_standalone_mode(false);
  state.update_veltans(std::move(found));
  add_log(state, "Discovered " + std::to_string(state.veltan_count()) + " veltans");
  // Nothing else fills the topology in this mode: ask the providers found, first answer wins.
  for (std::size_t i = 0; i < providers; ++i) {
    // A throw moves on to the next provider; if all throw, the earlier topology stays.
    try {
      state.update_topology(eco.topology_of(i));
      return;
    } catch (const std::exception&) {
    }
  }
}

RichTUI::RichTUI(TUIConfig config, Backend& backend, std::shared_ptr<Ecosystem> ecosystem, JobRunner jobs,
                 TUIState state)
    : config_(config),
      backend_(backend),
      ecosystem_(std::move(ecosystem)),
      jobs_(std::move(jobs)),
      state_(std::move(state)),
      events_(config.tick_rate, backend) {
  waker_->events = &events_;
  // The default runner detaches its thread, so nothing waits for a job: a job must own all it
  // captures and never capture `this`.
  if (!jobs_)
    jobs_ = [](std::function<void()> f) {
      std::thread([f = std::move(f)] {
        core::name_this_thread("orvane-tui-job");
        f();
      }).detach();
    };
  backend_.enable_raw();
  entered_ = true;
  // A constructor that throws gets no destructor call, so the terminal has to be restored here.
  try {
    try {
      backend_.write(ansi::kEnter);
    } catch (const std::system_error& e) {
      throw TuiError::terminal("Failed to enter alternate screen", e.code());
    }
    TermSize size;
    try {
      size = backend_.size();
    } catch (const std::system_error& e) {
      throw TuiError::terminal("Failed to create terminal", e.code());
    }
    front_.resize(Rect{0, 0, size.width, size.height});
    back_.resize(front_.area());
    state_.set_standalone_mode(config_.standalone);
  } catch (...) {
    restore_quietly();
    throw;
  }
}

// The lock is held through the call, so the destructor cannot destroy the event handler in the
// middle of it.
void RichTUI::Waker::wake() {
  std::lock_guard lock(m);
  if (events) events->wake();
}

RichTUI::~RichTUI() {
  {
    // Waits for a wake in progress; later wakes from jobs still running find null and do nothing.
    std::lock_guard lock(waker_->m);
    waker_->events = nullptr;
  }
  events_.close();
  restore_quietly();
}

void RichTUI::restore_quietly() noexcept {
  if (restored_ || !entered_) return;
  try {
    cleanup();
  } catch (...) {
  }
  restored_ = true;
}

// Marks the terminal as restored first, so the destructor does not send the leave sequence a
// second time after `run` has ended.
void RichTUI::cleanup() {
  restored_ = true;
  backend_.disable_raw();
  try {
    backend_.write(ansi::kLeave);
  } catch (const std::system_error& e) {
    throw TuiError::terminal("Failed to leave alternate screen", e.code());
  }
}

void RichTUI::run() {
  running_ = true;
  events_.start();
  if (!config_.standalone) start_discovery();
  while (running_) {
    try {
      render();
    } catch (const std::system_error& e) {
      throw TuiError::terminal("Failed to draw", e.code());
    }
    handle_event(events_.next());
  }
  // The input thread is stopped before the terminal leaves raw mode.
  events_.close();
  cleanup();
}

// Reads the size on every frame, so a resize is noticed here and not through its event. `front_`
// holds what the screen shows, `back_` the frame being drawn.
void RichTUI::render() {
  const TermSize size = backend_.size();
  const Rect area{0, 0, size.width, size.height};
  const bool resized = !(area == front_.area());
  if (resized) back_.resize(area);
  else back_.reset();
  views::render_current_view(back_, state_, state_.get_view());
  out_.clear();
  writer_.diff_into(out_, front_, back_, resized);
  if (!out_.empty()) backend_.write(out_);
  std::swap(front_, back_);
  // After the swap `back_` is the old front with the old size. Going from 80x24 to 100x30, it
  // would stay 80x24, and the next frame, seeing no resize, would only reset it.
  if (resized) back_.resize(area);
}

bool RichTUI::start_discovery() {
  bool expected = false;
  // One discovery runs at a time; a request during it returns false and starts nothing.
  if (!discovering_->compare_exchange_strong(expected, true)) return false;
  // The job holds what it uses: it may outlive the application when the user quits first.
  jobs_([state = state_, eco = ecosystem_, flag = discovering_, waker = waker_]() mutable {
    try {
      discover_veltans(state, *eco);
    } catch (...) {
    }
    // Reached after an exception too, since otherwise no later discovery could start.
    flag->store(false);
    waker->wake();
  });
  return true;
}

// Ticks and resizes need no branch: returning is enough, as `run` draws after each event.
void RichTUI::handle_event(const TUIEvent& e) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, KeyEvent>) handle_key_event(v);
        else if constexpr (std::is_same_v<T, TUIEvent::Quit>) running_ = false;
        else if constexpr (std::is_same_v<T, ExternalEvent>) handle_external_event(v);
      },
      e.value);
}

void RichTUI::handle_key_event(const KeyEvent& k) {
  const bool plain = k.mods == kNoMods;
  if (k.code == KeyCode::Char) {
    // Tested before the modifier check below, which drops characters typed with any modifier.
    if (k.ch == U'c' && k.mods == kControl) {
      running_ = false;
      return;
    }
    if (!plain) return;
    if (auto v = view_of_key(k.ch)) {
      state_.set_view(*v);
      return;
    }
    switch (k.ch) {
      case U'j': state_.select_next(get_current_view_item_count()); return;
      case U'k': state_.select_previous(get_current_view_item_count()); return;
      case U'r': start_discovery(); return;
      case U'q': running_ = false; return;
      default: return;
    }
  }
  switch (k.code) {
    case KeyCode::Down: state_.select_next(get_current_view_item_count()); return;
    case KeyCode::Up: state_.select_previous(get_current_view_item_count()); return;
    case KeyCode::Home:
    case KeyCode::End: {
      const View v = state_.get_view();
      if (v != View::Veltans && v != View::Logs) return;
      const std::size_t n = get_current_view_item_count();
      // With no items, n - 1 would wrap to a huge index and the walk would not end.
      if (n == 0) return;
      // The selection keys have no "set": walk there from the current index.
      const std::size_t target = k.code == KeyCode::Home ? 0 : n - 1;
      // From index 3 of 10, End takes six steps down to 9 and Home three steps up to 0.
      while (state_.get_selected_index() != target) {
        if (state_.get_selected_index() > target) state_.select_previous(n);
        else state_.select_next(n);
      }
      return;
    }
    default: return;
  }
}

void RichTUI::handle_external_event(const ExternalEvent& e) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ExternalEvent::VeltanDiscovered>) add_log("Discovered veltan: " + v.name);
        else if constexpr (std::is_same_v<T, ExternalEvent::VeltanStatus>)
          add_log("Veltan " + v.name + " status: " + (v.healthy ? "healthy" : "unhealthy"));
        else if constexpr (std::is_same_v<T, ExternalEvent::Message>) add_log("[" + v.source + "] " + v.text);
        else {
          // Topology refresh: the first provider that answers replaces the topology.
          jobs_([state = state_, eco = ecosystem_, waker = waker_]() mutable {
            try {
              const std::size_t n = eco->find_providers();
              for (std::size_t i = 0; i < n; ++i) {
                try {
                  state.update_topology(eco->topology_of(i));
                  waker->wake();
                  return;
                } catch (const std::exception&) {
                }
              }
            } catch (...) {
            }
          });
        }
      },
      e.value);
}

void RichTUI::add_log(std::string message) { tui::add_log(state_, std::move(message)); }

// Views without a counted list give 0, which also makes Home and End do nothing.
std::size_t RichTUI::get_current_view_item_count() const {
  switch (state_.get_view()) {
    case View::Veltans: return state_.veltan_count();
    case View::Logs: return state_.log_count();
    default: return 0;
  }
}

// If `run` throws, unwinding destroys `app`, which restores the terminal before the caller sees
// the error.
void launch_with_config(TUIConfig config, Backend& backend, std::shared_ptr<Ecosystem> ecosystem, JobRunner jobs) {
  RichTUI app(config, backend, std::move(ecosystem), std::move(jobs));
  app.run();
}

}  // namespace orvane::tui
