// The DNS codec: the query bytes, name reading with its bounds and loops, record collection,
// packets built by dnspython, and the fuzz corpus replayed as a regression test.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "orvane/discovery/dns_parser.hpp"
#include "orvane/testing/expect_error.hpp"
#include "orvane/testing/isolated.hpp"

using namespace orvane::discovery;
using Bytes = std::vector<std::uint8_t>;

namespace {
// Builds the 12 header bytes with id 0. Each count is written to its low byte alone, so it must
// stay below 256. The flags 0x8400 used below mark an authoritative response.
Bytes header(std::uint16_t flags, std::uint16_t qd, std::uint16_t an, std::uint16_t ns = 0, std::uint16_t ar = 0) {
  return {0, 0, std::uint8_t(flags >> 8), std::uint8_t(flags), 0, std::uint8_t(qd), 0, std::uint8_t(an),
          0, std::uint8_t(ns), 0, std::uint8_t(ar)};
}
std::string dns_error(const Bytes& m, std::size_t at) {
  return orvane::testing::error_text<DiscoveryError>([&] { NameParser(m).parse_name(at); });
}
// Reads two digits per byte; the i + 1 bound leaves out an odd last digit.
Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}
}  // namespace

// The expected bytes are a header announcing one question, the labels each behind its length (0x17
// is 23, for _visualization-provider), a zero byte, then type 12 (PTR) and class 1 (IN).
TEST(DnsCodec, QueryBytes) {
  const auto q = build_mdns_query("_visualization-provider._tcp.local");
  EXPECT_EQ(q, from_hex("000000000001000000000000175f76697375616c697a6174696f6e2d70726f7669646572045f746370056c6f63616c00000c0001"));
}

