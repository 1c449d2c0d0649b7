// Sound through ALSA, end to end: the service fixture runs with a HOME whose .asoundrc makes
// "default" the file plugin over "null", and numpy reads what ALSA got. The fake audio provider
// sits behind a fake discovery answer.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/render/wav_writer.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::audio {
namespace {

using nlohmann::json;
using orvane::testing::FakePeer;
using orvane::testing::Script;
using orvane::testing::TempDir;

const char* const kPython = "/usr/bin/python3";

// The exit status tells whether the import worked; tests that measure the sound are skipped
// without it.
bool have_numpy() { return std::system((std::string(kPython) + " -c 'import numpy' 2> /dev/null").c_str()) == 0; }

// A private home for the service fixture: its own ALSA setup, data, config and runtime directories
// in one temporary directory. A test calls run with its requests, then looks at the answers, at
// log, and through numpy at the sound that ALSA wrote.
struct Home {
  TempDir dir;
  // Must stay below dir, since members are initialised in order of declaration and this one is
  // built from dir.
  std::filesystem::path alsa_out = dir.file("alsa.wav");
  Home() {
    // The exclamation mark replaces the system's default device instead of adding to it. With null
    // as the slave no sound card is needed, and the file plugin keeps a WAV copy of what was
    // played.
    dir.write("home/.asoundrc", "pcm.!default { type file slave.pcm \"null\" file \"" + alsa_out.string() +
                                    "\" format \"wav\" }\n");
    // An empty settings file for ORVANE_CONFIG to name, so that tests start without any settings.
    dir.write("none.toml", "");
    std::filesystem::create_directories(dir.file("data"));
    // The mode is set separately because create_directories is subject to the umask, and a runtime
    // directory has to be private to its user.
    std::filesystem::create_directories(dir.file("run"));
    ::chmod(dir.file("run").c_str(), 0700);
  }
  /// Runs the fixture with these request lines; gives the answers and the log.
  std::vector<json> run(const std::vector<json>& requests, const std::string& extra_env = "") {
    // One request per line on the fixture's standard input; the end of the input is the end of the
    // session.
    std::string input;
    for (const auto& r : requests) input += r.dump() + "\n";
    const auto in = dir.write("in.jsonl", input);
    // env -i drops the caller's variables, so the machine's own settings cannot leak in. extra_env
    // follows the defaults, and env lets a later assignment win, which is how a test replaces
    // ORVANE_CONFIG.
    const std::string cmd = "env -i PATH=/usr/bin:/bin HOME=" + dir.file("home").string() +
                            " XDG_DATA_HOME=" + dir.file("data").string() + " XDG_RUNTIME_DIR=" + dir.file("run").string() +
                            " XDG_CONFIG_HOME=" + dir.file("config").string() + " ORVANE_CONFIG=" +
                            dir.file("none.toml").string() + " " + extra_env + " " ORVANE_SERVICE_FIXTURE " < " +
                            in.string() + " > " + dir.file("out.jsonl").string() + " 2> " + dir.file("log").string();
    // system waits for the fixture to exit, so the answers, log and sound file are read after the
    // process has gone. A non-zero exit shows the log.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << orvane::testing::slurp(dir.file("log"));
    std::vector<json> out;
    std::ifstream answers(dir.file("out.jsonl"));
    for (std::string line; std::getline(answers, line);) out.push_back(json::parse(line));
    return out;
  }
  /// numpy over what ALSA wrote: `check` sees d (first channel, floats), rate, n (frames).
  int numpy(const std::string& check) {
    // peak_hz windows the slice and pads the transform to 8 times its length for a finer grid:
    // 3528 samples at 44100 Hz would give steps of 12.5 Hz, and padded they are about 1.6 Hz. A
    // failed assert ends python with a non-zero status, so callers expect 0.
    const std::string script = "import sys, wave, numpy as np\n"
                               "w = wave.open(sys.argv[1])\n"
                               "rate, n, ch = w.getframerate(), w.getnframes(), w.getnchannels()\n"
                               "d = np.frombuffer(w.readframes(n), dtype='<i2').reshape(-1, ch)[:, 0] / 32767.0\n"
                               "def peak_hz(x):\n"
                               "    x = np.asarray(x) * np.hanning(len(x))\n"
                               "    return np.fft.rfftfreq(8 * len(x), 1 / rate)[np.argmax(np.abs(np.fft.rfft(x, 8 * len(x))))]\n" +
                               check + "\n";
    const auto path = dir.write("check.py", script);
    return std::system((std::string(kPython) + " " + path.string() + " " + alsa_out.string()).c_str());
  }
  // The log of the latest run; each run overwrites the one before, along with the answers.
  std::string log() { return orvane::testing::slurp(dir.file("log")); }
};

TEST(AlsaOutput, SignatureReachesTheDevice) {
  if (!have_numpy()) GTEST_SKIP() << "python3-numpy";
  Home h;
  const auto answers = h.run({{{"cmd", "startup"}}});
  ASSERT_EQ(answers.size(), 1u);
  // A null file means the tone was played and the fallback was not needed; the next check confirms
  // that nothing was written to disk.
  EXPECT_TRUE(answers[0]["file"].is_null()) << h.log();
  EXPECT_FALSE(std::filesystem::exists(h.dir.file("data/orvane/orvane_signature.wav")));
  // Three notes of 0.08 s are 3 * 3528 = 10584 frames, and each slice of 3528 must hold its own
  // note. The peak is the 0.7 that the tone is scaled to.
  EXPECT_EQ(h.numpy("assert (rate, ch, n) == (44100, 2, 10584), (rate, ch, n)\n"
                    "assert abs(np.abs(d).max() - 0.7) < 2e-4, np.abs(d).max()\n"
                    "f = [peak_hz(d[i * 3528:(i + 1) * 3528]) for i in range(3)]\n"
                    "assert all(abs(a - b) < 4 for a, b in zip(f, [523.25, 659.25, 784.0])), f\n"),
            0);
}

TEST(AlsaOutput, NamedSoundMixAndFileRate) {
  if (!have_numpy()) GTEST_SKIP() << "python3-numpy";
  {
    Home h;
    const auto a = h.run({{{"cmd", "play"}, {"name", "click"}}});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0]["backend"], "Pure Tessik Software Synthesis") << h.log();
    // 2205 frames are 0.05 s at 44100 Hz.
    EXPECT_EQ(h.numpy("assert (rate, n) == (44100, 2205), (rate, n)\nassert abs(peak_hz(d) - 800) < 5\n"
                      "assert abs(np.abs(d).max() - 0.2) < 2e-3\n"),
              0);
  }
  {
    Home h;  // 0.5 + 1.5 sum to 2: both halved
    h.run({{{"cmd", "play"},
            {"tones", {{{"frequency", 440}, {"amplitude", 0.5}}, {{"frequency", 1000}, {"amplitude", 1.5}}}},
            {"duration", 0.5}}});
    // Cutting 2205 samples from both ends leaves 17640, or 0.4 s, in which 440 Hz makes 176 whole
    // cycles and 1000 Hz makes 400. Both tones then fall exactly on a bin, and 2 / len(m) turns
    // the bin into an amplitude: 0.25 and 0.75 after halving.
    EXPECT_EQ(h.numpy("assert n == 22050, n\n"
                      "m = d[2205:-2205]\n"
                      "s = np.abs(np.fft.rfft(m)) * 2 / len(m)\n"
                      "fr = np.fft.rfftfreq(len(m), 1 / rate)\n"
                      "a440, a1k = s[np.argmin(abs(fr - 440))], s[np.argmin(abs(fr - 1000))]\n"
                      "assert abs(a440 - 0.25) < 0.02 and abs(a1k - 0.75) < 0.02, (a440, a1k)\n"
                      "assert np.abs(d).max() <= 1.0\n"),
              0);
  }
  {
    Home h;  // a 48 kHz WAVE plays at 48 kHz
    std::vector<float> stereo;
    // The tone is in the left channel and the right is silent.
    for (int i = 0; i < 4800; ++i) stereo.insert(stereo.end(), {0.4f * std::sin(2 * 3.14159265f * 600 * i / 48000.0f), 0.0f});
    const auto file = h.dir.file("in48.wav");
    render::write_wav_file(file, stereo, {48000, 2});
    const auto a = h.run({{{"cmd", "play"}, {"file", file.string()}}});
    // The same rate and the same 4800 frames as the file show that the sound was not resampled on
    // its way to ALSA.
    EXPECT_EQ(h.numpy("assert (rate, n) == (48000, 4800), (rate, n)\nassert abs(peak_hz(d) - 600) < 5\n"), 0)
        << h.log();
  }
}

