/*
 * Turns failed password tries into growing holds, counted once per source and once for the whole
 * listener. A try enters through admit and goes back to retry from its check_at on until it is
 * granted. The granted ticket then goes to either failed or succeeded, which give back its pending
 * count and settle its lanes; until then its source is neither evicted for room nor reported by
 * ended. Nothing here locks, so calls must not overlap.
 */
#include "auth_throttle.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/ip/address.hpp>

namespace orvane::ui::display::detail {

namespace {

using Clock = AuthThrottle::Clock;

// Needs at least one lane, or the index returned would be out of range; source and grant fill
// their vectors with one or more.
std::size_t earliest(const std::vector<Clock::time_point>& lanes) {
  return static_cast<std::size_t>(std::min_element(lanes.begin(), lanes.end()) - lanes.begin());
}

// The lane comes free at `at`, unless a later try has taken it since.
void free_lane(std::vector<Clock::time_point>& lanes, std::size_t lane, Clock::time_point reserved_to,
               Clock::time_point at) {
  // kNoLane is the largest size_t, so the bounds check also skips tickets that took no lane.
  if (lane < lanes.size() && lanes[lane] == reserved_to) lanes[lane] = at;
}

}  // namespace

std::string AuthThrottle::source_of(std::string_view text) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::string(text);
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  if (address.is_loopback()) return "loopback";
  if (address.is_v4()) return address.to_string();
  // One host holds a /64 as a rule, and may take a new address in it for every try.
  auto bytes = address.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

// Zero below free_tries, then first_delay doubled for each further failure, up to max_delay. With
// 3 free tries, 1 s and a cap of 60 s, 3 failures give 1 s, 5 give 4 s and 9 give the cap.
Clock::duration AuthThrottle::delay_for(std::size_t failures, std::size_t free_tries) const {
  if (failures < free_tries) return {};
  const std::size_t doublings = std::min<std::size_t>(failures - free_tries, 30);
  const auto cap = std::chrono::duration_cast<Clock::duration>(limits_.max_delay);
  const auto first = std::chrono::duration_cast<Clock::duration>(limits_.first_delay);
  if (first.count() <= 0) return {};
  // Shifting the cap down instead of the first delay up avoids overflow: after 6 doublings 60 s
  // becomes about 0.94 s, less than 1 s, so the cap is returned.
  if (first.count() > cap.count() >> doublings) return cap;
  return std::min(cap, first * (std::int64_t{1} << doublings));
}

AuthThrottle::Source& AuthThrottle::source(const std::string& key) {
  auto it = sources_.find(key);
  if (it != sources_.end()) return it->second;
  // When every source has a try pending, none is evicted and the map grows past kMaxSources.
  if (sources_.size() >= kMaxSources) {
    // Room for a new source: the one with no try under way quiet longest goes, its run reported
    // with the next ended ones.
    auto oldest = sources_.end();
    for (auto s = sources_.begin(); s != sources_.end(); ++s) {
      if (s->second.pending == 0 && (oldest == sources_.end() || s->second.last_failure < oldest->second.last_failure))
        oldest = s;
    }
    if (oldest != sources_.end()) {
      const bool had_run = oldest->second.failures > 0;
      Burst b = take(oldest);
      if (had_run) forgotten_.push_back(std::move(b));
    }
  }
  Source& s = sources_[key];
  s.lanes.assign(std::max<std::size_t>(limits_.lanes, 1), Clock::time_point::min());
  return s;
}

AuthThrottle::Ticket AuthThrottle::admit(std::string_view address, Clock::time_point now) {
  Ticket t;
  t.source = source_of(address);
  t.admitted = now;
  grant(source(t.source), t, now);
  return t;
}

void AuthThrottle::retry(Ticket& t, Clock::time_point now) {
  // Granting a ticket twice would count the same try twice in pending.
  if (!t.granted) grant(source(t.source), t, now);
}

void AuthThrottle::grant(Source& s, Ticket& t, Clock::time_point now) {
  if (listener_.lanes.empty()) listener_.lanes.assign(std::max<std::size_t>(limits_.listener_lanes, 1), Clock::time_point::min());
  // Tries granted and not yet checked count as failures, so that a burst of them at once gets
  // no more free tries than one after another.
  t.lane = t.listener_lane = kNoLane;
  t.hold = std::max(delay_for(s.failures + s.pending, limits_.free_tries),
                    delay_for(listener_.failures + listener_.pending, limits_.listener_free_tries));
  if (t.hold > Clock::duration::zero()) {
    t.lane = earliest(s.lanes);
    t.listener_lane = earliest(listener_.lanes);
    // The try needs both lanes at once, so the later of the two times decides.
    const auto free_at = std::max(s.lanes[t.lane], listener_.lanes[t.listener_lane]);
    if (free_at > now) {  // nothing reserved: a waiter that leaves costs nothing
      t.check_at = free_at;
      return;
    }
    t.reserved_to = now + t.hold;
    // Both lanes get the same end time, by which settle later recognises them as still this
    // ticket's.
    s.lanes[t.lane] = listener_.lanes[t.listener_lane] = t.reserved_to;
  }
  t.granted = true;
  t.check_at = now;
  ++s.pending;
  ++listener_.pending;
}

void AuthThrottle::settle(const Ticket& t, Clock::time_point lanes_free_at) {
  Source& s = source(t.source);
  // Clamped at zero because flush may have dropped the counts while this ticket was out.
  s.pending -= std::min<std::size_t>(s.pending, 1);
  listener_.pending -= std::min<std::size_t>(listener_.pending, 1);
  free_lane(s.lanes, t.lane, t.reserved_to, lanes_free_at);
  free_lane(listener_.lanes, t.listener_lane, t.reserved_to, lanes_free_at);
}

Clock::duration AuthThrottle::failed(const Ticket& t, Clock::time_point now) {
  // A check later than planned holds its lanes to the end of its own hold.
  settle(t, std::max(t.reserved_to, now + t.hold));
  for (Source* s : {&source(t.source), &listener_}) {
    ++s->failures;
    s->last_failure = now;
    // Measured from admission, so a 3 s wait for a lane followed by a 4 s hold records 7 s.
    s->longest_hold = std::max(s->longest_hold, now - t.admitted + t.hold);
  }
  return t.hold;
}

void AuthThrottle::succeeded(const Ticket& t, Clock::time_point now) { settle(t, now); }

AuthThrottle::Burst AuthThrottle::take(std::map<std::string, Source>::iterator it) {
  Burst b{it->first, it->second.failures, it->second.longest_hold};
  sources_.erase(it);
  return b;
}

std::vector<AuthThrottle::Burst> AuthThrottle::ended(Clock::time_point now) {
  std::vector<Burst> out = std::exchange(forgotten_, {});
  // The lanes must have run out too: forgetting a source during a hold longer than `quiet` would
  // hand it fresh lanes.
  const auto quiet = [&](const Source& s) {
    return s.pending == 0 && now - s.last_failure >= limits_.quiet &&
           std::all_of(s.lanes.begin(), s.lanes.end(), [&](Clock::time_point t) { return t <= now; });
  };
  for (auto it = sources_.begin(); it != sources_.end();) {
    auto next = std::next(it);
    if (quiet(it->second)) {
      const bool had_run = it->second.failures > 0;
      Burst b = take(it);
      if (had_run) out.push_back(std::move(b));
    }
    it = next;
  }
  if (quiet(listener_)) listener_ = Source{};
  return out;
}

std::vector<AuthThrottle::Burst> AuthThrottle::flush() {
  std::vector<Burst> out = std::exchange(forgotten_, {});
  while (!sources_.empty()) {
    const bool had_run = sources_.begin()->second.failures > 0;
    Burst b = take(sources_.begin());
    if (had_run) out.push_back(std::move(b));
  }
  listener_ = Source{};
  return out;
}

}  // namespace orvane::ui::display::detail
