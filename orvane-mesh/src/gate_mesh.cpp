/*
 * Supplies the nodes and links of a gate mesh from two sources: a TOML manifest found at run time,
 * and a table built into the code. The manifest path runs from discover() through from_file() to
 * from_toml(), and each stage answers trouble with a log line and an empty topology rather than an
 * exception. Nodes from the manifest get fallback positions from their sorted order. The free
 * functions at the end work on the built-in table only.
 */
#include "orvane/mesh/gate_mesh.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <toml++/toml.h>

#include "orvane/core/base/env.hpp"
#include "orvane/core/config/toml_keys.hpp"
#include "orvane/core/log/log.hpp"
#include "read_file.hpp"

namespace orvane::mesh {

namespace log = core::log;

namespace {
constexpr std::string_view kTarget = "orvane_core::gate_mesh";
constexpr std::string_view kManifestName = "ecosystem_manifest.toml";

std::optional<std::string> opt(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  return std::string(*v);
}

// The match is exact and case-sensitive; other text, including the empty string used for a missing
// key, counts as Offline.
GateEnrollment enrollment_from(std::string_view s) {
  if (s == "enrolled") return GateEnrollment::Enrolled;
  if (s == "mesh_live") return GateEnrollment::MeshLive;
  if (s == "sovereign") return GateEnrollment::Sovereign;
  if (s == "public") return GateEnrollment::Public;
  return GateEnrollment::Offline;
}

// A null table, a missing key and a value that is not a string all give nothing, so callers need
// no checks of their own.
std::optional<std::string> string_of(const toml::table* t, std::string_view key) {
  if (!t) return std::nullopt;
  if (const auto* v = t->get_as<std::string>(key)) return v->get();
  return std::nullopt;
}

// Uses the error-code form so that an unreachable path counts as absent instead of throwing.
bool present(const std::filesystem::path& p) {
  std::error_code ec;
  const auto st = std::filesystem::status(p, ec);
  return !ec && std::filesystem::exists(st);
}
}  // namespace

// These names are the ones enrollment_from reads, so both must change together for a value to
// survive a round trip.
std::string_view to_json_name(GateEnrollment e) {
  switch (e) {
    case GateEnrollment::Enrolled: return "enrolled";
    case GateEnrollment::MeshLive: return "mesh_live";
    case GateEnrollment::Sovereign: return "sovereign";
    case GateEnrollment::Public: return "public";
    case GateEnrollment::Offline: break;
  }
  // Offline leaves the switch to land here, which also covers a value outside the enumeration.
  // Having no default label lets the compiler warn when a new value is not handled.
  return "offline";
}

std::string_view display_name(GateEnrollment e) {
  switch (e) {
    case GateEnrollment::Enrolled: return "Enrolled";
    case GateEnrollment::MeshLive: return "MeshLive";
    case GateEnrollment::Sovereign: return "Sovereign";
    case GateEnrollment::Public: return "Public";
    case GateEnrollment::Offline: break;
  }
  return "Offline";
}

// The name serves as both id and label. lan_ip and wg_ip are neighbours of the same type, so
// swapping them in a call still compiles.
MeshNode MeshNode::static_node(std::string_view name, std::string_view zone, std::optional<std::string_view> lan_ip,
                               std::optional<std::string_view> wg_ip, GateEnrollment enrollment,
                               std::uint8_t sorvenne_count, std::string_view role, std::string_view vashtel_layer,
                               std::optional<std::string_view> gpu_target, double x, double y) {
  MeshNode n;
  n.id = std::string(name);
  n.label = n.id;
  n.zone = std::string(zone);
  n.lan_ip = opt(lan_ip);
  n.wg_ip = opt(wg_ip);
  n.enrollment = enrollment;
  n.sorvenne_count = sorvenne_count;
  n.role = std::string(role);
  n.vashtel_layer = std::string(vashtel_layer);
  n.gpu_target = opt(gpu_target);
  n.x = x;
  n.y = y;
  return n;
}

// Tries the working directory, its config subdirectory, then the directory of the running
// executable. The first file present decides the result: if it cannot be read or parsed, the
// topology is empty and later candidates are not tried.
ManifestMeshTopology ManifestMeshTopology::discover() {
  std::vector<std::filesystem::path> candidates{kManifestName, std::filesystem::path("config") / kManifestName};
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, only the two relative paths are tried.
  if (!ec && exe.has_parent_path()) candidates.push_back(exe.parent_path() / kManifestName);
  for (const auto& p : candidates) {
    if (present(p)) return from_file(p);
  }
  log::debug(kTarget, "No ecosystem_manifest.toml found, topology empty until discovery");
  return {};
}

ManifestMeshTopology ManifestMeshTopology::from_file(const std::filesystem::path& path) {
  std::optional<std::string> text;
  try {
    text = detail::read_file(path);
  } catch (const std::system_error&) {
  }
  // A failed read leaves text empty, so it shares this branch and its warning with a file that is
  // not valid UTF-8.
  if (!text || !core::env::is_valid_utf8(*text)) {
    log::warn(kTarget, "Manifest not found at {}, using empty topology", path.string());
    return {};
  }
  return from_toml(*text);
}

ManifestMeshTopology ManifestMeshTopology::from_toml(std::string_view text) {
  ManifestMeshTopology out;
  // Key depth is checked on the raw text, before the parser gets to see it.
  if (core::toml_key_depth_fault(text)) {
    log::warn(kTarget, "Failed to parse manifest TOML, using empty topology");
    return out;
  }
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error&) {
    log::warn(kTarget, "Failed to parse manifest TOML, using empty topology");
    return out;
  }
  const toml::table* gates = doc.get_as<toml::table>("gates");
  // A missing "gates", one that is not a table and an empty one give an empty topology without a
  // warning.
  if (!gates || gates->empty()) return out;

