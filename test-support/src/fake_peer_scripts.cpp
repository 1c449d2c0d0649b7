/*
 * Builds the scripts that tell a fake peer how to treat a connection: what to read, what to
 * answer, how long to wait and what to do afterwards. The factories fill in a `Script` and return
 * it by value; nothing here touches a socket. `serve` in fake_peer_state.hpp carries a script out
 * and calls `reply` with the request it has just read, which is how the JSON-RPC replies can echo
 * that request's id.
 */
#include "orvane/testing/fake_peer.hpp"

#include <nlohmann/json.hpp>

namespace orvane::testing {

// The id comes back as JSON text ready to splice into a reply: 7 stays 7 and a string keeps its
// quotes. Parsing is told not to throw, so a line that is no JSON object, or has no id, gives
// null.
std::string request_id_json(const std::string& request_line) {
  auto j = nlohmann::json::parse(request_line, nullptr, false);
  if (j.is_object()) {
    auto it = j.find("id");
    if (it != j.end()) return it->dump();
  }
  return "null";
}

namespace {

std::string fill_id(std::string text, const std::string& request) {
  const std::string token = "{id}";
  auto pos = text.find(token);
  if (pos == std::string::npos) return text;
  const std::string id = request_id_json(request);
  while (pos != std::string::npos) {
    text.replace(pos, token.size(), id);
    // The search goes on behind the inserted id, so an id that itself contains {id} is not
    // expanded again.
    pos = text.find(token, pos + id.size());
  }
  return text;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

Script Script::canned(std::string line) {
  Script s;
  s.reply = [line = std::move(line)](const std::string& req) { return fill_id(line, req) + "\n"; };
  return s;
}

Script Script::no_line_end(std::string text) {
  Script s;
  s.reply = [text = std::move(text)](const std::string& req) { return fill_id(text, req); };
  return s;
}

Script Script::huge_line(std::size_t bytes) {
  Script s;
  s.reply = [bytes](const std::string& req) {
    std::string head = R"({"jsonrpc":"2.0","id":)" + request_id_json(req) + R"(,"result":")";
    const std::string tail = "\"}\n";
    std::string out = head;
    // `bytes` counts the whole line with its newline. For id 7 the head takes 34 bytes and the
    // tail 3, so 100 asks for 63 fillers. At 37 or less the bare line goes out, because the
    // unsigned subtraction would wrap below that.
    if (bytes > head.size() + tail.size()) out.append(bytes - head.size() - tail.size(), 'x');
    out += tail;
    return out;
  };
  return s;
}

Script Script::wrong_id() {
  Script s;
  s.reply = [](const std::string& req) {
    auto j = nlohmann::json::parse(req, nullptr, false);
    nlohmann::json id = 424242;
    // An unsigned id 7 is answered as 1007; a request with any other id, or none, gets the fixed
    // number.
    if (j.is_object() && j.contains("id") && j["id"].is_number_unsigned()) id = j["id"].get<std::uint64_t>() + 1000;
    return std::string(R"({"jsonrpc":"2.0","result":true,"id":)") + id.dump() + "}\n";
  };
  return s;
}

Script Script::error_null(std::string result_json) {
  return canned(R"({"jsonrpc":"2.0","result":)" + result_json + R"(,"error":null,"id":{id}})");
}

Script Script::garbage() {
  Script s;
  s.reply = [](const std::string&) { return std::string("\x01\xff garbage, not JSON at all {]\n"); };
  return s;
}

Script Script::silence(Read read) {
  Script s;
  s.read = read;
  s.after = After::Silence;
  return s;
}

Script Script::early_close() {
  Script s;
  s.read = Read::Nothing;
  return s;
}

// Unlike `silence`, which goes on draining the socket, this never reads it, so a client that keeps
// writing finds its buffers full.
Script Script::stall() {
  Script s;
  s.read = Read::Nothing;
  s.after = After::Hold;
  return s;
}

Script Script::delayed(std::chrono::milliseconds delay, std::string line) {
  Script s = canned(std::move(line));
  s.delay = delay;
  return s;
}

Script Script::sink() { return Script{}; }

Script Script::respond(std::function<std::optional<std::string>(const std::string&)> fn, Read read) {
  Script s;
  s.read = read;
  s.reply = std::move(fn);
  return s;
}

Script Script::http(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers,
                    bool keep_alive) {
  Script s;
  s.read = Read::HttpRequest;
  s.after = keep_alive ? After::KeepAlive : After::Close;
  s.reply = [=](const std::string&) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    out += body;
    return out;
  };
  return s;
}

Script Script::http_chunked(int status, std::vector<std::string> chunks, std::chrono::milliseconds gap,
                            bool hold_open) {
  Script s;
  s.read = Read::HttpRequest;
  s.reply = [status](const std::string&) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
           "\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
  };
  // The head goes out as the reply and the chunks as pieces, with `gap` before each. Sizes are in
  // hex, so 26 bytes are announced as 1a. An empty string encodes as the zero-size chunk that ends
  // the body.
  for (auto& c : chunks) {
    char len[32];
    std::snprintf(len, sizeof len, "%zx\r\n", c.size());
    s.pieces.push_back(len + c + "\r\n");
  }
  // Held open, the body gets no closing chunk and stays unfinished for the client.
  if (!hold_open) s.pieces.push_back("0\r\n\r\n");
  s.delay = gap;
  s.after = hold_open ? After::Silence : After::Close;
  return s;
}

Script Script::frames(std::function<std::optional<std::string>(const std::string&)> fn) {
  Script s;
  s.read = Read::Frame;
  s.after = After::KeepAlive;
  s.reply = [fn = std::move(fn)](const std::string& payload) -> std::optional<std::string> {
    auto out = fn(payload);
    if (!out) return std::nullopt;
    // The prefix is four bytes, highest first: a payload of 258 bytes starts with 0, 0, 1, 2.
    const auto n = static_cast<std::uint32_t>(out->size());
    std::string framed;
    framed.push_back(static_cast<char>(n >> 24));
    framed.push_back(static_cast<char>(n >> 16));
    framed.push_back(static_cast<char>(n >> 8));
    framed.push_back(static_cast<char>(n));
    return framed + *out;
  };
  return s;
}

}  // namespace orvane::testing
