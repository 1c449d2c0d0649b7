#include "orvane/ipc/json_rpc.hpp"

#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/core/serial/record.hpp"

// The field tables compile the plain codec of every member type even where a custom one is set;
// these give generic values one (found through the Source/Sink argument). The toolkit has none.
namespace orvane::core::serial {
static void read_value(Source& s, nlohmann::json& v) { v = content_to_value(s.buffer()); }
static void write_value(Sink& s, const nlohmann::json& v) { value_to_content(v).write(s); }
}  // namespace orvane::core::serial

namespace orvane::ipc {
namespace {

namespace serial = core::serial;

void read_any(serial::Source& s, nlohmann::json& v) { serial::read_value(s, v); }
void write_any(serial::Sink& s, const nlohmann::json& v) { serial::write_value(s, v); }

// A present key gives a value, null included.
void read_present(serial::Source& s, std::optional<nlohmann::json>& v) { v = serial::content_to_value(s.buffer()); }
void write_present(serial::Sink& s, const std::optional<nlohmann::json>& v) {
  if (v) write_any(s, *v);
  else s.none();
}

}  // namespace
}  // namespace orvane::ipc

namespace orvane::core::serial {

template <> struct Record<ipc::JsonRpcError> {
  using T = ipc::JsonRpcError;
  static constexpr std::string_view name = "JsonRpcError";
  static constexpr auto fields =
      std::make_tuple(field("code", &T::code), field("message", &T::message),
                      field("data", &T::data, kSkipNone).with_codec(&ipc::read_present, &ipc::write_present));
};

template <> struct Record<ipc::JsonRpcRequest> {
  using T = ipc::JsonRpcRequest;
  static constexpr std::string_view name = "JsonRpcRequest";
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

void read_value(core::serial::Source& s, JsonRpcError& v) { core::serial::read_record(s, v); }
void write_value(core::serial::Sink& s, const JsonRpcError& v) { core::serial::write_record(s, v); }
void read_value(core::serial::Source& s, JsonRpcRequest& v) { core::serial::read_record(s, v); }
void write_value(core::serial::Sink& s, const JsonRpcRequest& v) { core::serial::write_record(s, v); }
void read_value(core::serial::Source& s, JsonRpcResponse& v) { core::serial::read_record(s, v); }
void write_value(core::serial::Sink& s, const JsonRpcResponse& v) { core::serial::write_record(s, v); }

}  // namespace orvane::ipc
