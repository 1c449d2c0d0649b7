// audio.synthesize: a soundscape rendered to its figures or to a Base64 WAV file.
#include <cmath>

#include <fmt/format.h>

#include "methods.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/handlers/base64.hpp"
#include "orvane/render/soundscape.hpp"
#include "orvane/render/wav_writer.hpp"

namespace orvane::handlers {

using nlohmann::json;
using server::error_response;
using server::success;

namespace {

// A definition with exactly 64 layers passes; the 65th makes it refused.
constexpr std::size_t kMaxLayers = 64;

// Rates above the soundscape's own bound are refused by its check.
std::optional<std::string> over_limits(const render::Soundscape& s) {
  // Limits are tested in order and the first one broken gives the message: layers, then frames,
  // then the soundscape's own bounds. All of this happens before synthesis, so a definition over
  // the limits is refused before any samples are rendered.
  if (s.layers.size() > kMaxLayers) return fmt::format("{} layers exceed {}", s.layers.size(), kMaxLayers);
  const auto frames = render::frames_of(s.duration_secs, s.sample_rate);
  // The WAV frame bound holds for the metadata format too, since this check runs before the format
  // matters.
  if (frames > render::kMaxWavFrames) return fmt::format("{} frames exceed {}", frames, render::kMaxWavFrames);
  return render::check_soundscape_limits(s);
}

}  // namespace

namespace methods {

// Works in stages, each with its own answer: pick the format, read the definition, check limits,
// synthesize, then add the WAV text if asked. Even a metadata request renders the whole
// soundscape, because its figures are counted from the samples.
Response audio_synthesize(const RpcHandlers&, Request& req) {
  std::string format = "metadata";
  if (req.params.is_object()) {
    auto it = req.params.find("format");
    // A format that is not a string leaves "metadata", and unknown text gives the figures alone;
    // neither is an error.
    if (it != req.params.end() && it->is_string()) format = it->get<std::string>();
  }
  // The order matters: `[]` on a non-const object inserts a missing key, and it is reached only
  // once `contains` has found it.
  if (!req.params.is_object() || !req.params.contains("definition") || req.params["definition"].is_null())
    return error_response(std::move(req.id), server::kInvalidParams, "Missing required 'definition' parameter");
  render::Soundscape def;
  try {
    // The definition is moved out of the request, so `req.params` no longer holds it after this
    // line.
    json d = std::move(req.params["definition"]);
    def = core::serial::from_value<render::Soundscape>(d);
  } catch (const core::serial::ReadError& e) {
    return error_response(std::move(req.id), server::kInvalidParams,
                          std::string("Invalid soundscape definition: ") + e.what());
  }
  if (auto why = over_limits(def))
    return error_response(std::move(req.id), server::kInvalidParams, "Invalid soundscape definition: " + *why);
  const render::StereoSamples samples = render::synthesize_soundscape(def);
  // The shorter channel sets the count, so unequal channels cannot overstate it.
  const std::size_t frames = std::min(samples.left.size(), samples.right.size());
  // Derived from the rendered frames, not the requested duration: 22050 frames at 44100 give 0.5.
  // A result that is not finite, such as 0/0, is written as null.
  const double duration = static_cast<double>(frames) / static_cast<double>(def.sample_rate);
  json result{{"channels", 2},
              {"duration_secs", std::isfinite(duration) ? json(duration) : json(nullptr)},
              {"layers", def.layers.size()},
              {"num_samples", frames},
              {"sample_rate", def.sample_rate}};
  if (format == "wav_base64") {
    std::vector<std::uint8_t> wav;
    try {
      wav = render::encode_wav(samples.interleaved(), {def.sample_rate, 2});
    } catch (const render::WavError& e) {
      return error_response(std::move(req.id), server::kInternalError, std::string("WAV encoding failed: ") + e.what());
    }
    result["wav_base64"] = base64_encode(wav);
  }
  return success(std::move(req.id), std::move(result));
}

}  // namespace methods
}  // namespace orvane::handlers
