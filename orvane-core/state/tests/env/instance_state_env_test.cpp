/*
 * Checks which default paths the state code picks from environment variables. Each case runs a
 * lambda through in_child with its own set of variables and gets the findings back as one string,
 * which is compared in the parent. The cases cover instance paths, the registry file, the choice
 * of socket directory, errors when no data directory can be found, and the default device store.
 */
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "orvane/testing/expect_error.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/core/state/device_state.hpp"
#include "orvane/core/base/error.hpp"
#include "orvane/core/state/instance_registry.hpp"

namespace orvane::core {
namespace {

namespace fs = std::filesystem;
using orvane::testing::in_child;

using orvane::testing::TempDir;

TEST(InstanceEnv, NewInstanceAndDefaultPaths) {
  TempDir dir;
  const std::string data = (dir.path() / "data").string();
  const std::string sockets = (dir.path() / "sock").string();
  const std::string out = in_child({{"XDG_DATA_HOME", data}, {"QUENMAR_SOCKET_DIR", sockets}}, [&] {
    // A fixed id makes the expected session and socket paths predictable.
    const InstanceId id = InstanceId::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
    const Instance inst(id, std::string("main"));
    std::string r = inst.state_path.string() + " | " + inst.socket_path.string() + " | ";
    r += inst.created_at == inst.last_heartbeat ? "same" : "differ";
    r += inst.pid == static_cast<std::uint32_t>(::getpid()) ? " pid" : " other-pid";
    r += !inst.window_id && inst.metadata.empty() && inst.name == "main" ? " plain" : " filled";
    r += fs::is_directory(data + "/orvane/sessions") ? " sessions" : "";
    // Masking with perms::all leaves the nine access bits, so the comparison demands access for
    // the owner and nobody else.
    r += (fs::status(sockets + "/orvane").permissions() & fs::perms::all) == fs::perms::owner_all ? " 0700" : "";

    // Building the Instance created directories but registered nothing, so the count starts at 0.
    // The count of 1 further down comes from a fresh load and thus from the file.
    InstanceRegistry reg = InstanceRegistry::load();
    r += " | " + std::to_string(reg.instances().size());
    reg.register_instance(inst);
    r += fs::exists(data + "/orvane/instances.ron") ? " written" : " missing";
    r += " " + std::to_string(InstanceRegistry::load().instances().size());
    return r;
  });
  EXPECT_EQ(out, data + "/orvane/sessions/67e55044-10b1-426f-9247-bb680e5fe0c8.ron | " + sockets +
                     "/orvane/67e55044-10b1-426f-9247-bb680e5fe0c8.sock | same pid plain sessions 0700 | 0 written 1");
}

// UID counts only if it equals the real user id. Appending a digit turns 1000 into 10001, another
// user, and the path-like value must not find its way into the result.
TEST(InstanceEnv, SocketDirFromUid) {
  const auto socket_dir = [] { return instance::lifecycle::get_socket_dir().string(); };
  const std::string own = std::to_string(::getuid());
  // Unset, or naming another user: the ecosystem's socket directory.
  EXPECT_EQ(in_child({{"QUENMAR_SOCKET_DIR", "/q"}}, socket_dir), "/q/orvane");
  EXPECT_EQ(in_child({{"QUENMAR_SOCKET_DIR", "/q"}, {"UID", own + "1"}}, socket_dir), "/q/orvane");
  EXPECT_EQ(in_child({{"QUENMAR_SOCKET_DIR", "/q"}, {"UID", "../../tmp"}}, socket_dir), "/q/orvane");
  // Whether this directory exists depends on the machine, so the expectation follows it.
  const std::string run = "/run/user/" + own;
  EXPECT_EQ(in_child({{"QUENMAR_SOCKET_DIR", "/q"}, {"UID", own}}, socket_dir),
            fs::exists(run) ? run + "/orvane" : "/q/orvane");
}

// With neither XDG_DATA_HOME nor HOME set, there is no base directory. The prefix shows up twice
// in the first message because the inner error's text already carries one.
TEST(InstanceEnv, NoDataDirectory) {
  const std::string out = in_child({}, [] {
    std::string r;
    if (const auto e = orvane::testing::catch_error<InstanceError>(
            [&] { (void)instance::lifecycle::get_base_dir(); }, true)) {
      r += e->what();
    }
    r += " | ";
    // The try block covers both the registry's construction and the registration; the test asks
    // only for the error kind, not which of the two threw.
    try {
      InstanceRegistry reg;
      reg.register_instance(Instance());
    } catch (const InstanceError& e) {
      r += e.kind() == InstanceError::Kind::Directory ? "directory" : "other";
    }
    r += " | ";
    if (const auto e = orvane::testing::catch_error<OrvaneError>([&] { LocalStatePersistence store; }, true)) {
      r += e->what();
    }
    return r;
  });
  EXPECT_EQ(out,
            "Directory error: Could not determine data directory: Directory error: No XDG_DATA_HOME or HOME "
            "environment variable found | directory | Could not determine config directory: No XDG_DATA_HOME or "
            "HOME environment variable found");
}

// Only HOME is set, so the data directory falls back to .local/share below it. The parent checks
// the file after the child has finished.
TEST(DeviceStateEnv, DefaultStoreUnderTheDataDirectory) {
  TempDir dir;
  const std::string out = in_child({{"HOME", dir.path().string()}}, [] {
    StateSync sync;
    DeviceState s;
    s.device_id = "desk";
    s.device_type = DeviceType::Desktop;
    s.last_updated = UtcDateTime::now();
    sync.update(s);
    return std::string(sync.local_state() ? "held" : "none");
  });
  EXPECT_EQ(out, "held");
  EXPECT_TRUE(fs::exists(dir.path() / ".local/share/orvane/state/desk.json"));
}

}  // namespace
}  // namespace orvane::core
