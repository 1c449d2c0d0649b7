/*
 * Maps JSON-RPC requests, responses, errors and binary payloads to and from JSON, and reads the
 * replies to calls. A Record table lists the keys of a type, the read_value and write_value
 * overloads hand the type to the generic record code, and with_codec gives a field its own reader
 * and writer. Replies take another path: read_json_rpc_reply() fills a ReplyWire, whose result may
 * go straight to the caller's reader, and moves it into a JsonRpcReply for the error accessors to
 * look into.
 */
#include "orvane/ipc/json_rpc.hpp"
#include "orvane/ipc/json_rpc_call.hpp"

#include "orvane/core/serial/json.hpp"

#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/core/serial/record.hpp"

#include <sodium.h>

// The field tables compile the plain codec of every member type even where a custom one is set;
// these give generic values one (found through the Source/Sink argument). The toolkit has none.
namespace orvane::core::serial {
static void read_value(Source& s, nlohmann::json& v) { read_json_value(s, v); }
static void write_value(Sink& s, const nlohmann::json& v) { write_value_as_content(s, v); }
}  // namespace orvane::core::serial

namespace orvane::ipc {
namespace {

namespace serial = core::serial;

// These wrappers have one signature each, so their address can be given to with_codec without
// choosing among the read_value and write_value overloads.
void read_any(serial::Source& s, nlohmann::json& v) { serial::read_value(s, v); }
void write_any(serial::Sink& s, const nlohmann::json& v) { serial::write_value(s, v); }

// A present key gives a value, null included.
void read_present(serial::Source& s, std::optional<nlohmann::json>& v) { serial::read_json_value(s, v.emplace()); }
// An optional that holds JSON null is still set and is written as a value; only an empty one
// becomes none.
void write_present(serial::Sink& s, const std::optional<nlohmann::json>& v) {
  if (v) write_any(s, *v);
  else s.none();
}

constexpr std::string_view kBase64Expected = "a base64-encoded string";

void read_base64(serial::Source& s, std::vector<std::uint8_t>& v) {
  const std::string_view text = s.string_view(kBase64Expected);
  // An upper bound on the decoded size: 8 characters give room for 9 bytes where at most 6 are
  // needed. The extra 3 cover an incomplete last group.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character it cannot use and may still
  // return 0, so the text is valid only if end also reached its end. This variant expects the =
  // padding.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    s.fail_invalid_value("a string that is not base64", kBase64Expected);
  }
  out.resize(len);
  v = std::move(out);
}

void write_base64(serial::Sink& s, const std::vector<std::uint8_t>& v) {
  // The length macro counts a terminating NUL: 4 bytes give 9, which is 8 characters and the NUL.
  std::string out(sodium_base64_ENCODED_LEN(v.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), v.data(), v.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  s.string(out);
}

}  // namespace
}  // namespace orvane::ipc

namespace orvane::core::serial {

template <> struct Record<ipc::BinaryPayload> {
  using T = ipc::BinaryPayload;
  static constexpr std::string_view name = "BinaryPayload";
  static constexpr auto fields =
      std::make_tuple(field("data", &T::data).with_codec(&ipc::read_base64, &ipc::write_base64));
};

template <> struct Record<ipc::JsonRpcError> {
  using T = ipc::JsonRpcError;
  static constexpr std::string_view name = "JsonRpcError";
  // The codec of data keeps "data": null apart from an absent key, which leaves the optional
  // empty.
  static constexpr auto fields =
      std::make_tuple(field("code", &T::code), field("message", &T::message),
                      field("data", &T::data, kSkipNone).with_codec(&ipc::read_present, &ipc::write_present));
};

template <> struct Record<ipc::JsonRpcRequest> {
  using T = ipc::JsonRpcRequest;
  static constexpr std::string_view name = "JsonRpcRequest";
  // Of the two free-form values only params is marked kDefault; id is not, unlike the id of a
  // response.
  static constexpr auto fields =
      std::make_tuple(field("jsonrpc", &T::jsonrpc), field("method", &T::method),
                      field("params", &T::params, kDefault).with_codec(&ipc::read_any, &ipc::write_any),
                      field("id", &T::id).with_codec(&ipc::read_any, &ipc::write_any));
};

template <> struct Record<ipc::JsonRpcResponse> {
  using T = ipc::JsonRpcResponse;
  static constexpr std::string_view name = "JsonRpcResponse";
  static constexpr auto fields =
      std::make_tuple(field("jsonrpc", &T::jsonrpc, kDefault),
                      field("result", &T::result, kSkipNone).with_codec(&ipc::read_present, &ipc::write_present),
                      field("error", &T::error, kSkipNone),
                      field("id", &T::id, kDefault).with_codec(&ipc::read_any, &ipc::write_any));
};

}  // namespace orvane::core::serial

