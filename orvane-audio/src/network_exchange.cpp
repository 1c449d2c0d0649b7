// The audio provider's exchange: one request line over a new Unix-socket connection, one reply
// line, every step bounded by the IPC library's exchange.
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

#include "orvane/audio/backends.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/desktop/runtime_tasks.hpp"
#include "orvane/ipc/exchange.hpp"
#include <nlohmann/json.hpp>

namespace orvane::audio {

namespace {

std::string base64(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return {};
  // The encoded length includes the closing NUL that libsodium writes: 4 bytes need 8 characters
  // and the NUL, so 9 are allocated and the resize below cuts back to 8.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// "connect: ...", "write: timed out", "read: reply over N bytes": the stage, then what failed.
NetworkAudioError exchange_failure(const ipc::ExchangeError& e, std::size_t max_reply) {
  using Stage = ipc::ExchangeError::Stage;
  using Cause = ipc::ExchangeError::Cause;
  // A stage that is neither connect nor write is named read.
  const char* stage = e.stage() == Stage::Connect ? "connect: " : e.stage() == Stage::Write ? "write: " : "read: ";
  switch (e.cause()) {
    case Cause::Timeout: return NetworkAudioError(std::string(stage) + "timed out");
    case Cause::TooLong: return NetworkAudioError(fmt::format("{}reply over {} bytes", stage, max_reply));
    case Cause::Transport:
    case Cause::Io: break;
  }
  // Transport and I/O causes have no wording of their own here, so the exception's text follows
  // the stage.
  return NetworkAudioError(stage + std::string(e.what()));
}

}  // namespace

// Builds the complete request, newline included. Each float is written low byte first whatever the
// host's byte order: 1.0 is 0x3F800000, so its bytes are 00 00 80 3F and its base64 is AACAPw==.
std::string play_request_line(std::span<const float> samples, std::uint32_t sample_rate) {
  std::vector<std::uint8_t> bytes(samples.size() * 4);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &samples[i], 4);
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
  // The text is put together by hand, which works because the inserted values are base64 and an
  // integer and need no JSON escaping. Doubled braces stand for single ones in the format string.
  return fmt::format(R"({{"id":1,"jsonrpc":"2.0","method":"audio.play","params":{{"channels":1,"data":"{}","format":"f32le","sample_rate":{}}}}})"
                     "\n",
                     base64(bytes), sample_rate);
}

void judge_reply(std::string_view line) {
  core::serial::JsonValue reply;
  try {
    reply = core::serial::read_json<core::serial::JsonValue>(line);
  } catch (const std::exception& e) {
    throw NetworkAudioError(std::string("parse: ") + e.what());
  }
  const auto& v = reply.get();
  // Any valid JSON without an error member passes, even if it is not an object. The test is for
  // the key, so an error of null also counts as a failure.
  if (v.is_object() && v.contains("error")) {
    std::string text;
    core::serial::JsonTextSink sink(text);
    core::serial::write_json_value(sink, v["error"]);
    throw NetworkAudioError("audio.play error: " + text);
  }
}

std::optional<std::string> provider_socket_path(std::string_view endpoint) {
  std::string path(endpoint.substr(0, 7) == "unix://" ? endpoint.substr(7) : endpoint);
  if (path.empty() || path.front() != '/') return std::nullopt;
  struct stat st {};
  // lstat does not follow a link, so a symlink to a socket is refused too.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  // The socket must belong to this user or to root.
  if (st.st_uid != ::getuid() && st.st_uid != 0) return std::nullopt;
  return path;
}

void send_play_request(core::Runtime& runtime, const std::string& socket_path, std::span<const float> samples,
                       std::uint32_t sample_rate, const ProviderLimits& limits) {
  // Checked before the request is built, so an oversized sound is never encoded.
  if (samples.size() > limits.max_samples)
    throw NetworkAudioError(fmt::format("{} samples exceed {}", samples.size(), limits.max_samples));
  const ipc::ExchangeLimits bounds{limits.connect, limits.write, limits.reply, limits.max_reply_bytes};
  // The exchange's own stages end it first; the wait's bound only covers a runtime that stalls.
  const auto limit = limits.connect + limits.write + limits.reply + std::chrono::milliseconds(1000);
  std::string reply;
  try {
    // The request line is built before the wait begins, so encoding does not use up the limit. The
    // closure owns the line and the endpoint and moves them out, so it can run only once.
    reply = desktop::await_on<std::string>(
        runtime,
        [endpoint = core::TransportEndpoint::uds(socket_path), line = play_request_line(samples, sample_rate),
         bounds]() mutable { return ipc::exchange_line(std::move(endpoint), std::move(line), bounds); },
        limit);
  } catch (const ipc::ExchangeError& e) {
    throw exchange_failure(e, limits.max_reply_bytes);
  } catch (const std::exception& e) {
    // Other exceptions carry no stage and are reported under connect.
    throw NetworkAudioError(std::string("connect: ") + e.what());
  }
  // Kept outside the try block, so that a bad reply is not relabelled as a connection failure.
  judge_reply(reply);
}

}  // namespace orvane::audio
