// Record forms of the library's plain records: the names of the enumerations and the field tables
// of the gate, link, peer, composition-member, capability, compute-service and lineage records.
// Each record reads from an object with one key per field or from an array of the fields.

#include <array>
#include <string>
#include <string_view>

#include "orvane/core/serial/record.hpp"
#include "orvane/mesh/capability_discovery.hpp"
#include "orvane/mesh/compute.hpp"
#include "orvane/mesh/gate_mesh.hpp"
#include "orvane/mesh/mesh_peers.hpp"
#include "orvane/mesh/shader_lineage.hpp"
#include "enum_names.hpp"

namespace orvane::core::serial {
using namespace orvane::mesh;

// The key strings are the outside format and the member pointers the inside one, so a member can
// be renamed without changing the data. The order counts too, because a record may also come as an
// array: element 1 is the id, element 4 lan_ip, and the last two are x and y. Adding a field in
// the middle shifts the meaning of such arrays.
template <> struct Record<MeshNode> {
  static constexpr std::string_view name = "MeshNode";
  static constexpr auto fields = std::make_tuple(
      field("id", &MeshNode::id), field("label", &MeshNode::label), field("zone", &MeshNode::zone),
      field("lan_ip", &MeshNode::lan_ip), field("wg_ip", &MeshNode::wg_ip),
      field("enrollment", &MeshNode::enrollment), field("sorvenne_count", &MeshNode::sorvenne_count),
      field("role", &MeshNode::role), field("vashtel_layer", &MeshNode::vashtel_layer),
      field("gpu_target", &MeshNode::gpu_target), field("x", &MeshNode::x), field("y", &MeshNode::y));
};
// As an array a link reads as from, to, latency_ms; swapping the first two entries here would
// reverse links given in that form.
template <> struct Record<MeshLink> {
  static constexpr std::string_view name = "MeshLink";
  static constexpr auto fields = std::make_tuple(field("from", &MeshLink::from), field("to", &MeshLink::to),
                                                 field("latency_ms", &MeshLink::latency_ms));
};
// Same order as the braces in derive_mesh_peers, which fill a MeshPeer by position. latency_ms can
// be without a value there, for example for an offline gate or one pending enrollment.
template <> struct Record<MeshPeer> {
  static constexpr std::string_view name = "MeshPeer";
  static constexpr auto fields = std::make_tuple(
      field("gate_id", &MeshPeer::gate_id), field("transport", &MeshPeer::transport),
      field("capabilities", &MeshPeer::capabilities), field("latency_ms", &MeshPeer::latency_ms),
      field("status", &MeshPeer::status));
};
// A two-element array reads as name first, then role.
template <> struct Record<SorvenneVeltan> {
  static constexpr std::string_view name = "SorvenneVeltan";
  static constexpr auto fields =
      std::make_tuple(field("name", &SorvenneVeltan::name), field("role", &SorvenneVeltan::role));
};

// QuenmarBackend::query builds its params by hand with these same three keys. Renaming a key here
// does not change that request, so the two places have to be edited together.
template <> struct Record<CapabilityQuery> {
  static constexpr std::string_view name = "CapabilityQuery";
  static constexpr auto fields =
      std::make_tuple(field("domain", &CapabilityQuery::domain), field("operation", &CapabilityQuery::operation),
                      field("version_req", &CapabilityQuery::version_req));
};
// Reads a capability already split into parts. The single text form, such as "storage.put", is
// split by to_veltan_endpoint and does not pass through this table.
template <> struct Record<Capability> {
  static constexpr std::string_view name = "Capability";
  static constexpr auto fields = std::make_tuple(field("domain", &Capability::domain),
                                                 field("operation", &Capability::operation),
                                                 field("version", &Capability::version));
};
// The keys are the short forms "fennic" and "jsonrpc", nested under "endpoints", unlike the flat
// "fennic_endpoint" and "jsonrpc_endpoint" of the Quenmar provider records.
template <> struct Record<VeltanEndpoints> {
  static constexpr std::string_view name = "VeltanEndpoints";
  static constexpr auto fields =
      std::make_tuple(field("fennic", &VeltanEndpoints::fennic), field("jsonrpc", &VeltanEndpoints::jsonrpc),
                      field("other", &VeltanEndpoints::other));
};
// A composite record: its capabilities, endpoints and health are read by the overloads for their
// own types further down.
template <> struct Record<VeltanEndpoint> {
  static constexpr std::string_view name = "VeltanEndpoint";
  static constexpr auto fields =
      std::make_tuple(field("id", &VeltanEndpoint::id), field("capabilities", &VeltanEndpoint::capabilities),
                      field("endpoints", &VeltanEndpoint::endpoints), field("health", &VeltanEndpoint::health));
};
template <> struct Record<ComputeServiceInfo> {
  static constexpr std::string_view name = "ComputeServiceInfo";
  static constexpr auto fields = std::make_tuple(
      field("id", &ComputeServiceInfo::id), field("endpoint", &ComputeServiceInfo::endpoint),
      field("capabilities", &ComputeServiceInfo::capabilities), field("metadata", &ComputeServiceInfo::metadata));
};
// The two counts and the status are taken as given; nothing here derives one from the others or
// compares them.
template <> struct Record<ShaderLineageNode> {
  static constexpr std::string_view name = "ShaderLineageNode";
  static constexpr auto fields = std::make_tuple(
      field("id", &ShaderLineageNode::id), field("origin", &ShaderLineageNode::origin),
      field("checks_total", &ShaderLineageNode::checks_total),
      field("checks_passed", &ShaderLineageNode::checks_passed), field("name", &ShaderLineageNode::name),
      field("source_hash", &ShaderLineageNode::source_hash), field("status", &ShaderLineageNode::status));
};
template <> struct Record<ShaderDelegation> {
  static constexpr std::string_view name = "ShaderDelegation";
  static constexpr auto fields =
      std::make_tuple(field("shader_id", &ShaderDelegation::shader_id), field("reason", &ShaderDelegation::reason),
                      field("target", &ShaderDelegation::target));
};
// Reads two lists whose elements use the node and delegation tables above.
template <> struct Record<ShaderLineage> {
  static constexpr std::string_view name = "ShaderLineage";
  static constexpr auto fields = std::make_tuple(field("nodes", &ShaderLineage::nodes),
                                                 field("delegations", &ShaderLineage::delegations));
};

}  // namespace orvane::core::serial

