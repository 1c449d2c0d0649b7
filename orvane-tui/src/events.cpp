/*
 * Merges key input, signals, ticks and outside events into one stream that next() hands out. A
 * background thread polls the backend's input and signal descriptors, decodes bytes into keys and
 * calls push; other threads may call wake or send_external. Ticks, resizes and Quit each have one
 * slot where repeats merge, while the rest go through a bounded queue, all under m_. Closing
 * writes to a pipe that the poll also watches, which ends the thread.
 */
#include "orvane/tui/events.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include "orvane/core/base/thread_name.hpp"

namespace orvane::tui {

namespace {
// How long a lone ESC waits for the rest of a sequence before it counts as the Escape key.
constexpr std::chrono::milliseconds kEscWait{30};
}  // namespace

EventHandler::EventHandler(std::chrono::milliseconds tick_rate, Backend& backend)
    : backend_(backend), tick_rate_(std::max(tick_rate, std::chrono::milliseconds(1))) {
  if (::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
}

EventHandler::~EventHandler() {
  // The order matters: close() wakes the poll, join waits for the thread, and after that the pipe
  // it was polling can be closed.
  close();
  if (thread_.joinable()) thread_.join();
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void EventHandler::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    core::name_this_thread("orvane-tui-keys");
    thread_main();
  });
}

void EventHandler::close() {
  {
    std::lock_guard lock(m_);
    if (closed_) return;
    closed_ = true;
  }
  const char b = 's';
  // Nobody reads this byte, so the pipe stays readable and the thread sees the stop even if it is
  // busy now.
  [[maybe_unused]] ssize_t n = ::write(stop_pipe_[1], &b, 1);
  cv_.notify_all();
}

void EventHandler::push(TUIEvent e) {
  {
    std::lock_guard lock(m_);
    if (std::holds_alternative<TUIEvent::Tick>(e.value)) tick_ = true;
    else if (auto* r = std::get_if<TUIEvent::Resize>(&e.value)) resize_ = *r;
    else if (std::holds_alternative<TUIEvent::Quit>(e.value)) quit_ = true;
    else {
      // A full queue loses its oldest entry, so push does not wait for a slow reader.
      if (queue_.size() >= kEventQueueCapacity) queue_.pop_front();
      queue_.push_back(std::move(e));
    }
  }
  cv_.notify_one();
}

void EventHandler::send_external(ExternalEvent e) {
  std::unique_lock lock(m_);
  if (closed_) throw TuiError::channel_closed(std::make_shared<const TUIEvent>(TUIEvent{std::move(e)}));
  // push takes m_ itself, so it has to be free here.
  lock.unlock();
  push(TUIEvent{std::move(e)});
}

void EventHandler::wake() { push(TUIEvent{TUIEvent::Tick{}}); }

TUIEvent EventHandler::next() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return quit_ || resize_ || !queue_.empty() || tick_ || failure_ || closed_; });
  // The order of the checks is the priority. A read failure comes after the queue, so keys decoded
  // before it are still delivered; failure_ stays set, and later calls throw again.
  if (quit_) {
    quit_ = false;
    return TUIEvent{TUIEvent::Quit{}};
  }
  if (resize_) {
    TUIEvent e{*resize_};
    resize_.reset();
    return e;
  }
  if (!queue_.empty()) {
    TUIEvent e = std::move(queue_.front());
    queue_.pop_front();
    return e;
  }
  if (tick_) {
    tick_ = false;
    return TUIEvent{TUIEvent::Tick{}};
  }
  if (failure_) throw *failure_;
  return TUIEvent{TUIEvent::Quit{}};  // closed
}

void EventHandler::thread_main() {
  using Clock = std::chrono::steady_clock;
  KeyDecoder decoder;
  auto due = Clock::now();
  // When a lone ESC counts as the Escape key; the epoch means no ESC is waiting.
  Clock::time_point esc_deadline{};
  char buf[4096];
  auto fail = [&](std::error_code ec) {
    std::lock_guard lock(m_);
    failure_ = TuiError::io(ec);
    cv_.notify_all();
  };
  for (;;) {
    auto now = Clock::now();
    if (now >= due) {
      push(TUIEvent{TUIEvent::Tick{}});
      // Ticks that were missed are not made up: the next is one period from now.
      due += tick_rate_;
      // With a 250 ms period, due at 1000 and now at 1600, 1250 is already past, so the next tick
      // is at 1850.
      if (due <= now) due = now + tick_rate_;
    }
    if (esc_deadline != Clock::time_point{} && now >= esc_deadline) {
      for (KeyEvent& k : decoder.flush()) push(TUIEvent{k});
      esc_deadline = {};
    }
    auto until = due;
    if (esc_deadline != Clock::time_point{} && esc_deadline < until) until = esc_deadline;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    pollfd fds[3] = {{backend_.input_fd(), POLLIN, 0}, {backend_.signal_fd(), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    // The count is cut to whole milliseconds, so 0.4 ms would become 0 and the loop would spin;
    // the extra one rounds it up.
    const int r = ::poll(fds, 3, static_cast<int>(std::max<long long>(wait, 0) + 1));
    if (r < 0) {
      if (errno == EINTR) continue;
      fail({errno, std::generic_category()});
      return;
    }
    if (fds[2].revents) return;
    if (fds[1].revents & POLLIN) {
      char sig[64];
      const ssize_t n = ::read(backend_.signal_fd(), sig, sizeof sig);
      for (ssize_t i = 0; i < n; ++i) {
        if (sig[i] == kSignalQuit) push(TUIEvent{TUIEvent::Quit{}});
        else if (sig[i] == kSignalResize) {
          try {
            const TermSize s = backend_.size();
            push(TUIEvent{TUIEvent::Resize{s.width, s.height}});
          } catch (const std::system_error&) {
          }
        }
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(backend_.input_fd(), buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        fail({errno, std::generic_category()});
        return;
      }
      // End of input: what the decoder still holds is delivered first, then next() reports an I/O
      // error.
      if (n == 0) {
        for (KeyEvent& k : decoder.flush()) push(TUIEvent{k});
        fail(std::make_error_code(std::errc::io_error));
        return;
      }
      for (KeyEvent& k : decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)))) push(TUIEvent{k});
      esc_deadline = {};
      // Each read restarts the wait, so a sequence arriving in pieces has 30 ms per gap.
      if (decoder.pending()) esc_deadline = Clock::now() + kEscWait;
    }
  }
}

}  // namespace orvane::tui
