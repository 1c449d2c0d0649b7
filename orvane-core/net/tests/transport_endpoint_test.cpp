/*
 * Pins the endpoint's JSON and display forms, the texts and codes of transport errors, the values
 * derived from socket paths, and the copy semantics of the relay slot. The JSON and path tests are
 * tables, so a new case is one more row. Exact messages and ports are compared on purpose: a
 * change in wording or hashing has to show up here.
 */
#include <gtest/gtest.h>

#include "orvane/core/net/mesh_relay.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/net/transport_endpoint.hpp"

namespace orvane::core {
namespace {

using Ep = TransportEndpoint;

// Reads the JSON form; gives the endpoint's display text or "error: <message>".
std::string read_display(std::string_view json) {
  try {
    return to_string(serial::read_json<Ep>(json));
  } catch (const serial::ReadError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(TransportEndpointJson, ReadsEveryFormAndRefusesFaults) {
  struct Case {
    std::string_view json;
    std::string_view expected;  // display text, or the start of "error: ..."
  };
  // The rows cover the tag in first and last place, an unknown member that is ignored, the array
  // form, and one row for each kind of fault. Port 70000 fails because it exceeds 65535. The row
  // with a position points at the closing brace, column 30, where the object ends without a port.
  const Case cases[] = {
      {R"({"transport":"tcp","host":"127.0.0.1","port":9000})", "tcp:127.0.0.1:9000"},
      {R"({"host":"127.0.0.1","port":9000,"transport":"tcp"})", "tcp:127.0.0.1:9000"},
      {R"({"transport":"uds","path":"/run/user/1000/orvane/orvane.sock","extra":[1,2]})",
       "uds:/run/user/1000/orvane/orvane.sock"},
      {R"({"transport":"mesh_relay","peer_id":"alpha","capability":"render"})", "mesh:alpha/render"},
      {R"(["tcp","::1",80])", "tcp:::1:80"},
      {R"(["mesh_relay","alpha","render"])", "mesh:alpha/render"},
      {R"({"transport":"tcp","host":"h"})", "error: missing field `port` at line 1 column 30"},
      {R"({"transport":"tcp","host":"h","port":70000})", "error: invalid value: integer `70000`, expected u16"},
      {R"({"transport":"tcp","host":"h","port":"80"})", "error: invalid type: string \"80\", expected u16"},
      {R"({"transport":"unix","path":"/x"})",
       "error: unknown variant `unix`, expected one of `uds`, `tcp`, `mesh_relay`"},
      {R"({"path":"/x"})", "error: missing field `transport`"},
      {R"({"transport":"uds","transport":"tcp","path":"/x"})", "error: duplicate field `transport`"},
      {R"({"transport":"uds","path":"/x","path":"/y"})", "error: duplicate field `path`"},
      {R"(["tcp","h"])", "error: invalid length 1, expected struct variant TransportEndpoint::Tcp with 2 elements"},
      {R"("tcp")", "error: invalid type: string \"tcp\", expected internally tagged enum TransportEndpoint"},
      {"", "error: EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    const std::string got = read_display(c.json);
    // Compares as many characters as expected has, so a row may leave out the position that ends a
    // message. A shorter result still fails, as substr then returns all of it.
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.json;
  }
}

TEST(TransportEndpointDisplay, ShowsMembersUnchanged) {
  EXPECT_EQ(to_string(Ep::uds("/tmp/a b.sock")), "uds:/tmp/a b.sock");
  EXPECT_EQ(to_string(Ep::tcp("example.org", 0)), "tcp:example.org:0");
  // Empty members are allowed and leave just the separators.
  EXPECT_EQ(to_string(Ep::mesh_relay("", "")), "mesh:/");
  // Bytes that are no UTF-8 are replaced in the display form only.
  EXPECT_EQ(to_string(Ep::uds(std::string("/tmp/\xff.sock"))), "uds:/tmp/\xEF\xBF\xBD.sock");
}

TEST(TransportError, DisplayDebugAndIoConversion) {
  const auto cap = TransportError::capability_not_discovered("mesh.relay");
  EXPECT_STREQ(cap.what(), "capability not discovered: mesh.relay (required for this transport)");
  EXPECT_EQ(cap.debug_string(), "CapabilityNotDiscovered { capability: \"mesh.relay\" }");
  const auto cap_io = cap.into_io_error();
  EXPECT_EQ(cap_io.code(), std::errc::no_such_file_or_directory);
  // The suffix "(required for this transport)" is gone because the conversion starts from the
  // stored detail and not from what().
  EXPECT_STREQ(cap_io.what(), "capability not discovered: mesh.relay");

  const auto un = TransportError::unavailable("gateway down");
  EXPECT_STREQ(un.what(), "transport unavailable: gateway down");
  const auto un_io = un.into_io_error();
  EXPECT_EQ(un_io.code(), std::errc::connection_refused);
  EXPECT_STREQ(un_io.what(), "gateway down");

  // No text is passed, so the message has to come from the code itself.
  const auto io = TransportError::io(std::make_error_code(std::errc::connection_refused));
  EXPECT_EQ(std::string(io.what()), "connection failed: " + std::make_error_code(std::errc::connection_refused).message());
  EXPECT_EQ(io.into_io_error().code(), std::errc::connection_refused);
  // Unlike the checks above, this one spells out the Linux number and message for a refused
  // connection.
  EXPECT_EQ(io.debug_string(), "Io(Os { code: 111, kind: ConnectionRefused, message: \"Connection refused\" })");
}

TEST(SocketPathMapping, StemPipeNameAndDerivedPort) {
  struct Case {
    std::string_view path;
    std::string_view stem;
    // Zero can serve as the mark because derived ports start at 49152.
    std::uint16_t port;  // 0: not checked
  };
  // The first three rows differ in directory and extension but share the stem "abc", and so the
  // port 58653. Paths without a usable name, and the one that is not UTF-8, all fall back to
  // "unknown" and 56702.
  const Case cases[] = {
      {"/run/user/0/abc.sock", "abc", 58653},
      {"abc", "abc", 58653},
      {"/elsewhere/abc.txt", "abc", 58653},
      {"/run/orvane.fennic.sock", "orvane.fennic", 64266},
      {"/run/orvane.negotiate.sock", "orvane.negotiate", 49277},
      {"/", "unknown", 56702},
      {"", "unknown", 56702},
      {"/run/..", "unknown", 56702},
      {"/run/user/", "user", 0},
      {"/run/.sock", ".sock", 0},
      {"/run/a.b.sock", "a.b", 0},
      {std::string_view("/run/\xff\xfe.sock"), "unknown", 56702},
  };
  for (const auto& c : cases) {
    const std::filesystem::path p{std::string(c.path)};
    EXPECT_EQ(uds_path_stem(p), c.stem) << c.path;
    EXPECT_EQ(uds_path_to_pipe_name(p), "\\\\.\\pipe\\Kelvaro-" + std::string(c.stem)) << c.path;
    const auto port = uds_path_to_fallback_port(p);
    // The lower bound is enough: the range ends at 65535, the largest value that the type can
    // hold.
    EXPECT_GE(port, 49152) << c.path;
    if (c.port != 0) {
      EXPECT_EQ(port, c.port) << c.path;
    }
  }
}

TEST(MeshRelaySlot, SetCopyClear) {
  // The slot is shared by the whole process, so the test empties it first in case an earlier test
  // left a value, and again at the end for those that follow.
  clear_mesh_relay_config();
  EXPECT_FALSE(mesh_relay_config().has_value());
  set_mesh_relay_config(MeshRelayConfig{Ep::tcp("127.0.0.1", 7000)});
  auto copy = mesh_relay_config();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->relay, Ep::tcp("127.0.0.1", 7000));
  // Replaces the stored value without a clear in between.
  set_mesh_relay_config(MeshRelayConfig{Ep::uds("/x.sock")});
  EXPECT_EQ(mesh_relay_config()->relay, Ep::uds("/x.sock"));
  EXPECT_EQ(copy->relay, Ep::tcp("127.0.0.1", 7000));  // a copy, not a view of the slot
  clear_mesh_relay_config();
  EXPECT_FALSE(mesh_relay_config().has_value());
}

}  // namespace
}  // namespace orvane::core
