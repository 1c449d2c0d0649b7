#include "node_pool.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <cmark-gfm.h>

#include "orvane/core/base/huge_pages.hpp"

namespace orvane::content::detail {

namespace {

thread_local NodePool* current = nullptr;

// The first blocks come from the heap, so that a short page costs no mapping; a long page's
// further blocks are mapped in huge pages, doubling up to 32 MiB.
constexpr std::size_t kHeapBlock = 64 * 1024, kHeapBlocks = 16;
constexpr std::size_t kHuge = 2 * 1024 * 1024, kFirstMapped = 4 * 1024 * 1024, kMaxMapped = 32 * 1024 * 1024;
constexpr std::size_t kLarge = SIZE_MAX;
// A block of the page that frees more than this while taken apart gives its pages back.
constexpr std::size_t kBigBlock = 4 * 1024 * 1024;

[[noreturn]] void out_of_memory() { std::abort(); }

// Mapped blocks a finished parse leaves to the next one on its thread, up to 64 MiB: a long
// page rendered again is not faulted in and compacted into huge pages anew each time.
constexpr std::size_t kKeptMax = 64 * 1024 * 1024;
struct KeptBlocks {
  std::vector<std::pair<char*, std::size_t>> blocks;
  std::size_t bytes = 0;
  KeptBlocks() = default;
  KeptBlocks(const KeptBlocks&) = delete;
  KeptBlocks& operator=(const KeptBlocks&) = delete;
  ~KeptBlocks() {
    for (const auto& [data, size] : blocks) ::munmap(data, size);
  }
};
thread_local KeptBlocks kept;

void* calloc_fn(std::size_t count, std::size_t size) {
  if (size && count > SIZE_MAX / size) out_of_memory();
  void* p = current->allocate_cleared(count * size);
  if (!p) out_of_memory();
  return p;
}

void* realloc_fn(void* p, std::size_t n) {
  void* q = current->resize(p, n);
  if (!q) out_of_memory();
  return q;
}

void free_fn(void* p) { current->release(p); }

}  // namespace

// Before every piece.
struct NodePool::Header {
  std::size_t klass;
};
// A piece too large for the classes, from the heap on its own and listed for the pool's end.
struct NodePool::Large {
  Large* prev;
  Large* next;
  std::size_t size;
  Header header;
};
struct NodePool::Piece {
  Piece* next;
};

NodePool::NodePool() : previous_(current), next_mapped_(kFirstMapped) { current = this; }

NodePool::~NodePool() {
  current = previous_;
  while (large_) {
    Large* next = large_->next;
    std::free(large_);
    large_ = next;
  }
  for (const Block& b : blocks_) drop(b);
}

void NodePool::drop(const Block& b) {
  if (b.mapped) {
    if (kept.bytes + b.size <= kKeptMax) {
      try {
        kept.blocks.emplace_back(b.data, b.size);
        kept.bytes += b.size;
        return;
      } catch (const std::bad_alloc&) {
      }
    }
    ::munmap(b.data, b.size);
  } else {
    std::free(b.data);
  }
}

cmark_mem* NodePool::mem() {
  static cmark_mem m{&calloc_fn, &realloc_fn, &free_fn};
  return &m;
}

std::size_t NodePool::class_of(std::size_t n) {
  if (n <= kSmallClasses * kAlign) return n == 0 ? 1 : (n + kAlign - 1) / kAlign;
  std::size_t klass = kSmallClasses + 1;
  for (std::size_t size = 1024; size < n && klass < kClasses; size *= 2) ++klass;
  return klass;
}

std::size_t NodePool::capacity_of(std::size_t klass) {
  if (klass <= kSmallClasses) return klass * kAlign;
  return std::size_t{1024} << (klass - kSmallClasses - 1);
}

std::size_t& NodePool::class_field(void* p) { return (static_cast<Header*>(p) - 1)->klass; }

NodePool::Large* NodePool::large_of(void* p) {
  return reinterpret_cast<Large*>(reinterpret_cast<char*>(static_cast<Header*>(p) - 1) - offsetof(Large, header));
}

void* NodePool::allocate(std::size_t n) {
  bool cleared = false;
  return take(n, cleared);
}

void* NodePool::allocate_cleared(std::size_t n) {
  bool cleared = false;
  void* p = take(n, cleared);
  if (p && !cleared) std::memset(p, 0, n);
  return p;
}

void* NodePool::take(std::size_t n, bool& cleared) {
  const std::size_t klass = class_of(n);
  if (klass >= kClasses) {
    if (n > SIZE_MAX - sizeof(Large)) return nullptr;
    auto* l = static_cast<Large*>(std::malloc(sizeof(Large) + n));
    if (!l) return nullptr;
    l->prev = nullptr;
    l->next = large_;
    l->size = n;
    l->header.klass = kLarge;
    if (large_) large_->prev = l;
    large_ = l;
    return &l->header + 1;
  }
  if (Piece* f = free_[klass]) {
    free_[klass] = f->next;
    return f;
  }
  const std::size_t need = sizeof(Header) + capacity_of(klass);
  if (static_cast<std::size_t>(end_ - cursor_) < need && !add_block(need)) return nullptr;
  auto* h = reinterpret_cast<Header*>(cursor_);
  cursor_ += need;
  h->klass = klass;
  Block& b = blocks_.back();
  if (b.mapped) count(b, cursor_ - need, need, true);
  cleared = b.cleared;
  return h + 1;
}

void* NodePool::resize(void* p, std::size_t n) {
  if (!p) return allocate(n);
  const std::size_t klass = class_field(p);
  std::size_t old = 0;
  if (klass == kLarge) {
    old = large_of(p)->size;
  } else {
    old = capacity_of(klass);
    if (n <= old) return p;
  }
  void* q = allocate(n);
  if (!q) return nullptr;
  std::memcpy(q, p, std::min(old, n));
  release(p);
  return q;
}

void NodePool::release(void* p) {
  if (!p) return;
  const std::size_t klass = class_field(p);
  if (klass == kLarge) {
    Large* l = large_of(p);
    (l->prev ? l->prev->next : large_) = l->next;
    if (l->next) l->next->prev = l->prev;
    std::free(l);
    return;
  }
  if (draining_) {
    uncount(p, klass);
    freed_in_block_ += capacity_of(klass);
    if (!giving_back_ && freed_in_block_ > kBigBlock) {
      giving_back_ = true;
      give_back_empty_pages();
    }
    return;
  }
  auto* f = static_cast<Piece*>(p);
  f->next = free_[klass];
  free_[klass] = f;
}

void NodePool::count(Block& b, const char* h, std::size_t bytes, bool in_use) {
  const std::size_t first = static_cast<std::size_t>(h - b.data) / kHuge;
  const std::size_t last = static_cast<std::size_t>(h + bytes - 1 - b.data) / kHuge;
  for (std::size_t page = first; page <= last; ++page) {
    if (in_use) {
      ++b.pieces[page];
    } else if (--b.pieces[page] == 0 && giving_back_ && !cut_next(b, page)) {
      ::madvise(b.data + page * kHuge, kHuge, MADV_DONTNEED);
    }
  }
}

bool NodePool::cut_next(const Block& b, std::size_t page) const {
  // Freed pieces are not cut again, but the cursor's own page is, and given back it would be
  // faulted in anew for the next piece.
  return &b == &blocks_.back() && b.data + (page + 1) * kHuge > cursor_;
}

void NodePool::uncount(void* p, std::size_t klass) {
  if (Block* b = mapped_block_of(p)) {
    count(*b, reinterpret_cast<char*>(static_cast<Header*>(p) - 1), sizeof(Header) + capacity_of(klass), false);
  }
}

NodePool::Block* NodePool::mapped_block_of(const void* p) {
  const auto* at = static_cast<const char*>(p);
  const auto inside = [&](const Block& b) { return b.mapped && at >= b.data && at < b.data + b.size; };
  if (last_drained_ < blocks_.size() && inside(blocks_[last_drained_])) return &blocks_[last_drained_];
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    if (inside(blocks_[i])) {
      last_drained_ = i;
      return &blocks_[i];
    }
  }
  return nullptr;  // a heap block's: it goes with the pool
}