  // The pointers refer to nodes inside doc, which therefore has to stay alive and unchanged
  // through the loop below.
  std::vector<std::pair<std::string, const toml::node*>> entries;
  for (const auto& [key, value] : *gates) entries.emplace_back(std::string(key.str()), &value);
  // The order by id fixes each index, and with it the fallback position, whatever order the
  // manifest lists the gates in.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [id, node] = entries[i];
    // Null when the entry is not a table; such a gate still becomes a node, Offline and with an
    // empty zone and role.
    const toml::table* t = node->as_table();
    MeshNode n;
    n.id = id;
    n.label = id;
    n.enrollment = enrollment_from(string_of(t, "enrollment").value_or(""));
    n.zone = string_of(t, "zone").value_or("");
    n.lan_ip = string_of(t, "lan_ip");
    n.wg_ip = string_of(t, "wg_ip");
    // The range test comes before the narrowing cast: 300 or -1 leaves the member's default rather
    // than wrapping.
    if (t)
      if (const auto* c = t->get_as<std::int64_t>("sorvenne_count"); c && c->get() >= 0 && c->get() <= 255)
        n.sorvenne_count = static_cast<std::uint8_t>(c->get());
    n.role = string_of(t, "role").value_or("");
    n.vashtel_layer = string_of(t, "vashtel_layer").value_or("");
    n.gpu_target = string_of(t, "gpu_target");
    // Fallback positions run along a diagonal: index 0 is at (150, 150) and index 2 at (350, 250).
    // Adding a gate shifts those whose ids sort after it.
    const double fi = static_cast<double>(i);
    n.x = 150.0 + 100.0 * fi;
    n.y = 150.0 + 50.0 * fi;
    if (t) {
      // Only a TOML float replaces the fallback, each axis on its own; 400.0 is taken, while the
      // integer 400 is not.
      if (const auto* x = t->get_as<double>("x")) n.x = x->get();
      if (const auto* y = t->get_as<double>("y")) n.y = y->get();
    }
    out.nodes_.push_back(std::move(n));
  }
  return out;
}

