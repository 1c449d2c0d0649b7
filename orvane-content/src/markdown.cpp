// Markdown through cmark-gfm: the document model for pages, the parser's HTML for notebooks.

#include "orvane/content/markdown.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
// The library's records, from its development headers: the node's texts are read where they lie,
// sized, instead of through the getters, which copy each into a new C string first; the parser's
// state and its inline reader let a page be read a block at a time.
#include <cmark-gfm/houdini.h>
#include <cmark-gfm/inlines.h>
#include <cmark-gfm/node.h>
#include <cmark-gfm/parser.h>
#include <cmark-gfm/syntax_extension.h>
#include <cmark-gfm/utf8.h>
#include <utf8proc.h>

#include "node_pool.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ORVANE_ADDRESS_SANITIZER
#define ORVANE_ADDRESS_SANITIZER 0
#endif

namespace orvane::content {

using namespace render::document;

namespace {

constexpr int kOptions = CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES;

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
using ParserPtr = std::unique_ptr<cmark_parser, ParserDeleter>;
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

struct Parsed {
  ParserPtr parser;
  NodePtr root;
};

ParserPtr new_parser(cmark_mem* mem) {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
  ParserPtr parser(cmark_parser_new_with_mem(kOptions, mem));
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    if (auto* ext = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser.get(), ext);
  }
  return parser;
}

Parsed parse(std::string_view text, cmark_mem* mem = cmark_get_default_mem_allocator()) {
  ParserPtr parser = new_parser(mem);
  cmark_parser_feed(parser.get(), text.data(), text.size());
  NodePtr root(cmark_parser_finish(parser.get()));
  return {std::move(parser), std::move(root)};
}

std::string literal(cmark_node* n) {
  const char* s = cmark_node_get_literal(n);
  return s ? std::string(s) : std::string();
}

std::string_view view(const cmark_chunk& c) {
  return c.len > 0 ? std::string_view(reinterpret_cast<const char*>(c.data), static_cast<std::size_t>(c.len))
                   : std::string_view();
}

// The literal of a text, code span or HTML block (the code block's lies elsewhere).
std::string_view text_of(const cmark_node* n) { return view(n->as.literal); }

std::optional<std::string> non_empty(const cmark_chunk& c) {
  if (c.len <= 0) return std::nullopt;
  return std::string(view(c));
}

std::string_view type_name(cmark_node* n) {
  const char* s = cmark_node_get_type_string(n);
  return s ? std::string_view(s) : std::string_view();
}

// Walked with the parser's iterator: nesting as deep as the page costs no stack.
std::string plain_text(cmark_node* n) {
  std::string out;
  cmark_iter* it = cmark_iter_new(n);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    cmark_node* c = cmark_iter_get_node(it);
    if (ev != CMARK_EVENT_ENTER || c == n) continue;
    switch (cmark_node_get_type(c)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE: out += text_of(c); break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK: out += ' '; break;
      default: break;
    }
  }
  cmark_iter_free(it);
  return out;
}

// Levels of blocks and of inlines kept as they are; deeper content is flattened into the
// level above it (blocks) or into its plain text (inlines).
constexpr int kMaxDepth = 128;

bool leaf_block(cmark_node* n) {
  switch (cmark_node_get_type(n)) {
    case CMARK_NODE_BLOCK_QUOTE:
    case CMARK_NODE_LIST:
    case CMARK_NODE_ITEM:
    case CMARK_NODE_FOOTNOTE_DEFINITION: return false;
    default: return true;
  }
}

// Nodes are large variants: sizing a list up front spares moving them as it grows.
std::size_t child_count(cmark_node* parent) {
  std::size_t n = 0;
  for (cmark_node* c = parent->first_child; c; c = c->next) ++n;
  return n;
}

// A note's label as the parser compares labels: case-folded, trimmed, inner white space made one
// space; empty for a label that names nothing.
std::string note_label(cmark_mem* mem, const cmark_chunk& raw) {
  std::string out;
  if (raw.len <= 0) return out;
  cmark_strbuf b;
  cmark_strbuf_init(mem, &b, 0);
  cmark_utf8proc_case_fold(&b, raw.data, raw.len);
  cmark_strbuf_trim(&b);
  cmark_strbuf_normalize_whitespace(&b);
  if (b.size > 0 && b.ptr[0] != '\0') out.assign(reinterpret_cast<const char*>(b.ptr), static_cast<std::size_t>(b.size));
  cmark_strbuf_free(&b);
  return out;
}

// The notes of a page, gathered before its blocks are read so that a reference finds a note
// defined after it. The parser numbers notes in the order of their first reference, moves the
// referenced ones behind the page in that order and drops the rest; the first of several with one
// label is the one referenced. Each note is kept as the lines it was read from (found again at the
// end), or, where those would not give the same blocks, as its blocks.
class Notes {
 public:
  struct Note {
    std::uint32_t label_at = 0, label_size = 0;
    unsigned number = 0;
    std::size_t begin = 0, end = 0;  // its lines in the page, when `held` is null
    cmark_node* held = nullptr;
  };

  /// In the order the parser gathers them: each as it is closed.
  void add(std::string_view label) {
    notes_.push_back({static_cast<std::uint32_t>(labels_.size()), static_cast<std::uint32_t>(label.size())});
    labels_ += label;
  }
  /// After the last `add`.
  void seal() {
    sorted_.resize(notes_.size());
    for (std::uint32_t i = 0; i < sorted_.size(); ++i) sorted_[i] = i;
    std::stable_sort(sorted_.begin(), sorted_.end(), [&](auto a, auto b) { return label(a) < label(b); });
    sorted_.erase(std::unique(sorted_.begin(), sorted_.end(), [&](auto a, auto b) { return label(a) == label(b); }),
                  sorted_.end());
  }
  std::size_t size() const { return notes_.size(); }
  Note& operator[](std::size_t i) { return notes_[i]; }
  std::string_view label(std::size_t i) const {
    return std::string_view(labels_).substr(notes_[i].label_at, notes_[i].label_size);
  }

  /// The note a reference names, or null.
  Note* find(cmark_mem* mem, const cmark_chunk& raw) {
    constexpr bufsize_t kMaxLabel = 1000;  // as the parser's own look-up
    if (raw.len < 1 || raw.len > kMaxLabel || sorted_.empty()) return nullptr;
    const std::string wanted = note_label(mem, raw);
    if (wanted.empty()) return nullptr;
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), wanted,
                                     [&](std::uint32_t i, const std::string& w) { return label(i) < w; });
    return it != sorted_.end() && label(*it) == wanted ? &notes_[*it] : nullptr;
  }
  /// The note's number, given at its first reference.
  unsigned number(Note& note) {
    if (!note.number) {
      numbered_.push_back(static_cast<std::uint32_t>(&note - notes_.data()));
      note.number = static_cast<unsigned>(numbered_.size());
    }
    return note.number;
  }
  /// The referenced notes, by number.
  const std::vector<std::uint32_t>& numbered() const { return numbered_; }

 private:
  std::string labels_;
  std::vector<Note> notes_;
  std::vector<std::uint32_t> sorted_;
  std::vector<std::uint32_t> numbered_;
};

