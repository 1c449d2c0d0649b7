/*
 * Runs one input through the data-channel readers and returns the first broken invariant as text,
 * or an empty string. The direct and the buffered text reader are compared on the input alone and
 * then inside a list; after that the input is tried as a parsed value. Channels that are read
 * alone or from the parsed value are also written and read back through the other forms. A
 * ReadError is a normal result to compare, while other standard exceptions become a report at the
 * outer function.
 */
#include "data_binding_check.hpp"

#include <optional>
#include <regex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/types/data_binding.hpp"
#include "orvane/types/threshold_range.hpp"

namespace orvane::types::fuzz {

namespace serial = core::serial;

namespace {

// The value decides success: it is empty exactly when the reader threw a ReadError, whose message
// is then in error.
struct Outcome {
  std::optional<DataBinding> value;
  std::string error;
};

// Catches ReadError alone; anything else a reader throws passes through to
// check_data_binding_input.
template <class F> Outcome run(F&& f) {
  Outcome o;
  try {
    o.value = f();
  } catch (const serial::ReadError& e) {
    o.error = e.what();
  }
  return o;
}

std::string without_position(const std::string& message) {
  static const std::regex kSuffix(" at line [0-9]+ column [0-9]+$");
  return std::regex_replace(message, kSuffix, "");
}

// Finds the deepest bracket nesting without parsing, so it works on invalid text too. Brackets
// inside strings do not count: [{"a":"]"}] gives 2. Surplus closing brackets are ignored at depth
// zero, which keeps the unsigned counter from wrapping.
std::size_t depth_of(std::string_view text) {
  std::size_t depth = 0, max = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      max = std::max(max, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return max;
}

/// Whatever form a written channel is read back from, it writes the same text again.
std::string check_round_trip(const DataBinding& b) {
  // The written text is the reference for each form. Texts are compared rather than values because
  // a NaN would make a binding differ from itself.
  const std::string written = write_json(b);
  auto again = [&](const char* form, const Outcome& o) -> std::string {
    if (!o.value) return fmt::format("{} read of the written form failed: {} ({})", form, o.error, written);
    const std::string rewritten = write_json(*o.value);
    if (rewritten != written) return fmt::format("{} round trip changed {} into {}", form, written, rewritten);
    return {};
  };
  std::string broken = again("text", run([&] { return read_data_binding_json(written); }));
  if (broken.empty()) broken = again("value", run([&] { return read_data_binding(to_value(b)); }));
  if (broken.empty()) {
    broken = again("content", run([&] {
      serial::JsonTextSource src(written);
      return read_data_binding(src.buffer());
    }));
  }
  if (broken.empty()) {
    // Two copies also exercise the separator. Outcome holds a single channel, so the list read
    // catches ReadError itself.
    const std::string list = "[" + written + "," + written + "]";
    try {
      const auto read = read_data_bindings_json(list);
      if (read.size() != 2 || write_json(read) != list) broken = "list round trip changed " + list;
    } catch (const serial::ReadError& e) {
      broken = fmt::format("list read of the written form failed: {}", e.what());
    }
  }
  return broken;
}

std::string check(std::string_view input) {
  // The direct text reader and the one that buffers the channel's body agree on the outcome and
  // on every message; a whole text's field faults carry no position on the direct reader.
  const Outcome fast = run([&] { return read_data_binding_json(input); });
  const Outcome buffered = run([&] { return serial::read_json<DataBinding>(input); });
  // Past this point both readers succeeded or both failed, so buffered.value may be dereferenced
  // whenever fast.value is set.
  if (fast.value.has_value() != buffered.value.has_value()) {
    return fmt::format("direct and buffered text readers disagree: '{}' vs '{}'", fast.error, buffered.error);
  }
  if (fast.value) {
    if (write_json(*fast.value) != write_json(*buffered.value)) return "direct and buffered text readers read different channels";
    if (auto broken = check_round_trip(*fast.value); !broken.empty()) return broken;
  } else if (without_position(fast.error) != without_position(buffered.error)) {
    return fmt::format("messages differ: direct '{}', buffered '{}'", fast.error, buffered.error);
  }

  // The same in a list, where positions agree as well.
  const std::string list = "[" + std::string(input) + "]";
  const Outcome fast_list = run([&] {
    auto v = read_data_bindings_json(list);
    // An empty list is a successful read, so a default channel stands in for it.
    return v.empty() ? DataBinding{} : v.front();
  });
  const Outcome buffered_list = run([&] {
    auto v = serial::read_json<std::vector<DataBinding>>(list);
    return v.empty() ? DataBinding{} : v.front();
  });
  if (fast_list.value.has_value() != buffered_list.value.has_value()) {
    return fmt::format("list readers disagree: '{}' vs '{}'", fast_list.error, buffered_list.error);
  }
  if (!fast_list.value && fast_list.error != buffered_list.error) {
    return fmt::format("list messages differ: direct '{}', buffered '{}'", fast_list.error, buffered_list.error);
  }
  // Checked in one direction only, since text refused alone can be valid in a list, as blank input
  // is.
  if (fast.value && (!fast_list.value || write_json(*fast_list.value) != write_json(*fast.value))) {
    return "a channel read alone does not read the same inside a list";
  }

  // A parsed value: any outcome but a crash; what it reads writes back and reads again.
  if (depth_of(input) <= 128) {
    // With exceptions off, invalid JSON comes back as a discarded value and is skipped. The result
    // is not compared with the text readers: a tree keeps each key once, so repeated keys are
    // lost.
    const auto tree = nlohmann::json::parse(input.begin(), input.end(), nullptr, /*allow_exceptions=*/false);
    if (!tree.is_discarded()) {
      const Outcome parsed = run([&] { return read_data_binding(tree); });
      if (parsed.value) {
        if (auto broken = check_round_trip(*parsed.value); !broken.empty()) return broken;
      }
      try {
        (void)read_threshold_range(tree);
      } catch (const serial::ReadError&) {
      }
    }
  }
  // Run on the raw input whatever its depth or validity; a ReadError is an accepted outcome here.
  try {
    (void)read_threshold_range_json(input);
  } catch (const serial::ReadError&) {
  }
  return {};
}

}  // namespace

std::string check_data_binding_input(std::string_view input) {
  try {
    return check(input);
  } catch (const std::exception& e) {
    return fmt::format("unexpected exception: {}", e.what());
  }
}

}  // namespace orvane::types::fuzz
