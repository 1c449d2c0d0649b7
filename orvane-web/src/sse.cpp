/*
 * Streams server-sent events by racing the next event against a keepalive timer and writing
 * whichever finishes first. The loop runs until the source ends, a write fails, the sleep returns
 * false or a stop is requested.
 */
#include "orvane/web/sse.hpp"

#include "orvane/core/runtime/first_of.hpp"

namespace orvane::web {

std::string sse_event(std::string_view name, std::string_view data) {
  std::string out;
  // The fixed text takes 7 + 7 + 2 = 16 bytes, so the appends need no reallocation.
  out.reserve(name.size() + data.size() + 16);
  out += "event: ";
  out += name;
  out += "\ndata: ";
  out += data;
  out += "\n\n";
  return out;
}

Response sse_response(NextEvent next, std::chrono::steady_clock::duration keepalive, Sleeper sleep) {
  if (!sleep) sleep = [](std::chrono::steady_clock::duration d, std::stop_token stop) { return core::sleep_for(d, std::move(stop)); };
  Response r;
  r.headers.set("content-type", "text/event-stream");
  r.headers.set("cache-control", "no-cache");
  r.no_compress = true;
  r.stream = [next = std::move(next), sleep = std::move(sleep), keepalive](StreamWriter& out) -> boost::asio::awaitable<void> {
    while (!out.stop().stop_requested()) {
      // Each round starts a new sleep, so the keepalive interval counts from the last write.
      auto first = co_await core::first_of(
          out.stop(), [&](std::stop_token st) { return next(st); },
          [&](std::stop_token st) { return sleep(keepalive, st); });
      if (out.stop().stop_requested()) co_return;
      if (first.index == 0) {
        auto& ev = first.get<0>();
        if (!ev) co_return;  // the source ended
        if (!co_await out.write(std::move(*ev))) co_return;
      } else {
        if (!first.get<1>()) co_return;
        // A line starting with a colon is an SSE comment, which clients ignore.
        if (!co_await out.write(": keepalive\n\n")) co_return;
      }
    }
  };
  return r;
}

}  // namespace orvane::web
