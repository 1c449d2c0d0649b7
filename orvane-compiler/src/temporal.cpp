/*
 * Turns ISO 8601 date and time text into seconds since the start of 1970 in UTC, and picks
 * labelled tick positions over a range of such seconds. parse_iso_time reads left to right with
 * one cursor, which the small helpers advance when they succeed. time_ticks takes a spacing from a
 * table, in calendar months for wide ranges and in seconds for narrow ones, then walks from the
 * first tick in the range towards its end. Text or ranges they cannot handle give an empty result.
 */
#include "orvane/compiler/temporal.hpp"

#include <array>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

namespace orvane::compiler {

namespace {

namespace chr = std::chrono;

constexpr double kDay = 86400.0;
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Years a four-digit date can name.
constexpr double kFirstYear = 0.0, kLastYear = 9999.0;

/// `n` digits at `at`, advancing it; none when one is not a digit.
std::optional<int> digits(std::string_view s, std::size_t& at, std::size_t n) {
  if (at + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  at += n;
  return v;
}

// Leaves `at` alone on a mismatch, so alternatives such as 'T' or ' ' can be tried in turn.
bool take(std::string_view s, std::size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

double seconds_of(const chr::year_month_day& d) { return static_cast<double>(chr::sys_days(d).time_since_epoch().count()) * kDay; }

// Floor, not truncation, keeps times before 1970 on their own day: -1 second is 1969-12-31.
chr::year_month_day date_of(double seconds) {
  return chr::year_month_day(chr::sys_days(chr::days(static_cast<long>(std::floor(seconds / kDay)))));
}

std::string iso_date(const chr::year_month_day& d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

}  // namespace

// A date alone means midnight, and a time without an offset is read as UTC. Once a time begins,
// hours and minutes are required and seconds are optional; leftover text rejects the whole.
std::optional<double> parse_iso_time(std::string_view s) {
  std::size_t at = 0;
  const auto y = digits(s, at, 4);
  if (!y || !take(s, at, '-')) return std::nullopt;
  const auto mo = digits(s, at, 2);
  if (!mo || !take(s, at, '-')) return std::nullopt;
  const auto d = digits(s, at, 2);
  if (!d) return std::nullopt;
  const chr::year_month_day date{chr::year(*y), chr::month(static_cast<unsigned>(*mo)), chr::day(static_cast<unsigned>(*d))};
  // Rejects days the calendar lacks, such as 30 February, before they are turned into seconds.
  if (!date.ok()) return std::nullopt;
  double t = seconds_of(date);
  if (at == s.size()) return t;
  if (!take(s, at, 'T') && !take(s, at, ' ')) return std::nullopt;
  const auto h = digits(s, at, 2);
  if (!h || !take(s, at, ':')) return std::nullopt;
  const auto mi = digits(s, at, 2);
  if (!mi || *h > 23 || *mi > 59) return std::nullopt;
  t += *h * 3600.0 + *mi * 60.0;
  if (take(s, at, ':')) {
    const auto sec = digits(s, at, 2);
    if (!sec || *sec > 59) return std::nullopt;
    t += *sec;
    if (take(s, at, '.') || take(s, at, ',')) {
      double scale = 0.1, part = 0.0;
      const std::size_t first = at;
      while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
        part += (s[at++] - '0') * scale;
        scale /= 10.0;
      }
      if (at == first) return std::nullopt;
      t += part;
    }
  }
  if (at == s.size()) return t;
  if (take(s, at, 'Z')) return at == s.size() ? std::optional(t) : std::nullopt;
  // Reading s[at] is in range: the end was ruled out above, and a failed take does not move.
  const char sign = s[at];
  if (sign != '+' && sign != '-') return std::nullopt;
  ++at;
  const auto oh = digits(s, at, 2);
  if (!oh || !take(s, at, ':')) return std::nullopt;
  const auto om = digits(s, at, 2);
  if (!om || *oh > 23 || *om > 59 || at != s.size()) return std::nullopt;
  const double offset = *oh * 3600.0 + *om * 60.0;
  // A zone ahead of UTC has a later clock, so its offset is taken off: 02:00+02:00 is 00:00 UTC.
  return sign == '+' ? t - offset : t + offset;
}

// `target` is the wished number of ticks and sets the spacing; `most` is a hard cap that drops the
// later ticks.
std::vector<TimeTick> time_ticks(double lo, double hi, std::size_t target, std::size_t most) {
  std::vector<TimeTick> out;
  if (!std::isfinite(lo) || !std::isfinite(hi) || hi < lo || target == 0) return out;
  if (lo < (kFirstYear - 1970.0) * 365.25 * kDay || hi > (kLastYear - 1970.0) * 365.25 * kDay) return out;
  const double span = hi - lo;
  const double want = span / static_cast<double>(target);
  // Calendar steps (months and years) first, when a tick step is half a month or more.
  if (want > 14.0 * kDay) {
    constexpr std::array<int, 9> steps = {1, 2, 3, 6, 12, 24, 60, 120, 1200};  // in months
    int step = steps.back();
    for (const int m : steps) {
      // The shortest step not below `want` is taken, a month counting 30.44 days: 365 days with
      // target 6 want 60.83 days, so 2 months (60.88) is chosen.
      if (m * 30.44 * kDay >= want) {
        step = m;
        break;
      }
    }
    const chr::year_month_day from = date_of(lo);
    int index = static_cast<int>(from.year()) * 12 + static_cast<int>(static_cast<unsigned>(from.month())) - 1;
    // Rounds up: March 2024 is 2024 * 12 + 2 = 24290, and a step of 3 gives 24291, April.
    index = (index + step - 1) / step * step;  // whole multiples of the step (from year 0)
    // The rounding looks at the month alone, so when `lo` lies past the 1st that tick can fall
    // before the range and is skipped.
    if (seconds_of(chr::year(index / 12) / chr::month(static_cast<unsigned>(index % 12 + 1)) / chr::day(1)) < lo) index += step;
    for (;; index += step) {
      const chr::year_month_day d = chr::year(index / 12) / chr::month(static_cast<unsigned>(index % 12 + 1)) / chr::day(1);
      const double t = seconds_of(d);
      if (t > hi || out.size() >= most) break;
      const bool years = step >= 12;
      const unsigned m = static_cast<unsigned>(d.month());
      std::string text = years ? fmt::format("{}", static_cast<int>(d.year()))
                         : (out.empty() || m == 1) ? fmt::format("{} {}", kMonths[m - 1], static_cast<int>(d.year()))
                                                   : std::string(kMonths[m - 1]);
      out.push_back({t, std::move(text)});
    }
    return out;
  }
  constexpr std::array<double, 20> steps = {1,      2,      5,         10,         15,          30,   60,
                                            120,    300,    600,       900,        1800,        3600, 3 * 3600.0,
                                            6 * 3600.0, 12 * 3600.0, kDay, 2 * kDay, 7 * kDay, 14 * kDay};
  double step = steps.back();
  for (const double s : steps) {
    if (s >= want) {
      step = s;
      break;
    }
  }
  // Steps of a day or less fall on midnights; longer ones (which 1970's Thursday would not
  // start on a week) count from the first midnight of the range.
  const double first = step > kDay ? std::ceil(lo / kDay) * kDay : std::ceil(lo / step) * step;
  for (std::size_t i = 0; out.size() < most; ++i) {
    // Computed from `i` rather than by repeated adding, so rounding does not build up over many
    // ticks.
    const double t = std::fma(static_cast<double>(i), step, first);
    if (t > hi) break;
    const double in_day = t - std::floor(t / kDay) * kDay;
    std::string text;
    // Midnights and the first tick carry the date, so the bare times after them can be placed.
    if (step >= kDay || in_day == 0.0 || out.empty()) {
      text = iso_date(date_of(t));
      if (step < kDay && in_day != 0.0) {
        const auto s = static_cast<long>(in_day);
        text += fmt::format(" {:02}:{:02}", s / 3600, s / 60 % 60);
      }
    } else {
      const auto s = static_cast<long>(in_day);
      text = step < 60.0 ? fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60)
                         : fmt::format("{:02}:{:02}", s / 3600, s / 60 % 60);
    }
    out.push_back({t, std::move(text)});
  }
  return out;
}

}  // namespace orvane::compiler
