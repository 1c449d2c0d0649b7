#pragma once
// Routes by exact path ("{x}" captures one segment), prefix mounts and a fallback. GET routes
// answer HEAD as GET without a body; another method on a routed path gets 405 with "Allow".

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/web/http.hpp"

namespace orvane::web {

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  /// A GET (and HEAD) route. Throws std::invalid_argument for a pattern that is not a path or
  /// repeats one already added.
  Router& get(std::string pattern, Handler handler);
  /// A route for other methods on a path (GET routes of the same path stay).
  Router& route(std::string method, std::string pattern, Handler handler);
  /// Every request at `prefix` or below it ("/static" covers "/static" and "/static/..."),
  /// any method. The longest matching prefix wins; routes come first.
  Router& mount(std::string prefix, Handler handler);
  /// Requests that match nothing; without one they get an empty 404.
  Router& fallback(Handler handler);
  /// Takes over the other router's routes and mounts (its fallback only when this has none).
  Router& merge(Router other);

  /// Finds and runs the handler. A HEAD answer keeps its headers; the server drops the body.
  /// A captured segment that is not valid UTF-8 after decoding gives 400.
  boost::asio::awaitable<Response> handle(Request& request) const;

  bool has_route(std::string_view pattern) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::web
