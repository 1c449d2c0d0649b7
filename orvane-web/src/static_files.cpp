#include "orvane/web/static_files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace orvane::web {

namespace fs = std::filesystem;

namespace {

struct MimeEntry {
  std::string_view ext;
  std::string_view type;
};

constexpr std::array<MimeEntry, 34> kMimes{{
    {"html", "text/html"},           {"htm", "text/html"},
    {"css", "text/css"},             {"js", "text/javascript"},
    {"mjs", "text/javascript"},      {"json", "application/json"},
    {"map", "application/json"},     {"svg", "image/svg+xml"},
    {"png", "image/png"},            {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},          {"gif", "image/gif"},
    {"webp", "image/webp"},          {"ico", "image/x-icon"},
    {"avif", "image/avif"},          {"txt", "text/plain"},
    {"md", "text/markdown"},         {"csv", "text/csv"},
    {"xml", "text/xml"},             {"toml", "application/toml"},
    {"wasm", "application/wasm"},    {"woff", "font/woff"},
    {"woff2", "font/woff2"},         {"ttf", "font/ttf"},
    {"otf", "font/otf"},             {"pdf", "application/pdf"},
    {"ipynb", "application/x-ipynb+json"}, {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},            {"ogg", "audio/ogg"},
    {"mp4", "video/mp4"},            {"webm", "video/webm"},
    {"zip", "application/zip"},      {"gz", "application/gzip"},
}};

std::optional<std::string> read_whole(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

// A name that may be served: no hidden names but ".well-known", nothing that climbs.
bool servable_segment(std::string_view seg) {
  if (seg == "." || seg == "..") return false;
  if (seg.find('\0') != std::string_view::npos || seg.find('\\') != std::string_view::npos) return false;
  if (seg.front() == '.' && seg != ".well-known") return false;
  return true;
}

// The canonical form of `p`: realpath for a name that exists (one walk), the weak form for one
// that does not.
std::optional<fs::path> canonical_of(const fs::path& p) {
  if (char* real = ::realpath(p.c_str(), nullptr)) {
    fs::path out(real);
    std::free(real);
    return out;
  }
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

bool within(const fs::path& r, const fs::path& c) {
  auto rit = r.begin();
  auto cit = c.begin();
  for (; rit != r.end(); ++rit, ++cit) {
    if (rit->empty()) continue;  // trailing separator
    if (cit == c.end() || *rit != *cit) return false;
  }
  return true;
}

// The canonical form of `p` when it lies inside the canonical `root`.
std::optional<fs::path> inside_root(const fs::path& root, const fs::path& p) {
  auto r = canonical_of(root);
  if (!r) return std::nullopt;
  auto c = canonical_of(p);
  if (!c || !within(*r, *c)) return std::nullopt;
  return c;
}

// A FIFO opens without waiting for a writer, and no device becomes the controlling terminal.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// `rel` below the directory `dir`, each link followed by hand to the canonical name, which must
// stay inside `root`; the canonical name is then opened a component at a time without following
// any link, so that nothing switched meanwhile leads out. For kernels (or filters) without
// openat2 and for the links it refuses beneath a directory (absolute ones, ones that climb and
// come back).
int open_canonical(const fs::path& root, int dir, const std::string& rel) {
  const auto canonical_root = canonical_of(root);
  const auto real = canonical_of(root / rel);
  struct stat dir_st {}, root_st {};
  if (!canonical_root || !real || !within(*canonical_root, *real) || ::fstat(dir, &dir_st) != 0 ||
      ::stat(canonical_root->c_str(), &root_st) != 0 || !same_file(dir_st, root_st))
    return -1;
  std::vector<fs::path> parts;
  for (const auto& part : real->lexically_relative(*canonical_root))
    if (part != "." && !part.empty()) parts.push_back(part);
  if (parts.empty()) return ::openat(dir, ".", kOpenFlags);
  Fd at;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    at = Fd(::openat(at.fd < 0 ? dir : at.fd, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (at.fd < 0) return -1;
  }
  return ::openat(at.fd < 0 ? dir : at.fd, parts.back().c_str(), kOpenFlags | O_NOFOLLOW);
}

// The file `rel` (plain names joined by '/', or empty for the root itself) opened beneath the
// directory `dir`, or -1: no step of the resolution leaves it, whatever links it meets.
int open_beneath(const fs::path& root, int dir, const std::string& rel) {
  static std::atomic<bool> no_openat2{false};
  const char* name = rel.empty() ? "." : rel.c_str();
  if (!no_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = kOpenFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(::syscall(SYS_openat2, dir, name, &how, sizeof how));
    if (fd >= 0) return fd;
    // ENOSYS: a kernel before 5.6; EPERM: a system-call filter that does not know openat2.
    if (errno == ENOSYS || errno == EPERM) no_openat2.store(true, std::memory_order_relaxed);
    else if (errno != EXDEV) return -1;
  }
  return open_canonical(root, dir, rel);
}

// The root directories a thread has open. A root is opened once and used while its name still
// leads to the same directory (a root that is a link may be switched to another release).
class Roots {
 public:
  int get(const fs::path& root) {
    struct stat now {};
    if (::stat(root.c_str(), &now) != 0 || !S_ISDIR(now.st_mode)) return -1;
    auto it = dirs_.find(root.native());
    if (it != dirs_.end() && same_file(it->second.st, now)) return it->second.fd.fd;
    Fd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) return -1;
    if (it == dirs_.end()) {
      if (dirs_.size() >= kMaxRoots) dirs_.clear();
      it = dirs_.emplace(root.native(), Dir{}).first;
    }
    it->second = Dir{std::move(fd), st};
    return it->second.fd.fd;
  }

 private:
  static constexpr std::size_t kMaxRoots = 64;
  struct Dir {
    Fd fd;
    struct stat st {};
  };
  std::unordered_map<std::string, Dir> dirs_;
};

// `rel` of `root` opened for reading with its status, or none for a name missing or outside.
std::optional<Fd> open_in_root(const fs::path& root, const std::string& rel, struct stat& st) {
  thread_local Roots roots;
  const int dir = roots.get(root);
  if (dir < 0) return std::nullopt;
  Fd fd(open_beneath(root, dir, rel));
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) return std::nullopt;
  return fd;
}

// What tells one state of a file from another: its identity, size and times.
struct FileKey {
  dev_t dev;
  ino_t ino;
  off_t size;
  std::int64_t mtime_s, mtime_ns, ctime_s, ctime_ns;
  bool operator==(const FileKey&) const = default;
  static FileKey of(const struct stat& st) {
    return FileKey{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                   st.st_ctim.tv_nsec};
  }
};

// Small files are kept in memory by a thread and sent from there while their identity, size and
// times stay the same; larger ones go from disk to the socket.
class ContentCache {
 public:
  static constexpr std::uint64_t kMaxFile = 64u << 10;

  std::optional<std::string> get(const fs::path& p, int fd, const struct stat& st) {
    const FileKey id = FileKey::of(st);
    if (auto it = entries_.find(p.native()); it != entries_.end()) {
      if (it->second.id == id) return it->second.bytes;
      bytes_ -= it->second.bytes.size();
      entries_.erase(it);
    }
    auto bytes = read_exact(fd, static_cast<std::size_t>(st.st_size));
    if (!bytes) return std::nullopt;
    if (bytes_ + bytes->size() > kMaxBytes) {
      entries_.clear();
      bytes_ = 0;
    }
    bytes_ += bytes->size();
    entries_[p.native()] = Entry{id, *bytes};
    return bytes;
  }

 private:
  static constexpr std::size_t kMaxBytes = 4u << 20;
  // The whole file when it still has the size that was seen.
  static std::optional<std::string> read_exact(int fd, std::size_t size) {
    std::string out(size, '\0');
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::pread(fd, out.data() + got, size - got, static_cast<off_t>(got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    char extra;
    if (got != size || ::pread(fd, &extra, 1, static_cast<off_t>(got)) != 0) return std::nullopt;
    return out;
  }
  struct Entry {
    FileKey id;
    std::string bytes;
  };
  std::unordered_map<std::string, Entry> entries_;
  std::size_t bytes_ = 0;
};

struct Range {
  std::uint64_t first, last;
};
enum class RangeKind { None, One, Unsatisfiable };

RangeKind parse_range(std::string_view h, std::uint64_t size, Range& out) {
  if (!h.starts_with("bytes=")) return RangeKind::None;
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return RangeKind::None;  // several ranges: the whole file
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return RangeKind::None;
  auto num = [](std::string_view s, std::uint64_t& v) {
    if (s.empty() || s.size() > 19) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  };
  std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  std::uint64_t x = 0, y = 0;
  if (a.empty()) {
    if (!num(b, y)) return RangeKind::None;
    if (y == 0 || size == 0) return RangeKind::Unsatisfiable;
    out = {size > y ? size - y : 0, size - 1};
    return RangeKind::One;
  }
  if (!num(a, x)) return RangeKind::None;
  if (b.empty()) y = size ? size - 1 : 0;
  else if (!num(b, y) || y < x) return RangeKind::None;
  if (x >= size) return RangeKind::Unsatisfiable;
  out = {x, std::min(y, size - 1)};
  return RangeKind::One;
}

// The answer for the file `file`, open as `fd` (which it takes) with the status `st`.
Response file_answer(const Request& req, const fs::path& file, Fd fd, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return empty_response(404);
  thread_local ContentCache cache;
  const auto mtime = std::chrono::system_clock::from_time_t(st.st_mtime);
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  Response r;
  r.headers.set("content-type", std::string(mime_for(file)));
  r.headers.set("accept-ranges", "bytes");
  r.headers.set("last-modified", http_date(mtime));
  if (auto ims = req.headers.get("if-modified-since")) {
    if (auto since = parse_http_date(*ims); since && mtime <= *since) {
      Response nm = empty_response(304);
      nm.headers.set("last-modified", http_date(mtime));
      return nm;
    }
  }
  r.file = FileBody{file, 0, size, std::make_shared<const OpenFile>(fd.release())};
  r.file_identity = fmt::format("{}\n{}:{}:{}:{}.{}:{}.{}", file.native(), st.st_dev, st.st_ino, st.st_size,
                                st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  if (auto rh = req.headers.get("range")) {
    Range range{};
    switch (parse_range(*rh, size, range)) {
      case RangeKind::None: break;
      case RangeKind::Unsatisfiable: {
        Response bad = empty_response(416);
        bad.headers.set("content-range", fmt::format("bytes */{}", size));
        return bad;
      }
      case RangeKind::One:
        r.status = 206;
        r.headers.set("content-range", fmt::format("bytes {}-{}/{}", range.first, range.last, size));
        r.file->offset = range.first;
        r.file->length = range.last - range.first + 1;
        r.no_compress = true;
        break;
    }
  }
  if (r.status == 200 && size <= ContentCache::kMaxFile) {
    if (auto bytes = cache.get(file, r.file->open->fd(), st)) {
      r.body = std::move(*bytes);
      r.file.reset();
    }
  }
  return r;
}

}  // namespace

std::string_view mime_for(const fs::path& path) {
  const std::string ext = ascii_lower(path.extension().string());
  if (ext.size() > 1)
    for (const auto& m : kMimes)
      if (m.ext == std::string_view(ext).substr(1)) return m.type;
  return "application/octet-stream";
}

Response serve_file(const fs::path& root, const Request& request, std::string_view relative, std::string_view mount) {
  if (request.method != "GET" && request.method != "HEAD") {
    Response r = empty_response(405);
    r.headers.set("allow", "GET,HEAD");
    return r;
  }
  auto decoded = percent_decode(relative);
  if (!decoded || !valid_utf8(*decoded)) return empty_response(404);
  std::string rel;  // the plain names, joined by '/'
  std::string_view rest = *decoded;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty()) continue;
    if (!servable_segment(seg)) return empty_response(404);
    if (!rel.empty()) rel.push_back('/');
    rel += seg;
  }
  struct stat st {};
  auto fd = open_in_root(root, rel, st);
  if (!fd) return empty_response(404);
  if (S_ISDIR(st.st_mode)) {
    if (!decoded->empty() && decoded->back() != '/') {
      Response r = empty_response(301);
      std::string location = std::string(mount) + std::string(relative) + "/";
      if (!request.query.empty()) location += "?" + request.query;
      r.headers.set("location", location);
      return r;
    }
    if (decoded->empty() && !mount.empty()) {
      Response r = empty_response(301);
      r.headers.set("location", std::string(mount) + "/");
      return r;
    }
    const std::string index_rel = rel.empty() ? std::string("index.html") : rel + "/index.html";
    auto index = open_in_root(root, index_rel, st);
    if (!index) return empty_response(404);
    return file_answer(request, root / index_rel, std::move(*index), st);
  }
  // "name/" asks for a directory: a file of that name is not it.
  if (!decoded->empty() && decoded->back() == '/') return empty_response(404);
  Response r = file_answer(request, root / rel, std::move(*fd), st);
  // A kept small file is the same answer while the name still leads to the same file as it is.
  if (r.status == 200 && !r.file)
    r.unchanged = [root, rel = std::move(rel), id = FileKey::of(st)] {
      struct stat now {};
      return open_in_root(root, rel, now) && FileKey::of(now) == id;
    };
  return r;
}

Handler static_dir(fs::path root, std::string prefix, bool spa_index) {
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return [root = std::move(root), prefix = std::move(prefix), spa_index](Request& req) -> boost::asio::awaitable<Response> {
    std::string_view rel = std::string_view(req.path).substr(std::min(prefix.size(), req.path.size()));
    Response r = serve_file(root, req, rel, prefix);
    if (spa_index && r.status == 404) {
      Request plain = req;
      plain.headers.remove("range");
      Response index = serve_file(root, plain, "/index.html", prefix);
      // Kept only while this name stays a miss, which the index's own check does not see.
      index.unchanged = nullptr;
      if (index.status == 200) co_return index;
    }
    co_return r;
  };
}

Response build_response(std::string body, std::string_view content_type, std::uint64_t ttl_secs) {
  if (!valid_header_value(content_type)) return text_response(500, "response build error");
  Response r;
  r.headers.set("content-type", std::string(content_type));
  if (ttl_secs != 0) r.headers.set("cache-control", fmt::format("public, max-age={}", ttl_secs));
  r.body = std::move(body);
  return r;
}

bool is_ipynb(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return ascii_lower(name.substr(dot + 1)) == "ipynb";
}

bool is_notebook_mime(std::string_view media_type) {
  media_type = media_type.substr(0, media_type.find(';'));
  while (!media_type.empty() && (media_type.front() == ' ' || media_type.front() == '\t')) media_type.remove_prefix(1);
  while (!media_type.empty() && (media_type.back() == ' ' || media_type.back() == '\t')) media_type.remove_suffix(1);
  return media_type == "application/x-ipynb+json" || media_type == "application/x-jupyter";
}

fs::path resolve_docroot_path(const fs::path& root, std::string_view path) {
  fs::path out = root;
  for (const auto& part : fs::path(std::string(path)).relative_path()) {
    const auto s = part.native();
    if (s.empty() || s == "." || s == "..") continue;
    out /= part;
  }
  return out;
}

Response serve_spa_index(const fs::path& root, std::uint64_t ttl_secs) {
  auto body = read_whole(root / "index.html");
  if (!body) return text_response(404, "Not Found");
  return build_response(std::move(*body), "text/html; charset=utf-8", ttl_secs);
}

Response serve_custom_404(const fs::path& root) {
  auto body = read_whole(root / "404.html");
  if (!body) return text_response(404, "Not Found");
  Response r;
  r.status = 404;
  r.headers.set("content-type", "text/html; charset=utf-8");
  r.headers.set("cache-control", "no-cache");
  r.body = std::move(*body);
  return r;
}

Handler docroot_fallback(DocrootOptions options) {
  auto opts = std::make_shared<const DocrootOptions>(std::move(options));
  return [opts](Request& req) -> boost::asio::awaitable<Response> {
    const DocrootOptions& o = *opts;
    const std::string path = req.path.empty() ? std::string("/") : req.path;
    auto miss = [&] { return o.spa ? serve_spa_index(o.root, o.cache_ttl_secs) : serve_custom_404(o.root); };
    if (is_ipynb(path)) {
      // Decoded first, so that a name with a space is found; hidden names stay out of reach.
      auto decoded = percent_decode(path);
      std::optional<std::string> bytes;
      if (decoded && valid_utf8(*decoded)) {
        fs::path file = resolve_docroot_path(o.root, *decoded);
        bool hidden = false;
        for (const auto& part : file.lexically_relative(o.root))
          if (!part.empty() && part.native().front() == '.') hidden = true;
        if (!hidden && inside_root(o.root, file)) bytes = read_whole(file);
      }
      if (!bytes) co_return miss();
      if (o.render_notebook) {
        if (auto html = o.render_notebook(*bytes, *o.strip_sources)) {
          Response page = build_response(std::move(*html), "text/html; charset=utf-8", o.cache_ttl_secs);
          if (!o.notebook_csp.empty() && page.status == 200) page.headers.set("content-security-policy", o.notebook_csp);
          co_return page;
        }
      }
      co_return build_response(std::move(*bytes), "application/json", o.cache_ttl_secs);
    }
    Response r = serve_file(o.root, req, path);
    if (r.status == 404) co_return miss();
    if (r.status >= 200 && r.status < 300 && o.cache_ttl_secs > 0)
      r.headers.set("cache-control", fmt::format("public, max-age={}", o.cache_ttl_secs));
    co_return r;
  };
}

}  // namespace orvane::web