TEST(DnsCodec, NamesAndBounds) {
  Bytes m = header(0x8400, 0, 0);
  // These bytes follow the header: abc fills offsets 12 to 16, a pointer to 12 stands at 17, and
  // the label x with the same pointer begins at 19. The second value expected is the number of
  // bytes used at the starting place, so a pointer counts as 2 however long the name it leads to,
  // and x with its pointer as 4.
  const Bytes name = {3, 'a', 'b', 'c', 0, 0xC0, 12, 1, 'x', 0xC0, 12};
  m.insert(m.end(), name.begin(), name.end());
  NameParser p(m);
  EXPECT_EQ(p.parse_name(12), std::make_pair(std::string("abc"), std::size_t(5)));
  EXPECT_EQ(p.parse_name(17), std::make_pair(std::string("abc"), std::size_t(2)));
  EXPECT_EQ(p.parse_name(19), std::make_pair(std::string("x.abc"), std::size_t(4)));

  // Each tail begins at offset 12. In order: a pointer without its second byte, a pointer past the
  // end, a whole label with no closing zero, a label cut short, a pointer to itself, and a label
  // whose pointer leads back to its own start.
  struct Case {
    Bytes tail;
    const char* error;
  } cases[] = {
      {{0xC0}, "DNS parse error: Compression pointer incomplete"},
      {{0xC0, 200}, "DNS parse error: Name parsing exceeded packet bounds"},
      {{2, 'a', 'b'}, "DNS parse error: Name parsing exceeded packet bounds"},
      {{5, 'a', 'b'}, "DNS parse error: Label length exceeds packet bounds"},
      {{0xC0, 12}, "DNS parse error: Compression pointer loop"},
      {{3, 'a', 'b', 'c', 0xC0, 12}, "DNS parse error: Compression pointer loop"},
  };
  for (const auto& c : cases) {
    Bytes msg = header(0x8400, 0, 0);
    msg.insert(msg.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(dns_error(msg, 12), c.error);
  }
}

TEST(DnsCodec, HeaderAndRecords) {
  // One byte short of a full header.
  EXPECT_THROW(parse_dns_response(Bytes(11, 0)), DiscoveryError);
  // Flags of 0 leave the response bit clear, which makes this a query, and that has its own error
  // kind.
  if (const auto e = orvane::testing::catch_error<DiscoveryError>([&] { parse_dns_response(header(0, 0, 0)); })) {
    EXPECT_EQ(e->kind(), DiscoveryError::Kind::NotDnsResponse);
  }
  EXPECT_TRUE(parse_dns_response(header(0x8400, 0, 0)).srv_records.empty());
  // A record with 5 data bytes is skipped, the next one (class 0x8001) still read; TXT stops at a
  // length byte that overruns.
  Bytes m = header(0x8400, 0, 3);
  // The name h sits at offset 12, so the later records refer to it with the pointer 0xC0, 12. In
  // class 0x8001 the top bit is the cache-flush bit of mDNS and the rest is class IN.
  const Bytes recs = {1, 'h', 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 5, 1, 2, 3, 4, 5,
                      0xC0, 12, 0, 1, 0x80, 1, 0, 0, 0, 0, 0, 4, 10, 0, 0, 1,
                      0xC0, 12, 0, 16, 0, 1, 0, 0, 0, 0, 0, 6, 3, 'a', '=', 'b', 9, 'c'};
  m.insert(m.end(), recs.begin(), recs.end());
  auto r = parse_dns_response(m);
  ASSERT_EQ(r.a_records.size(), 1u);
  EXPECT_EQ(r.a_records[0].address, (std::array<std::uint8_t, 4>{10, 0, 0, 1}));
  ASSERT_EQ(r.txt_records.size(), 1u);
  EXPECT_EQ(r.txt_records[0].attributes, (std::vector<std::pair<std::string, std::string>>{{"a", "b"}}));
  // An entry without an equals sign gives no attribute, and only the first sign splits, so a=b=c
  // is the key a with the value b=c.
  const Bytes txt = {7, 't', 'x', 't', 'v', 'e', 'r', 's', 5, 'a', '=', 'b', '=', 'c'};
  EXPECT_EQ(parse_txt_attributes(txt), (std::vector<std::pair<std::string, std::string>>{{"a", "b=c"}}));
}

// Answers that are whole are kept whatever follows them: a cut anywhere in the additional
// section costs only the records from the cut on, while a cut answer fails the response. The
// records found are logged as they are read.
TEST(DnsCodec, ACutAfterTheAnswersKeepsThem) {
  Bytes m = header(0x8400, 0, 1, 0, 2);
  const std::size_t answer_at = m.size();
  // The 9 data bytes are priority 1, weight 2, port 0x1F90 = 8080 and the target name h in 3
  // bytes.
  const Bytes srv = {1, 's', 0, 0, 33, 0, 1, 0, 0, 0, 120, 0, 9, 0, 1, 0, 2, 0x1F, 0x90, 1, 'h', 0};
  // The pointer leads to the target name inside the SRV record, 19 bytes in: 3 for the owner name,
  // 10 for type, class, TTL and data length, 6 for priority, weight and port.
  const Bytes a = {0xC0, std::uint8_t(answer_at + 19), 0, 1, 0x80, 1, 0, 0, 0, 120, 0, 4, 10, 0, 0, 1};
  m.insert(m.end(), srv.begin(), srv.end());
  const std::size_t answers_end = m.size();
  m.insert(m.end(), a.begin(), a.end());
  m.insert(m.end(), a.begin(), a.end());
  std::string logged;
  const std::string log = orvane::testing::capture_log([&] { logged = std::to_string(parse_dns_response(m, "192.0.2.7").a_records.size()); }, "trace");
  EXPECT_EQ(logged, "2");
  for (const char* line : {"DNS response from 192.0.2.7", "DNS answer RR", "DNS additional RR",
                           "Found SRV record: h:8080 (priority=1, weight=2)", "Found A record: 10.0.0.1"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // The address record is 16 bytes long and the answers end at 34, so cuts at 34 to 49 leave no
  // address and cuts at 50 to 65 leave one.
  for (std::size_t size = answers_end; size < m.size(); ++size) {
    const Bytes cut(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(size));
    const ParsedRecords r = parse_dns_response(cut);
    ASSERT_EQ(r.srv_records.size(), 1u) << size;
    EXPECT_EQ(r.srv_records[0], (SrvRecord{"s", "h", 1, 2, 8080})) << size;
    EXPECT_EQ(r.a_records.size(), size < answers_end + a.size() ? 0u : 1u) << size;
  }
  // Starts at 12, where the header is whole but nothing of the answer it announces is there.
  for (std::size_t size = answer_at; size < answers_end; ++size)
    EXPECT_THROW(parse_dns_response(Bytes(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(size))), DiscoveryError) << size;
}

TEST(DnsCodec, PacketsBuiltByDnspython) {
  const std::string cmd = std::string("/usr/bin/python3 ") + ORVANE_DISCOVERY_HELPERS_DIR + "/dns_packets.py 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  // A non-zero exit status or empty output skips the test instead of failing it, so the suite also
  // runs on machines without the Python module.
  if (pclose(f) != 0 || out.empty()) GTEST_SKIP() << "python3-dnspython is not installed";
  std::vector<std::string> lines;
  // A line counts only when its line break was read.
  for (std::size_t pos = 0, nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1)
    lines.push_back(out.substr(pos, nl - pos));
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& hex : lines) {
    // Both packets are held to the same records, however each of them encodes its names.
    auto r = parse_dns_response(from_hex(hex));
    ASSERT_EQ(r.srv_records.size(), 1u);
    // The space in the instance label has to come through as it is, without an escape.
    EXPECT_EQ(r.srv_records[0].name, "Lab Viewer._visualization-provider._tcp.local");
    EXPECT_EQ(r.srv_records[0].target, "lab-host.local");
    EXPECT_EQ(r.srv_records[0].port, 8080);
    EXPECT_EQ(r.srv_records[0].weight, 5);
    ASSERT_EQ(r.a_records.size(), 1u);
    EXPECT_EQ(r.a_records[0].name, "lab-host.local");
    ASSERT_EQ(r.txt_records.size(), 1u);
    EXPECT_EQ(r.txt_records[0].attributes[0], std::make_pair(std::string("name"), std::string("Lab Viewer")));
  }
}

TEST(DnsCodec, FuzzCorpusRegression) {
  // Every corpus input must parse or fail with a DiscoveryError; nothing else may escape.
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ORVANE_DISCOVERY_CORPUS_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
      parse_dns_response(data);
    } catch (const DiscoveryError&) {
    }
    ++n;
  }
  // An empty corpus directory would otherwise pass without a single input being parsed.
  EXPECT_GT(n, 0u);
}