// The nodes the parser reads inlines into, as its own pass picks them.
bool contains_inlines(cmark_node* n) {
  if (n->extension && n->extension->contains_inlines_func) {
    return n->extension->contains_inlines_func(n->extension, n) != 0;
  }
  return n->type == CMARK_NODE_PARAGRAPH || n->type == CMARK_NODE_HEADING;
}

// A leaf whose inlines have been read (its user data, which nothing else here sets).
char inlines_read_mark;

// Inlines read a block at a time, with the page's link references and notes, and note references
// numbered as the parser's own pass over the whole tree numbers them: in page order.
class InlineReader {
 public:
  InlineReader(cmark_parser* parser, cmark_map* refmap, Notes* notes)
      : parser_(parser), refmap_(refmap), notes_(notes) {}

  void read(cmark_node* leaf) {
    if (leaf->user_data == &inlines_read_mark) return;
    leaf->user_data = &inlines_read_mark;
    cmark_manage_extensions_special_characters(parser_, 1);
    cmark_parse_inlines(parser_, leaf, refmap_, parser_->options);
    cmark_manage_extensions_special_characters(parser_, 0);
    number_notes(leaf);
    // As the parser's finish does, after numbering: a reference to no note joins its text.
    cmark_consolidate_text_nodes(leaf);
  }

  /// Every leaf under `block`, in page order.
  void read_all(cmark_node* block) {
    cmark_iter* it = cmark_iter_new(block);
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
      cmark_node* n = cmark_iter_get_node(it);
      if (ev == CMARK_EVENT_ENTER && contains_inlines(n)) read(n);
    }
    cmark_iter_free(it);
  }

 private:
  // A reference to a note takes the note's number; one to no note becomes its own text again.
  void number_notes(cmark_node* leaf) {
    if (!may_refer(leaf->content)) return;
    refs_.clear();
    cmark_iter* it = cmark_iter_new(leaf);
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
      cmark_node* n = cmark_iter_get_node(it);
      if (ev == CMARK_EVENT_ENTER && n->type == CMARK_NODE_FOOTNOTE_REFERENCE) refs_.push_back(n);
    }
    cmark_iter_free(it);
    cmark_mem* mem = parser_->mem;
    const auto from = reinterpret_cast<std::uintptr_t>(leaf->content.ptr);
    const auto to = from + static_cast<std::uintptr_t>(leaf->content.size);
    for (cmark_node* ref : refs_) {
      // The parser takes a label from the bracket's columns: where the text after the bracket is
      // no slice of the leaf's own (an entity such as "&#94;"), the label it points at has been
      // freed. Such a reference names no note, and its label is not read.
      const auto at = reinterpret_cast<std::uintptr_t>(ref->as.literal.data);
      if (ref->as.literal.len > 0 && (at < from || at + static_cast<std::uintptr_t>(ref->as.literal.len) > to)) {
        ref->as.literal = cmark_chunk{};
      }
      if (auto* note = notes_ ? notes_->find(mem, ref->as.literal) : nullptr) {
        cmark_chunk_set_cstr(mem, &ref->as.literal, std::to_string(notes_->number(*note)).c_str());
        continue;
      }
      std::string text = "[^";
      text += view(ref->as.literal);
      text += ']';
      cmark_node* t = cmark_node_new_with_mem(CMARK_NODE_TEXT, mem);
      cmark_node_set_literal(t, text.c_str());
      cmark_node_insert_after(ref, t);
      cmark_node_free(ref);
    }
  }

  // A reference is a bracket followed by text that begins with a caret: written so, escaped, or
  // as an entity.
  static bool may_refer(const cmark_strbuf& text) {
    const auto* at = text.ptr;
    const auto* end = text.ptr + text.size;
    while ((at = static_cast<const unsigned char*>(std::memchr(at, '[', static_cast<std::size_t>(end - at))))) {
      if (++at == end) return false;
      if (*at == '^' || *at == '\\' || *at == '&') return true;
    }
    return false;
  }

  cmark_parser* parser_;
  cmark_map* refmap_;
  Notes* notes_;
  std::vector<cmark_node*> refs_;
};

// The link references a page's passes gather, in memory of their own. The library makes four
// records of each (the reference, its label, address and title), each with the heap's header and
// least size: several times the definition's own text. Here they lie packed, and are never freed
// one by one: what the first pass gathers is kept for the page's reading, what is taken after
// `keep` (the second pass gathering them again, the look-ups' labels) serves again after `rewind`.
class ReferenceArena {
 public:
  /// From now until it goes, `mem()` takes memory on this thread from this arena.
  ReferenceArena() : previous_(current_arena_) { current_arena_ = this; }
  ~ReferenceArena() { current_arena_ = previous_; }
  ReferenceArena(const ReferenceArena&) = delete;
  ReferenceArena& operator=(const ReferenceArena&) = delete;

  static cmark_mem* mem() {
    static cmark_mem m{[](std::size_t count, std::size_t size) { return current_arena_->take(count * size, true); },
                       [](void* p, std::size_t n) { return current_arena_->resize(p, n); },
                       [](void* p) { current_arena_->release(p); }};
    return &m;
  }

  /// What is taken so far stays until the arena goes.
  void keep() {
    kept_chunk_ = chunk_;
    kept_at_ = at_;
  }
  /// What is taken after `keep` serves again.
  void rewind() {
    chunk_ = kept_chunk_;
    at_ = kept_at_;
    last_ = nullptr;
  }

 private:
  struct Chunk {
    std::unique_ptr<char[]> data;
    std::size_t size;
  };
  static constexpr std::size_t kChunk = 64 * 1024, kAlign = 8;
  static inline thread_local ReferenceArena* current_arena_ = nullptr;

