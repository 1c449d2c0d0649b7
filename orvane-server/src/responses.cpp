#include "orvane/server/responses.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/core/serial/record.hpp"

// The field tables compile the plain reader of every member type even where a custom one is set.
namespace orvane::core::serial {
static void read_value(Source& s, nlohmann::json& v) { read_json_value(s, v); }
}  // namespace orvane::core::serial

namespace orvane::server {

ipc::JsonRpcResponse success(nlohmann::json id, nlohmann::json result) {
  ipc::JsonRpcResponse r;
  r.result = std::move(result);
  r.id = std::move(id);
  return r;
}

ipc::JsonRpcResponse error_response(nlohmann::json id, std::int32_t code, std::string message) {
  ipc::JsonRpcResponse r;
  r.error = ipc::JsonRpcError{code, std::move(message), std::nullopt};
  r.id = std::move(id);
  return r;
}

ipc::JsonRpcResponse error_with_data(nlohmann::json id, std::int32_t code, std::string message, nlohmann::json data) {
  ipc::JsonRpcResponse r;
  r.error = ipc::JsonRpcError{code, std::move(message), std::move(data)};
  r.id = std::move(id);
  return r;
}

namespace {

// The request as it arrives: an absent "id" (a notification) is told apart from "id":null. The
// params are a generic value, or read by a method's own reader from the text itself.
template <class Params> struct RequestWireOf {
  std::string jsonrpc;
  std::string method;
  Params params;
  std::optional<nlohmann::json> id;
};
struct TextParams {
  const std::function<void(core::serial::Source&)>* read = nullptr;
};
using RequestWire = RequestWireOf<nlohmann::json>;
using RequestHeadWire = RequestWireOf<TextParams>;

void read_params(core::serial::Source& s, nlohmann::json& v) { core::serial::read_json_value(s, v); }
void read_params(core::serial::Source& s, TextParams& v) { (*v.read)(s); }
void read_present(core::serial::Source& s, std::optional<nlohmann::json>& v) {
  const core::serial::Kind kind = s.peek();
  if (kind == core::serial::Kind::Seq || kind == core::serial::Kind::Map) {
    const auto* text = dynamic_cast<const core::serial::JsonTextSource*>(&s);
    if (text != nullptr && !id_fits(text->text().substr(text->offset()))) {
      s.fail(fmt::format("invalid value: an array or object id longer than {} bytes", kMaxIdBytes));
    }
  }
  core::serial::read_json_value(s, v.emplace());
}
void write_present(core::serial::Sink& s, const std::optional<nlohmann::json>& v) {
  if (v) core::serial::write_json_value(s, *v);
  else s.none();
}

// Messages of a read that found well-formed JSON of the wrong shape; every other message is
// about the text itself. The nesting limit and the memory budget count as shape: the text may
// well be JSON, but not a request this server reads.
bool shape_error(std::string_view message) {
  static constexpr std::string_view kShape[] = {"missing field", "duplicate field", "unknown field",
                                                "unknown variant", "invalid length", "invalid type",
                                                "invalid value", "recursion limit exceeded",
                                                "too much memory for a value"};
  for (std::string_view prefix : kShape) {
    if (message.starts_with(prefix)) return true;
  }
  return false;
}

// The reader's message for a fault at `at`, positioned as the reader positions it.
std::string fault_at(std::string_view text, std::size_t at, std::string message) {
  core::serial::JsonTextSource s(text, at);
  try {
    s.fail(std::move(message));
  } catch (const core::serial::ReadError& e) {
    return e.what();
  }
  return {};
}

// The syntax fault of text nested past the reader's limit, or nothing when it is complete JSON:
// the brackets are followed without recursion (one bit per open one), the scalars read by the
// reader itself, so a line of a million `[` costs its length once.
std::optional<std::string> nested_syntax_fault(std::string_view text) {
  std::vector<bool> open;  // true: an object
  std::size_t pos = 0;
  const auto next = [&]() -> int {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\t' || text[pos] == '\r')) ++pos;
    return pos < text.size() ? static_cast<unsigned char>(text[pos]) : -1;
  };
  // At a byte that breaks the text: positioned past it, as the reader does.
  const auto broken = [&](std::string message) { return fault_at(text, std::min(pos + 1, text.size()), std::move(message)); };
  const auto eof_in = [&] { return std::string(open.back() ? "EOF while parsing an object" : "EOF while parsing a list"); };
  // One scalar (a key too), read by the reader: its fault, or nothing with `pos` past it.
  const auto scalar = [&]() -> std::optional<std::string> {
    core::serial::JsonTextSource s(text, pos);
    try {
      s.skip();
    } catch (const core::serial::ReadError& e) {
      return std::string(e.what());
    }
    pos = s.offset();
    return std::nullopt;
  };
  // At the start of an object's member: its key and colon.
  const auto member = [&](int c) -> std::optional<std::string> {
    if (c != '"') return broken("key must be a string");
    if (auto fault = scalar()) return fault;
    const int after = next();
    if (after == ':') {
      ++pos;
      return std::nullopt;
    }
    return after < 0 ? fault_at(text, pos, "EOF while parsing an object") : broken("expected `:`");
  };
  bool value = true;  // a value is due, else a separator or a close
  for (;;) {
    int c = next();
    if (value) {
      if (c == '[' || c == '{') {
        open.push_back(c == '{');
        ++pos;
        c = next();
        if (c == (open.back() ? '}' : ']')) {
          ++pos;
          open.pop_back();
          value = false;
          continue;
        }
        if (c < 0) return fault_at(text, pos, eof_in());
        if (open.back())
          if (auto fault = member(c)) return fault;
        continue;
      }
      if (auto fault = scalar()) return fault;
      value = false;
      continue;
    }
    if (open.empty()) {
      if (c >= 0) return broken("trailing characters");
      return std::nullopt;
    }
    const char close = open.back() ? '}' : ']';
    if (c == close) {
      ++pos;
      open.pop_back();
      continue;
    }
    if (c < 0) return fault_at(text, pos, eof_in());
    if (c != ',') return broken(open.back() ? "expected `,` or `}`" : "expected `,` or `]`");
    ++pos;
    c = next();
    if (c == close) return broken("trailing comma");
    if (c < 0) return fault_at(text, pos, eof_in());
    if (open.back())
      if (auto fault = member(c)) return fault;
    value = true;
  }
}

// The syntax fault of a line the record reader found of the wrong shape, when the line is no JSON
// text either: the reader stops at the first fault, and a line such as `[1,` or `"a" b` starts
// with a value of the wrong kind before its text breaks. A walk over the values, nothing kept;
// past the nesting limit the walk goes on without it, since deep text that never closes is no
// JSON either.
std::optional<std::string> syntax_fault(std::string_view line) {
  try {
    core::serial::detail::with_json_source(line, [](core::serial::Source& s) { s.skip(); });
  } catch (const core::serial::ReadError& e) {
    const std::string_view message = e.what();
    if (message.starts_with("recursion limit exceeded")) return nested_syntax_fault(line);
    if (!shape_error(message)) return std::string(message);
  }
  return std::nullopt;
}

// A top-level array whose first element is an object: a batch. Looks at two bytes, no more.
bool looks_like_batch(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || line[first] != '[') return false;
  const auto second = line.find_first_not_of(" \t\r\n", first + 1);
  return second != std::string_view::npos && line[second] == '{';
}

}  // namespace
}  // namespace orvane::server

