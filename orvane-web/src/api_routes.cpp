// The health, manifest and mesh routes and the content statistics.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/runtime/first_of.hpp"
#include "orvane/mesh/gate_mesh.hpp"
#include "orvane/web/api.hpp"

namespace orvane::web {

using nlohmann::json;
namespace log = core::log;

namespace {

// The same text as the default of LayerOptions::log_target, so with that default a failed
// statistics query is logged under the target of the request log.
constexpr std::string_view kTarget = "orvane::web_mode";

// A nested member, or null when a table on the path is missing or the value is absent.
const json* at_path(const json& root, std::initializer_list<std::string_view> path) {
  // The result points into `root`, so the caller must keep that document alive while using it. A
  // member that is present but JSON null gives a non-null pointer, which is why callers also test
  // the type.
  const json* cur = &root;
  for (auto key : path) {
    // A scalar or an array in the middle of the path ends the walk just as a missing key does.
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

// Only whole numbers pass: 7 is copied, while 7.0, "7" and a missing member all become null.
json int_or_null(const json& root, std::initializer_list<std::string_view> path) {
  const json* v = at_path(root, path);
  return v && v->is_number_integer() ? *v : json(nullptr);
}

// A member of another type is treated like a missing one. An empty string is still a string and is
// returned as it is, not replaced by `fallback`.
std::string string_or(const json& root, std::initializer_list<std::string_view> path, std::string_view fallback) {
  const json* v = at_path(root, path);
  return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

using Handler0 = json (*)();

// Runs `f` anew for each request, so a body built from the manifest or from discovery follows
// changes without a restart. The body is built without suspending, so a slow `f` holds up the
// thread that runs the handler.
Handler wrap(Handler0 f) {
  return [f](Request&) -> boost::asio::awaitable<Response> { co_return json_answer(f()); };
}

// An answer that never changes, written once.
Handler constant(const json& value) {
  // The value is serialised here, when the route is registered, and each answer copies the text.
  // Captures live in the closure and not in the coroutine frame, so the handler object must
  // outlive the answers it is producing.
  return [text = json_text(value)](Request&) -> boost::asio::awaitable<Response> {
    Response r = json_response(text);
    // Lets the server send the bytes again without running the handler. That holds only because
    // `text` is fixed at registration; a body with live data belongs in `wrap`, or this would keep
    // a stale answer in use.
    r.unchanged = [] { return true; };
    co_return r;
  };
}

json gate_mesh_body() {
  const auto topo = mesh::ManifestMeshTopology::discover();
  const auto nodes = topo.nodes();
  // Made an array up front, because a default json value is null: with no nodes the answer then
  // has [] and not null.
  json gates = json::array();
  // Turns an absent optional into JSON null, so each gate has the same set of keys whatever is
  // known about it.
  auto opt = [](const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); };
  for (const auto& n : nodes)
    gates.push_back({{"enrollment", std::string(mesh::display_name(n.enrollment))},
                     {"gpu_target", opt(n.gpu_target)},
                     {"id", n.id},
                     {"label", n.label},
                     {"lan_ip", opt(n.lan_ip)},
                     {"role", n.role},
                     {"sorvenne_count", n.sorvenne_count},
                     {"vashtel_layer", n.vashtel_layer},
                     {"wg_ip", opt(n.wg_ip)},
                     {"zone", n.zone}});
  json links = json::array();
  for (const auto& l : topo.links()) links.push_back({{"from", l.from}, {"latency_ms", l.latency_ms}, {"to", l.to}});
  return {{"enrolled_count", topo.count_by_enrollment(mesh::GateEnrollment::Enrolled)},
          {"gates", std::move(gates)},
          {"links", std::move(links)},
          {"source", nodes.empty() ? "empty" : "manifest"},
          {"total_count", nodes.size()}};
}

// Joins two sources: the manifest gives posture, wave and the preferred primary gate, while mesh
// discovery gives the GPU nodes and the gate counts. `source` speaks of the manifest alone, so
// "discovery_required" can stand beside counts that are not zero.
json ecosystem_body() {
  const json manifest = load_ecosystem_manifest();
  const auto topo = mesh::ManifestMeshTopology::discover();
  const auto gpus = topo.gpu_nodes();
  json gpu_nodes = json::array();
  for (const auto& n : gpus)
    gpu_nodes.push_back({{"enrolled", n.enrollment == mesh::GateEnrollment::Enrolled},
                         {"gate", n.id},
                         {"target", n.gpu_target.value_or("")}});
  // The manifest's choice wins, then the first GPU node found, then "unknown". The manifest's name
  // is taken without checking that such a gate was discovered.
  std::string primary = "unknown";
  if (const json* p = at_path(manifest, {"compute", "primary_gate"}); p && p->is_string()) primary = p->get<std::string>();
  else if (!gpus.empty()) primary = gpus.front().id;
  const json* posture = at_path(manifest, {"ecosystem", "posture"});
  return {{"compute", {{"gpu_nodes", std::move(gpu_nodes)}, {"primary_gate", primary}}},
          {"metrics",
           {{"gates_enrolled", topo.count_by_enrollment(mesh::GateEnrollment::Enrolled)},
            {"gpu_capable", gpus.size()},
            {"posture", posture && posture->is_string() ? *posture : json(nullptr)},
            {"source", manifest.empty() ? "discovery_required" : "ecosystem_manifest"},
            {"total_gates", topo.nodes().size()},
            {"wave", int_or_null(manifest, {"ecosystem", "wave"})}}},
          {"sorvenne", json::array()}};
}

json physical_topology_body() {
  const json manifest = load_ecosystem_manifest();
  // Looks up one key directly under "physical_topology"; a missing table there yields the fallback
  // for each key, so the answer keeps its shape without a manifest.
  auto pt = [&](std::string_view key, std::string_view fallback) {
    return string_or(manifest, {"physical_topology", key}, fallback);
  };
  const std::string domain = pt("public_domain", "unknown");
  json services = json::array();
  // Entries that are not strings are skipped, so [“ssh”, 22] gives one service; a missing or
  // mistyped list gives an empty array.
  if (const json* s = at_path(manifest, {"physical_topology", "port_forwards", "services"}); s && s->is_array())
    for (const auto& v : *s)
      if (v.is_string()) services.push_back(v);
  return {{"backbone_switch", {{"name", pt("backbone_switch", "unknown")}, {"role", "L2 backbone (10G/2.5G)"}}},
          {"edge_router",
           {{"lan_subnet", pt("lan_subnet", "unknown")},
            {"name", pt("edge_router", "unknown")},
            {"role", "Plasma membrane (edge router)"},
            {"wan_ip", pt("public_ip", "unknown")}}},
          {"idrel_compute", {{"entry_point", domain}, {"routing", "mesh routing via capability discovery (mesh.route)"}}},
          {"invariant",
           "The mesh routing veltan solves ports. Services bind to localhost. No ports exposed externally. Mesh "
           "handles all routing."},
          {"outer_membrane",
           {{"domain", domain}, {"name", pt("outer_membrane", "unknown")}, {"role", "Vashtel outer membrane (DDoS, TLS edge)"}}},
          {"port_forwards",
           {{"services", std::move(services)},
            {"target", string_or(manifest, {"physical_topology", "port_forwards", "target"}, "unknown")}}},
          {"source", manifest.empty() ? "discovery_required" : "ecosystem_manifest"}};
}

json layer(std::string_view name, std::string_view role, std::vector<std::string> components, std::string_view path,
           std::vector<std::string> security, std::string_view flow) {
  return {{"components", std::move(components)}, {"data_flow", flow}, {"name", name},
          {"path", path},                         {"role", role},      {"security", std::move(security)}};
}

// Layers and controls are fixed texts, with the layers listed from the outside inwards; the
// manifest supplies only `wave`.
json topology_layers_body() {
  const json manifest = load_ecosystem_manifest();
  json layers = json::array({
      layer("Extracellular", "Public internet, hostile traffic", {"Crawlers", "Scanners", "Public DNS"},
            "Hostile traffic (unfiltered)", {"No trust", "Observable only"}, "inbound"),
      layer("Outer membrane", "DDoS mitigation, CDN, TLS edge", {"CDN proxy", "Web server (TLS, CSP, HSTS)", "DNSSEC"},
            "Public domain → CDN proxy → edge router", {"DDoS absorb", "TLS termination", "WAF rules", "Cache"},
            "bidirectional"),
      layer("Periplasm", "Routing, relay, build pipeline", {"Overlay hub relay", "Build (CI) gate", "WireGuard mesh", "mesh.routing"},
            "Overlay → entry gate → local and remote backends", {"Authenticated relay", "Signed builds", "Allowlist proxy"},
            "bidirectional"),
      layer("Plasma membrane", "Boundary enforcement, firewall", {"Edge router (edge router)", "UFW per-gate", "fail2ban", "Port-forward rules"},
            "NAT + firewall → per-gate ingress", {"Stateful firewall", "Rate limiting", "Ban automation", "Port isolation"},
            "inbound"),
      layer("Cytoplasm", "Sovereign compute, UDS IPC", {"SORVENNE veltans", "Unix domain sockets", "mesh.routing", "tls.gateway"},
            "localhost-only services, mesh capability.call",
            {"Zero external ports", "Capability-based routing", "Signed IPC", "Process isolation"}, "internal"),
  });
  auto control = [](std::string_view id, std::string_view layer_name, std::string_view status, std::string_view text) {
    return json{{"description", text}, {"id", id}, {"layer", layer_name}, {"status", status}};
  };
  json controls = json::array({
      control("DNSSEC", "Outer membrane", "active", "DS record at the registrar, zone signed"),
      control("HSTS", "Outer membrane", "active", "Strict-Transport-Security on all domains"),
      control("CSP", "Outer membrane", "active", "Content-Security-Policy headers (web server)"),
      control("fail2ban", "Plasma membrane", "active", "Automated ban on repeated auth failures"),
      control("mesh-gateway", "Periplasm", "active", "External proxy allowlist via mesh gateway (OSM, FEMA, USGS, ArcGIS)"),
      control("cascade-signing", "Periplasm", "landed", "ed25519 signed cascade commits (code landed, activation pending)"),
      control("lab-auth-gate", "Periplasm", "landed", "Lab domain access through the mesh gateway to the web server"),
      control("tls-gateway", "Cytoplasm", "landed", "ACME TLS gateway replacing the web server's TLS termination"),
  });
  // Counted before `controls` is moved into the answer below. Each comparison adds 0 or 1: with
  // five controls "active" and three "landed" the result is 5.
  std::size_t active = 0;
  for (const auto& c : controls) active += c["status"] == "active";
  // `layer_count` and the `total_count` of 8 are literals, unlike `active_count`, so adding or
  // removing an entry above means changing them by hand.
  return {{"architecture", "diderm"},
          {"hardening", {{"active_count", active}, {"controls", std::move(controls)}, {"total_count", 8}}},
          {"layer_count", 5},
          {"layers", std::move(layers)},
          {"principle", "Defense in depth, not obscurity. Outer membrane data reinforces inner membrane."},
          {"wave", int_or_null(manifest, {"ecosystem", "wave"})}};
}

json halvessa_body() {
  const json manifest = load_ecosystem_manifest();
  const json* count = at_path(manifest, {"ecosystem", "sorvenne_count"});
  // An integer in the manifest wins, even 0. Otherwise the figure is 0 without a manifest and 13
  // with one that gives no usable count.
  const json sorvenne = count && count->is_number_integer() ? *count : json(manifest.empty() ? 0 : 13);
  std::vector<std::string> enrolled;
  std::string ci = "unknown";
  // `gates` points into `manifest`, which stays alive until the function returns. Members that are
  // not objects are skipped in both passes.
  if (const json* gates = at_path(manifest, {"gates"}); gates && gates->is_object()) {
    for (const auto& [name, gate] : gates->items()) {  // sorted by name
      if (!gate.is_object()) continue;
      if (auto e = gate.find("enrollment"); e != gate.end() && e->is_string() && *e == "enrolled") enrolled.push_back(name);
    }
    // A pass of its own, since the CI gate need not be enrolled. The first gate in name order
    // whose role contains "CI" in capitals wins: "CI runner" matches, "ci runner" does not.
    for (const auto& [name, gate] : gates->items()) {
      if (!gate.is_object()) continue;
      if (auto r = gate.find("role"); r != gate.end() && r->is_string() && r->get<std::string>().find("CI") != std::string::npos) {
        ci = name;
        break;
      }
    }
  }
  // Taken before the list is moved into the answer, because `totals` needs the count after that
  // move, when `enrolled` can no longer be relied on for it.
  const std::size_t n = enrolled.size();
  return {{"ci", {{"sovereign_ci", ci}, {"targets", {"x86_64-unknown-linux-musl", "x86_64-unknown-linux-gnu"}}}},
          {"enrolled_gate_count", n},
          {"enrolled_gates", std::move(enrolled)},
          {"posture", string_or(manifest, {"ecosystem", "posture"}, "unknown")},
          {"sorvenne_count", sorvenne},
          {"source", manifest.empty() ? "discovery_required" : "ecosystem_manifest"},
          {"totals", {{"gates_enrolled", n}, {"known_debt", 0}, {"veltans_validated", sorvenne}}},
          {"wave", int_or_null(manifest, {"ecosystem", "wave"})}};
}

// The parser stores non-negative integers as unsigned, so 5 gives 5, while -1, 5.0 and "5" give 0.
// An integer put into a json value from a signed C++ type would give 0 too.
std::uint64_t unsigned_or_zero(const json& v) { return v.is_number_unsigned() ? v.get<std::uint64_t>() : 0; }

// The first member present (whatever its value), else null.
const json* first_present(const json& obj, std::string_view a, std::string_view b) {
  // Presence decides, not usefulness: {"name": null, "id": "a"} yields the null, and `id` is not
  // tried. The pointer refers into `obj` and is valid only as long as it is.
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(a); it != obj.end()) return &*it;
  if (auto it = obj.find(b); it != obj.end()) return &*it;
  return nullptr;
}

// QUENMAR_RUNTIME_DIR is taken at its word, without looking for the socket. The XDG location
// counts only if the file is there, for example /run/user/1000/quenmar/dovemark.sock; failing
// that, the path under /run/membrane is returned unchecked.
std::string runtime_socket(std::string_view file) {
  if (auto q = core::env::var("QUENMAR_RUNTIME_DIR")) return (std::filesystem::path(*q) / file).string();
  if (auto x = core::env::var("XDG_RUNTIME_DIR")) {
    auto p = std::filesystem::path(*x) / "quenmar" / file;
    // With an error code `exists` reports failure as false instead of throwing, so an unreadable
    // directory falls through to the default path.
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) return p.string();
  }
  return (std::filesystem::path("/run/membrane") / file).string();
}

}  // namespace

// Asks for the session list first and turns to the health metrics only for totals the list did not
// give. A failure of the first query reaches the caller as an exception; one of the second does
// not.
boost::asio::awaitable<json> query_content_stats(std::stop_token stop) {
  const std::string sock = runtime_socket("dovemark.sock");
  json result = co_await rpc_query(sock, "dag.session.list", json::object(), stop);
  // An answer of another shape leaves this empty, which leads to the metrics query below instead
  // of an error.
  json sessions = json::array();
  if (result.is_object())
    if (auto it = result.find("sessions"); it != result.end() && it->is_array()) sessions = *it;
  std::uint64_t events = 0, size = 0;
  json namespaces = json::array();
  for (const auto& s : sessions) {
    const json* name = first_present(s, "name", "id");
    const json* count = first_present(s, "event_count", "vertex_count");
    const std::uint64_t c = count ? unsigned_or_zero(*count) : 0;
    if (s.is_object())
      if (auto it = s.find("size_bytes"); it != s.end()) size += unsigned_or_zero(*it);
    events += c;
    // Sessions without events are left out of `namespaces` but still count in `sessions`, so the
    // two can differ in length.
    if (c > 0) namespaces.push_back({{"count", c}, {"name", name && name->is_string() ? *name : json("unknown")}});
  }
  // `size` is 0 here in either case, so overwriting it loses nothing. Example: two sessions with 3
  // and 4 events and no "size_bytes" give 7 events and size 0; the metrics then supply the size,
  // and the 7 stays.
  if (sessions.empty() || size == 0) {
    try {
      json metrics = co_await rpc_query(sock, "health.metrics", json::object(), stop);
      const json* sz = first_present(metrics, "storage_bytes", "disk_usage");
      size = sz ? unsigned_or_zero(*sz) : 0;
      if (events == 0) {
        const json* ev = first_present(metrics, "total_events", "object_count");
        events = ev ? unsigned_or_zero(*ev) : 0;
      }
    } catch (const std::exception&) {
      // The totals of the sessions stand.
    }
  }
  co_return json{{"namespaces", std::move(namespaces)},
                 {"object_count", events},
                 {"sessions", sessions.size()},
                 {"source", "dovemark"},
                 {"total_size", size}};
}

namespace {

// Races the query against a three-second timer, so a silent socket cannot hold the request open.
// Timeout and failure are also sent with status 200; a client must look for "unavailable" in the
// body's `status`.
boost::asio::awaitable<Response> content_stats_handler(Request&) {
  auto first = co_await core::first_of(
      [](std::stop_token st) -> boost::asio::awaitable<std::pair<bool, json>> {
        // Caught inside the racing coroutine, so that a failed query finishes as an ordinary
        // result carrying its message and does not throw out of the race.
        try {
          co_return std::pair{true, co_await query_content_stats(st)};
        } catch (const std::exception& e) {
          log::debug(kTarget, "content stats query failed: {}", e.what());
          co_return std::pair{false, json{{"error", e.what()}, {"status", "unavailable"}}};
        }
      },
      [](std::stop_token st) { return core::sleep_for(std::chrono::seconds(3), st); });
  // Index 1 is the timer, the second argument above; swapping the two arguments would need this
  // test and the `get<0>` below changed as well.
  if (first.index == 1) co_return json_answer(json{{"error", "timeout"}, {"status", "unavailable"}});
  co_return json_answer(first.get<0>().second);
}

}  // namespace

std::string_view program_version() { return ORVANE_WEB_VERSION; }

// Compact output with non-ASCII text left as UTF-8. The `replace` handler puts U+FFFD in place of
// invalid bytes; the default handler would throw, so one bad string from a manifest or a socket
// would cost the whole answer.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

Response json_answer(const json& value) { return json_response(json_text(value)); }

// True for a name that stays one component when joined to a directory: "a.b" and "..." pass, "a/b"
// and ".." do not. The bytes are judged as given, so percent escapes must be decoded beforehand.
bool is_path_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 brings the NUL into the set; built from the literal alone, the view
  // would end before it and hold only the two slashes.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// These answers are fixed at registration and probe nothing: readiness says that the server
// responds, not that the mesh or the content socket can be reached. Adding them twice to one
// router throws, as for a repeated pattern.
void add_health_routes(Router& router) {
  router.get("/health", constant(json{{"mode", "web"}, {"status", "ok"}, {"veltan", "Orvane"}, {"version", program_version()}}));
  router.get("/health/liveness", constant(json{{"status", "alive"}}));
  router.get("/health/readiness",
             constant(json{{"ready", true}, {"status", "ready"}, {"veltan", "Orvane"}, {"version", program_version()}}));
}

// The wrapped routes build their bodies afresh per request, including the mostly fixed topology
// layers, whose `wave` comes from the manifest. The statistics handler is registered directly
// because it has to await its socket queries.
void add_deployment_routes(Router& router) {
  router.get("/api/gate-mesh", wrap(gate_mesh_body));
  router.get("/api/ecosystem", wrap(ecosystem_body));
  router.get("/api/physical-topology", wrap(physical_topology_body));
  router.get("/api/halvessa", wrap(halvessa_body));
  router.get("/api/content/stats", content_stats_handler);
  router.get("/api/topology-layers", wrap(topology_layers_body));
}

}  // namespace orvane::web
