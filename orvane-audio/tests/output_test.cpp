// The device setting's forms, the player over a WAV device, the canvas and the host's sound
// systems found from their files.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orvane/audio/audio_system.hpp"
#include "orvane/audio/canvas.hpp"
#include "orvane/audio/error.hpp"
#include "orvane/audio/host_discovery.hpp"
#include "orvane/audio/player.hpp"
#include "orvane/audio/startup_audio.hpp"
#include "orvane/render/tones.hpp"
#include "orvane/render/wav_writer.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::audio {
namespace {

using Kind = DeviceSpec::Kind;

TEST(DeviceSetting, Forms) {
  const std::pair<const char*, DeviceSpec> cases[] = {
      {"default", {Kind::Alsa, "default"}},
      {"", {Kind::Alsa, "default"}},
      {"hw:1,0", {Kind::Alsa, "hw:1,0"}},
      {"none", {Kind::None, ""}},
      {"wav:/tmp/a.wav", {Kind::Wav, "/tmp/a.wav"}},
      {"/dev/snd/pcmC1D3p", {Kind::Alsa, "plughw:1,3"}},
      {"/dev/snd/pcmC0D0c", {Kind::Alsa, "/dev/snd/pcmC0D0c"}},
      {"/dev/snd/pcmCxD0p", {Kind::Alsa, "/dev/snd/pcmCxD0p"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_device(text), want) << text;
  EXPECT_EQ(resample_linear(std::vector<float>{0, 1, 2, 3}, 2, 4), (std::vector<float>{0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3}));
  EXPECT_EQ(resample_linear(std::vector<float>{0, 1, 2, 3}, 4, 2), (std::vector<float>{0, 2}));
}

TEST(Player, PlaysInOrderOnBothChannelsAndFeedsLongSoundsInPieces) {
  orvane::testing::TempDir dir;
  const auto out = dir.file("p.wav");
  {
    Player p(parse_device("wav:" + out.string()));
    EXPECT_TRUE(p.submit({0.5f, -0.5f}, 1000));
    EXPECT_TRUE(p.submit(std::vector<float>(6000, 0.25f), 1000));  // 6 s: longer than the queue
    EXPECT_TRUE(p.wait_idle());
    EXPECT_TRUE(p.submit({1.0f}, 2000));  // resampled to the first rate
    EXPECT_TRUE(p.wait_idle());
    EXPECT_EQ(p.dropped(), 0u);
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  const std::string wav = orvane::testing::slurp(out);
  ASSERT_EQ(wav.size(), 44u + 4 * (2 + 6000 + 0));  // 1 sample at twice the rate gives none
  EXPECT_EQ(static_cast<unsigned char>(wav[24]) | static_cast<unsigned char>(wav[25]) << 8, 1000);
  EXPECT_EQ(wav.substr(44, 8), std::string("\xFF\x3F\xFF\x3F\x01\xC0\x01\xC0", 8));
  EXPECT_THROW(Player(parse_device("none")), UiError);
  EXPECT_THROW(Player(parse_device("wav:" + dir.file("no/dir.wav").string())), UiError);
}

// A device that holds each write until released, so that the queue fills on purpose.
class HeldOutput final : public PcmOutput {
 public:
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
    std::size_t written = 0;
  };
  explicit HeldOutput(std::shared_ptr<Gate> g) : g_(std::move(g)) {}
  void write(std::span<const float> mono, std::uint32_t) override {
    std::unique_lock lock(g_->m);
    g_->entered = true;
    g_->cv.notify_all();
    g_->cv.wait(lock, [&] { return g_->open; });
    g_->written += mono.size();
  }
  void close() override {}

 private:
  std::shared_ptr<Gate> g_;
};

TEST(Player, DropsWhatDoesNotFitWithOneWarningPerStreak) {
  auto gate = std::make_shared<HeldOutput::Gate>();
  std::size_t written = 0;
  const std::string log = orvane::testing::capture_log([&] {
    Player p(std::make_unique<HeldOutput>(gate));
    const std::vector<float> second(1000, 0.1f);
    EXPECT_TRUE(p.submit(second, 1000));
    {
      std::unique_lock lock(gate->m);
      gate->cv.wait(lock, [&] { return gate->entered; });  // the writer holds the first
    }
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(p.submit(second, 1000)) << i;  // 5 s queued
    EXPECT_FALSE(p.submit(second, 1000));
    EXPECT_FALSE(p.submit({0.1f}, 1000));
    EXPECT_TRUE(p.submit({}, 1000));  // nothing to play always fits
    EXPECT_EQ(p.dropped(), 2u);
    {
      std::lock_guard lock(gate->m);
      gate->open = true;
    }
    gate->cv.notify_all();
    EXPECT_TRUE(p.wait_idle());
    EXPECT_TRUE(p.submit(second, 1000));  // the streak ended
    EXPECT_TRUE(p.wait_idle());
    std::lock_guard lock(gate->m);
    written = gate->written;
  }, "warn");
  EXPECT_EQ(written, 7000u);  // the held second, five queued, one after the streak
  std::size_t warns = 0;
  for (std::size_t at = log.find("Audio queue full"); at != std::string::npos; at = log.find("Audio queue full", at + 1)) ++warns;
  EXPECT_EQ(warns, 1u) << log;
}

TEST(AudioCanvas, OpensByNameAndRefusesClearly) {
  orvane::testing::TempDir dir;
  auto c = AudioCanvas::open("wav:" + dir.file("c.wav").string());
  c.write_samples(std::vector<float>{1.0f, -1.0f, 0.5f, 2.0f});
  c.write_samples({});
  c.close();
  EXPECT_EQ(orvane::testing::slurp(dir.file("c.wav")).substr(44),
            std::string("\xFF\x7F\xFF\x7F\x01\x80\x01\x80\xFF\x3F\xFF\x3F\xFF\x7F\xFF\x7F", 16));
  try {
    AudioCanvas::open("none");
    ADD_FAILURE();
  } catch (const UiError& e) {
    EXPECT_TRUE(std::holds_alternative<desktop::UiError::Generic>(e.error().value()));
    EXPECT_STREQ(e.what(), "Failed to open audio device: none: Direct audio device not available: audio device is \"none\"");
  }
}

void make_socket(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, p.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
}

TEST(HostDiscovery, PreferenceByWhatExists) {
  struct Case {
    bool pipewire, pulse;
    std::vector<const char*> snd;  // nullptr first: no /dev/snd
    AudioBackendType want;
    std::size_t devices;
  };
  const Case cases[] = {
      {false, false, {nullptr}, AudioBackendType::Silent, 0},
      {true, true, {}, AudioBackendType::PipeWire, 0},
      {false, true, {"pcmC0D0p"}, AudioBackendType::PulseAudio, 1},
      {false, false, {"pcmC0D0p", "pcmC0D0c", "controlC0", "pcmC1D2p"}, AudioBackendType::DirectALSA, 2},
      {false, false, {}, AudioBackendType::Silent, 0},
  };
  for (const auto& c : cases) {
    orvane::testing::TempDir dir;
    if (c.pipewire) make_socket(dir.file("run/pipewire-0"));
    if (c.pulse) make_socket(dir.file("run/pulse/native"));
    const bool snd = c.snd.empty() || c.snd.front() != nullptr;
    if (snd) std::filesystem::create_directories(dir.file("snd"));
    for (const char* name : c.snd)
      if (name) dir.write(std::string("snd/") + name, "");
    const auto d = AudioDiscovery::discover_in(dir.file("run"), dir.file("snd"));
    EXPECT_EQ(d.preferred_backend, c.want) << debug_name(c.want);
    EXPECT_EQ(d.alsa_devices.size(), c.devices);
    EXPECT_EQ(d.sockets.size(), std::size_t{c.pipewire} + c.pulse);
  }
  EXPECT_EQ(AudioDiscovery{}.status_message(), "No audio available - running in silent mode (visual-only)");
}

// 16-bit stereo frames of a WAV this program wrote (44-byte header), first channel.
std::vector<std::int16_t> left_channel(const std::string& wav) {
  std::vector<std::int16_t> out((wav.size() - 44) / 4);
  for (std::size_t i = 0; i < out.size(); ++i) std::memcpy(&out[i], wav.data() + 44 + 4 * i, 2);
  return out;
}

// One recording per process: the start-up chime through the canvas, then two minutes through the
// facade's player, each opener closing in turn, read back whole and in order.
TEST(WavRecording, HoldsEverythingThisProcessPlayedInOrder) {
  orvane::testing::TempDir dir;
  const auto out = dir.file("all.wav");
  dir.write("none.toml", "");
  const std::string done = orvane::testing::in_child(
      {{"ORVANE_AUDIO_DEVICE", "wav:" + out.string()}, {"ORVANE_CONFIG", dir.file("none.toml").string()}}, [] {
        if (StartupAudio().run_sequence()) return std::string("the chime went to a file of its own");
        AudioManager::Options o;
        o.discovery = [] { return std::nullopt; };
        AudioSystemV2 a(std::move(o));
        a.play_tone(render::ToneWaveform::Sine, 200.0f, 60.0f);  // the longest tone is 65.3 s
        a.play_tone(render::ToneWaveform::Sine, 300.0f, 60.0f);
        return std::string(a.wait_idle(std::chrono::seconds(120)) ? "played" : "not played");
      });
  ASSERT_EQ(done, "played");
  const std::string wav = orvane::testing::slurp(out);
  const auto chime = StartupAudio::generate_signature_tone();
  const std::size_t tone = 60 * 44100;
  ASSERT_EQ(wav.size(), 44 + 4 * (chime.size() + 2 * tone));
  std::uint32_t data_size = 0;
  std::memcpy(&data_size, wav.data() + 40, 4);
  EXPECT_EQ(data_size, wav.size() - 44);
  const auto left = left_channel(wav);
  const auto low = render::generate_tone(200.0f, 60.0f, render::ToneWaveform::Sine, 0.3f);
  const auto high = render::generate_tone(300.0f, 60.0f, render::ToneWaveform::Sine, 0.3f);
  for (std::size_t i = 0; i < chime.size(); i += 97) ASSERT_EQ(left[i], render::wav_sample(chime[i])) << i;
  for (std::size_t i = 0; i < tone; i += 997) {
    ASSERT_EQ(left[chime.size() + i], render::wav_sample(low[i])) << i;
    ASSERT_EQ(left[chime.size() + tone + i], render::wav_sample(high[i])) << i;
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"all.wav", "none.toml"})) << "no temporary file is left";
}

// The start-up sound stops when asked, and its thread is joined when the handle goes: no
// "orvane-chime" thread is left, and what it recorded is whole (header and data agree).
TEST(StartupSound, StopsWhenAskedAndIsJoinedWhenDropped) {
  orvane::testing::TempDir dir;
  const auto out = dir.file("chime.wav");
  dir.write("none.toml", "");
  const std::string done = orvane::testing::in_child(
      {{"ORVANE_AUDIO_DEVICE", "wav:" + out.string()}, {"ORVANE_CONFIG", dir.file("none.toml").string()}}, [&] {
        std::stop_source stopped;
        stopped.request_stop();
        if (StartupAudio().run_sequence(stopped.get_token())) return std::string("wrote a signature file");
        if (std::filesystem::exists(out)) return std::string("played after the stop");
        {
          std::jthread sound = StartupAudio().play();
          if (!sound.joinable()) return std::string("nothing started");
        }
        // The kernel may still list a joined thread for a moment: the listing is waited for, within 5 s.
        auto chime_listed = [] {
          for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
            if (orvane::testing::slurp(task.path() / "comm").starts_with("orvane-chime")) return true;
          return false;
        };
        for (int i = 0; i < 2500 && chime_listed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return std::string(chime_listed() ? "left running" : "joined");
      });
  ASSERT_EQ(done, "joined");
  if (!std::filesystem::exists(out)) return;  // stopped before the device opened
  const std::string wav = orvane::testing::slurp(out);
  ASSERT_GE(wav.size(), 44u);
  std::uint32_t data_size = 0;
  std::memcpy(&data_size, wav.data() + 40, 4);
  EXPECT_EQ(data_size, wav.size() - 44);
}

// A write the file system refuses (here past the file size limit) is a clear error, and what
// was recorded before it stays whole and readable.
TEST(WavRecording, AFailedWriteIsNamedAndKeepsTheRecording) {
  orvane::testing::TempDir dir;
  const auto out = dir.file("a.wav");
  const std::string text = orvane::testing::in_child({}, [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{44 + 400, 44 + 400};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return std::string("no limit");
    auto first = AudioCanvas::open("wav:" + out.string());
    first.write_samples(std::vector<float>(100, 0.5f));
    first.close();
    auto second = AudioCanvas::open("wav:" + out.string());
    std::string error = "no error";
    try {
      second.write_samples(std::vector<float>(100, 0.25f));
    } catch (const UiError& e) {
      error = e.what();
    }
    second.close();
    return error;
  });
  EXPECT_EQ(text, "wav:" + out.string() + ": cannot write: File too large");
  const std::string wav = orvane::testing::slurp(out);
  ASSERT_EQ(wav.size(), 44u + 400);
  EXPECT_EQ(left_channel(wav), std::vector<std::int16_t>(100, render::wav_sample(0.5f)));
}

// Tones and mixes longer than a synthesized soundscape may be are refused before any sample is
// made (a billion seconds would be 44 trillion samples), with the error line of a failed tone.
TEST(AudioSystem, OverlongTonesAreRefusedAtOnce) {
  const std::string log = orvane::testing::capture_log([] {
    AudioManager::Options o;
    o.silent_only = true;
    AudioSystemV2 a(std::move(o));
    a.play_tone(render::ToneWaveform::Sine, 440.0f, 1e9f);
    const Tone tones[] = {{440.0, 0.5f, render::ToneWaveform::Sine}};
    a.play_polyphonic(tones, 66.0);
    a.play_tone(render::ToneWaveform::Sine, 440.0f, 65.0f);  // within the bound: played
    a.wait_idle();
  }, "debug");
  EXPECT_THAT(log, ::testing::HasSubstr("Failed to play tone: 1000000000 s is 44100000000000 frames, more than 2880000"));
  EXPECT_THAT(log, ::testing::HasSubstr("Failed to play tone: 66 s is 2910600 frames, more than 2880000"));
  EXPECT_THAT(log, ::testing::HasSubstr("skipping playback of 2866500 samples"));
}

// Tones are made only where they are heard, and a mix played again unchanged is not made again:
// what reaches the device is the same as when each was made anew.
TEST(AudioSystem, TonesAreMadeOnlyToBeHeardAndOnlyWhenTheyChange) {
  const Tone a[] = {{560.0, 0.15f, render::ToneWaveform::Sine}, {400.0, 0.2f, render::ToneWaveform::Triangle}};
  const Tone b[] = {{578.0, 0.15f, render::ToneWaveform::Sine}, {400.0, 0.2f, render::ToneWaveform::Triangle}};
  std::uint64_t made = 1;
  const std::string log = orvane::testing::capture_log([&] {
    AudioManager::Options o;
    o.silent_only = true;
    AudioSystemV2 silent(std::move(o));
    for (int i = 0; i < 3; ++i) silent.play_polyphonic(a, 0.2);
    silent.play_tone(render::ToneWaveform::Sine, 440.0f, 0.1f);
    silent.wait_idle();
    made = silent.tones_made();
    EXPECT_EQ(silent.last_backend(), "Silent Mode");
  }, "debug");
  EXPECT_EQ(made, 0u);
  EXPECT_THAT(log, ::testing::HasSubstr("skipping playback of 8820 samples"));
  EXPECT_THAT(log, ::testing::HasSubstr("skipping playback of 4410 samples"));

  orvane::testing::TempDir dir;
  AudioManager::Options o;
  o.discovery = [] { return std::nullopt; };
  o.device = parse_device("wav:" + dir.file("m.wav").string());
  {
    AudioSystemV2 heard(std::move(o));
    for (const auto* tones : {a, a, a, b, a}) heard.play_polyphonic(std::span<const Tone>(tones, 2), 0.2);
    EXPECT_TRUE(heard.wait_idle());
    EXPECT_EQ(heard.tones_made(), 3u);
    heard.set_master(false, 1.0f);
    heard.play_polyphonic(b, 0.2);
    heard.play_tone(render::ToneWaveform::Sine, 440.0f, 0.1f);
    EXPECT_TRUE(heard.wait_idle());
    EXPECT_EQ(heard.tones_made(), 3u);
  }
  const auto left = left_channel(orvane::testing::slurp(dir.file("m.wav")));
  const std::size_t n = 8820;
  ASSERT_EQ(left.size(), 5 * n);
  const auto part = [&](std::size_t i) { return std::vector<std::int16_t>(left.begin() + i * n, left.begin() + (i + 1) * n); };
  for (std::size_t i : {1u, 2u, 4u}) EXPECT_EQ(part(i), part(0)) << i;
  EXPECT_NE(part(3), part(0));
}

// Waiting for the facade from other threads while its worker opens and feeds the player.
TEST(AudioSystem, WaitIdleFromOtherThreadsWhileTheWorkerPlays) {
  orvane::testing::TempDir dir;
  AudioManager::Options o;
  o.discovery = [] { return std::nullopt; };
  o.device = parse_device("wav:" + dir.file("w.wav").string());
  {
    AudioSystemV2 a(std::move(o));
    std::vector<std::thread> waiters;
    for (int t = 0; t < 3; ++t)
      waiters.emplace_back([&] {
        for (int i = 0; i < 20; ++i) a.wait_idle();
      });
    for (int i = 0; i < 20; ++i) a.play("click");
    for (auto& w : waiters) w.join();
    EXPECT_TRUE(a.wait_idle());
  }
  EXPECT_EQ(std::filesystem::file_size(dir.file("w.wav")), 44u + 4 * 20 * 2205);
}

}  // namespace
}  // namespace orvane::audio