  void* take(std::size_t n, bool cleared) {
    n = (std::max<std::size_t>(n, 1) + kAlign - 1) / kAlign * kAlign;
    if (chunk_ >= chunks_.size() || chunks_[chunk_].size - at_ < n) {
      // The next chunk, kept from before a rewind, where it is large enough; else a new one.
      std::size_t next = chunk_ < chunks_.size() ? chunk_ + 1 : 0;
      if (next >= chunks_.size() || chunks_[next].size < n) {
        // Without memory the library's own allocator aborts; nothing may be thrown through it.
        try {
          const std::size_t size = std::max(kChunk, n);
          chunks_.reserve(chunks_.size() + 1);
          chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(next), Chunk{std::make_unique_for_overwrite<char[]>(size), size});
        } catch (const std::bad_alloc&) {
          std::abort();
        }
      }
      chunk_ = next;
      at_ = 0;
    }
    char* p = chunks_[chunk_].data.get() + at_;
    at_ += n;
    last_ = p;
    if (cleared) std::memset(p, 0, n);
    return p;
  }

  void* resize(void* p, std::size_t n) {
    if (!p) return take(n, false);
    char* base = chunks_[chunk_].data.get();
    if (p == last_ && static_cast<std::size_t>(static_cast<char*>(p) - base) + n <= chunks_[chunk_].size) {
      at_ = static_cast<std::size_t>(static_cast<char*>(p) - base) + (n + kAlign - 1) / kAlign * kAlign;
      return p;  // the last piece grows in place
    }
    // Its old size is not kept: as much is copied as its chunk holds after it, no more than asked.
    std::size_t room = 0;
    for (const Chunk& c : chunks_) {
      const char* at = static_cast<const char*>(p);
      if (at >= c.data.get() && at < c.data.get() + c.size) room = static_cast<std::size_t>(c.data.get() + c.size - at);
    }
    void* q = take(n, false);
    std::memmove(q, p, std::min(n, room));
    return q;
  }

  void release(void* p) {
    if (p && p == last_) {
      at_ = static_cast<std::size_t>(static_cast<char*>(p) - chunks_[chunk_].data.get());
      last_ = nullptr;
    }
  }

  ReferenceArena* previous_;
  std::vector<Chunk> chunks_;
  std::size_t chunk_ = SIZE_MAX, at_ = 0;
  std::size_t kept_chunk_ = SIZE_MAX, kept_at_ = 0;
  char* last_ = nullptr;
};

// The page fed to the parser a line at a time: each top-level block is handed on, taken out of
// the tree, as soon as the next one begins, so that the tree never holds more than one of them.
class BlockFeed {
 public:
  static constexpr std::size_t kUnknown = std::string_view::npos;

  BlockFeed(std::string_view body, cmark_mem* mem) : BlockFeed(body, new_parser(mem)) {}
  BlockFeed(std::string_view body, ParserPtr parser)
      : body_(body), parser_(std::move(parser)), returns_(body.find('\r') != std::string_view::npos) {}
  ~BlockFeed() {
    if (!arena_) return;
    // The references lie in the arena; the map itself is the parser's.
    cmark_map* map = parser()->refmap;
    map->refs = nullptr;
    map->sorted = nullptr;
    map->size = 0;
    map->mem = parser()->mem;
  }
  BlockFeed(const BlockFeed&) = delete;
  BlockFeed& operator=(const BlockFeed&) = delete;
  cmark_parser* parser() const { return parser_.get(); }

  /// The link references the parser gathers lie in `arena` (null: on the parser's memory).
  void gather_references_in(ReferenceArena* arena) {
    arena_ = arena;
    if (arena_) parser()->refmap->mem = ReferenceArena::mem();
  }
  /// Every look-up of a reference from now on finds the references gathered so far.
  void seal_references() {
    cmark_map* map = parser()->refmap;
    if (!arena_ || map->size == 0 || map->sorted) return;
    // The order the map's look-up searches, made here so that it lies in what the arena keeps
    // (the map would make it at its first look-up): by label, then in page order, the first
    // reference of each label alone.
    auto** sorted = static_cast<cmark_map_entry**>(map->mem->calloc(map->size, sizeof(cmark_map_entry*)));
    std::size_t n = 0;
    for (cmark_map_entry* e = map->refs; e && n < map->size; e = e->next) sorted[n++] = e;
    std::sort(sorted, sorted + n, [](const cmark_map_entry* a, const cmark_map_entry* b) {
      const int by_label = std::strcmp(reinterpret_cast<const char*>(a->label), reinterpret_cast<const char*>(b->label));
      return by_label != 0 ? by_label < 0 : a->age < b->age;
    });
    const auto end = std::unique(sorted, sorted + n, [](const cmark_map_entry* a, const cmark_map_entry* b) {
      return std::strcmp(reinterpret_cast<const char*>(a->label), reinterpret_cast<const char*>(b->label)) == 0;
    });
    map->sorted = sorted;
    map->size = static_cast<unsigned>(end - sorted);
  }
  /// The link references the parser gathers are dropped as they come: another pass holds them.
  bool forget_references = false;
  /// Where the blocks' lines are not wanted (`f` is given kUnknown), the page is fed many lines
  /// at a time: the tree then holds the blocks of one such piece at most.
  bool without_offsets = false;

  /// `f(block, begin, end)` for each block, `begin` and `end` the offsets of its lines in the page
  /// (kUnknown where not found). False when the last block can't be closed without adding to it,
  /// raw HTML open to the page's end: then it is left open in the parser. Nothing in it is read
  /// for inlines, link references or notes.
  template <class F>
  bool run(F&& f) {
    return run(f, [](cmark_node*) {});
  }
  /// The same, with `open(block)` after each line for the last block, still open.
  template <class F, class Open>
  bool run(F&& f, Open&& open) {
    for (std::size_t at = 0; at < body_.size();) {
      const std::size_t next = without_offsets ? lines_end(at) : line_end(at);
      cmark_parser_feed(parser(), body_.data() + at, next - at);
      at = next;
      fed_ = at;
      hand_on(f);
      if (cmark_node* last = parser()->root->last_child) open(last);
    }
    if (!body_.empty() && body_.back() != '\n') {
      cmark_parser_feed(parser(), "\n", 1);  // the last line, read only once it ends
      hand_on(f);
    }
    const auto closer = closing_lines();
    if (!closer) return false;
    cmark_parser_feed(parser(), closer->data(), closer->size());
    closing_ = true;
    hand_on(f);
    // What is left is the closing block alone.
    while (cmark_node* c = parser()->root->first_child) {
      cmark_node_unlink(c);
      cmark_node_free(c);
    }
    return true;
  }

