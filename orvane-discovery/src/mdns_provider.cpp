/*
 * Finds visualization providers by multicast DNS and then queries them over HTTP.
 * discover_for_service opens a UDP socket, and a coroutine on a strand sends one query and gathers
 * answers until the network falls quiet or the time-out is reached. A packet's records are reduced
 * to one ProviderMetadata; a DiscoveryError at that stage drops only that packet. The resulting
 * provider objects keep their endpoint and an HTTP client, and fetch JSON below that endpoint when
 * asked. The socket and its deadline timers share unguarded state, so both have to run on the same
 * strand.
 */
#include <utility>

#include "orvane/discovery/mdns_provider.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <system_error>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "orvane/core/base/duration_text.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/config/constants/timeouts.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/ipc/exchange.hpp"

namespace orvane::discovery {

namespace {
constexpr std::string_view kTarget = "orvane_discovery::mdns_provider";

// DNS names compare without regard to case, and one trailing root dot is optional: "Host.local."
// equals "host.local". The cast to unsigned char matters because std::tolower is undefined for
// negative character values.
bool same_name(std::string_view a, std::string_view b) {
  if (!a.empty() && a.back() == '.') a.remove_suffix(1);
  if (!b.empty() && b.back() == '.') b.remove_suffix(1);
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}
bool ends_with_service(std::string_view name, std::string_view service) {
  // At least one character and a dot must precede the service, so the bare service name is no
  // instance. The check also keeps the unsigned index below from wrapping.
  if (name.size() <= service.size() + 1) return false;
  return name[name.size() - service.size() - 1] == '.' && same_name(name.substr(name.size() - service.size()), service);
}

// Picks by lowest priority, then at random in proportion to weight. srvs must not be empty, which
// provider_from_records ensures by throwing first; the reference returned points into the caller's
// records.
const SrvRecord& choose_srv(const std::vector<const SrvRecord*>& srvs) {
  std::uint16_t best = UINT16_MAX;
  for (auto* s : srvs) best = std::min(best, s->priority);
  std::vector<const SrvRecord*> cand;
  std::uint32_t total = 0;
  for (auto* s : srvs) {
    if (s->priority == best) {
      cand.push_back(s);
      total += s->weight;
    }
  }
  thread_local std::mt19937 rng{std::random_device{}()};
  if (total == 0) return *cand[std::uniform_int_distribution<std::size_t>(0, cand.size() - 1)(rng)];
  // r falls in 0 to total - 1. With weights 10, 0 and 30 the total is 40: r = 5 takes the first,
  // while r = 10 becomes 0 after the first, skips the second and takes the third, so the chances
  // are 10 and 30 in 40.
  std::uint32_t r = std::uniform_int_distribution<std::uint32_t>(0, total - 1)(rng);
  for (auto* s : cand) {
    if (s->weight == 0) continue;
    if (s->weight > r) return *s;
    r -= s->weight;
  }
  return *cand.back();
}
}  // namespace

ProviderMetadata provider_from_records(const ParsedRecords& rec, const std::string& service,
                                       const std::string& source_host) {
  // Instances of our service type are named under it (RFC 6763, 4.1): their SRV records are ours.
  std::vector<const SrvRecord*> srvs;
  for (const auto& s : rec.srv_records)
    if (ends_with_service(s.name, service)) srvs.push_back(&s);
  if (srvs.empty()) {
    if (!rec.srv_records.empty()) throw DiscoveryError::mdns_failed("response names another service type");
    core::log::warn(kTarget, "mDNS service at {} has no SRV port record - skipping (no port assumptions)", source_host);
    throw DiscoveryError::no_advertised_port();
  }
  const SrvRecord& srv = choose_srv(srvs);
  core::log::debug(kTarget, "Selected SRV instance {}:{} (RFC 2782 priority/weight)", srv.target, srv.port);
  // The sender's address is the fallback when no address record names the SRV target. An A record
  // is preferred to an AAAA record, whatever their order in the packet.
  std::string host = source_host;
  if (auto a = std::find_if(rec.a_records.begin(), rec.a_records.end(), [&](const ARecord& r) { return same_name(r.name, srv.target); });
      a != rec.a_records.end()) {
    host = boost::asio::ip::address_v4(a->address).to_string();
  } else if (auto b = std::find_if(rec.aaaa_records.begin(), rec.aaaa_records.end(),
                                   [&](const AaaaRecord& r) { return same_name(r.name, srv.target); });
             b != rec.aaaa_records.end()) {
    host = fmt::format("[{}]", boost::asio::ip::address_v6(b->address).to_string());
  }
  ProviderMetadata m;
  m.endpoint = fmt::format("http://{}:{}", host, srv.port);
  m.protocol = "http";
  m.capabilities = {"visualization.veltan-provider", "visualization.topology-provider"};
  std::optional<std::string> name;
  for (const auto& t : rec.txt_records) {
    // TXT records belong to the service instance, so they are matched on the SRV record's own name
    // and not on its target host.
    if (!same_name(t.name, srv.name)) continue;
    if (auto c = std::find_if(t.attributes.begin(), t.attributes.end(), [](auto& kv) { return kv.first == "capabilities"; });
        c != t.attributes.end()) {
      std::string_view v = c->second;
      // Splits at commas: "a,b" gives a from pos 0 and b from pos 2. The end test follows the
      // append because the last piece has no comma after it.
      for (std::size_t pos = 0;;) {
        auto comma = v.find(',', pos);
        m.capabilities.emplace_back(core::env::trim(v.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos)));
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
      }
    }
    // The first matching TXT record that has a name decides it, whereas capabilities add up over
    // all matching records.
    if (!name) {
      if (auto n = std::find_if(t.attributes.begin(), t.attributes.end(), [](auto& kv) { return kv.first == "name"; });
          n != t.attributes.end())
        name = n->second;
    }
  }
  m.name = name.value_or("mDNS Provider");
  core::log::info(kTarget, "Discovered provider via mDNS: {} at {}", m.name, m.endpoint);
  return m;
}

