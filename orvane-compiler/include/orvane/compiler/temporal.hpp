#pragma once
// Time on a chart axis: ISO-8601 dates and date-times read as seconds since 1970 (UTC), and
// ticks on whole seconds, minutes, hours, days, months or years that read as dates.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::compiler {

/// Seconds since 1970-01-01T00:00:00Z of "YYYY-MM-DD", optionally followed by "T" (or a space)
/// and "HH:MM", ":SS", a fraction of a second, and "Z" or an offset "+HH:MM" / "-HH:MM" (no
/// offset means UTC). Anything else, or a date or time that does not exist, gives none.
std::optional<double> parse_iso_time(std::string_view text);

struct TimeTick {
  double at;  // seconds since 1970
  std::string text;
};
/// Ticks inside [lo, hi] (seconds since 1970) on whole units of time, about `target` of them
/// and never more than `most`: years ("2026"), months ("Jan", the first and each January with
/// its year: "Jan 2026"), days ("2026-03-01"), or times of day ("06:00", "06:00:30"; a
/// midnight and the first tick as its date). Empty for a range that is not finite.
std::vector<TimeTick> time_ticks(double lo, double hi, std::size_t target, std::size_t most);

}  // namespace orvane::compiler
