#pragma once
// The server side of the family handshake: the client's hello and its answer to the challenge are
// relayed to the local security provider, which creates the session, checks the answer, hands out
// the session key and picks the cipher. One sequence serves both framings (length-prefixed frames
// and JSON lines); the read-ahead of the connection's reader passes on to what follows.

#include "orvane/core/runtime/asio.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "orvane/ipc/mirl.hpp"
#include "orvane/server/posture.hpp"

namespace orvane::server {

class StreamReader;

using ipc::mirl::HandshakeResult;
using ipc::mirl::MirlHandshakeError;

/// Handshake frames and lines, and provider replies, are at most this long.
inline constexpr std::size_t max_handshake_message = 64 * 1024;
/// From accept to HandshakeComplete, the first peek included.
inline constexpr std::chrono::seconds handshake_limit{10};

enum class MirlFraming { LengthPrefixed, JsonLine };

/// The family seed for the provider: MIRL_FAMILY_SEED, else FAMILY_SEED, trimmed, as standard
/// base64; none when absent or blank. Read afresh on each call.
std::optional<std::string> load_family_seed();

/// Strict standard base64 (canonical padding); none when the text does not decode.
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

/// How a session id appears in logs: 16 hexadecimal digits of its BLAKE2b hash.
std::string short_hash(std::string_view text);

/// True when the socket file, its directory and (once connected) the process answering belong to
/// this user, with no group or other access to the socket or the directory.
bool provider_socket_is_private(const std::filesystem::path& socket, std::string* why = nullptr);

/// One request line to the provider over a fresh connection, one response line: the `result`,
/// or ProviderConnect, Io, Json, ProviderError, NoResult. Every step is bounded.
boost::asio::awaitable<nlohmann::json> provider_call(const MirlHandshakeConfig& config, std::string_view method,
                                                     nlohmann::json params);

/// The four-message handshake on the connection read through `reader`. Throws MirlHandshakeError.
/// Without a family seed nothing stands in for it: the create call carries no "family_seed".
boost::asio::awaitable<HandshakeResult> perform_server_handshake(StreamReader& reader, const MirlHandshakeConfig& config,
                                                                 MirlFraming framing);

}  // namespace orvane::server