namespace orvane::core::serial {
template <class Params> struct Record<server::RequestWireOf<Params>> {
  using T = server::RequestWireOf<Params>;
  static constexpr std::string_view name = "JsonRpcRequest";
  static constexpr auto fields = std::make_tuple(
      field("jsonrpc", &T::jsonrpc), field("method", &T::method),
      field("params", &T::params, kDefault).with_codec(&server::read_params, nullptr),
      field("id", &T::id).with_codec(&server::read_present, &server::write_present));
};
}  // namespace orvane::core::serial

namespace orvane::server {
namespace {
template <class Params> void read_value(core::serial::Source& s, RequestWireOf<Params>& v) {
  core::serial::read_record(s, v);
}
}  // namespace

bool id_fits(std::string_view text) {
  // The reader's own walk over the bound's bytes, keeping nothing: the value ends within them or
  // not (a fault in them is reported by the read that follows).
  core::serial::JsonTextSource s(text.substr(0, kMaxIdBytes));
  try {
    s.skip();
    return true;
  } catch (const core::serial::ReadError&) {
    return false;
  }
}

bool read_request_head(std::string_view line, const std::function<void(core::serial::Source&)>& read_params,
                       RequestHead& out) {
  RequestHeadWire wire;
  wire.params.read = &read_params;
  try {
    core::serial::detail::with_json_source(line, [&](core::serial::Source& s) { read_value(s, wire); });
  } catch (...) {
    return false;  // read again as any other line, for its own answer
  }
  out.method = std::move(wire.method);
  out.notification = !wire.id;
  if (wire.id) out.id = std::move(*wire.id);
  return true;
}

// One strict read of the line; a refusal is built from what that read found, and a line of the
// wrong shape is walked once more only to tell text that is no JSON from JSON that is no request.
ParsedLine parse_request_line(std::string_view line) {
  ParsedLine out{ParsedLine::Kind::Request, {}, std::nullopt};
  try {
    auto wire = core::serial::read_json<RequestWire>(line);
    out.request.jsonrpc = std::move(wire.jsonrpc);
    out.request.method = std::move(wire.method);
    out.request.params = std::move(wire.params);
    if (wire.id) out.request.id = std::move(*wire.id);
    else out.kind = ParsedLine::Kind::Notification;
    return out;
  } catch (const core::serial::ReadError& e) {
    out.kind = ParsedLine::Kind::Refused;
    if (!shape_error(e.what())) {
      out.refusal = error_response(nullptr, kParseError, std::string("Parse error: ") + e.what());
    } else if (auto fault = syntax_fault(line)) {
      out.refusal = error_response(nullptr, kParseError, "Parse error: " + *fault);
    } else if (looks_like_batch(line)) {
      out.refusal = error_response(nullptr, kInvalidRequest, "Invalid Request: batch requests are not supported");
    } else {
      out.refusal = error_response(nullptr, kInvalidRequest, std::string("Invalid Request: ") + e.what());
    }
    return out;
  }
}

void release_value(nlohmann::json& value) noexcept {
  // The strict reader nests no deeper than 128 levels: so deep goes the recursion at most.
  if (value.is_array()) {
    auto& items = *value.get_ptr<nlohmann::json::array_t*>();
    for (auto& item : items) release_value(item);
    nlohmann::json::array_t().swap(items);
  } else if (value.is_object()) {
    auto& members = *value.get_ptr<nlohmann::json::object_t*>();
    for (auto& member : members) release_value(member.second);
    members.clear();
  }
  value = nullptr;
}

std::string response_line(const ipc::JsonRpcResponse& response) {
  std::string out;
  out.reserve(128);
  core::serial::append_json(out, response);
  if (out.size() > kMaxAnswerBytes) {
    const std::size_t size = out.size();
    out.clear();
    out.shrink_to_fit();
    core::serial::append_json(out, error_response(response.id, kInternalError,
                                                  fmt::format("Output too large: {} bytes (at most {})", size, kMaxAnswerBytes)));
  }
  out.push_back('\n');
  return out;
}

}  // namespace orvane::server
