// Audio commands: tone and sound write WAVs; play drives the facade and answers once played;
// startup runs the start-up sequence on this thread.
#include <chrono>
#include <memory>
#include <stdexcept>

#include "commands.hpp"
#include "orvane/audio/audio_system.hpp"
#include "orvane/audio/startup_audio.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/render/tones.hpp"
#include "orvane/render/wav_writer.hpp"

namespace orvane::service_fixture {

namespace {

using nlohmann::json;

// An absent "waveform" means sine. Any name outside the five throws, and the request loop turns
// that into an error answer. tone calls this once for the request, play once for each entry of
// "tones".
render::ToneWaveform waveform_of(const json& r) {
  const std::string w = r.value("waveform", "sine");
  if (w == "sine") return render::ToneWaveform::Sine;
  if (w == "square") return render::ToneWaveform::Square;
  if (w == "sawtooth") return render::ToneWaveform::Sawtooth;
  if (w == "triangle") return render::ToneWaveform::Triangle;
  if (w == "noise") return render::ToneWaveform::Noise;
  throw std::invalid_argument("unknown waveform: " + w);
}

// A missing "path" throws before anything is written. The WAV has one channel, so the answered
// count is also the frame count: dividing it by kToneRate gives the length in seconds.
json write_mono(const json& r, const std::vector<float>& samples) {
  const std::string path = r.at("path").get<std::string>();
  render::write_wav_file(path, samples, {render::kToneRate, 1});
  return {{"path", path}, {"samples", samples.size()}};
}

// The fixture's process runtime: the provider's discovery and exchanges run on it, as in the window.
core::Runtime& runtime() {
  // Built on the first call and kept until the process exits, so the pointer handed to the facade
  // stays valid between requests.
  static core::Runtime r({.worker_threads = 1});
  return r;
}

// Created by the first play request, so tone and sound never start it. runtime() finishes
// constructing while this constructor's argument is evaluated; statics are destroyed in reverse
// order, so the facade goes before the runtime it points to.
audio::AudioSystemV2& facade() {
  static audio::AudioSystemV2 system(audio::AudioManager::Options{.runtime = &runtime()});
  return system;
}

// The constant exists for its initializer, which fills the command table during static
// initialization, before main reads a request.
const bool registered = [] {
  register_command({"tone", "frequency, duration, waveform (sine|square|sawtooth|triangle|noise), volume, path: a mono WAV",
                    [](const json& r) {
                      return write_mono(r, render::generate_tone(r.value("frequency", 440.0f), r.value("duration", 0.1f),
                                                                 waveform_of(r), r.value("volume", 0.3f)));
                    }});
  register_command({"sound", "name, path: the interface sound as a mono WAV", [](const json& r) {
                      // by_name gives an empty result for a name it does not know; that has to be
                      // tested before the dereference below.
                      auto s = render::UISounds::by_name(r.at("name").get<std::string>());
                      if (!s) throw std::invalid_argument("unknown sound: " + r.at("name").get<std::string>());
                      return write_mono(r, *s);
                    }});
  register_command(
      {"play",
       "name | tones [{frequency, amplitude, waveform}] with duration | file | samples with rate; master [enabled, "
       "volume]: answers backend, active, available, return_ms (time until the call returned)",
       [](const json& r) {
         auto& a = facade();
         // Applied before the clock starts, so changing the master setting does not count towards
         // return_ms. Both elements are needed: [true] alone throws at the second at().
         if (r.contains("master")) a.set_master(r["master"].at(0).get<bool>(), r["master"].at(1).get<float>());
         const auto start = std::chrono::steady_clock::now();
         // The sources are tried in a fixed order and the first one present wins: a request with
         // both "name" and "file" plays the name.
         if (r.contains("name")) {
           a.play(r["name"].get<std::string>());
         } else if (r.contains("tones")) {
           std::vector<audio::Tone> tones;
           for (const auto& t : r["tones"])
             tones.push_back({t.value("frequency", 440.0), t.value("amplitude", 0.5f), waveform_of(t)});
           a.play_polyphonic(tones, r.value("duration", 0.5));
         } else if (r.contains("file")) {
           a.play_file(r["file"].get<std::string>());
         } else if (r.contains("samples")) {
           a.play_samples(r["samples"].get<std::vector<float>>(), r.value("rate", 44100u));
         } else {
           throw std::invalid_argument("play needs name, tones, file or samples");
         }
         // Taken before wait_idle, so it covers the play call alone. Measured after the wait, it
         // would include the playback and no longer show whether the call blocks.
         const double return_ms =
             std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
         // Holds the answer back until the facade is idle or wait_s seconds (60 by default) have
         // passed; the result goes out as "played".
         const bool played = a.wait_idle(std::chrono::seconds(r.value("wait_s", 60)));
         const auto active = a.active_backend();
         return json{{"backend", a.last_backend()},
                     {"active", active ? json(*active) : json(nullptr)},
                     {"available", a.available_backends()},
                     {"played", played},
                     {"return_ms", return_ms}};
       }});
  register_command({"startup", "runs the start-up sequence here: answers file (the signature WAV written) or null",
                    [](const json&) {
                      // Runs on the thread that reads requests, so the next input line waits until
                      // the sequence has returned.
                      const auto written = audio::StartupAudio().run_sequence();
                      return json{{"file", written ? json(written->string()) : json(nullptr)}};
                    }});
  return true;
}();

}  // namespace

}  // namespace orvane::service_fixture
