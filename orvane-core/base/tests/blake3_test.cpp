#include "orvane/core/base/blake3.hpp"
#include "orvane/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using orvane::core::Blake3;

std::vector<std::uint8_t> pattern_251(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(i % 251);
  return v;
}

// Bytes without a short period, so that equal chunks do not hide tree mistakes.
std::vector<std::uint8_t> noise(std::size_t n, std::uint64_t seed) {
  std::vector<std::uint8_t> v(n);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = std::uint8_t(x >> 24);
  }
  return v;
}

std::string hex(std::span<const std::uint8_t> b) { return Blake3::hex(b); }

using orvane::core::detail::Blake3Kernel;

const char* kernel_name(Blake3Kernel k) {
  switch (k) {
    case Blake3Kernel::Avx512: return "avx512";
    case Blake3Kernel::Avx2: return "avx2";
    case Blake3Kernel::Sse41: return "sse4.1";
    case Blake3Kernel::Portable: break;
  }
  return "portable";
}

// Runs `body` once on every kernel this CPU has, then goes back to the default.
template <class F> void on_every_kernel(F&& body) {
  const Blake3Kernel before = orvane::core::detail::blake3_kernel();
  for (Blake3Kernel k : orvane::core::detail::blake3_kernels()) {
    ASSERT_TRUE(orvane::core::detail::use_blake3_kernel(k));
    SCOPED_TRACE(kernel_name(k));
    body();
  }
  orvane::core::detail::use_blake3_kernel(before);
}

