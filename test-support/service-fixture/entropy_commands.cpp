// The entropy commands of the service fixture: a typing capture driven by key lists with their
// intervals, and the quality measures.
#include <chrono>

#include "commands.hpp"
#include "orvane/entropy/narrative.hpp"
#include "orvane/entropy/quality.hpp"

namespace orvane::service_fixture {
namespace {

using nlohmann::json;
namespace en = entropy;

// Replays a typing session on a simulated clock: the capture reads `now` through the lambda, and
// only the loop moves it. Nothing sleeps, so the same keys give the same intervals on every run.
json narrative(const json& r) {
  std::chrono::steady_clock::time_point now{};
  en::NarrativeEntropyCapture capture([&] { return now; });
  capture.start();
  std::size_t refused = 0;
  for (const auto& key : r.at("keys")) {
    // The clock moves before the key is recorded, so after_ms is the pause ahead of that key; for
    // the first key it counts from start(). Milliseconds become whole microseconds: 12.5 gives
    // 12500, and smaller fractions are cut off.
    now += std::chrono::microseconds(static_cast<std::int64_t>(key.value("after_ms", 0.0) * 1000.0));
    const auto text = key.at("key").get<std::string>();
    if (text == "\b") {
      capture.add_backspace();
      continue;
    }
    // One key is one character: the first code point of the text.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    char32_t c = p[0];
    // The lead byte alone decides the length: below 0x80 one byte, from 0xF0 four, from 0xE0
    // three, otherwise two.
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (len > 1) {
      // Drops the length bits of the lead byte; each following byte then adds six bits. For C3 A9,
      // 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 is 0xE9, the letter é.
      c &= len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07;
      // The check against text.size() ends the loop early when the text is shorter than its lead
      // byte announces.
      for (std::size_t i = 1; i < len && i < text.size(); ++i) c = (c << 6) | (p[i] & 0x3F);
    }
    // Counts characters the capture turned down; backspaces took the continue above and never
    // count here.
    if (!capture.add_char(c)) ++refused;
  }
  // Must come before finalize, which is called on the moved capture and consumes it.
  const auto q = capture.assess_quality();
  auto record = en::to_json(en::EntropyCapture(std::move(capture).finalize()));
  // Our own writer's text: read back with the generic reader for the answer.
  json out = {{"quality",
               {{"keystroke_entropy", q.keystroke_entropy},
                {"pause_entropy", q.pause_entropy},
                {"correction_entropy", q.correction_entropy},
                {"content_entropy", q.content_entropy},
                {"overall_quality", q.overall_quality}}},
              {"record", json::parse(std::string_view(record.data(), record.size()))},
              {"refused", refused}};
  // Wiped only now because json::parse above still had to read this buffer; the answer holds its
  // own parsed values.
  en::wipe(record);
  return out;
}

// Milliseconds may be fractional: 1.5 becomes 1500000 nanoseconds, and anything below one
// nanosecond is cut off. An empty list gives an empty vector.
std::vector<en::Duration> durations(const json& list) {
  std::vector<en::Duration> out;
  for (const auto& ms : list)
    out.push_back(en::Duration::from(std::chrono::nanoseconds(static_cast<std::int64_t>(ms.get<double>() * 1e6))));
  return out;
}

// Runs during static initialization. The handlers check nothing themselves: a missing field or a
// wrong type throws inside at() or get(), and the request loop answers with that text.
const bool registered = [] {
  register_command({"narrative", "keys: [{key, after_ms}] (\"\\b\" deletes): quality, record, refused", narrative});
  register_command({"shannon_entropy", "symbols: [unsigned]", [](const json& r) -> json {
                      return en::shannon_entropy(r.at("symbols").get<std::vector<std::uint64_t>>());
                    }});
  register_command({"histogram_buckets", "values, buckets: bucket indices", [](const json& r) -> json {
                      auto b = en::create_histogram_buckets(r.at("values").get<std::vector<double>>(),
                                                            r.at("buckets").get<std::uint64_t>());
                      // Copied element by element into a vector of a type the JSON library
                      // converts to an array.
                      return std::vector<std::uint64_t>(b.begin(), b.end());
                    }});
  register_command({"timing_entropy", "durations_ms: [number]", [](const json& r) -> json {
                      return en::timing_entropy(durations(r.at("durations_ms")));
                    }});
  register_command({"variance", "values: the spread score", [](const json& r) -> json {
                      return en::variance(r.at("values").get<std::vector<double>>());
                    }});
  register_command({"weighted_quality", "pairs: [[score, weight]]", [](const json& r) -> json {
                      return en::weighted_quality(r.at("pairs").get<std::vector<std::pair<double, double>>>());
                    }});
  register_command({"text_entropy", "text: bits per character", [](const json& r) -> json {
                      return en::compute_text_entropy(r.at("text").get<std::string>());
                    }});
  register_command({"narrative_complexity", "text: 0..1", [](const json& r) -> json {
                      return en::narrative_complexity(r.at("text").get<std::string>());
                    }});
  return true;
}();

}  // namespace
}  // namespace orvane::service_fixture
