// audio.synthesize: a soundscape rendered to its figures or to a Base64 WAV file.
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "methods.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/handlers/base64.hpp"
#include "orvane/render/soundscape.hpp"

namespace orvane::handlers {

using nlohmann::json;
using server::error_response;
using server::success;

namespace {

// The WAV answer of the longest rendering still fits a 16 MiB line as Base64.
constexpr std::uint64_t kMaxFrames = 2'880'000;
constexpr std::uint32_t kMaxRate = 384'000;
constexpr std::size_t kMaxLayers = 64;

std::optional<std::string> over_limits(const render::Soundscape& s) {
  if (s.sample_rate > kMaxRate) return fmt::format("sample_rate {} exceeds {} Hz", s.sample_rate, kMaxRate);
  if (s.layers.size() > kMaxLayers) return fmt::format("{} layers exceed {}", s.layers.size(), kMaxLayers);
  const auto frames = render::frames_of(s.duration_secs, s.sample_rate);
  if (frames > kMaxFrames) return fmt::format("{} frames exceed {}", frames, kMaxFrames);
  return render::check_soundscape_limits(s);
}

// Little-endian, at a fixed place in the sized buffer.
void set_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v & 0xFF);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
void set_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::vector<std::uint8_t> encode_wav(const std::vector<float>& interleaved, std::uint32_t sample_rate) {
  if (sample_rate == 0) throw std::runtime_error("sample rate 0");
  constexpr std::size_t kHead = 44;
  // A WAV file counts its bytes in 32 bits.
  if (interleaved.size() > (std::uint32_t{0xFFFFFFFF} - kHead) / 2) throw std::runtime_error("too many samples for WAV");
  const auto data = static_cast<std::uint32_t>(interleaved.size() * 2);
  std::vector<std::uint8_t> b(kHead + data);
  std::uint8_t* p = b.data();
  std::memcpy(p, "RIFF", 4);
  set_u32(p + 4, 36 + data);
  std::memcpy(p + 8, "WAVEfmt ", 8);
  set_u32(p + 16, 16);
  set_u16(p + 20, 1);  // PCM
  set_u16(p + 22, 2);  // channels
  set_u32(p + 24, sample_rate);
  set_u32(p + 28, sample_rate * 4);
  set_u16(p + 32, 4);
  set_u16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  set_u32(p + 40, data);
  p += kHead;
  for (float x : interleaved) {
    const double c = std::clamp(std::clamp(static_cast<double>(x), -1.0, 1.0) * 32767.0, -32768.0, 32767.0);
    const auto s = static_cast<std::int16_t>(std::trunc(std::isnan(c) ? 0.0 : c));
    set_u16(p, static_cast<std::uint16_t>(s));
    p += 2;
  }
  return b;
}

namespace methods {

Response audio_synthesize(const RpcHandlers&, Request& req) {
  std::string format = "metadata";
  if (req.params.is_object()) {
    auto it = req.params.find("format");
    if (it != req.params.end() && it->is_string()) format = it->get<std::string>();
  }
  if (!req.params.is_object() || !req.params.contains("definition") || req.params["definition"].is_null())
    return error_response(std::move(req.id), server::kInvalidParams, "Missing required 'definition' parameter");
  render::Soundscape def;
  try {
    json d = std::move(req.params["definition"]);
    def = core::serial::from_value<render::Soundscape>(d);
  } catch (const core::serial::ReadError& e) {
    return error_response(std::move(req.id), server::kInvalidParams,
                          std::string("Invalid soundscape definition: ") + e.what());
  }
  if (auto why = over_limits(def))
    return error_response(std::move(req.id), server::kInvalidParams, "Invalid soundscape definition: " + *why);
  const render::StereoSamples samples = render::synthesize_soundscape(def);
  const std::size_t frames = std::min(samples.left.size(), samples.right.size());
  const double duration = static_cast<double>(frames) / static_cast<double>(def.sample_rate);
  json result{{"channels", 2},
              {"duration_secs", std::isfinite(duration) ? json(duration) : json(nullptr)},
              {"layers", def.layers.size()},
              {"num_samples", frames},
              {"sample_rate", def.sample_rate}};
  if (format == "wav_base64") {
    std::vector<std::uint8_t> wav;
    try {
      wav = encode_wav(samples.interleaved(), def.sample_rate);
    } catch (const std::runtime_error& e) {
      return error_response(std::move(req.id), server::kInternalError, std::string("WAV encoding failed: ") + e.what());
    }
    result["wav_base64"] = base64_encode(wav);
  }
  return success(std::move(req.id), std::move(result));
}

}  // namespace methods
}  // namespace orvane::handlers
