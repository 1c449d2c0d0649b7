#pragma once
// Entropy from a person typing a story: the text, the time between keys and the deletions. Every
// buffer of the capture is wiping storage, a deleted character's bytes are zeroed at once, and a
// capture that is dropped unfinished wipes what it held.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "orvane/entropy/types.hpp"

namespace orvane::entropy {

class NarrativeEntropyCapture {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  /// Text beyond this many bytes is refused.
  static constexpr std::size_t max_text_bytes = 64 * 1024;

  /// `clock` reads the monotonic clock (steady_clock::now when empty).
  explicit NarrativeEntropyCapture(Clock clock = {});
  NarrativeEntropyCapture(NarrativeEntropyCapture&&) noexcept = default;
  NarrativeEntropyCapture& operator=(NarrativeEntropyCapture&&) noexcept;
  ~NarrativeEntropyCapture();

  void start();
  /// Appends `c`; false (nothing changed) for a value that is no Unicode scalar value or when the
  /// text would pass `max_text_bytes`.
  bool add_char(char32_t c);
  /// Removes the last character (nothing on an empty text).
  void add_backspace();
  NarrativeQualityMetrics assess_quality() const;
  /// Moves the buffers into the finished record.
  NarrativeEntropyData finalize() &&;
  /// Zeros and empties every buffer and forgets the instants.
  void discard() noexcept;

  std::string_view text() const noexcept { return {text_.data(), text_.size()}; }
  const WipingVector<Duration>& keystroke_timings() const noexcept { return keystroke_timings_; }
  const WipingVector<BackspaceEvent>& backspace_events() const noexcept { return backspace_events_; }
  bool started() const noexcept { return start_time_.has_value(); }

 private:
  std::chrono::steady_clock::time_point now() const;
  Clock clock_;
  WipingString text_;
  WipingVector<Duration> keystroke_timings_;
  WipingVector<BackspaceEvent> backspace_events_;
  std::optional<std::chrono::steady_clock::time_point> start_time_;
  std::optional<std::chrono::steady_clock::time_point> last_key_time_;
};

/// Whether the whole-millisecond value of `d` is over 500.
bool is_pause(Duration d) noexcept;
/// Shannon entropy in bits per character (Unicode scalar values), not normalised.
double compute_text_entropy(std::string_view text);
/// Word variety, sentence length and punctuation, in 0..1.
double narrative_complexity(std::string_view text);

}  // namespace orvane::entropy