// Every interface sound in one session: ALSA gets them back to back, each of its own length
// and led by its first tone; the master volume scales, and disabled plays nothing.
TEST(AlsaOutput, EverySoundItsLengthAndTone) {
  if (!have_numpy()) GTEST_SKIP() << "python3-numpy";
  // For each sound, its length in samples at 44100 Hz and the frequency of its first tone:
  // notification is 13230 samples, 0.3 s, and starts at 880 Hz.
  const std::pair<const char*, std::pair<int, double>> sounds[] = {
      {"data_refresh", {1323, 1000}}, {"notification", {13230, 880}}, {"veltan_discovered", {11025, 440}},
      {"click", {2205, 800}},         {"error", {11025, 200}},        {"startup", {41895, 440}},
      {"success", {26460, 261.63}},   {"warning", {21168, 400}},      {"connected", {14112, 261.63}}};
  Home h;
  std::vector<json> requests;
  // Python lists built as text. The trailing comma is legal there, and the closing brackets are
  // added where the script is put together.
  std::string lengths = "[", tones = "[";
  for (const auto& [name, want] : sounds) {
    requests.push_back({{"cmd", "play"}, {"name", name}});
    lengths += std::to_string(want.first) + ",";
    tones += std::to_string(want.second) + ",";
  }
  // All nine go through one process, so their order in the sound file is the request order. The
  // running sum of lengths gives the starts: 0, 1323, 14553 and so on.
  const auto a = h.run(requests);
  ASSERT_EQ(a.size(), 9u) << h.log();
  // The first tone of each: 1323 samples for the shortest sound, 3528 for the others' first 0.08 s.
  EXPECT_EQ(h.numpy("L, T = " + lengths + "], " + tones + "]\n"
                    "assert n == sum(L), (n, sum(L))\n"
                    "at = np.cumsum([0] + L)\n"
                    "for i, (l, t) in enumerate(zip(L, T)):\n"
                    "    f = peak_hz(d[at[i]:at[i] + min(l, 3528)])\n"
                    "    assert abs(f - t) < max(8, t * 0.02), (i, f, t)\n"),
            0);
  // The master pair is the enabled flag and the volume. Half volume turns the click's peak of 0.2
  // into 0.1, and a total of 2205 frames shows that the disabled click added nothing.
  Home quiet;
  const auto q = quiet.run({{{"cmd", "play"}, {"name", "click"}, {"master", {true, 0.5}}},
                            {{"cmd", "play"}, {"name", "click"}, {"master", {false, 1.0}}}});
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(quiet.numpy("assert n == 2205, n\nassert abs(np.abs(d).max() - 0.1) < 2e-3, np.abs(d).max()\n"), 0);
  // The fixture's WAV writers: readable by python's own reader.
  const auto t = quiet.run({{{"cmd", "tone"}, {"frequency", 300}, {"duration", 0.2}, {"path", quiet.dir.file("t.wav").string()}},
                            {{"cmd", "sound"}, {"name", "warning"}, {"path", quiet.dir.file("w.wav").string()}}});
  ASSERT_EQ(t.size(), 2u);
  // 0.2 s at 44100 Hz is 8820 samples; the warning has the same 21168 as in the table above.
  EXPECT_EQ(t[0]["samples"], 8820);
  EXPECT_EQ(t[1]["samples"], 21168);
  // Exits with 0 only if both frame counts match and the tone file is 44100 Hz mono.
  const std::string cmd = std::string(kPython) + " -c \"import wave,sys; a,b=[wave.open(p) for p in sys.argv[1:]]; "
                          "sys.exit(0 if (a.getnframes(),b.getnframes(),a.getframerate(),a.getnchannels())==(8820,21168,44100,1) else 1)\" " +
                          quiet.dir.file("t.wav").string() + " " + quiet.dir.file("w.wav").string();
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(AlsaOutput, WithoutDeviceTheSignatureIsAFile) {
  Home h;
  // With the device set to none the tone cannot be played, which takes the startup sequence into
  // its file fallback, and an ordinary sound ends at the silent backend.
  const auto a = h.run({{{"cmd", "startup"}}, {{"cmd", "play"}, {"name", "error"}}}, "ORVANE_AUDIO_DEVICE=none");
  ASSERT_EQ(a.size(), 2u);
  const auto file = h.dir.file("data/orvane/orvane_signature.wav");
  EXPECT_EQ(a[0]["file"], file.string());
  // A 44-byte header and 10584 mono samples of 2 bytes: 44 + 21168 = 21212.
  EXPECT_EQ(std::filesystem::file_size(file), 21212u);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file is readable and writable by its owner alone, and the directory checked below is
  // closed to others too.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(a[1]["backend"], "Silent Mode");
  // The two prefixes show the error's path: the inner text comes from opening the device, the
  // outer one from the startup player that rethrew it.
  EXPECT_THAT(h.log(), ::testing::HasSubstr("Failed to open audio canvas: Failed to open audio device: none"));
  EXPECT_FALSE(std::filesystem::exists(h.alsa_out));
}

TEST(AlsaOutput, WavDeviceSetting) {
  Home h;
  const auto out = h.dir.file("all.wav");
  // Here the device comes from the settings file and not from the environment, so extra_env has to
  // point ORVANE_CONFIG at it.
  h.dir.write("config/orvane/config.toml", "[audio]\ndevice = \"wav:" + out.string() + "\"\n");
  const std::string env = "ORVANE_CONFIG=" + h.dir.file("config/orvane/config.toml").string();
  // The two sounds share one file: 2205 + 1323 = 3528 frames of 4 bytes plus the 44-byte header
  // make 14156 bytes.
  h.run({{{"cmd", "play"}, {"name", "click"}}, {{"cmd", "play"}, {"name", "data_refresh"}}}, env);
  // Two sounds, both channels alike, one file renamed into place at exit.
  EXPECT_EQ(std::filesystem::file_size(out), 44u + 4 * (2205 + 1323)) << h.log();
  // With a WAV device chosen, ALSA is not opened at all.
  EXPECT_FALSE(std::filesystem::exists(h.alsa_out));
  // The environment wins over the setting.
  Home h2;
  // The setting and the variable name different files, so whichever exists afterwards tells which
  // one was used.
  h2.dir.write("c.toml", "[audio]\ndevice = \"wav:" + h2.dir.file("unused.wav").string() + "\"\n");
  h2.run({{{"cmd", "play"}, {"name", "click"}}}, "ORVANE_CONFIG=" + h2.dir.file("c.toml").string() +
                                                    " ORVANE_AUDIO_DEVICE=wav:" + h2.dir.file("env.wav").string());
  EXPECT_TRUE(std::filesystem::exists(h2.dir.file("env.wav"))) << h2.log();
  EXPECT_FALSE(std::filesystem::exists(h2.dir.file("unused.wav")));
}

// The fake provider behind a fake discovery answer.
TEST(AudioProvider, FailuresFallBackAndHangsDoNotBlock) {
  struct Case {
    const char* name;
    Script script;
    const char* log;
    const char* backend;
  };
  // Each case gives the peer's behaviour, a piece of log text that must appear, and the backend
  // that must end up playing. Only the working provider stays active; the other four must end at
  // software.
  const std::vector<Case> cases = {
      {"works", Script::canned(R"({"jsonrpc":"2.0","result":{},"id":{id}})"), "Played 2205 samples via ecosystem audio provider",
       "Ecosystem Audio (capability discovery)"},
      {"error", Script::canned(R"({"error":{"code":-32601,"message":"no"},"id":{id}})"),
       R"(audio.play error: {"code":-32601,"message":"no"})", "Pure Tessik Software Synthesis"},
      {"null error", Script::canned(R"({"error":null,"result":1,"id":{id}})"), "audio.play error: null",
       "Pure Tessik Software Synthesis"},
      {"early close", Script::early_close(), "Ecosystem audio playback failed: ", "Pure Tessik Software Synthesis"},
      {"hang", Script::silence(), "Ecosystem audio playback failed: read: timed out", "Pure Tessik Software Synthesis"},
  };
  for (const auto& c : cases) {
    Home h;
    // Both sockets must exist before the fixture starts, and the peers live until the end of the
    // loop body so that connections can be counted.
    auto provider = FakePeer::unix_socket(h.dir.file("run/audio.sock"), {c.script});
    // Discovery answers with one healthy audio provider, whose endpoint is the socket just made.
    const std::string answer =
        R"({"jsonrpc":"2.0","id":1,"result":[{"id":"speaker","capabilities":["audio"],"jsonrpc_endpoint":")" +
        h.dir.file("run/audio.sock").string() + R"(","health":"healthy"}]})";
    auto discovery = FakePeer::unix_socket(h.dir.file("run/nerith.sock"), {Script::no_line_end(answer)});
    // Two clicks in one session: the first meets the provider's behaviour, and the second shows
    // what the manager remembered of it. The variable points discovery at the fake socket.
    const auto a = h.run({{{"cmd", "play"}, {"name", "click"}}, {{"cmd", "play"}, {"name", "click"}}},
                         "QUENMAR_NERITH_API_SOCKET=" + h.dir.file("run/nerith.sock").string());
    ASSERT_EQ(a.size(), 2u) << c.name;
    EXPECT_EQ(a[0]["backend"], c.backend) << c.name << "\n" << h.log();
    EXPECT_EQ(a[1]["backend"], c.backend) << c.name;
    // The call only queues: a hung provider never holds the caller (bounded generously).
    EXPECT_LT(a[0]["return_ms"].get<double>(), 1000.0) << c.name;
    // The log is read after the fixture has exited, so a timeout that struck after the call had
    // returned is in it as well.
    EXPECT_THAT(h.log(), ::testing::HasSubstr(c.log)) << c.name;
    // A failed provider sits out: the second sound does not try it again.
    EXPECT_EQ(provider.connections(), std::string(c.name) == "works" ? 2u : 1u) << c.name;
  }
}

}  // namespace
}  // namespace orvane::audio
