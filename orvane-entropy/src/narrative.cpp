/*
 * Times a typed story key by key and scores how unpredictable it is. start() sets the instants
 * that keys and deletions are measured from; add_char() and add_backspace() then grow and trim the
 * UTF-8 text, and finalize() scores the capture and moves it out. Content is scored by decoding
 * the text to code points, sorting them and counting runs of equal ones. The free functions rate a
 * text without any timing.
 */
#include "orvane/entropy/narrative.hpp"

#include <algorithm>
#include <cmath>

#include "orvane/entropy/quality.hpp"
#include "text_units.hpp"

namespace orvane::entropy {

namespace detail {

WipingVector<char32_t> code_points(std::string_view text) {
  WipingVector<char32_t> out;
  // A code point takes at least one byte, so this reservation is enough and the list never
  // regrows.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    // A stray continuation byte or a sequence cut off by the end uses up one byte, so the loop
    // still advances.
    if (len == 0 || i + len > text.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte, then adds six per following byte: C3 A9 gives 0x03,
    // then 0x03 << 6 | 0x29 = U+00E9.
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(c);
    i += len;
  }
  return out;
}

// Picks the length by range and does not check for surrogates or values over U+10FFFF; callers
// refuse those first. U+20AC becomes E2 82 AC.
std::size_t encode_utf8(char32_t c, char buf[4]) noexcept {
  std::size_t n = 0;
  if (c < 0x80) {
    buf[n++] = static_cast<char>(c);
  } else if (c < 0x800) {
    buf[n++] = static_cast<char>(0xC0 | (c >> 6));
    buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    buf[n++] = static_cast<char>(0xE0 | (c >> 12));
    buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    buf[n++] = static_cast<char>(0xF0 | (c >> 18));
    buf[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  return n;
}

bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace detail

namespace {

std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

}  // namespace

NarrativeEntropyCapture::NarrativeEntropyCapture(Clock clock) : clock_(std::move(clock)) {}

NarrativeEntropyCapture& NarrativeEntropyCapture::operator=(NarrativeEntropyCapture&& other) noexcept {
  if (this != &other) {
    // Wipes what this capture held before taking over the other's buffers; the self check above
    // keeps that from erasing the capture's own text.
    discard();
    clock_ = std::move(other.clock_);
    text_ = std::move(other.text_);
    keystroke_timings_ = std::move(other.keystroke_timings_);
    backspace_events_ = std::move(other.backspace_events_);
    start_time_ = other.start_time_;
    last_key_time_ = other.last_key_time_;
  }
  return *this;
}

NarrativeEntropyCapture::~NarrativeEntropyCapture() { discard(); }

// Shared by the destructor, move assignment and finalize(). The clock stays, so the capture can be
// started again.
void NarrativeEntropyCapture::discard() noexcept {
  wipe(text_);
  wipe(keystroke_timings_);
  wipe(backspace_events_);
  start_time_.reset();
  last_key_time_.reset();
}

std::chrono::steady_clock::time_point NarrativeEntropyCapture::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// Sets the instants and nothing else: text and events already captured remain.
void NarrativeEntropyCapture::start() {
  start_time_ = now();
  last_key_time_ = now();
}

bool NarrativeEntropyCapture::add_char(char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  // Measured in encoded bytes before anything changes: at 65,534 bytes a two-byte character still
  // fits, a three-byte one is refused.
  if (text_.size() + utf8_length(c) > max_text_bytes) return false;
  char buf[4];
  const std::size_t n = detail::encode_utf8(c, buf);
  text_.append(buf, n);
  wipe_bytes(buf, sizeof buf);
  // Keys typed before start() enter the text without a timing, so there can be fewer timings than
  // characters. The first timing counts from start().
  if (last_key_time_) {
    const auto t = now();
    keystroke_timings_.push_back(Duration::from(t - *last_key_time_));
    last_key_time_ = t;
  }
  return true;
}

void NarrativeEntropyCapture::add_backspace() {
  if (text_.empty()) return;
  // Walks back over continuation bytes (10xxxxxx) to the lead byte, so a whole character goes,
  // never part of one.
  std::size_t at = text_.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80) --at;
  auto removed = detail::code_points(std::string_view(text_.data() + at, text_.size() - at));
  const char32_t deleted = removed.empty() ? 0xFFFD : removed.front();
  wipe(removed);
  // Has to precede the resize, which moves the end of the text but leaves the old bytes in the
  // buffer.
  wipe_bytes(text_.data() + at, text_.size() - at);
  text_.resize(at);
  // The position is the text length after the deletion. last_key_time_ is not touched, so the next
  // key's timing also spans the time spent deleting.
  if (start_time_) {
    backspace_events_.push_back(BackspaceEvent{Duration::from(now() - *start_time_), at, deleted});
  }
}

// 500.9 ms counts as 500 and is no pause; 501 ms is one.
bool is_pause(Duration d) noexcept { return d.whole_millis() > 500; }

NarrativeQualityMetrics NarrativeEntropyCapture::assess_quality() const {
  NarrativeQualityMetrics m;
  if (text_.empty()) return m;
  m.keystroke_entropy = timing_entropy(keystroke_timings_);

  WipingVector<Duration> pauses;
  for (const auto& d : keystroke_timings_)
    if (is_pause(d)) pauses.push_back(d);
  // A single pause has no spread to measure and gets a fixed 0.5; two or more are scored by their
  // buckets, so two equal pauses give 0.
  m.pause_entropy = pauses.size() >= 2 ? timing_entropy(pauses) : pauses.size() == 1 ? 0.5 : 0.0;
  wipe(pauses);

  if (!backspace_events_.empty()) {
    WipingVector<double> positions;
    positions.reserve(backspace_events_.size());
    for (const auto& e : backspace_events_) positions.push_back(static_cast<double>(e.position));
    // Deletions at one and the same position, or a lone deletion, all land in bucket 0 and score
    // 0.
    auto buckets = create_histogram_buckets(positions, 10);
    m.correction_entropy = shannon_entropy(buckets);
    wipe(positions);
    wipe(buckets);
  }

  auto chars = detail::code_points(text());
  if (chars.size() >= 2) {
    std::sort(chars.begin(), chars.end());
    const auto [h, distinct] = detail::sorted_entropy(chars);
    // Divides by the most that this many distinct characters could reach: "aab" has 0.918 bits
    // over log2(2) = 1. The cap absorbs rounding.
    if (distinct >= 2) m.content_entropy = std::min(h / std::log2(static_cast<double>(distinct)), 1.0);
  }
  wipe(chars);

  // The weights add up to 1, so the total stays in 0..1 like its parts.
  m.overall_quality =
      0.3 * m.keystroke_entropy + 0.2 * m.pause_entropy + 0.2 * m.correction_entropy + 0.3 * m.content_entropy;
  return m;
}

NarrativeEntropyData NarrativeEntropyCapture::finalize() && {
  NarrativeEntropyData data;
  // Scores and pauses are read from the buffers, so both steps must come before the moves below;
  // discard() then clears the instants and whatever the moves left.
  data.quality_metrics = assess_quality();
  for (const auto& d : keystroke_timings_)
    if (is_pause(d)) data.pause_durations.push_back(d);
  data.text = std::move(text_);
  data.keystroke_timings = std::move(keystroke_timings_);
  data.backspace_events = std::move(backspace_events_);
  discard();
  return data;
}

// Not divided by the maximum, so it grows with the alphabet: "aabb" gives 1 and "abcd" gives 2.
double compute_text_entropy(std::string_view text) {
  if (text.empty()) return 0.0;
  auto chars = detail::code_points(text);
  std::sort(chars.begin(), chars.end());
  const double h = detail::sorted_entropy(chars).first;
  wipe(chars);
  return h;
}

double narrative_complexity(std::string_view text) {
  if (text.empty()) return 0.0;
  auto chars = detail::code_points(text);
  // Words as [begin, end) ranges of code points.
  WipingVector<std::pair<std::size_t, std::size_t>> words;
  for (std::size_t i = 0; i < chars.size();) {
    while (i < chars.size() && detail::is_unicode_space(chars[i])) ++i;
    const std::size_t b = i;
    while (i < chars.size() && !detail::is_unicode_space(chars[i])) ++i;
    // Trailing white space leaves i equal to b and adds no empty word.
    if (i > b) words.emplace_back(b, i);
  }
  if (words.empty()) {
    wipe(chars);
    return 0.0;
  }
  // Compares exact code points, so "The" and "the", or "end" and "end.", are different words.
  auto less = [&](const auto& a, const auto& b) {
    return std::lexicographical_compare(chars.begin() + a.first, chars.begin() + a.second, chars.begin() + b.first,
                                        chars.begin() + b.second);
  };
  // Sorting puts equal words side by side, so a word is new when it is greater than its neighbour:
  // "a b a" gives 2 unique of 3.
  auto sorted = words;
  std::sort(sorted.begin(), sorted.end(), less);
  std::size_t unique = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i)
    if (i == 0 || less(sorted[i - 1], sorted[i])) ++unique;
  const double unique_ratio = static_cast<double>(unique) / static_cast<double>(words.size());

  std::size_t sentences = 0;
  bool content = false;
  for (char32_t c : chars) {
    if (c == '.' || c == '!' || c == '?') {
      // A mark closes a sentence only if something came before it, so "Wait... what?" counts as
      // two.
      if (content) ++sentences;
      content = false;
    } else if (!detail::is_unicode_space(c)) {
      content = true;
    }
  }
  // Text after the last mark is a sentence too. A text of marks alone has none, and the minimum of
  // 1 below avoids dividing by zero.
  if (content) ++sentences;
  const double s = static_cast<double>(std::max<std::size_t>(sentences, 1));
  const double sentence_score = std::min(static_cast<double>(words.size()) / s / 25.0, 1.0);

  // Counts ASCII punctuation by byte; bytes of multi-byte characters are 128 or more and never
  // match. One mark in ten bytes already gives the full score.
  std::size_t punctuation = 0;
  for (unsigned char c : text)
    if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126)) ++punctuation;
  const double punctuation_score =
      std::min(static_cast<double>(punctuation) / static_cast<double>(text.size()) * 10.0, 1.0);

  wipe(chars);
  wipe(words);
  wipe(sorted);
  return std::clamp(0.5 * unique_ratio + 0.25 * sentence_score + 0.25 * punctuation_score, 0.0, 1.0);
}

}  // namespace orvane::entropy