// The official vector set: input bytes i % 251, the first 32 bytes of each hash.
TEST(Blake3, PublishedHashVectors) {
  const std::map<std::size_t, std::string> vectors = {
      {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
      {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
      {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
      {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
      {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
      {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
      {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
      {3073, "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3"},
      {4096, "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969"},
      {4097, "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb995"},
      {5120, "9cadc15fed8b5d854562b26a9536d9707cadeda9b143978f319ab34230535833"},
      {5121, "628bd2cb2004694adaab7bbd778a25df25c47b9d4155a55f8fbd79f2fe154cff"},
      {6144, "3e2e5b74e048f3add6d21faab3f83aa44d3b2278afb83b80b3c35164ebeca205"},
      {6145, "f1323a8631446cc50536a9f705ee5cb619424d46887f3c376c695b70e0f0507f"},
      {7168, "61da957ec2499a95d6b8023e2b0e604ec7f6b50e80a9678b89d2628e99ada77a"},
      {7169, "a003fc7a51754a9b3c7fae0367ab3d782dccf28855a03d435f8cfe74605e7817"},
      {8192, "aae792484c8efe4f19e2ca7d371d8c467ffb10748d8a5a1ae579948f718a2a63"},
      {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
      {16384, "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde4"},
      {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
      {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
  };
  on_every_kernel([&] {
    for (const auto& [len, expected] : vectors) {
      EXPECT_EQ(hex(orvane::core::blake3(pattern_251(len))), expected) << "length " << len;
    }
  });
}

// Extended output and the key derivation mode, from the same vector set (empty input; derive-key
// context "BLAKE3 2019-12-27 16:29:52 test vectors context").
TEST(Blake3, PublishedExtendedAndDeriveKeyVectors) {
  on_every_kernel([] {
  EXPECT_EQ(hex(Blake3().finalize(131)),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262e00f03e7b69af26b7faaf0"
            "9fcd333050338ddfe085b8cc869ca98b206c08243a26f5487789e8f660afe6c99ef9e0c52b92e7393024a8"
            "0459cf91f476f9ffdbda7001c22e159b402631f277ca96f2defdf1078282314e763699a31c5363165421cc"
            "e14d");
  const char* context = "BLAKE3 2019-12-27 16:29:52 test vectors context";
  EXPECT_EQ(hex(Blake3::derive_key(context).finalize(131)),
            "2cc39783c223154fea8dfb7c1b1660f2ac2dcbd1c1de8277b0b0dd39b7e50d7d905630c8be290dfcf3e684"
            "2f13bddd573c098c3f17361f1f206b8cad9d088aa4a3f746752c6b0ce6a83b0da81d59649257cdf8eb3e9f"
            "7d4998e41021fac119deefb896224ac99f860011f73609e6e0e4540f93b273e56547dfd3aa1a035ba6689d"
            "89a0");
  EXPECT_EQ(hex(Blake3::derive_key(context).update(pattern_251(1)).finalize()),
            "b3e2e340a117a499c6cf2398a19ee0d29cca2bb7404c73063382693bf66cb06c");
  });
}

// However the input is cut into updates, the digest is that of the whole; finalizing midway
// changes nothing; reset starts over in the same mode.
TEST(Blake3, IncrementalUpdatesMatchOneShot) {
  // Whole chunks end to end too, so that the input can end with a chunk hashed in the lanes; and
  // enough chunks that small updates fill the widest lanes with waiting pairs.
  for (std::size_t len : {20 * 1024 + 77, 6 * 1024, 48 * 1024 + 77}) {
  SCOPED_TRACE(len);
  const auto data = noise(len, 1);
  Blake3::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = std::uint8_t(200 - i);

  // The portable kernel's keyed digest, which every other kernel must give too.
  const Blake3Kernel before = orvane::core::detail::blake3_kernel();
  orvane::core::detail::use_blake3_kernel(Blake3Kernel::Portable);
  const auto keyed_portable = orvane::core::blake3_keyed(key, data);
  orvane::core::detail::use_blake3_kernel(before);

  on_every_kernel([&] {
  EXPECT_EQ(orvane::core::blake3_keyed(key, data), keyed_portable);
  for (std::size_t piece : {1u, 7u, 63u, 64u, 65u, 1000u, 1023u, 1024u, 1025u, 3072u, 4096u, 8191u, 9217u}) {
    Blake3 plain;
    auto keyed = Blake3::keyed(key);
    for (std::size_t at = 0; at < data.size(); at += piece) {
      auto part = std::span(data).subspan(at, std::min(piece, data.size() - at));
      plain.update(part);
      keyed.update(part);
      if (at == 3 * piece) (void)plain.finalize();  // must not disturb the state
    }
    EXPECT_EQ(plain.finalize(), orvane::core::blake3(data)) << "piece " << piece;
    EXPECT_EQ(keyed.finalize(), orvane::core::blake3_keyed(key, data)) << "piece " << piece;
    keyed.reset();
    EXPECT_EQ(keyed.update("abc").finalize(), orvane::core::blake3_keyed(key, "abc"));
  }
  });
  }
}

// Any window of the output stream equals the same slice of one long output.
TEST(Blake3, SeekIntoExtendedOutput) {
  Blake3 h;
  h.update(noise(3000, 2));
  const auto full = h.finalize(300);
  const auto digest = h.finalize();
  EXPECT_EQ(std::vector(full.begin(), full.begin() + 32),
            std::vector<std::uint8_t>(digest.begin(), digest.end()));
  for (std::size_t seek : {0u, 1u, 63u, 64u, 65u, 130u, 255u}) {
    std::vector<std::uint8_t> part(300 - seek);
    h.finalize_at(seek, part);
    EXPECT_EQ(part, std::vector(full.begin() + seek, full.end())) << "seek " << seek;
  }
}

// `b3sum` output lines "HASH  PATH" by path.
std::map<std::string, std::string> run_b3sum(const std::string& args) {
  std::map<std::string, std::string> out;
  FILE* p = popen(("b3sum " + args).c_str(), "r");
  if (!p) return out;
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    auto sep = s.find("  ");
    if (sep != std::string::npos) out[s.substr(sep + 2)] = s.substr(0, sep);
  }
  pclose(p);
  return out;
}

// Every mode against the reference tool, on lengths around block, chunk and subtree boundaries.
TEST(Blake3, AgreesWithB3sum) {
  if (std::system("command -v b3sum >/dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum not installed";

  orvane::testing::TempDir dir;
  std::vector<std::size_t> lengths = {0, 1, 63, 64, 65, 127, 128, 129, 1000};
  for (std::size_t base : {1024u, 2048u, 3072u, 4096u, 5120u, 8192u, 16384u, 32768u, 65536u})
    for (int d : {-1, 0, 1}) lengths.push_back(base + d);
  lengths.push_back(31744);
  lengths.push_back(102400 + 3);
  lengths.push_back((1u << 20) + 4097);
  lengths.push_back((4u << 20) + 1);  // many whole subtrees, merged as later ones arrive

  std::map<std::string, std::vector<std::uint8_t>> inputs;
  std::string files;
  for (std::size_t len : lengths) {
    auto path = (dir.path() / ("in" + std::to_string(len))).string();
    inputs[path] = noise(len, len + 11);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(inputs[path].data()), std::streamsize(len));
    files += " " + path;
  }
  Blake3::Key key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = std::uint8_t(i * 7 + 3);
  auto key_path = (dir.path() / "key").string();
  std::ofstream(key_path, std::ios::binary).write(reinterpret_cast<const char*>(key.data()), 32);
  const std::string context = "orvane 2024 test context";

  const auto plain = run_b3sum("--num-threads 1" + files);
  const auto keyed = run_b3sum("--keyed" + files + " < " + key_path);
  const auto derived = run_b3sum("--derive-key '" + context + "'" + files);
  const auto extended = run_b3sum("-l 200" + files);
  ASSERT_EQ(plain.size(), inputs.size());
  ASSERT_EQ(keyed.size(), inputs.size());
  ASSERT_EQ(derived.size(), inputs.size());
  ASSERT_EQ(extended.size(), inputs.size());

  for (const auto& [path, data] : inputs) {
    EXPECT_EQ(hex(orvane::core::blake3(data)), plain.at(path)) << path;
    EXPECT_EQ(hex(orvane::core::blake3_keyed(key, data)), keyed.at(path)) << path;
    EXPECT_EQ(hex(Blake3::derive_key(context).update(data).finalize()), derived.at(path)) << path;
    EXPECT_EQ(hex(Blake3().update(data).finalize(200)), extended.at(path)) << path;
  }

  // The largest input read as a file reader does, in reads of several sizes, on every kernel.
  const auto& [big_path, big] = *std::max_element(inputs.begin(), inputs.end(), [](const auto& a, const auto& b) {
    return a.second.size() < b.second.size();
  });
  on_every_kernel([&] {
    for (std::size_t piece : {65536u, 100003u, 262144u, 1u << 20}) {
      Blake3 h;
      for (std::size_t at = 0; at < big.size(); at += piece)
        h.update(std::span(big).subspan(at, std::min(piece, big.size() - at)));
      EXPECT_EQ(hex(h.finalize()), plain.at(big_path)) << "reads of " << piece;
    }
  });
}

}  // namespace