ProviderMetadata parse_mdns_response(std::span<const std::uint8_t> message, const std::string& source_host,
                                     const std::string& service_type) {
  return provider_from_records(parse_dns_response(message, source_host), service_type, source_host);
}

// ---- the discovery run ----

namespace mdns_wire {
struct VeltansResponse {
  std::vector<core::VeltanInfo> veltans;
};
struct TopologyResponse {
  std::vector<core::TopologyEdge> edges;
};
void read_value(core::serial::Source& s, VeltansResponse& v);
void read_value(core::serial::Source& s, TopologyResponse& v);
}  // namespace mdns_wire

}  // namespace orvane::discovery

namespace orvane::core::serial {
template <> struct Record<discovery::mdns_wire::VeltansResponse> {
  static constexpr std::string_view name = "VeltansResponse";
  static constexpr auto fields = std::make_tuple(field("veltans", &discovery::mdns_wire::VeltansResponse::veltans));
};
template <> struct Record<discovery::mdns_wire::TopologyResponse> {
  static constexpr std::string_view name = "TopologyResponse";
  static constexpr auto fields = std::make_tuple(field("edges", &discovery::mdns_wire::TopologyResponse::edges));
};
}  // namespace orvane::core::serial

namespace orvane::discovery {

namespace mdns_wire {
// Providers answer either {"veltans": [...]} or the bare list.
void read_value(core::serial::Source& s, VeltansResponse& v) {
  if (s.peek() == core::serial::Kind::Seq) core::serial::read_value(s, v.veltans);
  else core::serial::read_record(s, v);
}
void read_value(core::serial::Source& s, TopologyResponse& v) { core::serial::read_record(s, v); }
}  // namespace mdns_wire

namespace {
namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

constexpr const char* kGroup = "224.0.0.251";
constexpr std::uint16_t kPort = 5353;

std::string host_text(const udp::endpoint& e) {
  const auto a = e.address();
  return a.is_v6() ? fmt::format("[{}]", a.to_string()) : a.to_string();
}

/// Cancels the socket's pending receive when the time is reached, unless disarmed first.
class ReceiveDeadline {
 public:
  // The timer takes the socket's executor, so its handler runs on the same strand as the receive.
  // The handler holds its own shares of the state and the socket, since a cancelled wait still
  // completes later, possibly after this object is gone.
  ReceiveDeadline(const std::shared_ptr<udp::socket>& sock, Clock::time_point at)
      : st_(std::make_shared<State>(sock->get_executor())) {
    st_->timer.expires_at(at);
    st_->timer.async_wait([st = st_, sock](const boost::system::error_code& ec) {
      // Cancelling the timer cannot recall a handler already queued with success. Without the
      // armed test such a handler would cancel whichever operation the socket started next.
      if (ec || !st->armed) return;
      st->fired = true;
      boost::system::error_code ignored;
      sock->cancel(ignored);
    });
  }
  ~ReceiveDeadline() { disarm(); }
  ReceiveDeadline(const ReceiveDeadline&) = delete;
  ReceiveDeadline& operator=(const ReceiveDeadline&) = delete;
  // Returns whether the deadline cancelled the operation. The answer is final, as the handler does
  // nothing once armed is false; a second call, such as the destructor makes, is harmless.
  bool disarm() {
    st_->armed = false;
    st_->timer.cancel();
    return st_->fired;
  }

