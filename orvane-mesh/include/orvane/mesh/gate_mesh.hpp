#pragma once
// The mesh of machines (gates) the ecosystem runs on: one record per gate, links between gates,
// and two sources of them, the deployment's manifest "ecosystem_manifest.toml" and a built-in
// inventory. Every user reads the manifest afresh; nothing is cached.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core::serial {
class Source;
class Sink;
}  // namespace orvane::core::serial

namespace orvane::mesh {

enum class GateEnrollment : std::uint8_t { Enrolled, MeshLive, Sovereign, Public, Offline };

/// "enrolled", "mesh_live", "sovereign", "public", "offline".
std::string_view to_json_name(GateEnrollment e);
/// "Enrolled", "MeshLive", "Sovereign", "Public", "Offline".
std::string_view display_name(GateEnrollment e);

struct MeshNode {
  std::string id;
  std::string label;
  std::string zone;
  std::optional<std::string> lan_ip;
  std::optional<std::string> wg_ip;
  GateEnrollment enrollment = GateEnrollment::Offline;
  std::uint8_t sorvenne_count = 0;
  std::string role;
  std::string vashtel_layer;
  std::optional<std::string> gpu_target;
  double x = 0.0;
  double y = 0.0;

  /// One gate whose id and label are both `name`.
  static MeshNode static_node(std::string_view name, std::string_view zone, std::optional<std::string_view> lan_ip,
                              std::optional<std::string_view> wg_ip, GateEnrollment enrollment,
                              std::uint8_t sorvenne_count, std::string_view role, std::string_view vashtel_layer,
                              std::optional<std::string_view> gpu_target, double x, double y);

  bool operator==(const MeshNode&) const = default;
};

struct MeshLink {
  std::string from;
  std::string to;
  std::uint32_t latency_ms = 0;
  bool operator==(const MeshLink&) const = default;
};

/// The interface of both sources (static dispatch): `Derived` gives `nodes()` and `links()`.
template <class Derived>
class MeshTopologySource {
 public:
  std::size_t count_by_enrollment(GateEnrollment state) const {
    std::size_t n = 0;
    for (const auto& node : self().nodes())
      if (node.enrollment == state) ++n;
    return n;
  }
  std::vector<MeshNode> gpu_nodes() const {
    std::vector<MeshNode> out;
    for (auto& node : self().nodes())
      if (node.gpu_target) out.push_back(std::move(node));
    return out;
  }

 private:
  const Derived& self() const { return static_cast<const Derived&>(*this); }
};

class ManifestMeshTopology : public MeshTopologySource<ManifestMeshTopology> {
 public:
  ManifestMeshTopology() = default;

  /// Looks for the manifest in the working directory, in "config/" and beside the executable;
  /// the first present path is read, whatever comes of it.
  static ManifestMeshTopology discover();
  /// Reads a file; an unreadable one gives an empty topology and a warning.
  static ManifestMeshTopology from_file(const std::filesystem::path& path);
  /// Parses manifest text; bad TOML gives an empty topology and a warning.
  static ManifestMeshTopology from_toml(std::string_view text);

  std::vector<MeshNode> nodes() const { return nodes_; }
  std::vector<MeshLink> links() const { return links_; }

 private:
  std::vector<MeshNode> nodes_;
  std::vector<MeshLink> links_;  // the manifest holds no links we read; always empty
};

class StaticMeshTopology : public MeshTopologySource<StaticMeshTopology> {
 public:
  std::vector<MeshNode> nodes() const;
  std::vector<MeshLink> links() const;
};

// Record forms (JSON names as above; fields under their own names).
void read_value(core::serial::Source& s, GateEnrollment& v);
void write_value(core::serial::Sink& s, GateEnrollment v);
void read_value(core::serial::Source& s, MeshNode& v);
void write_value(core::serial::Sink& s, const MeshNode& v);
void read_value(core::serial::Source& s, MeshLink& v);
void write_value(core::serial::Sink& s, const MeshLink& v);

// The built-in inventory.
std::vector<MeshNode> static_nodes();  // 12 gates
std::vector<MeshLink> static_links();  // 7 links
std::vector<MeshNode> all_nodes();
std::vector<MeshNode> gpu_nodes();
std::size_t count_by_enrollment(GateEnrollment state);
/// Built-in gates that are Enrolled or MeshLive.
std::size_t mesh_active_count();

}  // namespace orvane::mesh
