/*
 * Loads a scenario JSON file once and serves its contents as a fixed provider. The text is read
 * and checked for UTF-8, decoded into the plain structs of scenario_file through their Record
 * descriptions, and converted to VeltanInfo values. Later requests for veltans and topology are
 * answered from that stored list. Edges are not read from the file but derived from the list at
 * each topology request.
 */
#include <utility>

#include "orvane/discovery/scenario_provider.hpp"

#include <fstream>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "orvane/core/base/env.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"

namespace orvane::discovery {

namespace scenario_file {

struct Position {
  float x = 0;
  float y = 0;
};
struct ScenarioVeltan {
  std::string id;
  std::string name;
  std::string veltan_type;
  std::string family;
  std::string status;
  std::vector<std::string> capabilities;
  // Empty when no position was read; from_file then sets neither position property, which keeps
  // that case apart from a position of 0, 0.
  std::optional<Position> position;
};
struct Ecosystem {
  std::vector<ScenarioVeltan> veltans;
};
struct ScenarioFile {
  Ecosystem ecosystem;
};

// Declared in the structs' own namespace, where argument-dependent lookup finds them. The bodies
// come after the Record specializations, because a specialization must be declared before the
// first use that would instantiate it.
void read_value(core::serial::Source& s, Position& v);
void read_value(core::serial::Source& s, ScenarioVeltan& v);
void read_value(core::serial::Source& s, Ecosystem& v);
void read_value(core::serial::Source& s, ScenarioFile& v);

}  // namespace scenario_file
}  // namespace orvane::discovery

namespace orvane::core::serial {
namespace sf = orvane::discovery::scenario_file;
template <> struct Record<sf::Position> {
  static constexpr std::string_view name = "Position";
  static constexpr auto fields = std::make_tuple(field("x", &sf::Position::x), field("y", &sf::Position::y));
};
template <> struct Record<sf::ScenarioVeltan> {
  static constexpr std::string_view name = "ScenarioVeltan";
  // The JSON key "type" fills veltan_type; the other keys equal their member names.
  static constexpr auto fields = std::make_tuple(
      field("id", &sf::ScenarioVeltan::id), field("name", &sf::ScenarioVeltan::name),
      field("type", &sf::ScenarioVeltan::veltan_type), field("family", &sf::ScenarioVeltan::family),
      field("status", &sf::ScenarioVeltan::status),
      field("capabilities", &sf::ScenarioVeltan::capabilities, kDefault),
      field("position", &sf::ScenarioVeltan::position));
};
template <> struct Record<sf::Ecosystem> {
  static constexpr std::string_view name = "Ecosystem";
  static constexpr auto fields = std::make_tuple(field("veltans", &sf::Ecosystem::veltans, kDefault));
};
template <> struct Record<sf::ScenarioFile> {
  static constexpr std::string_view name = "ScenarioFile";
  static constexpr auto fields = std::make_tuple(field("ecosystem", &sf::ScenarioFile::ecosystem));
};
}  // namespace orvane::core::serial

namespace orvane::discovery {

namespace scenario_file {
void read_value(core::serial::Source& s, Position& v) { core::serial::read_record(s, v); }
void read_value(core::serial::Source& s, ScenarioVeltan& v) { core::serial::read_record(s, v); }
void read_value(core::serial::Source& s, Ecosystem& v) { core::serial::read_record(s, v); }
void read_value(core::serial::Source& s, ScenarioFile& v) { core::serial::read_record(s, v); }
}  // namespace scenario_file

namespace {
constexpr std::string_view kTarget = "orvane_discovery::scenario_provider";

core::TopologyEdge edge(const core::VeltanId& from, const core::VeltanId& to, const char* type, const char* label) {
  core::TopologyEdge e;
  e.from = from;
  e.to = to;
  e.edge_type = type;
  e.label = label;
  return e;
}
}  // namespace

std::string read_scenario_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Built before path.string() and the message, since those calls may change errno.
    const std::error_code ec(errno, std::generic_category());
    throw DiscoveryError::file_read(path.string(), ec.message(), ec);
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    const auto ec = std::make_error_code(std::errc::io_error);
    throw DiscoveryError::file_read(path.string(), ec.message(), ec);
  }
  if (!core::env::is_valid_utf8(text))
    throw DiscoveryError::file_read(path.string(), "stream did not contain valid UTF-8",
                                    std::make_error_code(std::errc::illegal_byte_sequence));
  return text;
}

