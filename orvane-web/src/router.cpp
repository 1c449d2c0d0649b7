/*
 * Maps a request's path and method to a handler. Routes are tried first, those without captures
 * ahead of those with them, then mounts from the longest prefix down, then the fallback, and a 404
 * ends the chain. Registration goes through two adding functions that reject malformed or
 * duplicate entries by throwing, and merging another router uses the same two, so its entries obey
 * the same rules. Matching yields captured text still percent-encoded; it is decoded into the
 * request's parameters just before the handler runs.
 */
#include "orvane/web/router.hpp"

#include <algorithm>
#include <stdexcept>

namespace orvane::web {

namespace {

// Empty segments are kept: "/a/b" gives "a" and "b", "/a/" gives "a" and "", and "/" gives a
// single "". The path must not be empty, or substr(1) throws. The views point into the caller's
// text and must not outlive it.
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 1;  // paths begin with "/"
  while (true) {
    auto slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

struct Route {
  std::string pattern;
  std::vector<std::string> segments;  // "{x}" for captures
  bool has_capture = false;
  std::vector<std::pair<std::string, Handler>> methods;  // "GET" answers HEAD too
};

struct Mount {
  std::string prefix;
  Handler handler;
};

// Builds the Allow value in order of registration: GET and POST give "GET,HEAD,POST".
std::string allow_text(const Route& r) {
  std::string out;
  for (const auto& [m, h] : r.methods) {
    if (!out.empty()) out += ",";
    out += m;
    if (m == "GET") out += ",HEAD";
  }
  return out;
}

}  // namespace

struct Router::Impl {
  std::vector<Route> routes;
  std::vector<Mount> mounts;  // longest prefix first
  Handler fallback;

  // The pointer holds only until `routes` grows, since that may move the elements.
  Route* find_pattern(std::string_view pattern) {
    for (auto& r : routes)
      if (r.pattern == pattern) return &r;
    return nullptr;
  }

  void add(std::string method, std::string pattern, Handler handler) {
    if (pattern.empty() || pattern.front() != '/') throw std::invalid_argument("route must start with /: " + pattern);
    Route* r = find_pattern(pattern);
    if (!r) {
      Route fresh;
      fresh.pattern = pattern;
      for (auto seg : split_segments(pattern)) {
        // A capture spans a whole segment: "{arch}" is one, while "v{arch}" is compared as plain
        // text.
        const bool capture = seg.size() >= 2 && seg.front() == '{' && seg.back() == '}';
        fresh.has_capture = fresh.has_capture || capture;
        fresh.segments.emplace_back(seg);
      }
      routes.push_back(std::move(fresh));
      r = &routes.back();
    }
    // A route just created has no methods yet, so this can only throw for a pattern that was there
    // before, and no empty route is left behind.
    for (const auto& [m, h] : r->methods)
      if (m == method) throw std::invalid_argument("route added twice: " + method + " " + pattern);
    r->methods.emplace_back(std::move(method), std::move(handler));
  }

  void add_mount(std::string prefix, Handler handler) {
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (prefix.empty() || prefix.front() != '/') throw std::invalid_argument("mount must start with /: " + prefix);
    for (const auto& m : mounts)
      if (m.prefix == prefix) throw std::invalid_argument("mount added twice: " + prefix);
    mounts.push_back({std::move(prefix), std::move(handler)});
    // handle() takes the first mount that fits, so "/a/b" has to stand before "/a" or it would
    // never be reached.
    std::stable_sort(mounts.begin(), mounts.end(),
                     [](const Mount& a, const Mount& b) { return a.prefix.size() > b.prefix.size(); });
  }

