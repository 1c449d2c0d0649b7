/*
 * Feeds hand-written event streams to SseBlockReader and compares the payloads its callback
 * receives. The first test sends each stream whole, cut in two at every position and byte by byte,
 * so the result must not depend on how the bytes arrive. The second goes past the size cap, by
 * long lines and by many short ones, and expects the following block to come through intact.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/livelink/sse_reader.hpp"

namespace orvane::livelink {
namespace {

std::vector<std::string> read_in_pieces(const std::vector<std::string>& pieces, std::size_t cap = SseBlockReader::max_block_bytes) {
  std::vector<std::string> out;
  SseBlockReader reader([&](std::string_view p) { out.emplace_back(p); }, cap);
  for (const auto& p : pieces) reader.feed(p);
  return out;
}

TEST(SseBlockReader, LineEndsAndPrefixesAtEverySplit) {
  struct Case {
    std::string stream;
    std::vector<std::string> want;
  };
  // Payloads are counted per data line, not per block: "one" and "two" share a block yet arrive
  // separately. A bare "data" line yields nothing while "data:" yields an empty payload, and lines
  // with no blank line after them are never delivered.
  const std::vector<Case> cases = {
      {"data: {\"a\":\"é\"}\n\n", {"{\"a\":\"é\"}"}},
      {"data:x\r\n\r\ndata: y\r\rdata: z\n\n", {"x", "y", "z"}},
      {"event: e\nid: 1\n: comment\nretry: 5\n\n", {}},
      {"data: one\ndata: two\n\n", {"one", "two"}},
      {"data: kept\n\ndata: unfinished\n", {"kept"}},
      {"\n\n\ndata: after empty blocks\n\n", {"after empty blocks"}},
      {"data\n\ndata:\n\n", {""}},
      {"data: a\r\n\ndata: b\n\r\n", {"a", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_in_pieces({c.stream}), c.want) << c.stream;
    // The bound is inclusive, so the first and last cuts also feed an empty piece.
    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut)
      EXPECT_EQ(read_in_pieces({c.stream.substr(0, cut), c.stream.substr(cut)}), c.want) << c.stream << " cut " << cut;
    std::vector<std::string> bytes;
    for (char ch : c.stream) bytes.emplace_back(1, ch);
    EXPECT_EQ(read_in_pieces(bytes), c.want) << c.stream << " byte by byte";
  }
}

TEST(SseBlockReader, DropsAnOversizedBlockWholeAndReadsTheNext) {
  const std::string big = "data: " + std::string(2 * 1024 * 1024, 'x') + "\ndata: tail\n\n";
  const std::string next = "data: next\n\n";
  // Whole, in large pieces, and with the cap met inside an unfinished line.
  for (std::size_t piece : {big.size(), std::size_t{65536}, std::size_t{1000}}) {
    std::vector<std::string> out;
    SseBlockReader reader([&](std::string_view p) { out.emplace_back(p); });
    for (std::size_t at = 0; at < big.size(); at += piece) reader.feed(std::string_view(big).substr(at, piece));
    reader.feed(next);
    EXPECT_EQ(out, std::vector<std::string>{"next"}) << piece;
    // Both data lines of the big block count as one drop.
    EXPECT_EQ(reader.dropped_blocks(), 1u);
  }
  // Many short lines that add up past the cap.
  std::string many;
  // Each line is 107 bytes, so no line alone reaches the cap of 1000, but twenty make 2140.
  for (int i = 0; i < 20; ++i) many += "data: " + std::string(100, 'y') + "\n";
  EXPECT_EQ(read_in_pieces({many + "\n" + next}, 1000), std::vector<std::string>{"next"});
}

}  // namespace
}  // namespace orvane::livelink