namespace orvane::ipc {

// These overloads stand below the Record specialisations because a specialisation must be declared
// before the first use that would instantiate it.
void read_value(core::serial::Source& s, JsonRpcError& v) { core::serial::read_record(s, v); }
void write_value(core::serial::Sink& s, const JsonRpcError& v) { core::serial::write_record(s, v); }
void read_value(core::serial::Source& s, JsonRpcRequest& v) { core::serial::read_record(s, v); }
void write_value(core::serial::Sink& s, const JsonRpcRequest& v) { core::serial::write_record(s, v); }
void read_value(core::serial::Source& s, JsonRpcResponse& v) { core::serial::read_record(s, v); }
void write_value(core::serial::Sink& s, const JsonRpcResponse& v) { core::serial::write_record(s, v); }
void read_value(core::serial::Source& s, BinaryPayload& v) { core::serial::read_record(s, v); }
void write_value(core::serial::Sink& s, const BinaryPayload& v) { core::serial::write_record(s, v); }

}  // namespace orvane::ipc

// ---- answers read by the call helper ----


namespace orvane::ipc {
namespace {

// The "result" member: read by the caller's reader when one is given, else kept as a value.
struct ResultSlot {
  // Borrowed, not owned: it has to stay valid until the read ends.
  const ResultReader* reader = nullptr;
  // Needed beside value, which is null both for an absent result and for one that a reader
  // consumed.
  bool present = false;
  nlohmann::json value;
};

// The loose form of a response: error and id stay raw JSON, so a reply whose error has an
// unexpected shape can still be read and examined afterwards.
struct ReplyWire {
  std::optional<std::string> jsonrpc;
  ResultSlot result;
  std::optional<nlohmann::json> error;
  std::optional<nlohmann::json> id;
};

// The reader is used only if the pointer is set and the ResultReader behind it is not empty. It
// must take the value from the source itself, and nothing is then stored in value.
void read_slot(serial::Source& s, ResultSlot& v) {
  if (v.reader && *v.reader) (*v.reader)(s);
  else serial::read_json_value(s, v.value);
  v.present = true;
}
// The writing half of the codec pair. It writes the kept value, which is null if a reader consumed
// the result.
void write_slot(serial::Sink& s, const ResultSlot& v) { write_any(s, v.value); }

}  // namespace
}  // namespace orvane::ipc

namespace orvane::core::serial {

template <> struct Record<ipc::ReplyWire> {
  using T = ipc::ReplyWire;
  // The same name as the record of the typed response, although this is a separate type.
  static constexpr std::string_view name = "JsonRpcResponse";
  static constexpr auto fields =
      std::make_tuple(field("jsonrpc", &T::jsonrpc, kDefault),
                      field("result", &T::result, kDefault).with_codec(&ipc::read_slot, &ipc::write_slot),
                      field("error", &T::error, kDefault).with_codec(&ipc::read_present, &ipc::write_present),
                      field("id", &T::id, kDefault).with_codec(&ipc::read_present, &ipc::write_present));
};

}  // namespace orvane::core::serial

namespace orvane::ipc {

// Both ways of reading the result end in has_result; reply.result holds the JSON only when
// read_result is empty, and stays null otherwise. The pointer to read_result lives in the local
// wire, so it does not outlast the call.
JsonRpcReply read_json_rpc_reply(std::string_view text, const ResultReader& read_result, bool non_object_is_empty) {
  ReplyWire wire;
  wire.result.reader = &read_result;
  core::serial::detail::with_json_source(text, [&](core::serial::Source& s) {
    const auto kind = s.peek();
    // With the flag set, a bare value such as 42 is skipped and gives a reply with no result,
    // error or id. Arrays are not skipped: like objects, they go to read_record.
    if (non_object_is_empty && kind != core::serial::Kind::Map && kind != core::serial::Kind::Seq) s.skip();
    else core::serial::read_record(s, wire);
  });
  JsonRpcReply reply;
  reply.jsonrpc = std::move(wire.jsonrpc);
  reply.has_result = wire.result.present;
  reply.result = std::move(wire.result.value);
  reply.error = std::move(wire.error);
  reply.id = std::move(wire.id);
  return reply;
}

std::optional<std::int32_t> JsonRpcReply::error_code() const {
  const auto* e = failure();
  if (!e || !e->is_object()) return std::nullopt;
  const auto c = e->find("code");
  if (c == e->end()) return std::nullopt;
  // Unsigned comes first because is_number_integer() is true for it as well, and reading
  // 18446744073709551615 as a signed number would give -1, which looks like a valid code. Negative
  // codes such as -32601 take the second branch; 3000000000 and fractions give no code.
  if (c->is_number_unsigned()) {
    const auto u = c->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT32_MAX)) return static_cast<std::int32_t>(u);
  } else if (c->is_number_integer()) {
    const auto i = c->get<std::int64_t>();
    if (i >= INT32_MIN && i <= INT32_MAX) return static_cast<std::int32_t>(i);
  }
  return std::nullopt;
}

// The fallback stands in when there is no error object or its message is absent or not a string.
// An empty message string is returned as it is.
std::string JsonRpcReply::error_message(std::string_view fallback) const {
  const auto* e = failure();
  if (e && e->is_object()) {
    if (auto m = e->find("message"); m != e->end() && m->is_string()) return m->get<std::string>();
  }
  return std::string(fallback);
}

// The strict counterpart of the two accessors above: it throws where they give nullopt or the
// fallback. An error of JSON null counts as present and goes on to from_value.
JsonRpcError JsonRpcReply::typed_error() const {
  if (!error) throw core::serial::ReadError("missing field `error`");
  return core::serial::from_value<JsonRpcError>(*error);
}

}  // namespace orvane::ipc
