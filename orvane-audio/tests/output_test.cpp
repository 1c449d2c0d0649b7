// The device setting's forms, the player over a WAV device, the canvas and the host's sound
// systems found from their files.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "orvane/audio/canvas.hpp"
#include "orvane/audio/error.hpp"
#include "orvane/audio/host_discovery.hpp"
#include "orvane/audio/player.hpp"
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
    EXPECT_EQ(e.kind(), UiError::Kind::Generic);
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

}  // namespace
}  // namespace orvane::audio
