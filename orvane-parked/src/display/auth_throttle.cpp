#include "auth_throttle.hpp"

#include <algorithm>
#include <utility>

namespace orvane::ui::display::detail {

AuthThrottle::Clock::duration AuthThrottle::delay_for(std::size_t failures) const {
  if (failures < limits_.free_tries) return {};
  const std::size_t doublings = std::min<std::size_t>(failures - limits_.free_tries, 30);
  const auto cap = std::chrono::duration_cast<Clock::duration>(limits_.max_delay);
  const auto first = std::chrono::duration_cast<Clock::duration>(limits_.first_delay);
  if (first.count() <= 0) return {};
  if (first.count() > cap.count() >> doublings) return cap;
  return std::min(cap, first * (std::int64_t{1} << doublings));
}

AuthThrottle::Hold AuthThrottle::admit(const std::string& peer, Clock::time_point now) {
  auto it = peers_.find(peer);
  if (it == peers_.end()) return {};
  Peer& p = it->second;
  const auto delay = delay_for(p.failures);
  if (delay == Clock::duration::zero()) return {};
  // Tries on parallel connections queue behind each other, so that opening more of them gains
  // a guesser nothing; a queue longer than the cap is refused unchecked.
  const auto start = std::max(now, p.next_answer);
  if (start - now > limits_.max_delay) return {{}, true};
  p.next_answer = start + delay;
  const auto wait = p.next_answer - now;
  p.longest_hold = std::max(p.longest_hold, wait);
  return {wait, false};
}

void AuthThrottle::failed(const std::string& peer, Clock::time_point now) {
  if (!peers_.contains(peer) && peers_.size() >= kMaxPeers) {
    // Room for a new address: the one quiet longest goes, its run reported with the next ended ones.
    auto oldest = std::min_element(peers_.begin(), peers_.end(),
                                   [](const auto& a, const auto& b) { return a.second.last_failure < b.second.last_failure; });
    forgotten_.push_back(take(oldest));
  }
  Peer& p = peers_[peer];
  ++p.failures;
  p.last_failure = now;
}

AuthThrottle::Burst AuthThrottle::take(std::map<std::string, Peer>::iterator it) {
  Burst b{it->first, it->second.failures, it->second.longest_hold};
  peers_.erase(it);
  return b;
}

std::vector<AuthThrottle::Burst> AuthThrottle::succeeded(const std::string& peer) {
  std::vector<Burst> out;
  if (auto it = peers_.find(peer); it != peers_.end()) out.push_back(take(it));
  return out;
}

std::vector<AuthThrottle::Burst> AuthThrottle::ended(Clock::time_point now) {
  std::vector<Burst> out = std::exchange(forgotten_, {});
  for (auto it = peers_.begin(); it != peers_.end();) {
    auto next = std::next(it);
    if (now - it->second.last_failure >= limits_.quiet && now >= it->second.next_answer) out.push_back(take(it));
    it = next;
  }
  return out;
}

std::vector<AuthThrottle::Burst> AuthThrottle::flush() {
  std::vector<Burst> out = std::exchange(forgotten_, {});
  while (!peers_.empty()) out.push_back(take(peers_.begin()));
  return out;
}

}  // namespace orvane::ui::display::detail