void NodePool::drain() {
  if (draining_) return;
  // Pieces on the lists were counted when cut and are in use no more.
  for (std::size_t klass = 1; klass < kClasses; ++klass) {
    for (Piece* f = free_[klass]; f;) {
      Piece* next = f->next;
      uncount(f, klass);
      f = next;
    }
    free_[klass] = nullptr;
  }
  draining_ = true;
}

void NodePool::next_block() {
  giving_back_ = false;
  freed_in_block_ = 0;
}

void NodePool::give_back() {
  if (giving_back_ && draining_) return;
  drain();
  giving_back_ = true;
  give_back_empty_pages();
}

void NodePool::give_back_empty_pages() {
  for (const Block& b : blocks_) {
    for (std::size_t page = 0; page < b.pieces.size(); ++page) {
      if (b.pieces[page] == 0 && !cut_next(b, page)) ::madvise(b.data + page * kHuge, kHuge, MADV_DONTNEED);
    }
  }
}

bool NodePool::add_block(std::size_t need) {
  Block b{nullptr, std::max(kHeapBlock, need), false, false, {}};
  if (blocks_.size() < kHeapBlocks) {
    b.data = static_cast<char*>(std::malloc(b.size));
    if (!b.data) return false;
  } else {
    b.size = std::max(next_mapped_, (need + kHuge - 1) / kHuge * kHuge);
    b.mapped = true;
    next_mapped_ = std::min(next_mapped_ * 2, kMaxMapped);
    const auto fits =
        std::find_if(kept.blocks.begin(), kept.blocks.end(), [&](const auto& k) { return k.second >= b.size; });
    if (fits != kept.blocks.end()) return use_block({fits->first, fits->second, true, false, {}}, fits);
    // A huge page more than asked for, its ends then unmapped, so that the block starts on one.
    void* m = ::mmap(nullptr, b.size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return false;
    const auto at = reinterpret_cast<std::uintptr_t>(m);
    const std::uintptr_t start = (at + kHuge - 1) & ~(kHuge - 1);
    if (start > at) ::munmap(m, start - at);
    if (at + kHuge > start) ::munmap(reinterpret_cast<void*>(start + b.size), at + kHuge - start);
    b.data = reinterpret_cast<char*>(start);
    b.cleared = true;  // a new mapping's pages read as zero
    core::advise_huge_pages(b.data, b.size);
  }
  return use_block(b, kept.blocks.end());
}

bool NodePool::use_block(const Block& b, std::vector<std::pair<char*, std::size_t>>::iterator from_kept) {
  try {
    blocks_.push_back(b);
    if (b.mapped) blocks_.back().pieces.assign(b.size / kHuge, 0);
  } catch (const std::bad_alloc&) {  // nothing may be thrown through the parser
    if (blocks_.size() && blocks_.back().data == b.data) blocks_.pop_back();
    if (from_kept == kept.blocks.end()) drop(b);
    return false;
  }
  if (from_kept != kept.blocks.end()) {
    kept.bytes -= from_kept->second;
    kept.blocks.erase(from_kept);
  }
  cursor_ = b.data;
  end_ = b.data + b.size;
  return true;
}

}  // namespace orvane::content::detail
