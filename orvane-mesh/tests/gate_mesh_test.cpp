/*
 * Checks how gate records are read from a TOML manifest, turned into mesh peers, and written to
 * and from JSON. Manifest reading is lenient: bad values become defaults and bad files become an
 * empty topology, whereas the JSON reader throws on an unknown enum name. The peer tests build
 * nodes with gate() and feed them to the derive functions, first with explicit ids and then with
 * ids taken from the environment.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "orvane/core/serial/json.hpp"
#include "orvane/mesh/gate_mesh.hpp"
#include "orvane/mesh/mesh_peers.hpp"
#include "orvane/testing/expect_error.hpp"
#include "orvane/testing/fake_peer.hpp"
#include "orvane/testing/isolated.hpp"

namespace {
using namespace orvane::mesh;
using E = GateEnrollment;

TEST(ManifestMeshTopology, ReadsGatesInKeyOrderWithDefaults) {
  auto t = ManifestMeshTopology::from_toml(R"(
[gates.b]
enrollment = "mesh_live"
sorvenne_count = 255
lan_ip = ""
x = 3.0
y = 3
[gates.a]
enrollment = "Enrolled"
sorvenne_count = 300
lan_ip = 5
gpu_target = "sm_86"
[gates.c]
sorvenne_count = -1
[gates.d]
sorvenne_count = 2.0
[links]
x = 1
)");
  // Gates come out sorted by key, although the text lists b before a.
  auto n = t.nodes();
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[0].id, "a");
  EXPECT_EQ(n[0].label, "a");
  // Enrollment names are case-sensitive: "Enrolled" is not recognised and falls back to Offline.
  EXPECT_EQ(n[0].enrollment, E::Offline);
  // 300 is above 255, and an out-of-range count becomes 0 instead of being clamped. The same goes
  // for -1 in gate c and for the float 2.0 in gate d.
  EXPECT_EQ(n[0].sorvenne_count, 0);
  // A value of the wrong type counts as absent, while the empty string in gate b is kept as a
  // present, empty address.
  EXPECT_FALSE(n[0].lan_ip);
  EXPECT_EQ(n[0].x, 150.0);
  // The default y depends on the position: 150 for the first gate, 200 for the second.
  EXPECT_EQ(n[0].y, 150.0);
  EXPECT_EQ(n[1].enrollment, E::MeshLive);
  EXPECT_EQ(n[1].sorvenne_count, 255);
  EXPECT_EQ(n[1].lan_ip, std::optional<std::string>(""));
  EXPECT_EQ(n[1].x, 3.0);
  EXPECT_EQ(n[1].y, 200.0);  // an integer is not a float
  EXPECT_EQ(n[2].sorvenne_count, 0);
  EXPECT_EQ(n[3].sorvenne_count, 0);
  EXPECT_TRUE(t.links().empty());
  // The three are a, with its unrecognised name, and c and d, which give no enrollment.
  EXPECT_EQ(t.count_by_enrollment(E::Offline), 3u);
  ASSERT_EQ(t.gpu_nodes().size(), 1u);
  EXPECT_EQ(t.gpu_nodes()[0].id, "a");
}

TEST(ManifestMeshTopology, EmptyForBadShapes) {
  std::string deep = "[gates";
  // A table nested 60,000 levels deep must yield an empty topology; code that recursed once per
  // level could run out of stack.
  for (int i = 0; i < 60'000; ++i) deep += ".a";
  deep += "]\n";
  for (const char* text :
       {"[[gates]]\nzone = \"x\"\n", "gates = 1\n", "[gates]\n", "not toml [[", "other = 1\n", deep.c_str()})
    EXPECT_TRUE(ManifestMeshTopology::from_toml(text).nodes().empty()) << text;
  // A gate whose value is not a table still becomes a node, filled with defaults.
  auto t = ManifestMeshTopology::from_toml("[gates]\nalpha = 1\n");
  ASSERT_EQ(t.nodes().size(), 1u);
  EXPECT_EQ(t.nodes()[0].enrollment, E::Offline);
  EXPECT_EQ(t.nodes()[0].zone, "");
  EXPECT_TRUE(ManifestMeshTopology::from_file("/nonexistent/ecosystem_manifest.toml").nodes().empty());
}

TEST(ManifestMeshTopology, DiscoverReadsFirstPresentPathOnly) {
  orvane::testing::TempDir dir;
  std::filesystem::create_directories(dir.file("config"));
  std::ofstream(dir.file("config/ecosystem_manifest.toml")) << "[gates.a]\n";
  // A directory under the first name exists but cannot be read as a file. The search stops there,
  // so the usable manifest in config is not tried until this one is removed.
  std::filesystem::create_directory(dir.file("ecosystem_manifest.toml"));  // present but unreadable
  ORVANE_EXPECT_ISOLATED(({}), [&] {
    // discover looks relative to the working directory, so it is changed inside the isolated body.
    std::filesystem::current_path(dir.path());
    EXPECT_TRUE(ManifestMeshTopology::discover().nodes().empty());
    std::filesystem::remove(dir.file("ecosystem_manifest.toml"));
    EXPECT_EQ(ManifestMeshTopology::discover().nodes().size(), 1u);
  });
}

TEST(StaticMeshTopology, InventoryShape) {
  EXPECT_EQ(static_nodes().size(), 12u);
  EXPECT_EQ(static_links().size(), 7u);
  std::size_t gpu = 0;
  // Counted by hand from the nodes, to compare with what gpu_nodes filters out.
  for (const auto& n : static_nodes()) gpu += n.gpu_target ? 1 : 0;
  EXPECT_EQ(gpu_nodes().size(), gpu);
  EXPECT_EQ(mesh_active_count(), count_by_enrollment(E::Enrolled) + count_by_enrollment(E::MeshLive));
}

// Builds a node from the fields the derive functions depend on; the count, the coordinates and one
// text field are fixed at zero or empty.
MeshNode gate(std::string id, E e, std::string zone, std::optional<std::string> lan, std::optional<std::string> wg,
              std::string role = "", std::optional<std::string> gpu = std::nullopt) {
  return MeshNode::static_node(id, zone, lan, wg, e, 0, role, "", gpu, 0, 0);
}

TEST(MeshPeers, ConnectivityTable) {
  struct Case {
    MeshNode node;
    Connectivity want;
  };
  // The rows follow the order of precedence. Being the local gate comes first, then enrollment,
  // then the mobile zone, then a LAN address, which wins even when a WG address is present. With
  // WG alone the zone decides: "WAN" is relayed through the hub at 32, "VPS" is direct at 11, and
  // lower-case "wan" counts as another zone, at 15.
  const std::vector<Case> cases{
      {gate("me", E::MeshLive, "", {}, {}), {"local", PeerStatus::Connected, 0}},
      {gate("x", E::MeshLive, "", "1", {}), {"pending enrollment", PeerStatus::Pending, std::nullopt}},
      {gate("x", E::Offline, "", "1", {}), {"offline", PeerStatus::Unreachable, std::nullopt}},
      {gate("x", E::Enrolled, "mobile", "1", {}), {"ADB USB", PeerStatus::Connected, 0}},
      {gate("x", E::Enrolled, "WAN", "1", "2"), {"LAN direct", PeerStatus::Connected, 1}},
      {gate("x", E::Enrolled, "", {}, {}), {"LAN direct (mesh pending)", PeerStatus::Pending, 1}},
      {gate("x", E::Enrolled, "WAN", {}, "2"), {"WG via hubby", PeerStatus::Relayed, 32}},
      {gate("x", E::Enrolled, "VPS", {}, "2"), {"WG overlay", PeerStatus::Connected, 11}},
      {gate("x", E::Enrolled, "wan", {}, "2"), {"WG overlay", PeerStatus::Connected, 15}},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_connectivity(c.node, "me", "hubby"), c.want) << c.node.id;
  // Two empty ids are equal but must not make a gate local.
  EXPECT_NE(derive_connectivity(gate("", E::Enrolled, "", {}, {}), "", "h").transport, "local");
}

TEST(MeshPeers, CapabilitiesTable) {
  using V = std::vector<std::string>;
  // Vectors are compared whole, so the order matters and an extra capability would fail the test.
  EXPECT_EQ(derive_capabilities(gate("x", E::Enrolled, "", {}, {}, "Forgejo hub")),
            (V{"wg.relay", "ci.build", "git.serve"}));
  EXPECT_EQ(derive_capabilities(gate("x", E::Enrolled, "", {}, {}, "Nest storage")), (V{"mesh.hub"}));
  EXPECT_EQ(derive_capabilities(gate("x", E::Enrolled, "", {}, {}, "", "sm")), (V{"compute.gpu"}));
  // The zone alone is enough here, as the role is empty.
  EXPECT_EQ(derive_capabilities(gate("x", E::Enrolled, "windows", {}, {})), (V{"mesh.windows"}));
  EXPECT_EQ(derive_capabilities(gate("x", E::Enrolled, "mobile", {}, {})), (V{"cellular.relay"}));
}

TEST(MeshPeers, DerivesFromEnvironment) {
  // Two peers come out of these three gates: the Sovereign "b" is dropped, so index 1 below is
  // "me".
  const std::vector<MeshNode> nodes{gate("a", E::Enrolled, "WAN", {}, "w"), gate("b", E::Sovereign, "", {}, {}),
                                    gate("me", E::MeshLive, "", {}, {})};
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_GATE_ID", "me"}, {"ORVANE_MESH_HUB_NAME", "hq"}}), [&] {
    auto peers = derive_mesh_peers(nodes);
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[0].transport, "WG via hq");
    EXPECT_EQ(peers[1].transport, "local");
    EXPECT_TRUE(derive_mesh_peers({}).empty());
  });
  ORVANE_EXPECT_ISOLATED(({}), [&] {
    auto peers = derive_mesh_peers(nodes);
    // The same MeshLive gate was local above; without ORVANE_GATE_ID it is judged by its
    // enrollment.
    EXPECT_EQ(peers[1].transport, "pending enrollment");
    // Without a gate id of its own no gate is local, not even one whose id is empty.
    EXPECT_EQ(derive_mesh_peers({gate("", E::Enrolled, "VPS", {}, "w")})[0].transport, "WG overlay");
    EXPECT_EQ(peers[0].transport, "WG via " + std::string(kDefaultMeshHubName));
  });
}

}  // namespace

namespace {
using orvane::core::serial::ReadError;
using orvane::core::serial::read_json;
using orvane::core::serial::write_json;

TEST(MeshRecords, JsonForms) {
  const MeshPeer relayed{"lookout", "WG via nest", {"overwatch"}, 32u, PeerStatus::Relayed};
  const MeshPeer pending{"ember", "pending enrollment", {}, std::nullopt, PeerStatus::Pending};
  EXPECT_EQ(write_json(relayed),
            R"({"gate_id":"lookout","transport":"WG via nest","capabilities":["overwatch"],"latency_ms":32,"status":"relayed"})");
  // A missing latency is written as null, not left out, and reads back as absent.
  EXPECT_EQ(write_json(pending),
            R"({"gate_id":"ember","transport":"pending enrollment","capabilities":[],"latency_ms":null,"status":"pending"})");
  EXPECT_EQ(read_json<MeshPeer>(write_json(relayed)), relayed);
  EXPECT_EQ(read_json<MeshPeer>(write_json(pending)), pending);

  for (const auto& n : static_nodes()) EXPECT_EQ(read_json<MeshNode>(write_json(n)), n) << n.id;
  for (const auto& l : static_links()) EXPECT_EQ(read_json<MeshLink>(write_json(l)), l);
  EXPECT_EQ(write_json(GateEnrollment::MeshLive), R"("mesh_live")");
  EXPECT_EQ(write_json(HardeningStatus::InProgress), R"("in_progress")");
  // A record can also be read from an array, with its members in order.
  EXPECT_EQ(read_json<SorvenneVeltan>(R"(["a","b"])"), (SorvenneVeltan{"a", "b"}));

  // The display names are not the JSON names.
  if (const auto e = orvane::testing::catch_error<ReadError>([&] { read_json<PeerStatus>(R"("Connected")"); })) {
    EXPECT_EQ(std::string(e->what()).rfind("unknown variant `Connected`, expected one of `connected`, `relayed`, "
                                          "`unreachable`, `pending`", 0),
              0u)
        << e->what();
  }
  // The manifest reader turns this same spelling into Offline; the JSON reader refuses it.
  EXPECT_THROW(read_json<GateEnrollment>(R"("Enrolled")"), ReadError);
  EXPECT_THROW(read_json<MeshPeer>(R"({"gate_id":"a","transport":"t","capabilities":[],"status":"pending"})"
                                   R"(,"gate_id":"b"})"),
               ReadError);
  EXPECT_THROW(read_json<MeshLink>(R"({"from":"a","to":"b","latency_ms":-1})"), ReadError);
}
}  // namespace