namespace orvane::mesh {

namespace serial = core::serial;

namespace {

using detail::read_enum;

// These lists serve reading alone, and position links a name to its enumerator, so their order has
// to follow the enumeration. Writing uses to_json_name instead. A spelling changed on one side
// alone would produce output that can't be read back.
constexpr std::array<std::string_view, 5> kEnrollment{"enrolled", "mesh_live", "sovereign", "public", "offline"};
// Has to match the JSON names in to_json_name for PeerStatus, not the capitalised ones from
// display_name.
constexpr std::array<std::string_view, 4> kPeerStatus{"connected", "relayed", "unreachable", "pending"};
constexpr std::array<std::string_view, 4> kHardening{"active", "landed", "in_progress", "planned"};
// Capitalised, unlike the lists above. The lowercase "healthy" and "degraded" sent by Quenmar do
// not come through this list; to_veltan_endpoint compares those itself.
constexpr std::array<std::string_view, 3> kHealth{"Healthy", "Degraded", "Unhealthy"};
constexpr std::array<std::string_view, 3> kShaderStatus{"Pending", "Passed", "Failed"};

}  // namespace

// Reading goes from text to value through the table, writing in the next function from value to
// text through to_json_name. A new enumerator needs an entry in both.
void read_value(serial::Source& s, GateEnrollment& v) { read_enum(s, v, "enum GateEnrollment", kEnrollment); }
void write_value(serial::Sink& s, GateEnrollment v) { s.unit_variant(to_json_name(v)); }
// The pairs from here on tie a type to its Record table. They stand in the type's own namespace,
// where argument-dependent lookup can find them when the type is nested in another record or a
// list.
void read_value(serial::Source& s, MeshNode& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const MeshNode& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, MeshLink& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const MeshLink& v) { serial::write_record(s, v); }

// A new peer status touches three places: kPeerStatus, to_json_name and display_name. The two
// functions would otherwise fall through to their pending text.
void read_value(serial::Source& s, PeerStatus& v) { read_enum(s, v, "enum PeerStatus", kPeerStatus); }
void write_value(serial::Sink& s, PeerStatus v) { s.unit_variant(to_json_name(v)); }
void read_value(serial::Source& s, MeshPeer& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const MeshPeer& v) { serial::write_record(s, v); }
// The same split between table and switch applies here, and an unhandled status would be written
// as "planned".
void read_value(serial::Source& s, HardeningStatus& v) { read_enum(s, v, "enum HardeningStatus", kHardening); }
void write_value(serial::Sink& s, HardeningStatus v) { s.unit_variant(to_json_name(v)); }
void read_value(serial::Source& s, SorvenneVeltan& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const SorvenneVeltan& v) { serial::write_record(s, v); }


// From here on the types get a reading overload and no writing one in this group.
void read_value(serial::Source& s, CapabilityQuery& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, Capability& v) { serial::read_record(s, v); }
// Used when a VeltanEndpoint record is read; endpoints built from Quenmar replies get their health
// by comparison instead, with Unhealthy for unknown text.
void read_value(serial::Source& s, VeltanHealth& v) { read_enum(s, v, "enum VeltanHealth", kHealth); }
void read_value(serial::Source& s, VeltanEndpoints& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, VeltanEndpoint& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, ComputeServiceInfo& v) { serial::read_record(s, v); }
// Reads the status member of a ShaderLineageNode, with the capitalised names of kShaderStatus.
void read_value(serial::Source& s, ShaderValidationStatus& v) {
  read_enum(s, v, "enum ShaderValidationStatus", kShaderStatus);
}
void read_value(serial::Source& s, ShaderLineageNode& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, ShaderDelegation& v) { serial::read_record(s, v); }
// The outermost step of reading a lineage: the table leads to the two lists, and their elements to
// the two overloads above.
void read_value(serial::Source& s, ShaderLineage& v) { serial::read_record(s, v); }

}  // namespace orvane::mesh
