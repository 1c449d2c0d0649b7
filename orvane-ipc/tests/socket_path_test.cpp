// Finding sockets of this program and of other services, the node id, the runtime directory and
// the socket directory's mode.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "orvane/ipc/socket_path.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::ipc {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDir;

// A bound Unix socket file at `path` (the descriptor stays open for the test's life).
void make_socket(const fs::path& path) {
  // bind() creates the socket file but no directories above it.
  fs::create_directories(path.parent_path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // ASSERT_* returns from this helper only, which is why it returns void; the calling test goes on
  // after a failure here.
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The struct starts zeroed and the last byte is never written, so the path stays
  // null-terminated. sun_path holds only about a hundred bytes, so test paths have to stay short.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits, so
  // the result compares directly with values such as 0700.
  return st.st_mode & 07777;
}

TEST(SocketPath, NamesFromTheEnvironment) {
  // Only an unset variable gives "default"; a set value is used as it stands, blanks included.
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_NODE_ID", std::nullopt}}), [] { EXPECT_EQ(get_node_id(), "default"); });
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_NODE_ID", " n-1 "}}), [] { EXPECT_EQ(get_node_id(), " n-1 "); });
  EXPECT_EQ(address_env_var("security"), "SECURITY_URL");
  // The name is upper-cased and nothing else: the hyphen stays, so whoever sets the variable must
  // write it with the hyphen too.
  EXPECT_EQ(socket_env_var("gpu-compute"), "GPU-COMPUTE_SOCKET");
  TempDir dir;
  ORVANE_EXPECT_ISOLATED(({{"QUENMAR_SOCKET_DIR", dir.path().string()}, {"SECURITY_FENNIC_SOCKET", std::nullopt}}), [&] {
    EXPECT_EQ(discover_veltan_fennic_socket("security"), dir.path() / "security.fennic.sock");
  });
  // The variable's path is returned without a check that it exists, as is the path built from the
  // socket directory above.
  ORVANE_EXPECT_ISOLATED(({{"SECURITY_FENNIC_SOCKET", "/nowhere/s.sock"}}), [] {
    EXPECT_EQ(discover_veltan_fennic_socket("security"), fs::path("/nowhere/s.sock"));
  });
}

TEST(SocketPath, RuntimeDirectoryFromTheVariableOrTheUserDirectory) {
  TempDir dir;
  fs::create_directories(dir.file("present"));
  const fs::path missing_under_existing = dir.file("absent");
  const fs::path missing_twice = dir.file("no/such");
  struct Case {
    std::optional<fs::path> xdg;
    fs::path per_user;
    std::optional<fs::path> expected;  // none: RuntimeDirNotFound
  };
  // A directory is accepted when it or its parent exists: "absent" passes because the temporary
  // directory is there, "no/such" fails because "no" is not. The variable is tried first, then the
  // per-user directory by the same rule.
  const Case cases[] = {
      {dir.file("present"), missing_twice, dir.file("present")},
      {missing_under_existing, missing_twice, missing_under_existing},  // its parent exists
      {missing_twice, dir.file("present"), dir.file("present")},
      {std::nullopt, missing_under_existing, missing_under_existing},
      {missing_twice, missing_twice, std::nullopt},
      {std::nullopt, missing_twice, std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.expected) {
      EXPECT_EQ(pick_runtime_dir(c.xdg, c.per_user), *c.expected);
      continue;
    }
    try {
      pick_runtime_dir(c.xdg, c.per_user);
      ADD_FAILURE() << "expected RuntimeDirNotFound for " << c.per_user;
    } catch (const SocketPathError& e) {
      EXPECT_EQ(e.kind(), SocketPathError::Kind::RuntimeDirNotFound);
      // The message names the per-user directory, the last one tried, even when the variable was
      // set.
      EXPECT_EQ(std::string(e.what()), "Runtime directory does not exist: " + c.per_user.string() +
                                           ". Using QUENMAR_SOCKET_DIR fallback chain.");
    }
  }
  EXPECT_STREQ(SocketPathError::get_uid("'id -u' command failed").what(),
               "Failed to get current UID: 'id -u' command failed");
  ORVANE_EXPECT_ISOLATED(({{"XDG_RUNTIME_DIR", dir.file("present").string()}}),
                         [&] { EXPECT_EQ(get_runtime_dir(), dir.file("present")); });
}

TEST(SocketPath, WhatCountsAsASocketOrAFile) {
  TempDir dir;
  make_socket(dir.file("live.sock"));
  dir.write("plain", "x");
  fs::create_directories(dir.file("folder"));
  fs::create_symlink(dir.file("plain"), dir.file("link"));
  struct Case {
    const char* name;
    bool socket, file;
  };
  // A plain file counts as a socket as well, while a real socket does not count as a file. The
  // link gives its target's answers, and a directory is neither.
  for (const Case& c : {Case{"live.sock", true, false}, Case{"plain", true, true}, Case{"link", true, true},
                        Case{"folder", false, false}, Case{"missing", false, false}}) {
    EXPECT_EQ(socket_exists(dir.file(c.name)), c.socket) << c.name;
    EXPECT_EQ(path_exists_as_file(dir.file(c.name)), c.file) << c.name;
  }
}

TEST(SocketPath, ResolvesAnotherServicesSocketInOrderAndSearchesEachDirectoryOnce) {
  TempDir dir;
  // `first` is never created, so the search also has to pass over a directory that does not exist.
  const fs::path first = dir.file("one"), second = dir.file("two");
  make_socket(second / "quenmar/security.sock");
  make_socket(dir.file("direct.sock"));
  // A variable naming a missing file falls through to the search; the later directory answers.
  ORVANE_EXPECT_ISOLATED(({{"SECURITY_SOCKET", dir.file("gone.sock").string()},
                           {"QUENMAR_SOCKET_DIR", first.string()},
                           {"XDG_RUNTIME_DIR", second.string()}}),
                         [&] { EXPECT_EQ(resolve_veltan_socket("security"), second / "quenmar/security.sock"); });
  ORVANE_EXPECT_ISOLATED(({{"SECURITY_SOCKET", dir.file("direct.sock").string()}}),
                         [&] { EXPECT_EQ(resolve_veltan_socket("security"), dir.file("direct.sock")); });
  // The same directory twice (once with a trailing separator) is searched once, then nothing.
  ORVANE_EXPECT_ISOLATED(({{"QUENMAR_SOCKET_DIR", first.string() + "/"}, {"XDG_RUNTIME_DIR", first.string()}}),
                         [&] { EXPECT_EQ(resolve_veltan_socket("security"), std::nullopt); });
}

TEST(SocketPath, SocketDirectoriesAreMadePrivateAndExistingOnesLeftAlone) {
  TempDir dir;
  // ORVANE_SOCKET and FAMILY_ID are cleared so that the path comes from the socket directory
  // alone.
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_SOCKET", std::nullopt}, {"FAMILY_ID", std::nullopt}, {"QUENMAR_SOCKET_DIR", dir.file("a/b").string()}}),
                         [&] {
                           ::umask(022);
                           // Asking for the path also creates its directory. A umask of 022 alone
                           // would leave 0755, so the 0700 expected on both new levels shows that
                           // the mode is set on purpose.
                           EXPECT_EQ(get_orvane_socket_path(), dir.file("a/b/orvane.sock"));
                           EXPECT_EQ(mode_of(dir.file("a/b")), 0700u);
                           EXPECT_EQ(mode_of(dir.file("a")), 0700u);
                         });
  fs::create_directories(dir.file("open"));
  // The mode is set separately because the umask applies to create_directories. A directory that
  // already exists earns a warning and keeps its mode.
  fs::permissions(dir.file("open"), fs::perms::all);
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_SOCKET", dir.file("open/x.sock").string()}}), [&] {
    const std::string log = orvane::testing::capture_log([] { get_orvane_socket_path(); }, "warn");
    EXPECT_NE(log.find("writable by other users"), std::string::npos) << log;
    EXPECT_EQ(mode_of(dir.file("open")), 0777u);
  });
  dir.write("file", "x");
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_SOCKET", dir.file("file/x.sock").string()}}), [&] {
    try {
      get_orvane_socket_path();
      ADD_FAILURE() << "a file in place of the directory";
    } catch (const SocketPathError& e) {
      EXPECT_EQ(e.kind(), SocketPathError::Kind::CreateDir);
      // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
      // the text is left open.
      EXPECT_EQ(std::string(e.what()).rfind("Failed to create directory: ", 0), 0u);
    }
  });
}

}  // namespace
}  // namespace orvane::ipc
