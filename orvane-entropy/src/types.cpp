/*
 * Does the arithmetic of durations, zeroes finished records when they die and writes them as JSON.
 * Each to_json() builds a wiping string through a Writer, whose value() overloads call one another
 * from the record down to single numbers and append as they go. Nothing is built as a tree first,
 * so a text or character that cannot be written throws midway and the partial string is dropped.
 */
#include "orvane/entropy/types.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "orvane/core/base/env.hpp"
#include "orvane/core/base/number_text.hpp"
#include "orvane/entropy/error.hpp"
#include "text_units.hpp"

namespace orvane::entropy {

Duration Duration::from(std::chrono::nanoseconds d) noexcept {
  // Handled before the cast, which would turn a negative count into a huge unsigned one.
  if (d.count() <= 0) return {};
  const auto n = static_cast<std::uint64_t>(d.count());
  // 1,500,000,000 ns becomes 1 s and 500,000,000 ns, which keeps nanos below 1e9 as the comparison
  // of durations needs.
  return {n / 1'000'000'000u, static_cast<std::uint32_t>(n % 1'000'000'000u)};
}

Duration Duration::between(Duration earlier, Duration later) noexcept {
  // Keeps the unsigned subtractions below from wrapping.
  if (later <= earlier) return {};
  if (later.nanos >= earlier.nanos) return {later.secs - earlier.secs, later.nanos - earlier.nanos};
  // Borrows one second: from 1.9 s to 3.1 s gives 3 - 1 - 1 = 1 s and 100,000,000 + 1,000,000,000
  // - 900,000,000 = 200,000,000 ns. The sum stays under 2e9 and fits 32 bits.
  return {later.secs - earlier.secs - 1, later.nanos + 1'000'000'000u - earlier.nanos};
}

// ---- zeroing on destruction ----

AudioEntropyData::~AudioEntropyData() {
  // Runs while the lists still own their storage; the timestamps are left to the allocator, which
  // zeros them on release. A record that was moved from has nothing left here to wipe.
  wipe(samples);
  wipe(peaks);
}

VideoEntropyData::~VideoEntropyData() {
  // The fields own lists themselves, so wipe() refuses the outer list at compile time; the inner
  // lists are wiped one by one and the allocator zeros the outer storage.
  for (auto& field : motion_vectors) wipe(field.vectors);
  wipe(lighting_samples);
  wipe(scene_complexity);
}

VisualEntropyData::~VisualEntropyData() {
  for (auto& stroke : strokes) {
    wipe(stroke.points);
    wipe(stroke.pressure);
  }
}

GestureEntropyData::~GestureEntropyData() {
  wipe(accelerometer);
  wipe(gyroscope);
  for (auto& touch : touch_events) touch.position = Vec2{};
}

// A short text can sit inside the string object, where the allocator never sees it, so this call
// is what zeros it.
NarrativeEntropyData::~NarrativeEntropyData() { wipe(text); }

const char* variant_name(const EntropyCapture& capture) noexcept {
  // Indexed by the variant's position, so the names must keep the order of the alternatives in
  // EntropyCapture; a new alternative needs its name at the same place.
  static constexpr const char* names[] = {"Audio", "Visual", "Narrative", "Gesture", "Video"};
  return names[capture.index()];
}

// ---- JSON ----

namespace {

// Appends compact JSON to a string owned by the caller. Brackets and commas are written by hand in
// the value() overloads, so the order of the calls there is the order of the fields in the output.
class Writer {
 public:
  // Number text of up to 40 characters then never moves the scratch string to a new block; a plain
  // std::string would free the old one without wiping it.
  explicit Writer(WipingString& out) : out_(out) { scratch_.reserve(40); }
  Writer(const Writer&) = delete;
  // Number text of human input passes through here: it goes the way of the rest.
  ~Writer() { wipe_bytes(scratch_.data(), scratch_.capacity()); }

  void raw(const char* s) { out_ += s; }
  // The name is written without escaping, so it has to be a plain literal. `first` leaves out the
  // comma after an opening brace.
  void key(const char* name, bool first = false) {
    if (!first) out_ += ',';
    out_ += '"';
    out_ += name;
    out_ += "\":";
  }
  void u64(std::uint64_t v) {
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its
    // error code needs no check.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    wipe_bytes(buf, sizeof buf);
  }
  void f64(double v) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(v)) return raw("null");
    scratch_.clear();
    core::append_f64(scratch_, v);
    out_.append(scratch_.data(), scratch_.size());
  }
  void f32(float v) {
    if (!std::isfinite(v)) return raw("null");
    scratch_.clear();
    core::append_f32(scratch_, v);
    out_.append(scratch_.data(), scratch_.size());
  }
  void text(std::string_view s) {
    // Checks the whole text before writing its opening quote, which lets the loop copy bytes of
    // multi-byte characters one at a time.
    if (!core::env::is_valid_utf8(s)) throw EntropyError::serialization("text is not valid UTF-8");
    out_ += '"';
    // Has to be unsigned: where char is signed, bytes from 0x80 up would be negative and be taken
    // for control characters.
    for (unsigned char c : s) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (c < 0x20) {
            static constexpr char hex[] = "0123456789abcdef";
            out_ += "\\u00";
            out_ += hex[c >> 4];
            out_ += hex[c & 15];
          } else {
            out_ += static_cast<char>(c);
          }
      }
    }
    out_ += '"';
  }
  // Refuses the value before encoding, because encode_utf8() does not check it. The encoded bytes
  // then go through text() for quoting and escaping, and the local copy is wiped.
  void character(char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      throw EntropyError::serialization("character is not a Unicode scalar value");
    char buf[4];
    const std::size_t n = detail::encode_utf8(c, buf);
    text(std::string_view(buf, n));
    wipe_bytes(buf, sizeof buf);
  }

  // `each` must write exactly one JSON value; the commas between items are added here, and an
  // empty list gives [].
  template <class T, class F>
  void list(const WipingVector<T>& items, F&& each) {
    out_ += '[';
    bool first = true;
    for (const auto& item : items) {
      if (!first) out_ += ',';
      first = false;
      each(item);
    }
    out_ += ']';
  }

  // Keeps full precision as an object: 1.5 s is written {"secs":1,"nanos":500000000}.
  void value(Duration d) {
    out_ += '{';
    key("secs", true);
    u64(d.secs);
    key("nanos");
    u64(d.nanos);
    out_ += '}';
  }
  void value(const Vec2& v) {
    out_ += '{';
    key("x", true);
    f32(v.x);
    key("y");
    f32(v.y);
    out_ += '}';
  }
  void value(const Vec3& v) {
    out_ += '{';
    key("x", true);
    f32(v.x);
    key("y");
    f32(v.y);
    key("z");
    f32(v.z);
    out_ += '}';
  }
  void value(const Color& c) {
    out_ += '{';
    key("r", true);
    u64(c.r);
    key("g");
    u64(c.g);
    key("b");
    u64(c.b);
    key("a");
    u64(c.a);
    out_ += '}';
  }
  // The three lists are written independently, each at its own length; nothing here requires one
  // timestamp or pressure per point.
  void value(const Stroke& s) {
    out_ += '{';
    key("points", true);
    // value is overloaded and cannot be passed by name, so a lambda picks the overload.
    list(s.points, [&](const Vec2& p) { value(p); });
    key("timestamps");
    list(s.timestamps, [&](Duration d) { value(d); });
    key("pressure");
    list(s.pressure, [&](float p) { f32(p); });
    key("color");
    value(s.color);
    out_ += '}';
  }
  void value(const TouchEvent& t) {
    out_ += '{';
    key("position", true);
    value(t.position);
    key("pressure");
    f32(t.pressure);
    key("timestamp");
    value(t.timestamp);
    out_ += '}';
  }
  void value(const MotionField& m) {
    out_ += '{';
    key("vectors", true);
    list(m.vectors, [&](const Vec2& v) { value(v); });
    key("magnitude");
    f32(m.magnitude);
    key("direction");
    f32(m.direction);
    out_ += '}';
  }
  void value(const BackspaceEvent& e) {
    out_ += '{';
    key("timestamp", true);
    value(e.timestamp);
    key("position");
    u64(e.position);
    key("deleted_char");
    // Throws when the stored value is no Unicode scalar value, which ends the writing of the whole
    // record.
    character(e.deleted_char);
    out_ += '}';
  }
  // Writes a flat object in the order given by the caller, so the metrics overloads below fix the
  // field order. A score that is not finite becomes null.
  void scores(std::initializer_list<std::pair<const char*, double>> fields) {
    out_ += '{';
    bool first = true;
    for (const auto& [name, v] : fields) {
      key(name, first);
      first = false;
      f64(v);
    }
    out_ += '}';
  }
  void value(const AudioQualityMetrics& m) {
    scores({{"amplitude_entropy", m.amplitude_entropy},
            {"timing_entropy", m.timing_entropy},
            {"spectral_entropy", m.spectral_entropy},
            {"dynamic_range", m.dynamic_range},
            {"overall_quality", m.overall_quality}});
  }
  void value(const VideoQualityMetrics& m) {
    scores({{"motion_entropy", m.motion_entropy},
            {"scene_entropy", m.scene_entropy},
            {"temporal_entropy", m.temporal_entropy},
            {"overall_quality", m.overall_quality}});
  }
  void value(const VisualQualityMetrics& m) {
    scores({{"movement_entropy", m.movement_entropy},
            {"spatial_entropy", m.spatial_entropy},
            {"timing_entropy", m.timing_entropy},
            {"overall_quality", m.overall_quality}});
  }
  void value(const GestureQualityMetrics& m) {
    scores({{"motion_entropy", m.motion_entropy},
            {"pattern_uniqueness", m.pattern_uniqueness},
            {"timing_entropy", m.timing_entropy},
            {"sensor_diversity", m.sensor_diversity},
            {"overall_quality", m.overall_quality}});
  }
  void value(const NarrativeQualityMetrics& m) {
    scores({{"keystroke_entropy", m.keystroke_entropy},
            {"pause_entropy", m.pause_entropy},
            {"correction_entropy", m.correction_entropy},
            {"content_entropy", m.content_entropy},
            {"overall_quality", m.overall_quality}});
  }
  void value(const AudioEntropyData& d) {
    out_ += '{';
    key("samples", true);
    list(d.samples, [&](float v) { f32(v); });
    key("sample_rate");
    u64(d.sample_rate);
    key("duration");
    // Durations of this record are plain millisecond numbers, 1.5 s as 1500, while the other
    // records write secs and nanos objects.
    u64(d.duration.whole_millis());
    key("peaks");
    list(d.peaks, [&](float v) { f32(v); });
    key("timestamps");
    // Uses a second Writer on the same string; both append directly and hold nothing back, so the
    // output stays in order.
    append_millis_list(out_, d.timestamps);
    key("peak_amplitude");
    f32(d.peak_amplitude);
    key("avg_amplitude");
    f32(d.avg_amplitude);
    key("quality_metrics");
    value(d.quality_metrics);
    out_ += '}';
  }
  void value(const VideoEntropyData& d) {
    out_ += '{';
    key("motion_vectors", true);
    list(d.motion_vectors, [&](const MotionField& m) { value(m); });
    key("lighting_samples");
    list(d.lighting_samples, [&](float v) { f32(v); });
    key("scene_complexity");
    list(d.scene_complexity, [&](float v) { f32(v); });
    key("timestamps");
    list(d.timestamps, [&](Duration t) { value(t); });
    key("quality_metrics");
    value(d.quality_metrics);
    out_ += '}';
  }
  void value(const VisualEntropyData& d) {
    out_ += '{';
    key("strokes", true);
    list(d.strokes, [&](const Stroke& s) { value(s); });
    key("canvas_size");
    // The size is an array of two numbers, width first, not an object.
    out_ += '[';
    u64(d.canvas_size.first);
    out_ += ',';
    u64(d.canvas_size.second);
    out_ += ']';
    key("total_coverage");
    f64(d.total_coverage);
    key("quality_metrics");
    value(d.quality_metrics);
    out_ += '}';
  }
  void value(const GestureEntropyData& d) {
    out_ += '{';
    key("accelerometer", true);
    list(d.accelerometer, [&](const Vec3& v) { value(v); });
    key("gyroscope");
    list(d.gyroscope, [&](const Vec3& v) { value(v); });
    key("touch_events");
    list(d.touch_events, [&](const TouchEvent& t) { value(t); });
    key("timestamps");
    list(d.timestamps, [&](Duration t) { value(t); });
    key("quality_metrics");
    value(d.quality_metrics);
    out_ += '}';
  }
  void value(const NarrativeEntropyData& d) {
    out_ += '{';
    key("text", true);
    // Throws on invalid UTF-8. Text from NarrativeEntropyCapture passes, since characters are
    // added and removed there as whole sequences.
    text(std::string_view(d.text.data(), d.text.size()));
    key("keystroke_timings");
    list(d.keystroke_timings, [&](Duration t) { value(t); });
    key("backspace_events");
    list(d.backspace_events, [&](const BackspaceEvent& e) { value(e); });
    key("pause_durations");
    list(d.pause_durations, [&](Duration t) { value(t); });
    key("quality_metrics");
    value(d.quality_metrics);
    out_ += '}';
  }

 private:
  // Borrowed, so the string has to outlive the Writer.
  WipingString& out_;
  // An ordinary string that the core number functions append to; the destructor does the wiping
  // its allocator does not.
  std::string scratch_;
};

