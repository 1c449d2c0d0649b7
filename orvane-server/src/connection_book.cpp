#include "orvane/server/connection_book.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>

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
    : book_(std::move(book)), executor_(std::move(executor)), stream_(&stream), idle_since_(now_ticks()) {}

ConnectionBook::Entry::~Entry() { book_->leave(*this); }

void ConnectionBook::Entry::set_idle(bool idle) noexcept { idle_since_.store(idle ? now_ticks() : 0); }

void ConnectionBook::Entry::holding(std::size_t bytes) {
  Entry* most = nullptr;
  std::size_t total = 0;
  {
    std::lock_guard lock(book_->m_);
    if (closed_.load()) return;  // on its way out: what it still reads does not count
    book_->held_ = book_->held_ - held_ + bytes;
    held_ = bytes;
    total = book_->held_;
    if (total <= book_->limits_.held_bytes) return;
    for (Entry* e : book_->entries_) {
      if (!e->closed_.load() && (!most || e->held_ > most->held_)) most = e;
    }
    if (!most) return;
    most->closed_.store(true);
    // Its bytes no longer count: the close frees them, and the next line is not held back.
    book_->held_ -= most->held_;
    total = most->held_;
    most->held_ = 0;
  }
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
  std::lock_guard lock(m_);
  held_ -= e.held_;
  e.held_ = 0;
  entries_.erase(std::remove(entries_.begin(), entries_.end(), &e), entries_.end());
}

}  // namespace orvane::server