// Derives the edges from the list alone. The first veltan of type sorvenne becomes a hub with an
// edge to each veltan of another id; without a hub the veltans form a directed ring in list order.
std::vector<core::TopologyEdge> scenario_topology(const std::vector<core::VeltanInfo>& v, bool self_edge_for_one) {
  std::vector<core::TopologyEdge> edges;
  for (const auto& hub : v) {
    if (hub.veltan_type != "sorvenne") continue;
    for (const auto& other : v) {
      if (other.id != hub.id) edges.push_back(edge(hub.id, other.id, "coordination", "Nerith API"));
    }
    // Returns after the first hub, even when it found nothing to connect: a lone hub gives no
    // edges, whatever self_edge_for_one says.
    return edges;
  }
  // In a ring of one, the next index is (0 + 1) % 1 = 0, the veltan itself, so the caller decides
  // whether that self edge is wanted.
  if (v.empty() || (v.size() == 1 && !self_edge_for_one)) return edges;
  // The modulo closes the ring: three veltans give 0 to 1, 1 to 2 and 2 to 0.
  for (std::size_t i = 0; i < v.size(); ++i)
    edges.push_back(edge(v[i].id, v[(i + 1) % v.size()].id, "peer", "Peer connection"));
  return edges;
}

ScenarioVisualizationProvider ScenarioVisualizationProvider::from_file(const std::filesystem::path& path) {
  const std::string text = read_scenario_text(path);
  scenario_file::ScenarioFile file;
  try {
    file = core::serial::read_json<scenario_file::ScenarioFile>(text);
  } catch (const core::serial::ReadError& e) {
    // The reader's message does not have to know the file, so the path is added here and callers
    // see a DiscoveryError for bad JSON as they do for a failed read.
    throw DiscoveryError::scenario_parse(fmt::format("Failed to parse scenario JSON: {} - {}", path.string(), e.what()));
  }
  // Taken once, so that the veltans of one load share the same timestamp.
  const std::uint64_t now = unix_now_secs();
  std::vector<core::VeltanInfo> out;
  out.reserve(file.ecosystem.veltans.size());
  for (auto& s : file.ecosystem.veltans) {
    // The id is copied, not moved: the endpoint argument reads it too, and the order in which
    // arguments are evaluated is not fixed.
    core::VeltanInfo v(s.id, std::move(s.name), std::move(s.veltan_type), "scenario://" + s.id,
                       std::move(s.capabilities), health_from_status(s.status), now);
    v.set_family_id(std::move(s.family));
    if (s.position) {
      v.properties.insert_or_assign("position_x", core::PropertyValue(static_cast<double>(s.position->x)));
      v.properties.insert_or_assign("position_y", core::PropertyValue(static_cast<double>(s.position->y)));
    }
    out.push_back(std::move(v));
  }
  core::log::info(kTarget, "📋 Loaded {} veltans from scenario", out.size());
  return ScenarioVisualizationProvider(std::move(out));
}

boost::asio::awaitable<std::vector<core::VeltanInfo>> ScenarioVisualizationProvider::get_veltans() const {
  // Returns a copy, so the stored list stays as it was loaded.
  co_return veltans_;
}

boost::asio::awaitable<std::vector<core::TopologyEdge>> ScenarioVisualizationProvider::get_topology() const {
  // Passing true keeps the self edge, so a scenario with a single veltan that is no hub still has
  // one edge.
  co_return scenario_topology(veltans_, true);
}

boost::asio::awaitable<std::string> ScenarioVisualizationProvider::health_check() const {
  co_return fmt::format("Scenario provider: {} veltans loaded", veltans_.size());
}

ProviderMetadata ScenarioVisualizationProvider::get_metadata() const {
  return {"Scenario Provider", "scenario://local", "scenario", {"visualization", "topology"}};
}

}  // namespace orvane::discovery