 private:
  // Lines end as the parser ends them: at a line feed, a carriage return, or both.
  std::size_t line_end(std::size_t at) const {
    if (!returns_) {  // most pages: each line's end found by the C library's search
      const void* feed = std::memchr(body_.data() + at, '\n', body_.size() - at);
      return feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - body_.data()) + 1 : body_.size();
    }
    while (at < body_.size() && body_[at] != '\n' && body_[at] != '\r') ++at;
    if (at < body_.size() && body_[at++] == '\r' && at < body_.size() && body_[at] == '\n') ++at;
    return at;
  }

  // The end of the last line that ends within a piece from `at`, or of the line at `at`.
  std::size_t lines_end(std::size_t at) const {
    constexpr std::size_t kPiece = 16 * 1024;
    const std::size_t size = std::min(kPiece, body_.size() - at);
    const void* feed = ::memrchr(body_.data() + at, '\n', size);
    return feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - body_.data()) + 1 : line_end(at);
  }

  // Forward only: the lines asked for never go back.
  std::size_t offset_of_line(int line) {
    if (line < base_line_) return kUnknown;
    while (base_line_ < line && base_off_ < fed_) {
      base_off_ = line_end(base_off_);
      ++base_line_;
    }
    return base_line_ == line ? base_off_ : kUnknown;
  }

  template <class F>
  void hand_on(F& f) {
    if (forget_references) {
      cmark_map* map = parser()->refmap;
      if (arena_) {
        arena_->rewind();  // they, and the look-ups' labels, are all it holds past what it keeps
      } else {
        for (cmark_map_entry* e = map->refs; e;) {
          cmark_map_entry* next = e->next;
          map->free(map, e);
          e = next;
        }
      }
      map->refs = nullptr;
      map->size = 0;
    }
    cmark_node* root = parser()->root;
    while (root->first_child && root->first_child->next) {
      cmark_node* b = root->first_child;
      std::size_t begin = kUnknown, end = kUnknown;
      if (!without_offsets) {
        begin = offset_of_line(b->start_line);
        end = offset_of_line(b->next->start_line);
        if (end == kUnknown && closing_) end = body_.size();  // the closing lines follow the page
      }
      cmark_node_unlink(b);
      f(b, begin, end);
    }
  }

  // Lines that close every open block as the end of the page does, adding nothing to them, and
  // begin a block of their own: a blank line and a break, or, where the deepest open block would
  // take a blank line in (a fenced code block, raw HTML that ends at a marker), a line that none
  // of its containers takes (a code block directly on the page is closed by its fence first).
  std::optional<std::string> closing_lines() const {
    const cmark_node* cur = parser()->current;
    const bool fenced = cur && cur->type == CMARK_NODE_CODE_BLOCK && cur->as.code.fenced;
    const bool marked = cur && cur->type == CMARK_NODE_HTML_BLOCK && cur->as.html_block_type >= 1 &&
                        cur->as.html_block_type <= 5;
    if (!fenced && !marked) return std::string("\n***\n");
    if (cur->parent != parser()->root) return std::string("***\n");
    if (marked) return std::nullopt;
    return std::string(std::max<std::size_t>(cur->as.code.fence_length, 3), static_cast<char>(cur->as.code.fence_char)) +
           "\n***\n";
  }

  std::string_view body_;
  ParserPtr parser_;
  bool returns_;  // the page holds a carriage return
  ReferenceArena* arena_ = nullptr;
  std::size_t fed_ = 0;
  int base_line_ = 1;
  std::size_t base_off_ = 0;
  bool closing_ = false;
};

class Converter {
 public:
  Inlines inlines(cmark_node* parent, int depth = 0) {
    Inlines out;
    out.reserve(child_count(parent));
    if (depth >= kMaxDepth) {
      out.push_back(Inline{Inline::Text{plain_text(parent)}});
      return out;
    }
    each_child(parent, [&](cmark_node* n) {
      switch (n->type) {
        case CMARK_NODE_TEXT: out.push_back(Inline{Inline::Text{std::string(text_of(n))}}); break;
        case CMARK_NODE_CODE: out.push_back(Inline{Inline::Code{std::string(text_of(n))}}); break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK: out.push_back(Inline{Inline::LineBreak{}}); break;
        case CMARK_NODE_EMPH: out.push_back(Inline{Inline::Italic{inlines(n, depth + 1)}}); break;
        case CMARK_NODE_STRONG: out.push_back(Inline{Inline::Bold{inlines(n, depth + 1)}}); break;
        case CMARK_NODE_LINK:
          out.push_back(Inline{Inline::Link{inlines(n, depth + 1), std::string(view(n->as.link.url)),
                                            non_empty(n->as.link.title)}});
          break;
        case CMARK_NODE_IMAGE:
          out.push_back(Inline{Inline::Image{plain_text(n), std::string(view(n->as.link.url)),
                                             non_empty(n->as.link.title)}});
          break;
        case CMARK_NODE_FOOTNOTE_REFERENCE:
          // The parser has replaced the label by the note's number.
          out.push_back(Inline{Inline::Text{"[" + literal(n) + "]"}});
          break;
        case CMARK_NODE_HTML_INLINE: break;
        default:
          if (n->extension && type_name(n) == "strikethrough") {
            out.push_back(Inline{Inline::Strikethrough{inlines(n, depth + 1)}});
          }
          break;
      }
    });
    return out;
  }

  std::vector<DocumentNode> blocks(cmark_node* parent, int depth = 0) {
    std::vector<DocumentNode> out;
    if (depth >= kMaxDepth) {
      flat_blocks(parent, out);
      return out;
    }
    out.reserve(child_count(parent));
    each_child(parent, [&](cmark_node* n) { block(n, out, depth); });
    return out;
  }

  /// Frees each node once converted, so that the parser's tree shrinks as the model grows.
  bool consume = false;
  /// Reads each leaf's inlines as it is converted, where the parser has not read them.
  InlineReader* reader = nullptr;
  /// Where set, a long table or list read ahead, or a long paragraph, of the page's own level goes
  /// there a piece at a time.
  const BlockPieces* pieces = nullptr;

  /// `n`'s blocks to `each`, if it gives any; a block read ahead is finished.
  template <class Each>
  void one_block(cmark_node* n, Each&& each) {
    std::vector<DocumentNode> nodes;
    if (n == partial_of_) {
      while (n->first_child) take_closed(n->first_child);
      partial_of_ = nullptr;
      if (pieces_handed_) {
        pieces_handed_ = false;
        (*pieces)(partial_, false, true);
        partial_ = DocumentNode{};
        return;
      }
      nodes.push_back(std::move(partial_));
    } else if (pieces && long_paragraph_of(n)) {
      DocumentNode p{DocumentNode::Paragraph{long_paragraph(n, true)}};
      if (pieces_handed_) {
        pieces_handed_ = false;
        (*pieces)(p, false, true);
        return;
      }
      if (!std::get<DocumentNode::Paragraph>(p.value).inlines.empty()) nodes.push_back(std::move(p));
    } else {
      block(n, nodes, 0);
    }
    if (!nodes.empty()) each(nodes);
  }

  /// While `open`, the page's last block, is still being read, the closed items of a list or rows
  /// of a table in it are converted and freed: a long one's tree never stands whole beside its
  /// model. Returns whether `open` is read ahead.
  bool read_ahead(cmark_node* open) {
    if (open != partial_of_) {
      if (partial_of_) return false;
      if (open->type == CMARK_NODE_LIST) {
        partial_ = DocumentNode{list_of(open)};
      } else if (is_table(open)) {
        partial_ = DocumentNode{DocumentNode::Table{}};
      } else {
        return false;
      }
      partial_of_ = open;
      converted_ = 0;
    }
    while (open->first_child && open->first_child->next) take_closed(open->first_child);
    return true;
  }
  bool read_ahead_of(const cmark_node* n) const { return n == partial_of_; }

 private:
  template <class F>
  void each_child(cmark_node* parent, F&& f) {
    for (cmark_node *n = parent->first_child, *next; n; n = next) {
      next = n->next;
      f(n);
      if (consume) cmark_node_free(n);
    }
  }

