#pragma once
// Which scene node and data item produced a pixel or a stretch of samples, and the golden
// comparisons built on pixel provenance.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/scene/audio_param.hpp"
#include "orvane/scene/scene_graph.hpp"

namespace orvane::render {

struct PixelProvenance {
  std::string node_id;
  std::optional<std::string> data_id;
  std::size_t primitive_index = 0;
  double world_x = 0.0;
  double world_y = 0.0;
  bool operator==(const PixelProvenance&) const = default;
};

/// Most pixels of one buffer; a larger one is created empty (0 x 0).
inline constexpr std::uint64_t kMaxProvenancePixels = 16'777'216;

struct ProvenanceBuffer {
  std::vector<std::optional<PixelProvenance>> pixels;  // row-major
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  static ProvenanceBuffer create(std::uint32_t width, std::uint32_t height);
  /// Dropped outside the buffer.
  void set(std::uint32_t x, std::uint32_t y, PixelProvenance p);
  const PixelProvenance* at(std::uint32_t x, std::uint32_t y) const;
};

struct ProvenanceRenderer {
  static ProvenanceBuffer render(const scene::SceneGraph& scene, std::uint32_t width, std::uint32_t height);
  /// Covers the pixels of the box, clipped to the buffer.
  static void fill_rect(ProvenanceBuffer& buffer, double x0, double y0, double x1, double y1, const PixelProvenance& p);
};

struct PixelRegion {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};
struct RegionCheck {
  std::size_t mismatched = 0;
  std::size_t examined = 0;
  bool passed = true;
  bool operator==(const RegionCheck&) const = default;
};

struct GoldenTest {
  scene::SceneGraph scene;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ProvenanceBuffer render() const { return ProvenanceRenderer::render(scene, width, height); }
};

/// (column, row) of every pixel, over the common area, whose data ids differ.
std::vector<std::pair<std::uint32_t, std::uint32_t>> pixel_diff(const ProvenanceBuffer& a, const ProvenanceBuffer& b);
bool verify_pixel(const ProvenanceBuffer& buffer, std::uint32_t x, std::uint32_t y,
                  const std::optional<std::string>& expected);
RegionCheck verify_region(const ProvenanceBuffer& buffer, PixelRegion region, const std::optional<std::string>& expected);

/// Sine synthesis of audio parameters, mono. Rates are capped at 192,000 and a rendering at
/// 8,388,608 samples, like soundscapes.
struct AudioSynthesizer {
  std::uint32_t sample_rate = 44100;
  std::vector<float> synthesize(const scene::AudioParam& param) const;
  std::vector<float> synthesize_all(const std::vector<scene::AudioParam>& params) const;
};

struct AudioProvenanceEntry {
  std::size_t start_sample = 0;
  std::size_t end_sample = 0;  // exclusive
  std::optional<std::string> data_id;
  std::size_t param_index = 0;
  double frequency = 0.0;
  double amplitude = 0.0;
  bool operator==(const AudioProvenanceEntry&) const = default;
};
struct AudioProvenanceMap {
  std::vector<AudioProvenanceEntry> entries;
  void register_entry(AudioProvenanceEntry e) { entries.push_back(std::move(e)); }
  /// The first entry holding the sample, or null.
  const AudioProvenanceEntry* query(std::size_t sample) const;
};

std::pair<std::vector<float>, AudioProvenanceMap> synthesize_with_provenance(
    const AudioSynthesizer& synth, const std::vector<scene::AudioParam>& params,
    const std::vector<std::optional<std::string>>& data_ids);

}  // namespace orvane::render
