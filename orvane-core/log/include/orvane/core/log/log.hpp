#pragma once
// Structured logging for every part of orvane.
//
//   namespace log = orvane::core::log;
//   log::info("orvane::dispatch", {{"mode", "server"}, {"tcp_port", port_text}},
//             "Launching IPC server (no display)");
//   log::warn("orvane::data_service", "⚠️ Nerith API not available: {}", err);
//
// An event has a level, a target (the module path of the code that logs), a message formatted
// with fmt, and named fields. Until the program installs its output (`install`, done once by the
// executable at start-up) every event is dropped, so libraries and their tests may log freely.
// The check against the filter happens before the message is formatted.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace orvane::core::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

/// A level threshold: events at `level` and above pass; `off` passes nothing.
struct LevelFilter {
  std::optional<Level> level;  // none: off
  static LevelFilter off() { return {}; }
  bool allows(Level l) const { return level && static_cast<int>(l) >= static_cast<int>(*level); }
  bool operator==(const LevelFilter&) const = default;
};

/// The value of a named field. Texts, integers, floats and booleans keep their kind so that the
/// JSON layout can write them as JSON values.
class Value {
 public:
  enum class Kind : std::uint8_t { Text, Signed, Unsigned, Float, Bool };

  Value(const char* s) : kind_(Kind::Text), text_(s ? s : "") {}
  Value(std::string_view s) : kind_(Kind::Text), text_(s) {}
  Value(const std::string& s) : kind_(Kind::Text), text_(s) {}
  Value(std::string&& s) : kind_(Kind::Text), text_(std::move(s)) {}
  Value(bool b) : kind_(Kind::Bool), u_(b ? 1 : 0) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char>)
  Value(T v) : kind_(Kind::Signed), i_(v) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  Value(T v) : kind_(Kind::Unsigned), u_(v) {}
  Value(double v) : kind_(Kind::Float), f_(v) {}
  Value(float v) : kind_(Kind::Float), f_(v) {}

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::int64_t as_signed() const { return i_; }
  std::uint64_t as_unsigned() const { return u_; }
  double as_float() const { return f_; }
  bool as_bool() const { return u_ != 0; }

 private:
  Kind kind_;
  std::string text_;
  union {
    std::int64_t i_;
    std::uint64_t u_ = 0;
    double f_;
  };
};

struct Field {
  std::string_view name;
  Value value;
};

/// A format string checked at compile time, with the place it was written (the full layout
/// shows file and line). `fmt::runtime(text)` passes a text built at run time.
template <class... Args>
struct Format {
  template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
  consteval Format(const S& s, std::source_location l = std::source_location::current()) : str(s), loc(l) {}
  Format(fmt::basic_runtime<char> r, std::source_location l = std::source_location::current())
      : str(r), loc(l) {}

  fmt::format_string<Args...> str;
  std::source_location loc;
};
template <class... Args>
using FormatFor = Format<std::type_identity_t<Args>...>;

// ---- filter directives ----

/// A parsed filter: a comma-separated list of items, each a level alone (every target) or
/// `target=level` (that target and the targets below it, `a::b` being below `a`). The item with
/// the longest matching target decides; a target without a matching item logs nothing.
class Filter {
 public:
  /// Levels: trace, debug, info, warn, error, off (any case). Throws `std::invalid_argument`
  /// with a message naming the faulty item.
  static Filter parse(std::string_view directives);
  LevelFilter level_for(std::string_view target) const;
  /// The most verbose level any item allows (for a quick rejection).
  LevelFilter max_level() const;

 private:
  struct Item {
    std::string target;  // empty: every target
    LevelFilter level;
  };
  std::vector<Item> items_;  // longest target first
};

// ---- output ----

enum class Layout : std::uint8_t {
  Full,     // timestamp, level, thread id, target, file:line, message, fields
  Compact,  // timestamp, level, target, message, fields
  Json,     // one JSON object per event
};

struct Options {
  Filter filter;
  Layout layout = Layout::Full;
  bool color = false;
};

/// Installs the process-wide output on standard error. Returns false (and changes nothing) when
/// an output is already installed.
bool install(Options options);

/// Puts `options` (or no output) in place of whatever is installed and returns what was, so that
/// a test can log at its own level and then hand the output back as it found it.
std::optional<Options> replace(std::optional<Options> options);

/// Whether an event of this level and target would be written.
bool enabled(Level level, std::string_view target) noexcept;

/// Writes one event (already checked with `enabled`); one line, one write.
void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields,
           const std::source_location& loc);

/// Renders an event as a line, without the end of line. Exposed for the tests of the layouts.
std::string render(const Options& options, Level level, std::string_view target, std::string_view message,
                   std::initializer_list<Field> fields, const std::source_location& loc,
                   std::int64_t unix_micros, std::uint64_t thread_id);

// ---- calls ----

template <class... Args>
void event(Level level, std::string_view target, std::initializer_list<Field> fields, FormatFor<Args...> f,
           Args&&... args) {
  if (!enabled(level, target)) return;
  if constexpr (sizeof...(Args) == 0) {
    const fmt::string_view text = f.str;
    write(level, target, std::string_view(text.data(), text.size()), fields, f.loc);
  } else {
    write(level, target, fmt::format(f.str, std::forward<Args>(args)...), fields, f.loc);
  }
}

#define ORVANE_LOG_LEVEL_FN(fname, lvl)                                                                      \
  template <class... Args>                                                                                   \
  void fname(std::string_view target, FormatFor<Args...> f, Args&&... args) {                                \
    event<Args...>(lvl, target, {}, std::move(f), std::forward<Args>(args)...);                              \
  }                                                                                                          \
  template <class... Args>                                                                                   \
  void fname(std::string_view target, std::initializer_list<Field> fields, FormatFor<Args...> f, Args&&... args) { \
    event<Args...>(lvl, target, fields, std::move(f), std::forward<Args>(args)...);                          \
  }

ORVANE_LOG_LEVEL_FN(trace, Level::Trace)
ORVANE_LOG_LEVEL_FN(debug, Level::Debug)
ORVANE_LOG_LEVEL_FN(info, Level::Info)
ORVANE_LOG_LEVEL_FN(warn, Level::Warn)
ORVANE_LOG_LEVEL_FN(error, Level::Error)

#undef ORVANE_LOG_LEVEL_FN

}  // namespace orvane::core::log