 private:
  struct State {
    explicit State(const asio::any_io_executor& ex) : timer(ex) {}
    asio::steady_timer timer;
    bool armed = true;
    bool fired = false;
  };
  std::shared_ptr<State> st_;
};

// Sends one query and listens. A failed send or a socket error ends the run with what has been
// found so far, not with an exception.
awaitable<std::vector<MdnsVisualizationProvider>> query_services(std::shared_ptr<udp::socket> sock,
                                                                 std::string service,
                                                                 std::chrono::nanoseconds timeout) {
  const auto start = Clock::now();
  const auto deadline = start + timeout;
  const auto listen_until = start + std::min<std::chrono::nanoseconds>(MdnsVisualizationProvider::min_listen, timeout);
  std::vector<MdnsVisualizationProvider> out;

  const auto query = build_mdns_query(service);
  const udp::endpoint group(asio::ip::make_address_v4(kGroup), kPort);
  boost::system::error_code ec;
  {
    ReceiveDeadline guard(sock, deadline);
    co_await sock->async_send_to(asio::buffer(query), group, asio::redirect_error(asio::use_awaitable, ec));
    // A cancelled send reports operation_aborted, so the code is replaced to make the log name the
    // time-out.
    if (guard.disarm()) ec = asio::error::timed_out;
  }
  if (ec) {
    const auto e = DiscoveryError::mdns_failed(fmt::format("Failed to send mDNS query: {}", ec.message()));
    core::log::warn(kTarget, "mDNS discovery failed: {}", e.what());
    co_return out;
  }
  core::log::debug(kTarget, "Sent mDNS query for service: {}", service);

  std::vector<std::uint8_t> buf(MdnsVisualizationProvider::receive_buffer_len);
  for (;;) {
    // Each packet restarts the quiet gap, but the wait lasts at least to listen_until and at most
    // to deadline. If the gap were 1 s, the floor 2 s and the time-out 5 s, a wait begun at 0.2 s
    // would end at 2 s, one begun at 3 s at 4 s, and one begun at 4.5 s at 5 s.
    const auto wait_until = std::min(deadline, std::max(Clock::now() + MdnsVisualizationProvider::quiet_gap, listen_until));
    udp::endpoint sender;
    std::size_t n = 0;
    bool expired = false;
    {
      ReceiveDeadline guard(sock, wait_until);
      n = co_await sock->async_receive_from(asio::buffer(buf), sender, asio::redirect_error(asio::use_awaitable, ec));
      expired = guard.disarm();
    }
    // Tested before ec because the deadline's cancel also sets ec, and that is a normal end.
    if (expired) {
      if (wait_until >= deadline && Clock::now() >= deadline) {
        // What was heard before the time-out is still a result.
        core::log::warn(kTarget, "mDNS discovery timed out after {}", core::duration_text(timeout));
      }
      break;
    }
    if (ec) {
      core::log::debug(kTarget, "Socket error: {}", ec.message());
      break;
    }
    const std::string host = host_text(sender);
    core::log::debug(kTarget, "Received mDNS response from {}:{}: {} bytes", host, sender.port(), n);
    // Covers a single packet, so that a bad one does not end the listening. Exceptions of other
    // types still leave the run.
    try {
      auto meta = parse_mdns_response(std::span<const std::uint8_t>(buf.data(), n), host, service);
      // Responders repeat their answers; one provider per endpoint.
      const bool known = std::any_of(out.begin(), out.end(), [&](const MdnsVisualizationProvider& p) {
        return p.endpoint() == meta.endpoint;
      });
      if (!known) {
        // Copied before the move: the constructor's two parameters are built in no fixed order, so
        // meta.endpoint could otherwise be read after meta was moved from.
        std::string endpoint = meta.endpoint;
        out.emplace_back(std::move(endpoint), std::move(meta));
      }
    } catch (const DiscoveryError&) {
      // Queries, other services' answers and unreadable packets are not ours.
    }
  }
  co_return out;
}

// Takes ownership of fd: the socket closes it once assign has succeeded, and until then it must be
// closed by hand.
awaitable<std::vector<MdnsVisualizationProvider>> run_on_strand(int fd, std::string service,
                                                                std::chrono::nanoseconds timeout) {
  auto sock = std::make_shared<udp::socket>(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  sock->assign(udp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    throw DiscoveryError::mdns_failed(fmt::format("Failed to convert to ostrun socket: {}", ec.message()));
  }
  auto found = co_await query_services(sock, std::move(service), timeout);
  // Closed explicitly because a deadline handler still waiting in the queue may hold the socket,
  // and with it the port, a little longer.
  sock->close(ec);
  co_return found;
}

[[noreturn]] void throw_errno(const char* what) {
  const std::error_code ec(errno, std::generic_category());
  throw std::system_error(ec, what);
}
}  // namespace

// Returns a non-blocking descriptor that the caller owns. Any failure after the socket call closes
// it before throwing.
int MdnsVisualizationProvider::create_multicast_socket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) throw_errno("socket");
  auto fail = [fd](const char* what) {
    // close may change errno, so the cause is kept across it.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    throw_errno(what);
  };
  const int on = 1;
  // Both options have to be set before bind to let this socket share the mDNS port with a
  // responder on the same machine that allows it.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) fail("SO_REUSEADDR");
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) fail("SO_REUSEPORT");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) fail("bind");
  ip_mreq mreq{};
  ::inet_pton(AF_INET, kGroup, &mreq.imr_multiaddr);
  mreq.imr_interface.s_addr = htonl(INADDR_ANY);
  if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) fail("IP_ADD_MEMBERSHIP");
  const unsigned char ttl = 255;
  if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) fail("IP_MULTICAST_TTL");
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) fail("SO_BROADCAST");
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fail("O_NONBLOCK");
  core::log::debug(kTarget, "Created multicast socket: joined group {}, bound to port {}", kGroup, kPort);
  return fd;
}

