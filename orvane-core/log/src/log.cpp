/*
 * Turns log events into single lines on standard error and drops those the installed filter does
 * not let through. A filter text is parsed into items sorted longest target first, so the first
 * item that covers a target decides its level. The installed output is one record behind an atomic
 * pointer: `enabled` reads it to turn an event away cheaply, then `write` loads it again, renders
 * the line for the chosen layout and hands it to the sink. Installing or replacing swaps the whole
 * pointer, so a reader sees one complete configuration, and a replaced record is kept because
 * another thread may still be reading it.
 */
#include "orvane/core/log/log.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "orvane/core/base/env.hpp"
#include "orvane/core/serial/json.hpp"

namespace orvane::core::log {

namespace {

// Folds only the letters A to Z, so the result does not depend on the locale; other bytes must
// match exactly.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The result is a view into `s` and lives no longer than the caller's text. A text of blanks alone
// comes back empty, which `Filter::parse` relies on to skip blank items.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// An empty result means the word is no level at all. `off` is a valid answer, a filter that holds
// no level, so callers must test the outer optional and not the level inside it.
std::optional<LevelFilter> parse_level(std::string_view s) {
  static constexpr std::pair<std::string_view, Level> names[] = {
      {"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info},
      {"warn", Level::Warn},   {"error", Level::Error},
  };
  if (ieq(s, "off")) return LevelFilter::off();
  for (const auto& [name, level] : names) {
    if (ieq(s, name)) return LevelFilter{level};
  }
  return std::nullopt;
}

constexpr std::string_view kLevelChoices = "expected one of `off`, `error`, `warn`, `info`, `debug`, `trace`";

bool target_covers(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  if (target.size() < directive.size() || target.compare(0, directive.size(), directive) != 0) return false;
  // Requires a `::` right after the prefix, so `orvane` covers `orvane::dispatch` but not
  // `orvanex`. The length check above keeps the position given to `substr` within the target.
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

std::string_view level_name(Level l) {
  switch (l) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

// Terminal colour sequences. They stay in force until a reset, which `render` writes right after
// the level.
std::string_view level_color(Level l) {
  switch (l) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
  }
  return "";
}

// `PassThrough` copies only the payload, so this level travels with the message but does not show
// in the line.
spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

// Source paths are shown relative to the project root, which is where this file sits three
// directories up.
std::string_view relative_source(std::string_view file) {
  // Worked out once, on first use; the view points into the `__FILE__` literal, which lives as
  // long as the program. For `/src/orvane-core/log/src/log.cpp` the root is `/src/`.
  static const std::string_view root = [] {
    std::string_view self = __FILE__;
    constexpr std::string_view tail = "orvane-core/log/src/log.cpp";
    if (self.size() >= tail.size() && self.substr(self.size() - tail.size()) == tail) {
      return self.substr(0, self.size() - tail.size());
    }
    // With an empty root, paths are shown just as the compiler recorded them.
    return std::string_view{};
  }();
  if (!root.empty() && file.substr(0, root.size()) == root) file.remove_prefix(root.size());
  return file;
}

void append_timestamp(fmt::memory_buffer& out, std::int64_t unix_micros) {
  std::int64_t secs = unix_micros / 1'000'000;
  std::int64_t micros = unix_micros % 1'000'000;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For -1 the
  // split is 0 seconds and -1 microseconds, which becomes -1 and 999999, shown as 23:59:59.999999
  // on 1969-12-31.
  if (micros < 0) {
    micros += 1'000'000;
    secs -= 1;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  // Fills the caller's own struct, so threads rendering at the same time share no buffer. The
  // result is UTC, as the `Z` in the format states.
  gmtime_r(&t, &tm);
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

// Texts reach the line as the window shows a peer's text: malformed bytes and whatever would act
// on the terminal or viewer showing the log (C0 controls but tab, DEL, C1 controls, the line and
// paragraph separators, the bidirectional embeddings, overrides and isolates) become U+FFFD. So
// a line feed from a peer or a file never starts a line of its own, and no name can drive the
// terminal or reorder the line around it.
void append_shown_text(fmt::memory_buffer& out, std::string_view s) {
  // Declared outside the branch because `s` may become a view of it and is read until the end of
  // the function.
  std::string valid;
  if (!env::is_valid_utf8(s)) {
    valid = env::utf8_lossy(s);
    s = valid;
  }
  // Gives 0 past the end, so looking ahead one or two bytes does not read outside the text.
  const auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned c = at(i);
    std::size_t len = 0;  // of the character to replace; the text is well-formed here
    // The byte ranges are the UTF-8 forms of U+0080 to U+009F (C2 80 to C2 9F), U+2028 to U+202E
    // (E2 80 A8 to AE) and U+2066 to U+2069 (E2 81 A6 to A9). After C2 only the upper bound needs
    // a test, since a continuation byte is at least 0x80; C2 A0, the no-break space, passes.
    if ((c < 0x20 && c != '\t') || c == 0x7F) len = 1;
    else if (c == 0xC2 && at(i + 1) <= 0x9F) len = 2;
    else if (c == 0xE2 && ((at(i + 1) == 0x80 && at(i + 2) >= 0xA8 && at(i + 2) <= 0xAE) ||
                           (at(i + 1) == 0x81 && at(i + 2) >= 0xA6 && at(i + 2) <= 0xA9)))
      len = 3;
    if (len == 0) continue;
    // Copies the untouched run before this character; `start` marks the first byte not yet
    // written.
    out.append(s.substr(start, i - start));
    out.append(std::string_view("\xEF\xBF\xBD"));
    // One less than the length, because the loop adds one itself. For a three-byte character at 5,
    // `i` becomes 7, `start` becomes 8 and the scan resumes at 8.
    i += len - 1;
    start = i + 1;
  }
  out.append(s.substr(start));
}

// The numeric members of `Value` share a union, so the accessor must match the kind. Only texts
// need the replacement of controls; printed numbers and booleans cannot contain any.
void append_text_value(fmt::memory_buffer& out, const Value& v) {
  auto it = std::back_inserter(out);
  switch (v.kind()) {
    case Value::Kind::Text: append_shown_text(out, v.text()); break;
    case Value::Kind::Signed: fmt::format_to(it, "{}", v.as_signed()); break;
    case Value::Kind::Unsigned: fmt::format_to(it, "{}", v.as_unsigned()); break;
    case Value::Kind::Float: fmt::format_to(it, "{}", v.as_float()); break;
    case Value::Kind::Bool: out.append(std::string_view(v.as_bool() ? "true" : "false")); break;
  }
}

void append_json_text(fmt::memory_buffer& out, std::string_view s) {
  // Bytes that are not UTF-8 are replaced: the line stays valid JSON.
  std::string tmp;
  if (env::is_valid_utf8(s)) serial::append_json_string(tmp, s);
  else serial::append_json_string(tmp, env::utf8_lossy(s));
  out.append(tmp);
}

// A text of the event in the same form as in the text layouts, as a JSON string.
void append_json_shown(fmt::memory_buffer& out, std::string_view s) {
  // Replacement has to come before quoting: once a control is written as a JSON escape, its raw
  // byte is no longer there to find.
  fmt::memory_buffer shown;
  append_shown_text(shown, s);
  append_json_text(out, std::string_view(shown.data(), shown.size()));
}

void append_json_value(fmt::memory_buffer& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Text: append_json_shown(out, v.text()); break;
    case Value::Kind::Float: {
      std::string tmp;
      // JSON has no notation for NaN or the infinities, so these become `null`.
      if (std::isfinite(v.as_float())) serial::append_f64(tmp, v.as_float());
      else tmp = "null";
      out.append(tmp);
      break;
    }
    // Integers and booleans are written the same way in JSON as in the text layouts.
    default: append_text_value(out, v); break;
  }
}

// The installed output. Set once; never freed, so that threads still logging while the process
// exits find it intact.
struct Installed {
  Options options;
  // Derived from the filter once, so that `enabled` can turn an event away without looking at its
  // target.
  LevelFilter max;
  // The `_mt` sink locks a mutex around each write, which keeps lines from different threads
  // apart.
  std::shared_ptr<spdlog::sinks::stderr_sink_mt> sink;
};
// Null means that no output is installed.
std::atomic<const Installed*> g_installed{nullptr};

// Lines arrive rendered; the sink only writes them.
class PassThrough final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<PassThrough>(); }
};

}  // namespace

Filter Filter::parse(std::string_view directives) {
  Filter f;
  std::size_t start = 0;
  // `<=` lets the last item be handled before `start` moves past the end. For `info` the comma
  // position is 4 and `start` becomes 5, which ends the loop. An empty text gives one empty item,
  // which is skipped, so the filter has no items and passes nothing.
  while (start <= directives.size()) {
    std::size_t comma = directives.find(',', start);
    if (comma == std::string_view::npos) comma = directives.size();
    std::string_view item = trim(directives.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) continue;
    // Splits at the first `=`. In `a=b=info` the level text is `b=info`, which is no level, so the
    // item is refused.
    std::size_t eq = item.find('=');
    Item parsed;
    if (eq == std::string_view::npos) {
      auto level = parse_level(item);
      if (!level) throw std::invalid_argument(fmt::format("invalid filter directive `{}`: {}", item, kLevelChoices));
      parsed.level = *level;
    } else {
      std::string_view target = trim(item.substr(0, eq));
      std::string_view level_text = trim(item.substr(eq + 1));
      if (target.empty()) throw std::invalid_argument(fmt::format("invalid filter directive `{}`: missing target", item));
      if (target.find_first_of(" \t[]{}") != std::string_view::npos) {
        throw std::invalid_argument(fmt::format("invalid filter directive `{}`: invalid target `{}`", item, target));
      }
      auto level = parse_level(level_text);
      if (!level) throw std::invalid_argument(fmt::format("invalid filter directive `{}`: {}", item, kLevelChoices));
      parsed.target = std::string(target);
      parsed.level = *level;
    }
    // A later item for the same target replaces the earlier one.
    auto same = std::find_if(f.items_.begin(), f.items_.end(), [&](const Item& i) { return i.target == parsed.target; });
    // Replacing in place keeps every target unique in the list.
    if (same != f.items_.end()) *same = std::move(parsed);
    else f.items_.push_back(std::move(parsed));
  }
  // `level_for` takes the first match, so this order is what makes the longest target win.
  // `warn,orvane=debug` is stored as `orvane=debug`, then `warn`, whose empty target covers
  // everything and must come last.
  std::stable_sort(f.items_.begin(), f.items_.end(),
                   [](const Item& a, const Item& b) { return a.target.size() > b.target.size(); });
  return f;
}

LevelFilter Filter::level_for(std::string_view target) const {
  for (const auto& item : items_) {
    if (target_covers(item.target, target)) return item.level;
  }
  return LevelFilter::off();
}

LevelFilter Filter::max_level() const {
  LevelFilter best = LevelFilter::off();
  for (const auto& item : items_) {
    if (!item.level.level) continue;
    // A lower enum value is more verbose: `warn,orvane=debug` yields debug. Items set to `off`
    // hold no level and were skipped above.
    if (!best.level || static_cast<int>(*item.level.level) < static_cast<int>(*best.level)) best = item.level;
  }
  return best;
}

namespace {
// The caller owns the result and must either publish it or delete it.
Installed* make_installed(Options options) {
  auto* inst = new Installed{std::move(options), {}, std::make_shared<spdlog::sinks::stderr_sink_mt>()};
  // Read from the stored options, as the parameter has already been moved from.
  inst->max = inst->options.filter.max_level();
  inst->sink->set_formatter(std::make_unique<PassThrough>());
  return inst;
}
}  // namespace

bool install(Options options) {
  Installed* inst = make_installed(std::move(options));
  const Installed* expected = nullptr;
  // Succeeds only while the pointer is null, so of several threads installing at once exactly one
  // wins. The loser's record was never published, so deleting it cannot affect a reader.
  if (!g_installed.compare_exchange_strong(expected, inst)) {
    delete inst;
    return false;
  }
  return true;
}

std::optional<Options> replace(std::optional<Options> options) {
  // Without options the pointer becomes null, which turns logging off.
  const Installed* next = options ? make_installed(std::move(*options)) : nullptr;
  // The release half publishes the finished record to threads that load it with acquire; the
  // acquire half makes the previous record's contents visible for the copy returned below.
  const Installed* prev = g_installed.exchange(next, std::memory_order_acq_rel);
  if (!prev) return std::nullopt;
  // Kept, not freed: another thread may be between `enabled` and `write` with it.
  static std::mutex retired_mutex;
  static std::vector<std::unique_ptr<const Installed>> retired;
  std::lock_guard lock(retired_mutex);
  retired.emplace_back(prev);
  // A copy, since the record itself now belongs to `retired`.
  return prev->options;
}

bool enabled(Level level, std::string_view target) noexcept {
  const Installed* inst = g_installed.load(std::memory_order_acquire);
  if (!inst || !inst->max.allows(level)) return false;
  return inst->options.filter.level_for(target).allows(level);
}

// Time and thread id are parameters, so equal arguments give an equal line. The filter is not
// consulted, and `PassThrough` adds the line end.
std::string render(const Options& options, Level level, std::string_view target, std::string_view message,
                   std::initializer_list<Field> fields, const std::source_location& loc, std::int64_t unix_micros,
                   std::uint64_t thread_id) {
  fmt::memory_buffer out;
  auto it = std::back_inserter(out);
  // This layout returns early and uses neither colour, thread id nor source location.
  if (options.layout == Layout::Json) {
    out.append(std::string_view("{\"timestamp\":\""));
    append_timestamp(out, unix_micros);
    out.append(std::string_view("\",\"level\":\""));
    out.append(level_name(level));
    out.append(std::string_view("\",\"target\":"));
    append_json_text(out, target);
    out.append(std::string_view(",\"fields\":{\"message\":"));
    append_json_shown(out, message);
    for (const auto& f : fields) {
      out.push_back(',');
      append_json_text(out, f.name);
      out.push_back(':');
      append_json_value(out, f.value);
    }
    out.append(std::string_view("}}"));
    return fmt::to_string(out);
  }
  append_timestamp(out, unix_micros);
  out.push_back(' ');
  if (options.color) out.append(level_color(level));
  // Pads to five characters so that targets line up, as in ` WARN` and `ERROR`. The colour codes
  // are appended separately because the padding would count them.
  fmt::format_to(it, "{:>5}", level_name(level));
  if (options.color) out.append(std::string_view("\x1b[0m"));
  out.push_back(' ');
  if (options.layout == Layout::Full) fmt::format_to(it, "ThreadId({:02}) ", thread_id);
  out.append(target);
  out.append(std::string_view(": "));
  if (options.layout == Layout::Full && loc.line() != 0) {
    fmt::format_to(it, "{}:{}: ", relative_source(loc.file_name()), loc.line());
  }
  append_shown_text(out, message);
  for (const auto& f : fields) {
    out.push_back(' ');
    out.append(f.name);
    out.push_back('=');
    append_text_value(out, f.value);
  }
  return fmt::to_string(out);
}

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields,
           const std::source_location& loc) {
  const Installed* inst = g_installed.load(std::memory_order_acquire);
  // Possible even after `enabled` said yes, if `replace` removed the output in between.
  if (!inst) return;
  try {
    auto now = std::chrono::system_clock::now();
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    std::string line = render(inst->options, level, target, message, fields, loc, micros,
                              static_cast<std::uint64_t>(spdlog::details::os::thread_id()));
    // The message holds only views of `target` and `line`, so both must outlive the call to the
    // sink.
    spdlog::details::log_msg msg(now, spdlog::source_loc{}, target, to_spdlog(level), line);
    inst->sink->log(msg);
  } catch (...) {
    // A line that cannot be written is lost; logging never fails its caller.
  }
}

}  // namespace orvane::core::log
