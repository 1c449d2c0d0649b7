// The parser's memory pool: pieces never overlap, keep their bytes when resized across classes
// and into the large ones, and come back cleared through the parser's calloc, also from blocks a
// previous parse left; drained, it gives back only the pages nothing uses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <cmark-gfm.h>

#include "node_pool.hpp"

namespace orvane::content::detail {
namespace {

struct LivePiece {
  std::size_t size;
  unsigned char fill;
};

bool holds(const void* p, const LivePiece& piece) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < piece.size; ++i) {
    if (b[i] != static_cast<unsigned char>(piece.fill + i)) return false;
  }
  return true;
}

void fill(void* p, const LivePiece& piece) {
  auto* b = static_cast<unsigned char*>(p);
  for (std::size_t i = 0; i < piece.size; ++i) b[i] = static_cast<unsigned char>(piece.fill + i);
}

// Random allocations, resizes and releases over every class and past them, each live piece
// written with its own pattern and all checked at the end: an overlap or a lost byte shows.
TEST(NodePool, PiecesStayApartAndKeepTheirBytes) {
  NodePool pool;
  std::mt19937 rng(43);
  const std::vector<std::size_t> sizes{0, 1, 7, 8, 9, 15, 16, 17, 160, 168, 511, 512, 513, 1024, 4000, 70000, 131072, 131073, 300000};
  std::map<void*, LivePiece> live;
  for (int step = 0; step < 3000; ++step) {
    const std::size_t size = sizes[rng() % sizes.size()];
    const auto op = rng() % 3;
    if (op == 0 || live.empty()) {
      void* p = pool.allocate(size);
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % NodePool::kAlign, 0u);
      const LivePiece piece{size, static_cast<unsigned char>(rng())};
      fill(p, piece);
      live[p] = piece;
      continue;
    }
    auto it = live.begin();
    std::advance(it, static_cast<long>(rng() % live.size()));
    if (op == 1) {
      ASSERT_TRUE(holds(it->first, it->second)) << "before release, size " << it->second.size;
      pool.release(it->first);
      live.erase(it);
    } else {
      LivePiece piece = it->second;
      void* q = pool.resize(it->first, size);
      ASSERT_NE(q, nullptr);
      live.erase(it);
      piece.size = std::min(piece.size, size);
      ASSERT_TRUE(holds(q, piece)) << "resized to " << size;
      piece.size = size;
      fill(q, piece);
      live[q] = piece;
    }
  }
  for (const auto& [p, piece] : live) EXPECT_TRUE(holds(p, piece)) << "size " << piece.size;
  pool.release(nullptr);
}

TEST(NodePool, ParserAllocatorClearsReusedPiecesAndFollowsTheCurrentPool) {
  cmark_mem* mem = NodePool::mem();
  NodePool outer;
  void* kept = mem->calloc(1, 200);
  {
    NodePool inner;
    for (const std::size_t size : {std::size_t{48}, std::size_t{3000}, std::size_t{200000}}) {
      void* p = mem->calloc(size, 1);
      std::memset(p, 0xFF, size);
      mem->free(p);
      const auto* again = static_cast<const unsigned char*>(mem->calloc(1, size));
      EXPECT_EQ(std::count(again, again + size, 0), static_cast<std::ptrdiff_t>(size)) << size;
    }
    auto* grown = static_cast<char*>(mem->realloc(nullptr, 10));
    std::memcpy(grown, "abcdefghij", 10);
    grown = static_cast<char*>(mem->realloc(grown, 400000));
    EXPECT_EQ(std::string(grown, 10), "abcdefghij");
  }
  // The inner pool is gone with everything in it; the outer one is current again.
  std::memset(kept, 0x5A, 200);
  kept = mem->realloc(kept, 5000);
  EXPECT_EQ(static_cast<unsigned char*>(kept)[199], 0x5A);
  mem->free(kept);
}

// A long parse's mapped blocks are kept for the next parse on the thread; written all over by
// the first, they must still come back cleared to the parser's calloc.
TEST(NodePool, BlocksKeptFromOneParseComeBackClearedToTheNext) {
  constexpr std::size_t kPiece = 4000, kCount = 3000;  // 12 MB: past the heap blocks, into mapped ones
  {
    NodePool first;
    for (std::size_t i = 0; i < kCount; ++i) std::memset(first.allocate(kPiece), 0xAB, kPiece);
  }
  NodePool second;
  for (std::size_t i = 0; i < kCount; ++i) {
    const auto* p = static_cast<const unsigned char*>(second.allocate_cleared(kPiece));
    ASSERT_EQ(std::count(p, p + kPiece, 0), static_cast<std::ptrdiff_t>(kPiece)) << "piece " << i;
  }
}

std::size_t resident_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// Taken apart after the parse, a block of the page that frees much gives a huge page back as its
// last piece goes, never one that a piece in use still covers; blocks that free little give
// nothing back; the pool still serves what is asked of it afterwards.
TEST(NodePool, DrainingGivesBackEmptyPagesOnly) {
  constexpr std::size_t kPiece = 168, kCount = 200000;  // 35 MB: into mapped blocks
  const auto mark = [](std::size_t i) { return static_cast<unsigned char>(i % 251 + 1); };
  NodePool pool;
  std::vector<unsigned char*> pieces;
  for (std::size_t i = 0; i < kCount; ++i) {
    pieces.push_back(static_cast<unsigned char*>(pool.allocate(kPiece)));
    std::memset(pieces.back(), mark(i), kPiece);
  }
  // Freed during the parse: on the lists, which the drain counts out.
  for (std::size_t i = 0; i < kCount; i += 3) {
    pool.release(pieces[i]);
    pieces[i] = nullptr;
  }
  pool.drain();
  const std::size_t before = resident_bytes();
  // Small blocks: 3 MB freed in pieces of 1 MB.
  constexpr std::size_t kSmall = 6000;
  for (std::size_t i = 0; i < 3 * kSmall; ++i) {
    if (i % kSmall == 0) pool.next_block();
    pool.release(pieces[i]);
  }
  EXPECT_LT(before - std::min(before, resident_bytes()), std::size_t{1} << 20);
  pool.next_block();
  for (std::size_t i = 3 * kSmall; i < kCount / 2; ++i) pool.release(pieces[i]);
  EXPECT_GT(before - std::min(before, resident_bytes()), std::size_t{8} << 20);
  for (std::size_t i = kCount / 2; i < kCount; ++i) {
    if (!pieces[i]) continue;
    ASSERT_EQ(std::count(pieces[i], pieces[i] + kPiece, mark(i)), static_cast<std::ptrdiff_t>(kPiece)) << "piece " << i;
  }
  auto* after = static_cast<unsigned char*>(pool.allocate_cleared(kPiece));
  EXPECT_EQ(std::count(after, after + kPiece, 0), static_cast<std::ptrdiff_t>(kPiece));
  pool.release(after);
}

}  // namespace
}  // namespace orvane::content::detail
