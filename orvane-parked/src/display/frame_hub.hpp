#pragma once
// What both frame senders share: the newest frame, the viewers and their queues, and the secret
// check. A viewer's queue is touched only on the viewer's own executor; frames reach it there
// by a post, so the interface thread never waits for a viewer.

#include <utility>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "orvane/parked/display/senders.hpp"

namespace orvane::ui::display::detail {

class ViewerQueue : public std::enable_shared_from_this<ViewerQueue> {
 public:
  /// `latest_only` keeps just the newest frame (a viewer that asks for frames when it wants
  /// them); otherwise frames wait in order up to `max_bytes`, past which the viewer is dropped.
  ViewerQueue(boost::asio::any_io_executor executor, bool latest_only, std::size_t max_bytes, std::string name);

  const std::string& name() const { return name_; }
  /// From any thread.
  void offer(std::shared_ptr<const Frame> frame);
  /// On the executor: the next frame; null once closed, dropped or stopped.
  boost::asio::awaitable<std::shared_ptr<const Frame>> next(std::stop_token stop);
  /// On the executor: the waiting frame, if any, without waiting.
  std::shared_ptr<const Frame> try_take();
  /// On the executor: the frame taken most recently is sent, and its bytes no longer wait.
  void sent(const Frame& frame);
  /// From any thread: ends the viewer's wait.
  void close();
  /// On the executor: returns once the queue is closed or dropped (or `stop` triggers).
  boost::asio::awaitable<void> until_closed(std::stop_token stop);
  bool dropped() const { return dropped_; }
  /// On the executor: bytes of the frames waiting and the one being sent.
  std::size_t waiting_bytes() const { return bytes_; }

 private:
  boost::asio::any_io_executor executor_;
  boost::asio::steady_timer wake_;
  boost::asio::steady_timer closed_wake_;
  std::deque<std::shared_ptr<const Frame>> frames_;
  std::size_t bytes_ = 0;  // of the frames waiting and the one being sent
  bool latest_only_;
  std::size_t max_bytes_;
  std::string name_;
  bool closed_ = false;
  bool dropped_ = false;
};

class FrameHub {
 public:
  explicit FrameHub(std::size_t max_viewers) : max_viewers_(max_viewers) {}
  /// A queue for a new viewer holding the newest frame, or null when the hub is full.
  std::shared_ptr<ViewerQueue> join(boost::asio::any_io_executor executor, bool latest_only, std::size_t max_bytes,
                                    std::string name);
  void leave(const std::shared_ptr<ViewerQueue>& viewer);
  void publish(std::shared_ptr<const Frame> frame);
  /// Closes every viewer's queue.
  void close_all();
  std::size_t viewers() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Frame> latest_;
  std::vector<std::shared_ptr<ViewerQueue>> viewers_;
  std::size_t max_viewers_;
};

/// Equal texts, in time that does not depend on where they differ.
bool secret_matches(std::string_view given, std::string_view secret);
/// A WARN when `host` is an address beyond loopback: the screen is then open to other machines.
void warn_if_exposed(std::string_view kind, const std::string& host, std::uint16_t port);

std::unique_ptr<FrameSender> start_websocket_sender(boost::asio::any_io_executor executor, SenderSettings settings,
                                                    std::string& error);
std::unique_ptr<FrameSender> start_vnc_sender(boost::asio::any_io_executor executor, SenderSettings settings,
                                              std::string& error);

}  // namespace orvane::ui::display::detail
