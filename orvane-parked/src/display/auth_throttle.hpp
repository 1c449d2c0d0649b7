#pragma once
// Password tries per source. VNC authentication keys DES with at most 8 bytes, so a guesser on
// new connections must be slowed, and without slowing the display's owner, who shares the
// guesser's address when both are local.
//
// Every try is checked. A wrong one is answered after a hold that grows with the failures of
// its source, up to a cap; a right one is answered at once. Alone that would let a guesser read
// each verdict from the delay and move on, so a held wrong answer also takes one of a few lanes
// of its source (and one of the listener's) until its hold is over, whether or not its connection
// stays. A try that finds every lane taken waits, unchecked, and asks again when the first lane
// comes free; one whose viewer has gone meanwhile is never checked and takes nothing. So a
// guesser gets at most `lanes` verdicts per hold, while a viewer among fewer guessing
// connections than there are lanes is checked at once. Sources are loopback as a whole (every
// local process shares 127.0.0.0/8 and ::1), an IPv6 /64, or one IPv4 address. A run of failures
// is reported once, with its count, when it ends.

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/parked/display/senders.hpp"

namespace orvane::ui::display::detail {

class AuthThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  /// One try between its admission and its check.
  struct Ticket {
    std::string source;
    Clock::time_point admitted{};
    /// Whether it may be checked now; if not, when to ask again.
    bool granted = false;
    Clock::time_point check_at{};
    /// The hold of its answer should it be wrong.
    Clock::duration hold{};
    // The lanes it took, to the end of that hold (none while the source's tries are free).
    std::size_t lane = kNoLane, listener_lane = kNoLane;
    Clock::time_point reserved_to{};
  };
  static constexpr std::size_t kNoLane = static_cast<std::size_t>(-1);
  /// A run of failures that ended.
  struct Burst {
    std::string source;
    std::size_t failures = 0;
    Clock::duration longest_hold{};
  };

  explicit AuthThrottle(AuthLimits limits = {}) : limits_(limits) {}

  /// The source a peer's tries count against: "loopback", an IPv6 /64 ("2001:db8::/64") or the
  /// address itself (anything unparsable is its own).
  static std::string source_of(std::string_view address);

  /// A try from `address` whose answer has been read: whether it may be checked now.
  Ticket admit(std::string_view address, Clock::time_point now);
  /// A try not granted asks again at its `check_at` (or later).
  void retry(Ticket& ticket, Clock::time_point now);
  /// Its password was wrong, checked at `now`: how long to hold the answer.
  Clock::duration failed(const Ticket& ticket, Clock::time_point now);
  /// It was right: its lanes come free. The source's run goes on: one viewer's success says
  /// nothing of the other connections' tries.
  void succeeded(const Ticket& ticket, Clock::time_point now);
  /// The runs quiet since `quiet` before `now`, each once.
  std::vector<Burst> ended(Clock::time_point now);
  /// Every run still open.
  std::vector<Burst> flush();

 private:
  struct Source {
    std::size_t failures = 0;
    std::size_t pending = 0;  // granted, not yet checked
    Clock::time_point last_failure{};
    Clock::duration longest_hold{};
    std::vector<Clock::time_point> lanes;  // when each comes free
  };
  static constexpr std::size_t kMaxSources = 4096;

  Clock::duration delay_for(std::size_t failures, std::size_t free_tries) const;
  Burst take(std::map<std::string, Source>::iterator it);
  Source& source(const std::string& key);
  void settle(const Ticket& ticket, Clock::time_point lanes_free_at);
  void grant(Source& source, Ticket& ticket, Clock::time_point now);

  AuthLimits limits_;
  std::map<std::string, Source> sources_;
  Source listener_;  // every source together
  std::vector<Burst> forgotten_;  // runs of sources dropped for room, reported with the ended ones
};

}  // namespace orvane::ui::display::detail
