#pragma once
// The connections of one listener as far as their limits go: how long each has been idle, how
// many bytes its unfinished request line holds, and the turn that lets one large request at a
// time be worked on. A peer cannot lock the listener out with idle connections (the one idle
// longest gives way at the cap), nor exhaust memory with lines it never ends.

#include "orvane/core/runtime/asio.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "orvane/core/runtime/async_rw_lock.hpp"

namespace orvane::core {
class TransportStream;
}

namespace orvane::server {

struct ConnectionLimits {
  /// A connection without a request for this long is closed.
  std::chrono::milliseconds idle{std::chrono::seconds(120)};
  /// A request line must end within this of its first byte.
  std::chrono::milliseconds line{std::chrono::seconds(30)};
  /// The bytes all unfinished lines of the listener may hold; past it the connection holding
  /// most is closed.
  std::size_t held_bytes = 256u * 1024u * 1024u;
  /// Lines longer than this are worked on one at a time per listener (their parse and their
  /// method); reading them and writing their answers waits for no other connection.
  std::size_t large_line = 1024u * 1024u;
};

class ConnectionBook : public std::enable_shared_from_this<ConnectionBook> {
 public:
  using Clock = std::chrono::steady_clock;

  /// One connection. Every call comes from the connection's own executor.
  class Entry : public std::enable_shared_from_this<Entry> {
   public:
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry();

    /// Waiting for a request (idle from now on) or serving one.
    void set_idle(bool idle) noexcept;
    /// The bytes the connection's unfinished line holds now (0 once it ended).
    void holding(std::size_t bytes);
    /// Closed by the book (evicted or over the byte cap) rather than by its peer.
    bool closed_by_book() const noexcept { return closed_.load(); }
    /// Returns once the listener's lines, those of connections closed for the cap and not yet
    /// dropped included, hold no more than the cap (at once when they don't), or once this
    /// connection is closed by the book.
    boost::asio::awaitable<void> room();
    /// Whether room() may wait: a read of a flag, for the path of every read.
    bool over_cap() const noexcept { return book_->over_.load(std::memory_order_relaxed); }
    /// What the connection's line held is freed (it was closed by its limits).
    void dropped();

   private:
    friend class ConnectionBook;
    Entry(std::shared_ptr<ConnectionBook> book, boost::asio::any_io_executor executor, core::TransportStream& stream);
    void close_later();
    void wake_later();

    std::shared_ptr<ConnectionBook> book_;
    boost::asio::any_io_executor executor_;
    core::TransportStream* stream_;
    std::atomic<std::int64_t> idle_since_;  // Clock ticks; 0 while serving
    std::atomic<bool> closed_{false};
    std::size_t held_ = 0;     // under the book's lock
    std::size_t closing_ = 0;  // held when the book closed it, until dropped; under the lock
    bool waiting_ = false;     // in room(); under the lock
    boost::asio::steady_timer room_timer_;
  };

  static std::shared_ptr<ConnectionBook> create(ConnectionLimits limits = {});

  const ConnectionLimits& limits() const noexcept { return limits_; }

  /// Books a connection served on `executor` (its own strand or loop).
  std::shared_ptr<Entry> enter(boost::asio::any_io_executor executor, core::TransportStream& stream);
  /// At the connection cap: closes the connection idle longest so that a new one can be served.
  /// False when every connection is busy.
  bool evict_idlest();
  /// The bytes all unfinished lines hold now, without those of connections closed for the cap.
  std::size_t held() const;

  /// The turn to work on a large request, taken once the request is whole and given back once its
  /// answer is made.
  using Turn = core::AsyncRwLock<bool>::WriteGuard;
  boost::asio::awaitable<Turn> large_turn() { return turn_.write(); }

  /// Where large requests are served and the memory they freed is given back, off the
  /// connections' loops: a loop held by a long parse or a trim keeps every connection on it
  /// waiting. None: on the connection's own loop.
  void serve_large_on(boost::asio::any_io_executor executor) { large_work_ = std::move(executor); }
  const std::optional<boost::asio::any_io_executor>& large_work() const noexcept { return large_work_; }

 private:
  explicit ConnectionBook(ConnectionLimits limits) : limits_(limits) {}
  void leave(Entry& e);
  bool over_locked() noexcept {
    const bool over = held_ + closing_ > limits_.held_bytes;
    over_.store(over, std::memory_order_relaxed);
    return over;
  }
  void drop_closing_locked(Entry& e, std::vector<std::shared_ptr<Entry>>& wake);
  // Once under the cap, every waiting connection is to be woken (outside the lock).
  void settle_locked(std::vector<std::shared_ptr<Entry>>& wake);

  ConnectionLimits limits_;
  mutable std::mutex m_;
  std::vector<Entry*> entries_;
  std::size_t held_ = 0;
  // The bytes of connections closed for the cap that are still in memory: until they are freed the
  // others read no further, so the cap bounds the memory and not only the count.
  std::size_t closing_ = 0;
  std::vector<Entry*> waiting_;
  std::atomic<bool> over_{false};  // held_ + closing_ past the cap, as last seen under the lock
  core::AsyncRwLock<bool> turn_;
  std::optional<boost::asio::any_io_executor> large_work_;
};

}  // namespace orvane::server
