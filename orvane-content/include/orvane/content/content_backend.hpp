#pragma once
// The "content-provider" backend: where the provider is reached, its client (one JSON-RPC
// `content.resolve` per connection, after the family handshake when a seed is set), and the
// answers built from its outcome.

#include <utility>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "orvane/content/response.hpp"
#include "orvane/core/net/transport_endpoint.hpp"

namespace orvane::content {

struct ContentEndpoint {
  struct Unix {
    std::filesystem::path path;
    bool operator==(const Unix&) const = default;
  };
  struct Tcp {
    std::string address;
    bool operator==(const Tcp&) const = default;
  };
  std::variant<Unix, Tcp> value;

  /// "unix:{path}" or "tcp:{address}".
  std::string display() const;
  /// A TCP text splits at its last ":"; a port that does not parse gives port 0.
  core::TransportEndpoint to_transport_endpoint() const;
  bool operator==(const ContentEndpoint&) const = default;
};

class ContentBackendError {
 public:
  enum class Kind : std::uint8_t { Connect, Write, Serialize, Base64, Protocol };
  ContentBackendError(Kind kind, std::string display) : kind_(kind), display_(std::move(display)) {}
  static ContentBackendError connect(std::string_view endpoint, std::string_view error);
  Kind kind() const noexcept { return kind_; }
  /// "connect({endpoint}): {error}", "write: {error}", "serialize: {error}",
  /// "base64 decode: {error}" or the protocol message.
  const std::string& display() const noexcept { return display_; }

 private:
  Kind kind_;
  std::string display_;
};

struct ContentFound {
  std::string body;
  std::string mime_type;
};
struct ContentMissing {};
using ResolveOutcome = std::variant<ContentFound, ContentMissing, ContentBackendError>;

/// Reads one reply line of `content.resolve` (no line feed).
ResolveOutcome parse_resolve_reply(std::string_view line);

class ContentBackendClient {
 public:
  explicit ContentBackendClient(ContentEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

  /// Explicit socket, explicit TCP endpoint, the conventional socket, the discovery service,
  /// then the conventional path anyway. Never fails.
  static boost::asio::awaitable<ContentEndpoint> resolve_endpoint();
  static boost::asio::awaitable<std::optional<ContentEndpoint>> discover_content_endpoint();

  /// One `content.resolve` for the raw request path. Connect 2 s; each handshake frame 5 s and
  /// 64 KiB; write 5 s; the reply line 30 s and 16 MiB.
  boost::asio::awaitable<ResolveOutcome> resolve(std::string path);

  const ContentEndpoint& endpoint() const noexcept { return endpoint_; }

 private:
  ContentEndpoint endpoint_;
  std::atomic<std::uint64_t> next_id_{1};
};

/// The answer of the fallback for an outcome: 502 on failure, 404 without content, a notebook
/// page (with `kNotebookCsp`) when the path or the type says notebook, else the bytes as sent.
ContentResponse content_answer(std::string_view path, ResolveOutcome outcome, bool strip_sources,
                               std::uint64_t max_age);
/// The answer for "/": the provider's page as sent, else the dashboard page.
ContentResponse content_index_answer(ResolveOutcome outcome, std::string_view dashboard_page);

}  // namespace orvane::content