  // Exact routes before captures, so "/depot/" never reads as "/depot/{arch}".
  const Route* match(std::string_view path, std::map<std::string, std::string, std::less<>>& raw) const {
    for (const auto& r : routes)
      if (!r.has_capture && r.pattern == path) return &r;
    auto segs = split_segments(path);
    // Among capture routes the first one added wins: "/x/{a}" and "/{b}/y" both fit "/x/y".
    for (const auto& r : routes) {
      if (!r.has_capture || r.segments.size() != segs.size()) continue;
      bool ok = true;
      // Collected apart for each candidate, so a route that fails halfway leaves nothing in `raw`.
      std::map<std::string, std::string, std::less<>> caught;
      for (std::size_t i = 0; i < segs.size() && ok; ++i) {
        const auto& want = r.segments[i];
        if (want.size() >= 2 && want.front() == '{' && want.back() == '}') {
          // A capture needs some text: "/depot/" does not fit "/depot/{arch}".
          if (segs[i].empty()) ok = false;
          else caught.emplace(want.substr(1, want.size() - 2), std::string(segs[i]));
        } else {
          ok = want == segs[i];
        }
      }
      if (ok) {
        raw = std::move(caught);
        return &r;
      }
    }
    return nullptr;
  }
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Router& Router::get(std::string pattern, Handler handler) { return route("GET", std::move(pattern), std::move(handler)); }

Router& Router::route(std::string method, std::string pattern, Handler handler) {
  impl_->add(std::move(method), std::move(pattern), std::move(handler));
  return *this;
}

Router& Router::mount(std::string prefix, Handler handler) {
  impl_->add_mount(std::move(prefix), std::move(handler));
  return *this;
}

Router& Router::fallback(Handler handler) {
  impl_->fallback = std::move(handler);
  return *this;
}

// Patterns known to both routers pool their methods, and a method present in both throws. The
// other router's fallback is taken only if this one has none.
Router& Router::merge(Router other) {
  for (auto& r : other.impl_->routes)
    for (auto& [m, h] : r.methods) impl_->add(m, r.pattern, std::move(h));
  for (auto& m : other.impl_->mounts) impl_->add_mount(m.prefix, std::move(m.handler));
  if (!impl_->fallback) impl_->fallback = std::move(other.impl_->fallback);
  return *this;
}

// Compares the pattern's text, not a path: "/depot/{arch}" is found, "/depot/arm" is not unless
// added as such.
bool Router::has_route(std::string_view pattern) const {
  for (const auto& r : impl_->routes)
    if (r.pattern == pattern) return true;
  return false;
}

boost::asio::awaitable<Response> Router::handle(Request& request) const {
  const std::string_view path = request.path.empty() ? std::string_view("/") : std::string_view(request.path);
  std::map<std::string, std::string, std::less<>> raw;
  if (const Route* r = impl_->match(path, raw)) {
    // HEAD is served by the GET handler or by one registered for HEAD itself, whichever was added
    // first.
    const std::string_view method = request.method == "HEAD" ? std::string_view("GET") : request.method;
    for (const auto& [m, h] : r->methods) {
      if (m != method && !(request.method == "HEAD" && m == "HEAD")) continue;
      request.params.clear();
      for (auto& [k, v] : raw) {
        // Decoding after the match means that a "%2F" inside a segment becomes a slash in the
        // parameter without having split the path.
        auto decoded = percent_decode(v);
        if (!decoded || !valid_utf8(*decoded)) co_return text_response(400, "Invalid URL: path segment is not valid UTF-8");
        request.params.emplace(k, std::move(*decoded));
      }
      co_return co_await h(request);
    }
    // A path that fits a route but not its methods stops here; mounts and the fallback are not
    // tried.
    Response r405 = empty_response(405);
    r405.headers.set("allow", allow_text(*r));
    co_return r405;
  }
  for (const auto& m : impl_->mounts) {
    // The prefix must end at a segment border: "/app" takes "/app" and "/app/x" but not "/apple".
    // Indexing is in range because an equal path was accepted just before, so here the path is
    // longer.
    if (path == m.prefix || (path.starts_with(m.prefix) && (m.prefix == "/" || path[m.prefix.size()] == '/')))
      co_return co_await m.handler(request);
  }
  if (impl_->fallback) co_return co_await impl_->fallback(request);
  co_return empty_response(404);
}

}  // namespace orvane::web