  // The leaf blocks under `parent` in document order, their containers left out.
  void flat_blocks(cmark_node* parent, std::vector<DocumentNode>& out) {
    cmark_iter* it = cmark_iter_new(parent);
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
      cmark_node* n = cmark_iter_get_node(it);
      if (ev != CMARK_EVENT_ENTER || n == parent || !leaf_block(n)) continue;
      block(n, out, kMaxDepth);
      cmark_iter_reset(it, n, CMARK_EVENT_EXIT);  // its inside is the block's own
    }
    cmark_iter_free(it);
  }

  void block(cmark_node* n, std::vector<DocumentNode>& out, int depth) {
    ++converted_;
    switch (n->type) {
      case CMARK_NODE_PARAGRAPH: {
        Inlines in;
        if (long_paragraph_of(n)) {
          in = long_paragraph(n, false);
        } else {
          if (reader) reader->read(n);
          in = inlines(n);
        }
        if (!in.empty()) out.push_back(DocumentNode{DocumentNode::Paragraph{std::move(in)}});
        break;
      }
      case CMARK_NODE_HEADING: {
        if (reader) reader->read(n);
        DocumentNode::Heading h;
        h.level = static_cast<std::uint8_t>(cmark_node_get_heading_level(n));
        h.inlines = inlines(n);
        h.id = heading_id(h.inlines);
        out.push_back(DocumentNode{std::move(h)});
        break;
      }
      case CMARK_NODE_BLOCK_QUOTE: out.push_back(DocumentNode{DocumentNode::BlockQuote{blocks(n, depth + 1)}}); break;
      case CMARK_NODE_CODE_BLOCK: {
        DocumentNode::CodeBlock c;
        if (n->as.code.fenced) c.language = non_empty(n->as.code.info);
        c.content = std::string(view(n->as.code.literal));
        out.push_back(DocumentNode{std::move(c)});
        break;
      }
      case CMARK_NODE_HTML_BLOCK: out.push_back(DocumentNode{DocumentNode::RawHtml{std::string(text_of(n))}}); break;
      case CMARK_NODE_THEMATIC_BREAK: out.push_back(DocumentNode{DocumentNode::ThematicBreak{}}); break;
      case CMARK_NODE_LIST: {
        DocumentNode::List list = list_of(n);
        list.items.reserve(child_count(n));
        each_child(n, [&](cmark_node* item) { list_item(item, list, depth); });
        out.push_back(DocumentNode{std::move(list)});
        break;
      }
      case CMARK_NODE_FOOTNOTE_DEFINITION: {
        ++footnotes_;
        auto children = blocks(n, depth + 1);
        const std::string mark = "[" + std::to_string(footnotes_) + "] ";
        if (!children.empty()) {
          if (auto* p = std::get_if<DocumentNode::Paragraph>(&children.front().value)) {
            p->inlines.insert(p->inlines.begin(), Inline{Inline::Text{mark}});
          }
        }
        for (auto& c : children) out.push_back(std::move(c));
        break;
      }
      default:
        if (n->extension && type_name(n) == "table") out.push_back(DocumentNode{table(n)});
        break;
    }
  }

  // A paragraph this long has its inlines read a piece at a time, so that the parser's tree of
  // them never stands whole beside their model.
  static constexpr std::size_t kLongParagraph = 16 * 1024, kPiece = 4 * 1024;

  // Where a piece of a paragraph may end at or after `at`, the piece begun at `from`: after a
  // blank and before a character that begins no blank or line, where nothing begun in the piece
  // looks past its end (no code span, raw HTML, autolink, entity or link destination begins in
  // it). None where the piece can't end so.
  static std::size_t piece_end(std::string_view text, std::size_t from, std::size_t at) {
    const auto reaches_on = [&](std::size_t i) {
      const char c = text[i];
      return c == '`' || c == '<' || c == '&' || (c == '(' && i > 0 && text[i - 1] == ']');
    };
    for (std::size_t i = from; i < at; ++i) {
      if (reaches_on(i)) return std::string_view::npos;
    }
    for (std::size_t i = std::max(at, from + 1); i < text.size(); ++i) {
      const char c = text[i];
      if (text[i - 1] == ' ' && c != ' ' && c != '\t' && c != '\n' && c != '\r') return i;
      if (reaches_on(i)) return std::string_view::npos;
    }
    return std::string_view::npos;
  }

  // A piece read alone, ended by the letter that stands for what follows it, gives the inlines
  // it gives within its paragraph when it leaves no delimiter or bracket unmatched: nothing after
  // it can then pair with anything in it. The letter keeps the blank before it from being taken
  // for the paragraph's end.
  static bool self_contained(cmark_node* piece) {
    cmark_node* last = piece->last_child;
    if (!last || last->type != CMARK_NODE_TEXT || !text_of(last).ends_with('x')) return false;
    bool whole = true;
    cmark_iter* it = cmark_iter_new(piece);
    for (cmark_event_type ev; whole && (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
      cmark_node* c = cmark_iter_get_node(it);
      if (ev == CMARK_EVENT_ENTER && c->type == CMARK_NODE_TEXT) {
        whole = text_of(c).find_first_of("*_~[]") == std::string_view::npos;
      }
    }
    cmark_iter_free(it);
    return whole;
  }

  bool long_paragraph_of(const cmark_node* n) const {
    return reader && n->type == CMARK_NODE_PARAGRAPH && n->user_data != &inlines_read_mark &&
           static_cast<std::size_t>(n->content.size) >= kLongParagraph;
  }

  // With `hand_on`, what is read is handed on a piece at a time but for its last text run (which
  // the next piece may go on): the rest is returned.
  Inlines long_paragraph(cmark_node* n, bool hand_on) {
    const std::string_view text(reinterpret_cast<const char*>(n->content.ptr), static_cast<std::size_t>(n->content.size));
    n->user_data = &inlines_read_mark;
    Inlines out;
    std::size_t want = kPiece;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t cut = text.size() - at > want ? piece_end(text, at, at + want) : std::string_view::npos;
      const bool last = cut == std::string_view::npos;
      const std::size_t end = last ? text.size() : cut;
      cmark_node* piece = cmark_node_new_with_mem(CMARK_NODE_PARAGRAPH, cmark_node_mem(n));
      cmark_strbuf_put(&piece->content, n->content.ptr + at, static_cast<bufsize_t>(end - at));
      if (!last) cmark_strbuf_putc(&piece->content, 'x');
      reader->read(piece);
      if (!last && !self_contained(piece)) {
        cmark_node_free(piece);
        want *= 2;  // read again longer: a paragraph costs at most twice its one reading
        continue;
      }
      Inlines part = inlines(piece);
      cmark_node_free(piece);
      if (!last) {
        auto& tail = std::get<Inline::Text>(part.back().value).text;
        tail.pop_back();
        if (tail.empty()) part.pop_back();
      }
      auto from = part.begin();
      if (from != part.end() && !out.empty()) {
        auto* before = std::get_if<Inline::Text>(&out.back().value);
        auto* after = std::get_if<Inline::Text>(&from->value);
        if (before && after) {
          before->text += after->text;  // one run within the paragraph
          ++from;
        }
      }
      out.insert(out.end(), std::make_move_iterator(from), std::make_move_iterator(part.end()));
      at = end;
      want = kPiece;
      if (hand_on && !last) {
        std::optional<Inline> run;
        if (!out.empty() && std::holds_alternative<Inline::Text>(out.back().value)) {
          run = std::move(out.back());
          out.pop_back();
        }
        if (!out.empty()) {
          DocumentNode piece_node{DocumentNode::Paragraph{std::move(out)}};
          (*pieces)(piece_node, !pieces_handed_, false);
          pieces_handed_ = true;
        }
        out.clear();
        if (run) out.push_back(std::move(*run));
      }
    }
    return out;
  }

  static DocumentNode::List list_of(cmark_node* n) {
    DocumentNode::List list;
    list.ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
    if (list.ordered) list.start = static_cast<std::uint64_t>(cmark_node_get_list_start(n));
    return list;
  }

  void list_item(cmark_node* item, DocumentNode::List& list, int depth) {
    ListItem li;
    if (item->extension && type_name(item) == "tasklist") {
      li.checked = cmark_gfm_extensions_get_tasklist_item_checked(item);
    }
    li.content = blocks(item, depth + 1);
    list.items.push_back(std::move(li));
  }

  static bool is_table(cmark_node* n) { return n->extension && type_name(n) == "table"; }

  DocumentNode::Table table(cmark_node* n) {
    DocumentNode::Table t;
    t.rows.reserve(child_count(n));
    each_child(n, [&](cmark_node* row) { table_row(row, t); });
    return t;
  }

  void table_row(cmark_node* row, DocumentNode::Table& t) {
    std::vector<Inlines> cells;
    cells.reserve(child_count(row));
    for (cmark_node* cell = row->first_child; cell; cell = cell->next) {
      if (reader) reader->read(cell);
      cells.push_back(inlines(cell));
    }
    if (cmark_gfm_extensions_get_table_row_is_header(row)) {
      t.headers = std::move(cells);
    } else {
      t.rows.push_back(std::move(cells));
    }
  }

  void take_closed(cmark_node* child) {
    bool full = false;
    if (auto* list = std::get_if<DocumentNode::List>(&partial_.value)) {
      list_item(child, *list, 0);
      // Items holding many blocks (lists nested deep) come fewer to a piece.
      full = list->items.size() >= kPieceRows || converted_ >= kPieceBlocks;
    } else {
      auto& table = std::get<DocumentNode::Table>(partial_.value);
      table_row(child, table);
      full = table.rows.size() >= kPieceRows;
    }
    cmark_node_free(child);
    if (pieces && full) {
      (*pieces)(partial_, !pieces_handed_, false);
      pieces_handed_ = true;
      converted_ = 0;
      if (auto* list = std::get_if<DocumentNode::List>(&partial_.value)) {
        list->items.clear();
      } else {
        std::get<DocumentNode::Table>(partial_.value).rows.clear();
      }
    }
  }

  // Rows or items a piece of a table or list holds, and blocks in a list's piece past which it is
  // handed on sooner: few enough that a long one's model stays small, enough that each piece's
  // writing is not dwarfed by its head.
  static constexpr std::size_t kPieceRows = 64, kPieceBlocks = 1024;

  int footnotes_ = 0;
  std::size_t converted_ = 0;  // blocks converted since the last piece
  bool pieces_handed_ = false;
  cmark_node* partial_of_ = nullptr;
  DocumentNode partial_;
};

