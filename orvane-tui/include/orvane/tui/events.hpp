#pragma once
// The event source: one thread that waits on the terminal input and the signal descriptor until
// the next tick is due, and a queue that the loop takes events from. At most one Tick and one
// Resize (the latest size) wait; keys and external events wait in a queue of 4096, the oldest
// dropped first.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "orvane/tui/backend.hpp"
#include "orvane/tui/error.hpp"
#include "orvane/tui/keys.hpp"

namespace orvane::tui {

struct ExternalEvent {
  struct VeltanDiscovered { std::string name; };
  struct VeltanStatus { std::string name; bool healthy = false; };
  struct Message { std::string source; std::string text; };
  struct TopologyChanged {};
  std::variant<VeltanDiscovered, VeltanStatus, Message, TopologyChanged> value;
};

struct TUIEvent {
  struct Tick {};
  struct Quit {};
  struct Resize { std::uint16_t width = 0, height = 0; };
  std::variant<KeyEvent, Tick, Quit, Resize, ExternalEvent> value;
};

inline constexpr std::size_t kEventQueueCapacity = 4096;

class EventHandler {
 public:
  EventHandler(std::chrono::milliseconds tick_rate, Backend& backend);
  ~EventHandler();
  EventHandler(const EventHandler&) = delete;
  EventHandler& operator=(const EventHandler&) = delete;

  /// Starts the input thread; the first tick is due at once.
  void start();
  /// The next event; waits. Throws TuiError (Io) once the input has failed or ended and
  /// nothing else waits.
  TUIEvent next();
  /// Queues `External`; throws TuiError (EventChannelClosed) after `close`.
  void send_external(ExternalEvent e);
  /// Makes the loop draw a frame soon (a Tick), e.g. when background work ends.
  void wake();
  /// Stops the thread; later sends fail.
  void close();

 private:
  void push(TUIEvent e);
  void thread_main();

  Backend& backend_;
  std::chrono::milliseconds tick_rate_;
  std::mutex m_;
  std::condition_variable cv_;
  bool tick_ = false;
  std::optional<TUIEvent::Resize> resize_;
  bool quit_ = false;
  std::deque<TUIEvent> queue_;
  std::optional<TuiError> failure_;
  bool closed_ = false;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace orvane::tui
