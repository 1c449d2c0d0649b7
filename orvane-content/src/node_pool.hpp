#pragma once
// Memory for one parse of a page, handed to the Markdown parser through its allocator hooks.
//
// The parser makes, grows and frees a great many small records; the general heap pays for each
// in splitting and merging, and a long page's tree is faulted in a small page at a time. The
// pool cuts blocks into size classes, keeps freed pieces on a list per class for the next
// request of that class, and hands every block back at once when it goes: the mapped blocks of a
// long page to the next pool on the same thread, up to 64 MiB, the rest to the system.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct cmark_mem;

namespace orvane::content::detail {

class NodePool {
 public:
  /// From now until it goes, the allocator of `mem()` takes memory on this thread from this pool
  /// (the one made before it again afterwards).
  NodePool();
  ~NodePool();
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  /// The parser's allocator for the pool current on the calling thread. Like the library's own,
  /// it aborts when the system has no memory left.
  static cmark_mem* mem();

  /// Pieces are aligned to 8 bytes: the parser's records hold nothing wider, and a piece as small
  /// as the heap's keeps its tree as dense.
  static constexpr std::size_t kAlign = 8;

  /// `n` bytes, not cleared; null when the system has no memory left.
  void* allocate(std::size_t n);
  /// The same, cleared.
  void* allocate_cleared(std::size_t n);
  /// As realloc: the first min(old, n) bytes kept; null (and `p` untouched) without memory.
  void* resize(void* p, std::size_t n);
  /// Accepts null.
  void release(void* p);

  /// From now on the parse's tree is only taken apart, a block of the page at a time: freed
  /// pieces are kept for nothing.
  void drain();
  /// The next block of the page is taken apart. Once it has freed more than 4 MiB (what it is
  /// converted into is then as large), a mapped block's huge page goes back to the system as soon
  /// as no piece in it is in use; the pages of smaller blocks stay for the next parse.
  void next_block();
  /// From now on freed pieces are kept for nothing, and a mapped block's huge page goes back to
  /// the system as soon as no piece in it is in use: a long block's tree, read and freed a piece
  /// at a time, takes no more than its unfreed part.
  void give_back();

 private:
  struct Header;
  struct Large;
  struct Piece;
  struct Block {
    char* data;
    std::size_t size;
    bool mapped;
    bool cleared;  // reads as zero where no piece has been cut yet
    std::vector<std::uint32_t> pieces;  // a mapped block's: per huge page, the pieces over it
  };
  // Classes 1..64 step by 8 bytes up to 512, then powers of two from 1 KiB to 128 KiB.
  static constexpr std::size_t kSmallClasses = 64, kClasses = kSmallClasses + 9;

  static std::size_t class_of(std::size_t n);
  static std::size_t capacity_of(std::size_t klass);
  static std::size_t& class_field(void* p);
  static Large* large_of(void* p);
  void* take(std::size_t n, bool& cleared);
  bool add_block(std::size_t need);
  bool use_block(const Block& b, std::vector<std::pair<char*, std::size_t>>::iterator from_kept);
  static void drop(const Block& b);
  // Counts the piece at `h` of `bytes` in or out of use on the huge pages it covers.
  void count(Block& b, const char* h, std::size_t bytes, bool in_use);
  void uncount(void* p, std::size_t klass);
  bool cut_next(const Block& b, std::size_t page) const;
  void give_back_empty_pages();
  Block* mapped_block_of(const void* p);

  NodePool* previous_;
  std::vector<Block> blocks_;
  char* cursor_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_mapped_;
  Piece* free_[kClasses] = {};
  Large* large_ = nullptr;
  bool draining_ = false;
  bool giving_back_ = false;
  std::size_t freed_in_block_ = 0;
  std::size_t last_drained_ = 0;  // the block the last release found: frees come in page order
};

}  // namespace orvane::content::detail