// A delimiter row: pipes, dashes, colons and blanks, with a dash; gives its column count.
std::size_t delimiter_columns(std::string_view line) {
  bool dash = false, pipe = false;
  for (char c : line) {
    if (c == '-') {
      dash = true;
    } else if (c == '|') {
      pipe = true;
    } else if (c != ':' && c != ' ' && c != '\t' && c != '\r') {
      return 0;
    }
  }
  if (!dash) return 0;
  auto first = line.find_first_not_of(" \t");
  auto last = line.find_last_not_of(" \t\r");
  std::string_view core = line.substr(first, last - first + 1);
  if (core.starts_with('|')) core.remove_prefix(1);
  if (core.ends_with('|')) core.remove_suffix(1);
  std::size_t cols = 1;
  for (char c : core) cols += c == '|';
  if (!pipe && cols == 1) return 1;
  return cols;
}

// What still counts on a line past its first character that makes it no delimiter row.
constexpr auto counts_past_text = [] {
  std::array<bool, 256> counts{};
  for (unsigned char c : std::string_view("\n\r|&`<[")) counts[c] = true;
  return counts;
}();

// A cap on what the exact count below can give, from the raw lines alone, so that most pages
// need no parse for it. A paragraph never spans a blank line, its lines are raw lines (less their
// container marks and emphasis) unless a code span, raw HTML or a link's title joins them, and a
// pipe in its text is a raw pipe or an entity. Blocks without those joiners count each line that
// could be a delimiter row times the lines left in the block; the others every paragraph.
std::size_t raw_table_cells_cap(std::string_view text, std::size_t stop) {
  std::size_t total = 0;
  std::vector<std::size_t> widths;  // this block's candidate rows: their widths, 0 for no row
  std::size_t marks = 0;            // this block's pipes and ampersands
  bool joined = false;
  const auto end_block = [&] {
    const std::size_t lines = widths.size();
    std::size_t cells = 0;
    if (joined) {
      cells = (lines + marks) * lines;
    } else {
      for (std::size_t i = 0; i < lines; ++i) cells += widths[i] * (lines - i);
    }
    total = cells > stop - std::min(stop, total) ? stop + 1 : total + cells;
    widths.clear();
    marks = 0;
    joined = false;
  };
  std::size_t at = 0;
  while (at < text.size() && total <= stop) {
    // One pass over the line finds its end and sorts its characters.
    std::size_t pipes = 0;
    bool dash = false, amp = false, other = false, blank = true;
    std::size_t eol = at;
    for (; eol < text.size(); ++eol) {
      if (other) {
        // Past a character that makes the line no delimiter row only pipes, ampersands, joiners
        // and the line's end still count: the rest is skipped in a tight loop.
        while (eol < text.size() && !counts_past_text[static_cast<unsigned char>(text[eol])]) ++eol;
        if (eol == text.size()) break;
      }
      const char c = text[eol];
      if (c == '\n' || c == '\r') break;
      switch (c) {
        case ' ': case '\t': continue;
        case '|': ++pipes; break;
        case '&': amp = true; ++pipes; break;
        case '-': dash = true; break;
        case ':': case '>': case '*': case '_': case '\\': break;
        case '`': case '<': case '[': joined = true; other = true; break;
        default: other = true; break;
      }
      blank = false;
    }
    at = eol + (eol < text.size() && text[eol] == '\r' && eol + 1 < text.size() && text[eol + 1] == '\n' ? 2 : 1);
    if (blank) {
      end_block();
      continue;
    }
    marks += pipes;
    widths.push_back(amp || (dash && !other) ? 1 + pipes : 0);
    if (widths.size() > stop) return stop + 1;  // one block this long is over any cap
  }
  end_block();
  return total;
}

}  // namespace