#include "orvane/discovery/mdns_provider.hpp"

// Checks that the records are joined by name: from the service type to an SRV record, from its
// target to an address, and from the instance to its TXT attributes.
TEST(MdnsProvider, FollowsRecordsByName) {
  const std::string svc = kVisualizationServiceType;
  const std::string inst = "Lab." + svc;
  ParsedRecords r;
  // The lower priority value wins, so 10 beats 20; between the two records at 10, the one with
  // weight 5 is expected and not the one with weight 0.
  r.srv_records = {{inst, "host.local", 20, 1, 9}, {inst, "host.local", 10, 0, 7}, {inst, "host.local", 10, 5, 8080}};
  // The unrelated host comes first, so taking the first address instead of the target's would
  // show.
  r.a_records = {{"other.local", {10, 0, 0, 9}}, {"host.local", {192, 0, 2, 20}}};
  r.txt_records = {{inst, {{"name", "Lab Viewer"}, {"capabilities", " foo , bar"}}}};
  // Repeated because a choice by chance among the weights could hit port 8080 in a single run.
  for (int i = 0; i < 20; ++i) {
    auto m = provider_from_records(r, svc, "198.51.100.1");
    EXPECT_EQ(m.endpoint, "http://192.0.2.20:8080");
    EXPECT_EQ(m.name, "Lab Viewer");
    // The first two names are not in the TXT record; they stand before the advertised ones, whose
    // surrounding spaces are trimmed.
    EXPECT_EQ(m.capabilities, (std::vector<std::string>{"visualization.veltan-provider",
                                                        "visualization.topology-provider", "foo", "bar"}));
  }
  r.a_records.clear();
  r.aaaa_records = {{"host.local", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
  // Without an A record the IPv6 address is used, shortened and in the brackets a URL needs. With
  // no address record left, the host passed as the last argument takes its place.
  EXPECT_EQ(provider_from_records(r, svc, "198.51.100.1").endpoint, "http://[fe80::1]:8080");
  r.aaaa_records.clear();
  EXPECT_EQ(provider_from_records(r, svc, "198.51.100.1").endpoint, "http://198.51.100.1:8080");

  ParsedRecords other;
  // An SRV record of another service type must not be taken for a match.
  other.srv_records = {{"P._printer._tcp.local", "p.local", 0, 0, 631}};
  EXPECT_THROW(provider_from_records(other, svc, "x"), DiscoveryError);
  ParsedRecords no_srv;
  // TXT data alone names the instance but gives no port, hence a distinct error kind.
  no_srv.txt_records = {{inst, {{"name", "Lab Viewer"}}}};
  if (const auto e = orvane::testing::catch_error<DiscoveryError>([&] { provider_from_records(no_srv, svc, "x"); })) {
    EXPECT_EQ(e->kind(), DiscoveryError::Kind::NoAdvertisedPort);
  }
}