MdnsVisualizationProvider::MdnsVisualizationProvider(std::string endpoint, ProviderMetadata metadata)
    : client_(ipc::LocalHttpClient::with_timeout(http_timeout)),
      endpoint_(std::move(endpoint)),
      metadata_(std::move(metadata)) {}

awaitable<std::vector<MdnsVisualizationProvider>> MdnsVisualizationProvider::discover_for_service(std::string service) {
  const auto timeout = core::constants::timeouts::default_discovery_timeout();
  co_return co_await discover_for_service(std::move(service), timeout);
}

// Failure to set up the socket throws, whereas a failed query gives an empty list.
awaitable<std::vector<MdnsVisualizationProvider>> MdnsVisualizationProvider::discover_for_service(
    std::string service, std::chrono::nanoseconds timeout) {
  core::log::info(kTarget, "Starting mDNS discovery for service type: {}", service);
  int fd = -1;
  try {
    fd = create_multicast_socket();
  } catch (const std::system_error& e) {
    throw DiscoveryError::mdns_failed(fmt::format("Failed to create multicast socket: {}", e.code().message()));
  }
  // The socket lives on a strand with its deadlines, so that a deadline never races a receive.
  auto found = co_await ipc::on_strand(run_on_strand(fd, std::move(service), timeout));
  core::log::info(kTarget, "mDNS discovery found {} provider(s)", found.size());
  co_return found;
}

namespace {
// Maps each stage to its own error: transport, status, then decoding. client and endpoint are
// references held across the await, so the provider must outlive the call; the callers here await
// at once.
template <class T>
awaitable<T> fetch(const ipc::LocalHttpClient& client, const std::string& endpoint, const char* path,
                   const char* what, const char* subject) {
  ipc::HttpResponse resp;
  try {
    resp = co_await client.get(endpoint + path);
  } catch (const ipc::HttpClientError& e) {
    throw DiscoveryError::mdns_failed(fmt::format("Failed to query {}: {}", what, e.what()));
  }
  if (!resp.is_success()) throw DiscoveryError::provider_error_status(resp.status, endpoint);
  try {
    co_return std::move(resp).json<T>();
  } catch (const ipc::HttpClientError& e) {
    throw DiscoveryError::parse_failed(subject, e.what());
  }
}
}  // namespace

awaitable<std::vector<core::VeltanInfo>> MdnsVisualizationProvider::get_veltans() const {
  auto r = co_await fetch<mdns_wire::VeltansResponse>(client_, endpoint_, "/api/v1/veltans/discovered", "veltans",
                                                       "veltans response");
  co_return std::move(r.veltans);
}

awaitable<std::vector<core::TopologyEdge>> MdnsVisualizationProvider::get_topology() const {
  auto r = co_await fetch<mdns_wire::TopologyResponse>(client_, endpoint_, "/api/v1/topology", "topology",
                                                        "topology response");
  co_return std::move(r.edges);
}

// Asks for the same path as get_veltans but does not decode the answer: a success status alone
// counts as healthy. Failure is reported by exception, not in the returned text.
awaitable<std::string> MdnsVisualizationProvider::health_check() const {
  ipc::HttpResponse resp;
  try {
    resp = co_await client_.get(endpoint_ + "/api/v1/veltans/discovered");
  } catch (const ipc::HttpClientError& e) {
    throw DiscoveryError::health_check_failed(metadata_.name, endpoint_, HealthCheckSource::http(e.what()));
  }
  if (!resp.is_success()) throw DiscoveryError::provider_error_status(resp.status, endpoint_);
  co_return fmt::format("mDNS provider at {} is healthy", endpoint_);
}

}  // namespace orvane::discovery
