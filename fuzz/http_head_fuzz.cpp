// HTTP request heads (and short bodies) through the parser with the web server's limits, then
// the layers and a static-file root: every request gets an answer.
#include <utility>  // before Asio: Boost 1.74's awaitable.hpp misses it

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "orvane/web/server.hpp"
#include "orvane/web/static_files.hpp"

namespace {

namespace http = boost::beast::http;
using namespace orvane;

// Turns raw fuzz bytes into a web request and requires a response with a valid status. Input that
// does not parse as one complete request is dropped early. The rest is copied field by field into
// the server's own request type and run through a pipeline that is built on first use and shared
// by all later inputs. The files written here give its static routes something to serve.
std::filesystem::path make_root() {
  auto root = std::filesystem::temp_directory_path() / ("orvane-fuzz-http-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "docs");
  std::ofstream(root / "index.html") << "<!doctype html><title>x</title>";
  std::ofstream(root / "docs" / "a.txt") << std::string(5000, 'a');
  return root;
}

const web::Pipeline& pipeline() {
  static const auto* p = [] {
    static const auto root = make_root();
    web::Router router;
    router.get("/api/echo/{name}", [](web::Request& r) -> boost::asio::awaitable<web::Response> {
      co_return web::text_response(200, std::string(r.param("name")) + r.query_param("q").value_or(""));
    });
    router.mount("/static", web::static_dir(root, "/static"));
    router.fallback(web::static_dir(root, "", true));
    // Never deleted, so the pipeline outlives every input and is not built again for each.
    return new web::Pipeline(std::make_shared<const web::Router>(std::move(router)),
                             web::LayerOptions{{"http://localhost:3000"}, "fuzz"});
  }();
  return *p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, unsigned long size) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(16u << 10);
  parser.body_limit(64u << 10);
  // Without eager the parser stops after the header, and a body in the same buffer would not be
  // read by this one put().
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_done()) return 0;
  auto& m = parser.get();
  web::Request req;
  req.method = std::string(m.method_string());
  req.target = std::string(m.target());
  // "/api/echo/x?q=1" gives path "/api/echo/x" and query "q=1"; with no '?', substr(0, npos) takes
  // the whole target as the path.
  const auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  for (const auto& f : m) req.headers.add(std::string(f.name_string()), std::string(f.value()));
  req.body = m.body();
  req.version = m.version();

  boost::asio::io_context io;
  bool answered = false;
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
    const web::Response r = co_await pipeline().handle(req);
    answered = r.status >= 100 && r.status < 600;
  }, boost::asio::detached);
  io.run();
  // Reached also when the handler throws, since detached drops the exception and answered stays
  // false, or when it suspends with nothing left to resume it.
  if (!answered) std::abort();
  return 0;
}