// Counted on the page as the parser reads it without tables, so that tables inside quotes, list
// items and notebook cells count too: a table is the rest of a paragraph from the line above a
// delimiter row on, and every one of its rows is padded to the delimiter's width.
namespace {

// Adds the cells of the tables that the paragraphs under `root` would start, up to past `bound`;
// `reader`, if any, reads each paragraph's inlines first.
void count_table_cells(cmark_node* root, InlineReader* reader, std::size_t bound, std::size_t& cells) {
  if (cells > bound) return;
  if (reader) reader->read_all(root);  // before the walk, which would not enter what is read
  std::vector<std::string> lines;
  cmark_iter* it = cmark_iter_new(root);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE && cells <= bound;) {
    cmark_node* n = cmark_iter_get_node(it);
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_PARAGRAPH:
        if (ev == CMARK_EVENT_ENTER) {
          lines.assign(1, std::string());
          break;
        }
        for (std::size_t i = 1; i < lines.size(); ++i) {
          if (const std::size_t cols = delimiter_columns(lines[i])) {
            cells += cols * (lines.size() - i);
            break;
          }
        }
        lines.clear();
        break;
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE:
        if (!lines.empty()) lines.back() += text_of(n);
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        if (!lines.empty()) lines.emplace_back();
        break;
      default: break;
    }
  }
  cmark_iter_free(it);
}

ParserPtr plain_parser(cmark_mem* mem) { return ParserPtr(cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, mem)); }

}  // namespace

bool table_cells_within_bound(std::string_view text) {
  if (text.find('|') == std::string_view::npos) return true;  // one column at most: a cell a line
  const std::size_t bound = 2 * text.size() + 65536;
  if (raw_table_cells_cap(text, bound) <= bound) return true;
  // Read a block at a time, as pages are (see `stream_blocks`), so that a page refused here has
  // not first cost its whole tree: the link references first where the page may define any.
  cmark_mem* mem = cmark_get_default_mem_allocator();
  std::size_t cells = 0;
  std::optional<ReferenceArena> arena;
  std::optional<BlockFeed> first;
  if (text.find("]:") != std::string_view::npos) {
    first.emplace(text, plain_parser(mem));
    first->without_offsets = true;
    if (!ORVANE_ADDRESS_SANITIZER) first->gather_references_in(&arena.emplace());
    first->run([](cmark_node* b, std::size_t, std::size_t) { cmark_node_free(b); });
    first->seal_references();
    if (arena) arena->keep();
  }
  BlockFeed feed(text, plain_parser(mem));
  feed.without_offsets = true;
  feed.forget_references = first.has_value();
  if (first) feed.gather_references_in(arena ? &*arena : nullptr);
  InlineReader reader(feed.parser(), first ? first->parser()->refmap : feed.parser()->refmap, nullptr);
  const bool closed = feed.run([&](cmark_node* b, std::size_t, std::size_t) {
    count_table_cells(b, &reader, bound, cells);
    cmark_node_free(b);
  });
  if (!closed) {
    // Raw HTML open to the end, alone in the tree: the parser's own finish reads nothing in it.
    NodePtr rest(cmark_parser_finish(feed.parser()));
    count_table_cells(rest.get(), nullptr, bound, cells);
  }
  return cells <= bound;
}

namespace {

// The page's tree handed to `f`, in the parser's pool where the build allows.
template <class F>
void with_tree(std::string_view body, F&& f) {
#if ORVANE_ADDRESS_SANITIZER
  // Under the address sanitizer the parser's records stay on the heap, where it sees their ends.
  auto parsed = parse(body);
  f(parsed.root.get());
#else
  detail::NodePool pool;
  auto parsed = parse(body, detail::NodePool::mem());
  f(parsed.root.get());
  // The tree lies wholly in the pool, which hands it back at once: no walk to free it node by node.
  (void)parsed.root.release();
#endif
}

// The notes defined in `block`, in the order the parser gathers them: each as it is closed.
template <class F>
void for_each_note(cmark_node* block, F&& f) {
  if (leaf_block(block)) return;  // most blocks: notes stand in containers only
  cmark_iter* it = cmark_iter_new(block);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(it);
    if (ev == CMARK_EVENT_EXIT && n->type == CMARK_NODE_FOOTNOTE_DEFINITION) {
      f(n);
    } else if (ev == CMARK_EVENT_ENTER && n != block && leaf_block(n)) {
      cmark_iter_reset(it, n, CMARK_EVENT_EXIT);  // nor is a leaf's inside walked
    }
  }
  cmark_iter_free(it);
}

