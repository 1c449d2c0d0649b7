#include "orvane/server/connection_book.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "orvane/core/log/log.hpp"
#include "orvane/core/net/transport.hpp"

namespace orvane::server {

namespace {

constexpr std::string_view kTarget = "orvane_ipc::unix_socket_connection";

std::int64_t now_ticks() noexcept {
  // Never 0: that value means "serving".
  return std::max<std::int64_t>(1, ConnectionBook::Clock::now().time_since_epoch().count());
}

}  // namespace

ConnectionBook::Entry::Entry(std::shared_ptr<ConnectionBook> book, boost::asio::any_io_executor executor,
                             core::TransportStream& stream)
    : book_(std::move(book)),
      executor_(std::move(executor)),
      stream_(&stream),
      idle_since_(now_ticks()),
      room_timer_(executor_) {}

ConnectionBook::Entry::~Entry() { book_->leave(*this); }

void ConnectionBook::Entry::set_idle(bool idle) noexcept { idle_since_.store(idle ? now_ticks() : 0); }

void ConnectionBook::Entry::holding(std::size_t bytes) {
  std::shared_ptr<Entry> most;
  std::size_t total = 0;
  std::vector<std::shared_ptr<Entry>> wake;
  {
    std::lock_guard lock(book_->m_);
    if (closed_.load()) return;  // on its way out: what it still reads does not count
    book_->held_ = book_->held_ - held_ + bytes;
    held_ = bytes;
    if (book_->held_ > book_->limits_.held_bytes) {
      Entry* largest = nullptr;
      for (Entry* e : book_->entries_) {
        if (!e->closed_.load() && (!largest || e->held_ > largest->held_)) largest = e;
      }
      // Null while its last owner is on its way out, in leave() behind this lock.
      if (largest) most = largest->weak_from_this().lock();
    }
    if (most) {
      most->closed_.store(true);
      // Its bytes no longer count toward whom to close next, but they stay in memory until its
      // loop drops them: until then the others wait in room().
      total = most->held_;
      book_->held_ -= total;
      book_->closing_ += total;
      most->closing_ = total;
      most->held_ = 0;
      if (most->waiting_) {
        // Closed while it waits: it wakes to find its stream closed, and drops what it held.
        most->waiting_ = false;
        std::erase(book_->waiting_, most.get());
        wake.push_back(most);
      }
    }
    book_->settle_locked(wake);
  }
  for (auto& e : wake) e->wake_later();
  if (!most) return;
  core::log::warn(kTarget, "unfinished request lines hold more than {} bytes, closing the connection holding most ({} bytes)",
                  book_->limits_.held_bytes, total);
  most->close_later();
}

void ConnectionBook::Entry::close_later() {
  // The stream belongs to the connection's executor: closed there, and only while the entry (which
  // the connection task drops before its stream) exists.
  boost::asio::post(executor_, [weak = weak_from_this()] {
    if (auto e = weak.lock()) e->stream_->close();
  });
}

void ConnectionBook::Entry::wake_later() {
  boost::asio::post(executor_, [weak = weak_from_this()] {
    if (auto e = weak.lock()) e->room_timer_.cancel();
  });
}

boost::asio::awaitable<void> ConnectionBook::Entry::room() {
  for (;;) {
    {
      std::lock_guard lock(book_->m_);
      if (closed_.load() || !book_->over_locked()) co_return;
      if (!waiting_) {
        waiting_ = true;
        book_->waiting_.push_back(this);
      }
    }
    // Woken from the entry's own executor (wake_later), where this wait starts before any wake
    // posted after the registration above can run.
    room_timer_.expires_at(boost::asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await room_timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
}

void ConnectionBook::Entry::dropped() {
  std::vector<std::shared_ptr<Entry>> wake;
  {
    std::lock_guard lock(book_->m_);
    book_->drop_closing_locked(*this, wake);
  }
  for (auto& e : wake) e->wake_later();
}

void ConnectionBook::drop_closing_locked(Entry& e, std::vector<std::shared_ptr<Entry>>& wake) {
  closing_ -= e.closing_;
  e.closing_ = 0;
  settle_locked(wake);
}

void ConnectionBook::settle_locked(std::vector<std::shared_ptr<Entry>>& wake) {
  if (over_locked()) return;
  for (Entry* w : waiting_) {
    w->waiting_ = false;
    if (auto p = w->weak_from_this().lock()) wake.push_back(std::move(p));
  }
  waiting_.clear();
}

std::shared_ptr<ConnectionBook> ConnectionBook::create(ConnectionLimits limits) {
  return std::shared_ptr<ConnectionBook>(new ConnectionBook(limits));
}

std::shared_ptr<ConnectionBook::Entry> ConnectionBook::enter(boost::asio::any_io_executor executor,
                                                             core::TransportStream& stream) {
  std::shared_ptr<Entry> e(new Entry(shared_from_this(), std::move(executor), stream));
  std::lock_guard lock(m_);
  entries_.push_back(e.get());
  return e;
}

bool ConnectionBook::evict_idlest() {
  Entry* idlest = nullptr;
  std::int64_t since = 0;
  {
    std::lock_guard lock(m_);
    for (Entry* e : entries_) {
      const std::int64_t s = e->idle_since_.load();
      if (s == 0 || e->closed_.load()) continue;
      if (!idlest || s < since) {
        idlest = e;
        since = s;
      }
    }
    if (!idlest) return false;
    idlest->closed_.store(true);
  }
  idlest->close_later();
  return true;
}

std::size_t ConnectionBook::held() const {
  std::lock_guard lock(m_);
  return held_;
}

void ConnectionBook::leave(Entry& e) {
  std::vector<std::shared_ptr<Entry>> wake;
  {
    std::lock_guard lock(m_);
    held_ -= e.held_;
    e.held_ = 0;
    if (e.waiting_) std::erase(waiting_, &e);
    e.waiting_ = false;
    drop_closing_locked(e, wake);
    entries_.erase(std::remove(entries_.begin(), entries_.end(), &e), entries_.end());
  }
  for (auto& w : wake) w->wake_later();
}

}  // namespace orvane::server
