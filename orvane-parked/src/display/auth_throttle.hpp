#pragma once
// Password tries per peer address. VNC authentication keys DES with at most 8 bytes, so a
// guesser on new connections must be slowed: after a few failures each further answer to that
// address is held back, longer with every failure up to a cap, and tries held at once queue one
// behind another. A run of failures is reported once, with its count, when it ends.

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "orvane/parked/display/senders.hpp"

namespace orvane::ui::display::detail {

class AuthThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  struct Hold {
    Clock::duration wait{};
    /// More tries already wait than the cap covers: answer "failed" without checking.
    bool refuse = false;
  };
  /// A run of failures that ended.
  struct Burst {
    std::string peer;
    std::size_t failures = 0;
    Clock::duration longest_hold{};
  };

  explicit AuthThrottle(AuthLimits limits = {}) : limits_(limits) {}

  /// At a try from `peer`, before its answer is checked: how long to hold the answer.
  Hold admit(const std::string& peer, Clock::time_point now);
  void failed(const std::string& peer, Clock::time_point now);
  /// The right password ends the peer's run; it is returned when there was one.
  std::vector<Burst> succeeded(const std::string& peer);
  /// The runs quiet since `quiet` before `now`, each once.
  std::vector<Burst> ended(Clock::time_point now);
  /// Every run still open.
  std::vector<Burst> flush();

 private:
  struct Peer {
    std::size_t failures = 0;
    Clock::time_point last_failure{};
    Clock::time_point next_answer{};  // the earliest a held answer may go out
    Clock::duration longest_hold{};
  };
  static constexpr std::size_t kMaxPeers = 4096;

  Clock::duration delay_for(std::size_t failures) const;
  Burst take(std::map<std::string, Peer>::iterator it);

  AuthLimits limits_;
  std::map<std::string, Peer> peers_;
  std::vector<Burst> forgotten_;  // runs of addresses dropped for room, reported with the ended ones
};

}  // namespace orvane::ui::display::detail