// The page read a block at a time, the parser's tree never whole: where the page may define link
// references or notes (a label closed by "]:"), a first pass gathers them, each block freed once
// read; then every block has its inlines read, is converted, handed to `each` and freed; the
// referenced notes follow, read again from their lines.
template <class Each>
void stream_blocks(std::string_view body, cmark_mem* mem, detail::NodePool* pool, Each&& each,
                   const BlockPieces* pieces) {
  // A block this long is read into a tree larger than what it is converted into: its pieces go
  // back to the system as they are freed, and the rest of the page's with them.
  constexpr std::size_t kLongBlock = 64 * 1024;
  const auto read_long = [&](std::size_t begin, std::size_t end) {
    if (pool && begin != BlockFeed::kUnknown && end != BlockFeed::kUnknown && end - begin >= kLongBlock) {
      pool->give_back();
    }
  };
  const bool defines = body.find("]:") != std::string_view::npos;
  Notes notes;
  std::vector<bool> with_notes;  // per top-level block: whether it defines a note
  std::optional<ReferenceArena> arena;
  std::optional<BlockFeed> first;
  cmark_map references{};  // the first pass's, once its parser has gone
  cmark_map* refmap = nullptr;
  if (defines) {
    // In a pool of its own, which goes with the pass, so that what the pass took serves the
    // model next; its link references, kept to the end, lie together in the arena.
    std::optional<detail::NodePool> first_pool;
    if (pool && !ORVANE_ADDRESS_SANITIZER) first_pool.emplace();
    first.emplace(body, first_pool ? detail::NodePool::mem() : cmark_get_default_mem_allocator());
    first->without_offsets = true;
    if (!ORVANE_ADDRESS_SANITIZER) first->gather_references_in(&arena.emplace());
    first->run([&](cmark_node* b, std::size_t, std::size_t) {
      bool noted = false;
      for_each_note(b, [&](cmark_node* d) {
        if (auto label = note_label(mem, d->as.literal); !label.empty()) {
          notes.add(label);
          noted = true;
        }
      });
      with_notes.push_back(noted);
      cmark_node_free(b);
    });
    notes.seal();
    first->seal_references();
    if (arena) arena->keep();
    refmap = first->parser()->refmap;
    if (first_pool) {
      // The references and their sorted order lie in the arena: the map alone is kept.
      references = *refmap;
      refmap = &references;
      first.reset();
    }
  }
  BlockFeed feed(body, mem);
  // The first pass holds every link reference of the page.
  feed.forget_references = defines;
  if (defines) feed.gather_references_in(arena ? &*arena : nullptr);
  InlineReader reader(feed.parser(), refmap ? refmap : feed.parser()->refmap, &notes);
  Converter converter;
  converter.consume = true;
  converter.reader = &reader;
  converter.pieces = pieces;
  std::size_t met = 0;  // notes met again
  std::size_t blocks = 0;
  std::vector<cmark_node*> defs;
  // A block that defines no note is converted in page order as it is read.
  const auto read_ahead = [&](cmark_node* open) {
    if (!defines || (blocks < with_notes.size() && !with_notes[blocks])) converter.read_ahead(open);
  };
  const bool closed = feed.run([&](cmark_node* b, std::size_t begin, std::size_t end) {
    ++blocks;
    if (converter.read_ahead_of(b)) {
      converter.one_block(b, each);
      cmark_node_free(b);
      return;
    }
    // A paragraph's tree is read a piece at a time, each piece's records serving the next.
    if (b->type != CMARK_NODE_PARAGRAPH) read_long(begin, end);
    defs.clear();
    if (defines) {
      for_each_note(b, [&](cmark_node* d) {
        if (!note_label(mem, d->as.literal).empty() && met + defs.size() < notes.size()) defs.push_back(d);
      });
    }
    if (defs.empty()) {
      converter.one_block(b, each);
      cmark_node_free(b);
      return;
    }
    // Read whole, so that references are numbered in page order, then the notes taken out.
    reader.read_all(b);
    bool keep = false, note = false;
    for (cmark_node* d : defs) {
      auto& n = notes[met++];
      if (d != b) {
        cmark_node_unlink(d);
        n.held = d;
      } else if (defs.size() == 1 && begin != BlockFeed::kUnknown && end != BlockFeed::kUnknown) {
        note = true;
        n.begin = begin;
        n.end = end;
      } else {
        note = keep = true;
        n.held = b;
      }
    }
    if (!note) converter.one_block(b, each);
    if (!keep) cmark_node_free(b);
  }, read_ahead);
  if (!closed) {
    // Raw HTML open to the end, alone in the tree: the parser's own finish reads nothing in it.
    NodePtr rest(cmark_parser_finish(feed.parser()));
    converter.reader = nullptr;
    for (cmark_node* n = rest->first_child; n; n = n->next) converter.one_block(n, each);
    converter.reader = &reader;
  }
  for (std::size_t i = 0; i < notes.numbered().size(); ++i) {
    auto& n = notes[notes.numbered()[i]];
    if (n.held) {
      converter.one_block(n.held, each);
      cmark_node_free(n.held);
      n.held = nullptr;
      continue;
    }
    BlockFeed again(body.substr(n.begin, n.end - n.begin), mem);
    again.run([&](cmark_node* d, std::size_t, std::size_t) {
      converter.one_block(d, each);
      cmark_node_free(d);
    });
  }
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (notes[i].held) cmark_node_free(notes[i].held);
  }
}

// A bracket followed by an entity for the caret: the parser makes a note reference of it whose
// label points into the entity's freed text, and reads it there when it numbers the notes.
bool caret_entity_after_bracket(std::string_view text) {
  cmark_mem* mem = cmark_get_default_mem_allocator();
  for (std::size_t at = text.find("[&"); at != std::string_view::npos; at = text.find("[&", at + 1)) {
    cmark_strbuf decoded;
    cmark_strbuf_init(mem, &decoded, 0);
    const auto* from = reinterpret_cast<const std::uint8_t*>(text.data() + at + 2);
    const bool caret = houdini_unescape_ent(&decoded, from, static_cast<bufsize_t>(text.size() - at - 2)) > 0 &&
                       decoded.size > 0 && decoded.ptr[0] == '^';
    cmark_strbuf_free(&decoded);
    if (caret) return true;
  }
  return false;
}

}  // namespace

std::vector<DocumentNode> markdown_to_nodes(std::string_view body) {
  std::vector<DocumentNode> nodes;
  if (caret_entity_after_bracket(body)) {  // the whole tree's finish would read freed memory
    for_each_markdown_block(body, [&](std::vector<DocumentNode>& block) {
      for (auto& n : block) nodes.push_back(std::move(n));
    });
    return nodes;
  }
  with_tree(body, [&](cmark_node* root) { nodes = Converter{}.blocks(root); });
  return nodes;
}

void for_each_markdown_block(std::string_view body, const std::function<void(std::vector<DocumentNode>&)>& each,
                             const BlockPieces* pieces) {
#if ORVANE_ADDRESS_SANITIZER
  stream_blocks(body, cmark_get_default_mem_allocator(), nullptr, each, pieces);
#else
  detail::NodePool pool;
  stream_blocks(body, detail::NodePool::mem(), &pool, each, pieces);
#endif
}

std::optional<std::string> markdown_to_html(std::string_view text) {
  if (!table_cells_within_bound(text) || caret_entity_after_bracket(text)) return std::nullopt;
  auto parsed = parse(text);
  char* html = cmark_render_html(parsed.root.get(), kOptions, cmark_parser_get_syntax_extensions(parsed.parser.get()));
  std::string out = html ? html : "";
  free(html);
  return out;
}

std::string inline_to_text(const Inline& node) {
  return std::visit(
      [](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Inline::Text>) {
          return n.text;
        } else if constexpr (std::is_same_v<T, Inline::Code>) {
          return n.code;
        } else if constexpr (std::is_same_v<T, Inline::Image>) {
          return n->alt;
        } else if constexpr (std::is_same_v<T, Inline::Entity>) {
          return n->ref.emoji + " " + n->ref.display;
        } else if constexpr (std::is_same_v<T, Inline::LineBreak>) {
          return " ";
        } else if constexpr (std::is_same_v<T, Inline::Link>) {
          std::string s;
          for (const auto& c : n->text) s += inline_to_text(c);
          return s;
        } else {
          std::string s;
          for (const auto& c : n.children) s += inline_to_text(c);
          return s;
        }
      },
      node.value);
}

std::string heading_id(const Inlines& inlines) {
  std::string text;
  for (const auto& i : inlines) text += inline_to_text(i);
  std::string out;
  bool pending_dash = false;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      n = 1;
      cp = -1;
    }
    p += n;
    left -= n;
    bool alnum = false;
    if (cp >= 0) {
      const auto cat = utf8proc_category(cp);
      alnum = (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) ||
              (cat >= UTF8PROC_CATEGORY_ND && cat <= UTF8PROC_CATEGORY_NO);
    }
    if (!alnum) {
      pending_dash = !out.empty();
      continue;
    }
    if (pending_dash) out += '-';
    pending_dash = false;
    utf8proc_uint8_t buf[4];
    const auto len = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
  }
  return out;
}

}  // namespace orvane::content
