/*
 * Turns the nodes of a shared graph into sound attributes, English descriptions and WAV files.
 * Health sets pitch, the number of capabilities sets volume, horizontal position sets pan and the
 * type string sets the instrument. Methods that need the graph take a read guard and check it for
 * poisoning before touching the nodes. The attributes come out as pairs of id and values, the form
 * export_soundscape takes, so the exporter works without the graph. The per-frame summary keeps
 * its progress in members between calls, while the other descriptions are computed afresh.
 */
#include "orvane/paint/sonification.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "orvane/core/log/log.hpp"
#include "orvane/render/wav_writer.hpp"

namespace orvane::paint {

namespace {
constexpr const char* kTarget = "orvane_graph::audio_sonification";
// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char above 127 can become.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}
// Ranges from 0.3 with no capabilities, so such a node is still audible, to 1.0 at ten or more.
// Four capabilities give 0.4 * 0.7 + 0.3 = 0.58.
float capability_share(const core::VeltanInfo& info) {
  return std::min(static_cast<float>(info.capabilities.size()) / 10.0f, 1.0f) * 0.7f + 0.3f;
}
std::string_view health_description(core::VeltanHealthStatus h) {
  switch (h) {
    case core::VeltanHealthStatus::Healthy: return "harmonic, in-key";
    case core::VeltanHealthStatus::Warning: return "slightly off-key";
    case core::VeltanHealthStatus::Critical: return "dissonant, harsh";
    default: return "neutral tone";
  }
}
}  // namespace

std::string_view description(Instrument i) {
  // Indexed by the enumerator's value, so the entries must stay in the order of Instrument; the
  // same goes for the table in short_name.
  static constexpr std::string_view names[] = {"deep bass",         "rhythmic drums", "light chimes",
                                                "sustained strings", "high synth",     "default tone"};
  return names[static_cast<int>(i)];
}
std::string_view short_name(Instrument i) {
  static constexpr std::string_view names[] = {"bass", "drums", "chimes", "strings", "synth", "default"};
  return names[static_cast<int>(i)];
}

void AudioSonificationRenderer::set_master_volume(float v) {
  // std::clamp lets NaN through, because its comparisons are all false; the old volume is kept
  // instead.
  if (std::isnan(v)) return;
  master_volume_ = std::clamp(v, 0.0f, 1.0f);
}

Instrument AudioSonificationRenderer::map_veltan_to_instrument(std::string_view t) {
  // The whole string must match once case is removed: "Security" gives DeepBass, while an empty or
  // unlisted type gives DefaultTone.
  std::string l = lower(t);
  if (l == "security") return Instrument::DeepBass;
  if (l == "compute") return Instrument::RhythmicDrums;
  if (l == "discovery") return Instrument::LightChimes;
  if (l == "storage") return Instrument::SustainedStrings;
  if (l == "ai") return Instrument::HighSynth;
  return Instrument::DefaultTone;
}

AudioAttributes AudioSonificationRenderer::node_to_audio(const core::Node& n) const {
  AudioAttributes a;
  switch (n.info.health) {
    case core::VeltanHealthStatus::Healthy: a.pitch = 0.75f; break;
    case core::VeltanHealthStatus::Warning: a.pitch = 0.55f; break;
    case core::VeltanHealthStatus::Critical: a.pitch = 0.25f; break;
    default: a.pitch = 0.5f;
  }
  a.volume = capability_share(n.info) * master_volume_;
  // An x of -250 gives -0.5, half left; beyond 500 units either way the pan stays at full left or
  // right.
  a.pan = std::clamp(n.position.x / 500.0f, -1.0f, 1.0f);
  a.instrument = map_veltan_to_instrument(n.info.veltan_type);
  return a;
}

std::vector<std::pair<std::string, AudioAttributes>> AudioSonificationRenderer::generate_audio_attributes() const {
  std::vector<std::pair<std::string, AudioAttributes>> out;
  auto g = graph_->read();
  if (g.poisoned()) return out;
  for (const auto& n : g->nodes()) out.emplace_back(std::string(n.info.id.str()), node_to_audio(n));
  return out;
}

std::optional<std::string> AudioSonificationRenderer::describe_node_audio(std::string_view id) const {
  std::string name;
  core::VeltanHealthStatus health;
  float share, pan;
  Instrument inst;
  {
    auto g = graph_->read();
    if (g.poisoned()) {
      core::log::warn(kTarget, "sonification graph lock poisoned: {}", "a writer failed while holding it");
      return std::nullopt;
    }
    const core::Node* n = g->get_node(id);
    if (!n) return std::nullopt;
    name = n->info.name;
    health = n->info.health;
    // Kept without the master volume, which is multiplied in once when the text is built. A share
    // of 0.58 at master 0.5 reads as 29%.
    share = capability_share(n->info);
    pan = node_to_audio(*n).pan;
    inst = map_veltan_to_instrument(n->info.veltan_type);
  }
  std::string_view place = pan < -0.3f ? "positioned to the left" : pan > 0.3f ? "positioned to the right" : "centered";
  return fmt::format("{}: Playing {}. Status: {}. Volume: {:.0f}%. {}.", name, description(inst),
                     health_description(health), master_volume_ * share * 100.0f, place);
}

// A node with any other health status counts in nodes alone, so the three health counts can add up
// to less than nodes.
void AudioSonificationRenderer::SoundscapeCounts::add(const core::Node& n) {
  ++nodes;
  healthy += n.info.health == core::VeltanHealthStatus::Healthy;
  warning += n.info.health == core::VeltanHealthStatus::Warning;
  critical += n.info.health == core::VeltanHealthStatus::Critical;
  ++per_instrument[static_cast<std::size_t>(map_veltan_to_instrument(n.info.veltan_type))];
}

std::string AudioSonificationRenderer::soundscape_text(const SoundscapeCounts& k) {
  if (k.nodes == 0) return "Ecosystem is silent. No veltans detected.";
  std::string out = fmt::format("Ecosystem soundscape with {} veltans. ", k.nodes);
  if (k.healthy == k.nodes) {
    out += "All veltans are playing in harmony. ";
  } else {
    out += fmt::format("{} healthy, {} warnings, {} critical. ", k.healthy, k.warning, k.critical);
    if (k.warning > 0) out += "Some notes are slightly off-key. ";
    if (k.critical > 0) out += "Dissonant tones detected. ";
  }
  std::vector<std::string> items;
  for (std::size_t i = 0; i < k.per_instrument.size(); ++i) {
    if (k.per_instrument[i] > 0) items.push_back(fmt::format("{} {}", k.per_instrument[i], short_name(static_cast<Instrument>(i))));
  }
  // Sorted as text, not by number, so "10 bass" comes before "2 drums". The order depends on the
  // counts as well as the names.
  std::sort(items.begin(), items.end());
  out += "Instruments playing: ";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + ".";
}

std::string AudioSonificationRenderer::describe_soundscape() const {
  auto g = graph_->read();
  if (g.poisoned()) return "Graph unavailable.";
  SoundscapeCounts counts;
  for (const auto& n : g->nodes()) counts.add(n);
  return soundscape_text(counts);
}

// Graphs of up to kSoundscapeSlice nodes are recounted on each call. Larger ones are counted one
// slice per call, and the previous text is returned until a pass reaches the last node. The
// reference is to a member that later calls overwrite.
const std::string& AudioSonificationRenderer::soundscape_for_frame() {
  auto g = graph_->read();
  if (g.poisoned()) {
    tally_ = Tally{};
    counted_.reset();
    return soundscape_ = "Graph unavailable.";
  }
  const auto& nodes = g->nodes();
  if (nodes.size() <= kSoundscapeSlice) {
    tally_ = Tally{};
    counted_.reset();
    SoundscapeCounts counts;
    for (const auto& n : nodes) counts.add(n);
    return soundscape_ = soundscape_text(counts);
  }
  const std::uint64_t changed = g->change_stamp();
  // counted_ holds the change stamp of the last pass that saw one unchanged graph; while it still
  // matches, there is nothing to recount.
  if (counted_ == changed) return soundscape_;
  const std::uint64_t stamp = g->structure_stamp();
  // tally_.next is an index into the node list, so a different structure or size restarts the
  // pass; otherwise nodes could be skipped or counted twice.
  if (tally_.stamp != stamp || tally_.size != nodes.size()) tally_ = Tally{stamp, nodes.size(), 0, {}, changed};
  if (tally_.next == 0) tally_.began = changed;
  const std::size_t end = std::min(nodes.size(), tally_.next + kSoundscapeSlice);
  for (std::size_t i = tally_.next; i < end; ++i) tally_.counts.add(nodes[i]);
  tally_.next = end;
  if (end == nodes.size()) {
    soundscape_ = soundscape_text(tally_.counts);
    // If the graph changed during the pass, the text may mix old and new states. It is still
    // shown, but counted_ is left alone so that the next call begins another pass.
    if (tally_.began == changed) counted_ = changed;
    tally_ = Tally{stamp, nodes.size(), 0, {}, changed};
  }
  return soundscape_;
}

std::string AudioExportError::display() const {
  if (kind == Kind::FileCreate) return fmt::format("Failed to create WAV file: {} - {}", path, error);
  return fmt::format("WAV file I/O error: {}", error);
}

AudioFileGenerator AudioFileGenerator::with_volume(float v) const {
  AudioFileGenerator g = *this;
  if (!std::isnan(v)) g.volume = std::clamp(v, 0.0f, 1.0f);
  return g;
}

float voice_value(Instrument instrument, float pitch, float t, float noise) {
  // Pitch 0 to 1 maps to 100 to 800 Hz, so 0.75 gives 625 Hz.
  float f = pitch * 700.0f + 100.0f;
  float phi = 2.0f * std::numbers::pi_v<float> * f * t;
  // Position within the current cycle, from 0 up to 1. For chimes, 0, 0.25 and 0.5 give -1, 0 and
  // 1, then the wave falls back.
  float p = std::fmod(t, 1.0f / f) * f;
  switch (instrument) {
    case Instrument::DeepBass:
    case Instrument::DefaultTone: return std::sin(phi);
    case Instrument::RhythmicDrums: return noise;
    case Instrument::LightChimes: return p < 0.5f ? 4 * p - 1 : 3 - 4 * p;
    case Instrument::SustainedStrings: return 2 * p - 1;
    case Instrument::HighSynth: return std::sin(phi) > 0 ? 1.0f : -1.0f;
  }
  return 0.0f;
}

std::optional<AudioExportError> AudioFileGenerator::export_soundscape(
    const std::filesystem::path& path, const std::vector<std::pair<std::string, AudioAttributes>>& voices,
    float seconds) const {
  using Kind = AudioExportError::Kind;
  float product = seconds * static_cast<float>(sample_rate);
  // The negated test also sends NaN to zero frames. The upper bound sits just below 2^64, since
  // converting a larger float to uint64_t is undefined.
  std::uint64_t frames = !(product > 0) ? 0
                         : product >= 1.8e19f ? UINT64_MAX
                                              : static_cast<std::uint64_t>(product);
  render::WavFormat format{sample_rate, channels};
  if (bits_per_sample != 16)
    return AudioExportError{Kind::FileCreate, path.string(), fmt::format("unsupported sample width {} bits", bits_per_sample)};
  // Refused before anything is created: too long, or a rate or channel count the writer rejects.
  if (auto why = render::check_wav(format, frames)) return AudioExportError{Kind::FileCreate, path.string(), *why};
  std::optional<render::WavWriter> writer;
  // Opening has its own try so that its failure is reported as FileCreate, while errors from write
  // and finish become Io.
  try {
    writer.emplace(path, format);
  } catch (const render::WavError& e) {
    return AudioExportError{Kind::FileCreate, path.string(), e.what()};
  }
  try {
    struct Voice {
      Instrument instrument;
      float pitch, amplitude;
    };
    std::vector<Voice> parts;
    // Waveform values stay within -1 to 1, so total bounds the mixed sum. Four voices at 0.3 total
    // 1.2 and are divided by sqrt(4) = 2; four at 1.0 total 4 and are divided by 4.
    float total = 0;
    for (const auto& [id, a] : voices) {
      parts.push_back({a.instrument, a.pitch, a.volume * volume});
      total += std::fabs(parts.back().amplitude);
    }
    // Divided by the square root of the voice count, as long as that keeps the sum within full
    // scale; louder sums are divided by their total amplitude instead, as the audio facade's mix
    // is, so that many voices stay their waveforms instead of clipping to a square wave.
    const float norm = std::max(std::sqrt(static_cast<float>(voices.size())), total);
    // Frames are written in blocks of 4800, so the buffer's size depends on the channel count and
    // not on the duration.
    constexpr std::uint64_t kChunk = 4800;
    std::vector<float> buf;
    buf.reserve(kChunk * channels);
    for (std::uint64_t j = 0; j < frames;) {
      buf.clear();
      std::uint64_t end = std::min(frames, j + kChunk);
      for (; j < end; ++j) {
        float t = static_cast<float>(j) / static_cast<float>(sample_rate);
        // Computed from time alone, so each export has the same noise and all drum voices share
        // it. The decay leaves under 1% after half a second, making drums a single burst at the
        // start.
        float noise = std::cos(98765.43f * t) * std::sin(12345.679f * t) * std::exp(-10.0f * t);
        float sum = 0;
        for (const Voice& v : parts) sum += v.amplitude * voice_value(v.instrument, v.pitch, t, noise);
        float v = sum / norm;  // no voices: 0 / 0, written as 0
        // Samples are interleaved, with the one mixed value repeated for each channel of the
        // frame.
        for (std::uint16_t c = 0; c < channels; ++c) buf.push_back(v);
      }
      writer->write(buf);
    }
    writer->finish();
  } catch (const render::WavError& e) {
    return AudioExportError{Kind::Io, path.string(), e.what()};
  }
  core::log::info(kTarget, "Exported soundscape ({} tones) to: {} ({:.2f}s, {} Hz)", voices.size(), path.string(),
                  seconds, sample_rate);
  return std::nullopt;
}

}  // namespace orvane::paint