// The temporary Writer dies at the end of its statement, also when value() throws, so the scratch
// text is zeroed before the result is returned. A new record type needs a value() overload to be
// usable here.
template <class T>
WipingString write(const T& v) {
  WipingString out;
  Writer(out).value(v);
  return out;
}

}  // namespace

// Durations of 1.9 ms and 2.5 s are written [1,2500]. The intermediate numbers come from human
// input as well, so they live in wiping storage and are wiped after writing.
void append_millis_list(WipingString& out, const WipingVector<Duration>& list) {
  WipingVector<std::uint64_t> millis;
  millis.reserve(list.size());
  for (const auto& d : list) millis.push_back(d.whole_millis());
  Writer w(out);
  w.list(millis, [&](std::uint64_t v) { w.u64(v); });
  wipe(millis);
}

WipingString to_json(const EntropyCapture& capture) {
  WipingString out;
  out += "{\"";
  out += variant_name(capture);
  out += "\":";
  // The visitor is compiled for all alternatives, so each of them must have a value() overload.
  std::visit([&](const auto& data) { Writer(out).value(data); }, capture);
  out += '}';
  return out;
}

// The overloads from here on write the bare record, without the variant name around it.
WipingString to_json(const AudioEntropyData& d) { return write(d); }
WipingString to_json(const VideoEntropyData& d) { return write(d); }
WipingString to_json(const VisualEntropyData& d) { return write(d); }
WipingString to_json(const GestureEntropyData& d) { return write(d); }
WipingString to_json(const NarrativeEntropyData& d) { return write(d); }
WipingString to_json(const Stroke& s) { return write(s); }
WipingString to_json(const TouchEvent& t) { return write(t); }
WipingString to_json(const MotionField& m) { return write(m); }
WipingString to_json(const BackspaceEvent& e) { return write(e); }
WipingString to_json(Duration d) { return write(d); }
WipingString to_json(const NarrativeQualityMetrics& m) { return write(m); }
WipingString to_json(const VisualQualityMetrics& m) { return write(m); }
WipingString to_json(const GestureQualityMetrics& m) { return write(m); }

}  // namespace orvane::entropy