std::vector<MeshNode> StaticMeshTopology::nodes() const { return static_nodes(); }
std::vector<MeshLink> StaticMeshTopology::links() const { return static_links(); }

// Arguments follow the order of static_node: name, zone, LAN and WireGuard addresses, enrollment,
// count, role, layer, GPU target, position. The names are also the link ends in static_links(), so
// a rename has to be made in both.
std::vector<MeshNode> static_nodes() {
  using E = GateEnrollment;
  using std::nullopt;
  return {
      MeshNode::static_node("nest", "LAN", "192.168.1.10", "10.10.0.1", E::Enrolled, 1, "Nest hub, CAS storage",
                            "core", nullopt, 400.0, 300.0),
      MeshNode::static_node("forge", "LAN", "192.168.1.11", "10.10.0.2", E::Enrolled, 1, "Forgejo git and CI depot",
                            "build", "sm_86", 250.0, 180.0),
      MeshNode::static_node("atlas", "LAN", "192.168.1.12", "10.10.0.3", E::Enrolled, 2,
                            "Visualization and Jupyter workstation", "compute", "sm_89", 550.0, 180.0),
      MeshNode::static_node("warden", "VPS", nullopt, "10.10.0.4", E::Enrolled, 0, "proxy entry, trust anchor",
                            "edge", nullopt, 700.0, 120.0),
      MeshNode::static_node("lookout", "WAN", nullopt, "10.10.0.5", E::Enrolled, 0, "Overwatch relay", "edge",
                            nullopt, 700.0, 420.0),
      MeshNode::static_node("ember", "windows", "192.168.1.20", nullopt, E::MeshLive, 1, "Windows gaming rig",
                            "compute", "gfx1100", 250.0, 420.0),
      MeshNode::static_node("pocket", "mobile", nullopt, nullopt, E::Enrolled, 0, "cellular handset", "field",
                            nullopt, 100.0, 300.0),
      MeshNode::static_node("sentinel", "LAN", "192.168.1.13", "10.10.0.6", E::Enrolled, 0,
                            "MIRL security advisory", "security", nullopt, 400.0, 100.0),
      MeshNode::static_node("clock", "LAN", "192.168.1.14", nullopt, E::Sovereign, 0, "cascade timer", "core",
                            nullopt, 400.0, 500.0),
      MeshNode::static_node("beacon", "VPS", nullopt, "10.10.0.7", E::Public, 0, "public entry", "edge", nullopt,
                            850.0, 270.0),
      MeshNode::static_node("archive", "LAN", "192.168.1.15", nullopt, E::Offline, 0, "cold storage", "storage",
                            nullopt, 550.0, 500.0),
      MeshNode::static_node("spare", "", nullopt, nullopt, E::Offline, 0, "", "", nullopt, 850.0, 500.0),
  };
}

// Each link names two ids from static_nodes(). Here "beacon" is reached only through "warden", and
// "pocket", "clock", "archive" and "spare" have no link.
std::vector<MeshLink> static_links() {
  return {
      {"nest", "forge", 1},   {"nest", "atlas", 1},    {"nest", "warden", 11}, {"nest", "lookout", 32},
      {"nest", "ember", 1},   {"nest", "sentinel", 1}, {"warden", "beacon", 15},
  };
}

std::vector<MeshNode> all_nodes() { return static_nodes(); }
std::vector<MeshNode> gpu_nodes() { return StaticMeshTopology{}.gpu_nodes(); }
std::size_t count_by_enrollment(GateEnrollment state) { return StaticMeshTopology{}.count_by_enrollment(state); }
// Enrolled and MeshLive both count as active; the built-in table has seven of the first and one of
// the second, which makes 8.
std::size_t mesh_active_count() {
  return count_by_enrollment(GateEnrollment::Enrolled) + count_by_enrollment(GateEnrollment::MeshLive);
}

}  // namespace orvane::mesh
