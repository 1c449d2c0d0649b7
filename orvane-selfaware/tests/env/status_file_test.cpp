// Where the status file goes by default, in a child with its own runtime directory.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "orvane/testing/isolated.hpp"
#include "orvane/selfaware/status_reporter.hpp"

namespace orvane::ui::selfaware {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link is reported as itself and not as its target. The mask drops the
// file type and keeps the permission bits with setuid, setgid and sticky. A missing path gives 0,
// which none of the expected modes equals.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(StatusReporterEnv, DefaultFileIsPrivate) {
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_STATUS_FILE", std::nullopt}}), [] {
    // The isolated child must have this variable set: building a path from a null pointer is
    // undefined.
    const auto runtime = fs::path(std::getenv("XDG_RUNTIME_DIR"));
    EXPECT_EQ(StatusReporter::default_status_path(), runtime / "orvane" / "orvane_status.json");
    StatusReporter r;
    // Must come before force_write, which needs the path chosen here. The directory did not have
    // to be made first; the mode checks below cover both it and the file.
    r.enable_default_status_file();
    r.force_write();
    EXPECT_EQ(mode_of(runtime / "orvane"), 0700u);
    EXPECT_EQ(mode_of(runtime / "orvane" / "orvane_status.json"), 0600u);
  });
  // A path given by the variable is taken as it stands, without the "orvane" directory. Only the
  // name is asked for and nothing is written, so the directory need not exist.
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_STATUS_FILE", "/somewhere/else.json"}}), [] {
    EXPECT_EQ(StatusReporter::default_status_path(), "/somewhere/else.json");
  });
}

// Runtime directories another user could use to read or swap the file: refused with one WARN
// and nothing written; our own directory left open to others is made private.
TEST(StatusReporterEnv, HostileRuntimeDirectories) {
  const bool root = ::getuid() == 0;  // only root can hand a directory to another user
  // An empty warning means that no line may be logged. needs_root comes last with a default, so
  // that most rows can leave it out.
  const struct Case {
    const char* name;
    std::function<fs::path(const fs::path& base)> arrange;  // gives the runtime directory
    const char* warning;  // a part of the one WARN line
    bool written;
    bool needs_root = false;
  } cases[] = {
      {"runtime directory is a symlink",
       [](const fs::path& b) {
         // The target is an ordinary directory, so the link itself is the only ground for refusal.
         fs::create_directory(b / "real");
         fs::create_directory_symlink(b / "real", b / "link");
         return b / "link";
       },
       "(the runtime directory is a symbolic link)", false},
      {"our directory is a symlink",
       [](const fs::path& b) {
         fs::create_directories(b / "run");
         // The link's target, looked at again at the end of the loop: a reporter that followed the
         // link would leave its file here.
         fs::create_directory(b / "elsewhere");
         fs::create_directory_symlink(b / "elsewhere", b / "run" / "orvane");
         return b / "run";
       },
       "(a symbolic link or no directory)", false},
      {"our directory is a file",
       [](const fs::path& b) {
         fs::create_directories(b / "run");
         std::ofstream(b / "run" / "orvane") << "x";
         return b / "run";
       },
       "(a symbolic link or no directory)", false},
      {"runtime directory writable by all",
       [](const fs::path& b) {
         // The mode is set by a separate chmod, since the one given at creation is cut by the
         // umask.
         fs::create_directories(b / "run");
         ::chmod((b / "run").c_str(), 0777);
         return b / "run";
       },
       "(other users may write to the runtime directory)", false},
      {"our directory of mode 0777",
       [](const fs::path& b) {
         // The one fault that is repaired and not refused: the directory is ours, so it is made
         // 0700, the WARN tells of it, and the file is written.
         fs::create_directories(b / "run" / "orvane");
         ::chmod((b / "run" / "orvane").c_str(), 0777);
         return b / "run";
       },
       "was mode 777, now 0700", true},
      {"sticky shared runtime directory",
       [](const fs::path& b) {
         // The sticky bit makes the difference to the 0777 row: other users may add entries but
         // not rename or remove ours, so this directory is accepted without a word.
         fs::create_directories(b / "run");
         ::chmod((b / "run").c_str(), 01777);
         return b / "run";
       },
       "", true},
      {"runtime directory of another user",
       [](const fs::path& b) {
         fs::create_directories(b / "run");
         (void)::chown((b / "run").c_str(), 65534, 65534);
         return b / "run";
       },
       "(the runtime directory belongs to uid 65534)", false, true},
      {"our directory of another user",
       [](const fs::path& b) {
         // Here the runtime directory stays ours and only the inner one changes hands, so the
         // owner of each level is checked.
         fs::create_directories(b / "run" / "orvane");
         (void)::chown((b / "run" / "orvane").c_str(), 65534, 65534);
         return b / "run";
       },
       "(belongs to uid 65534)", false, true},
  };
  for (const auto& c : cases) {
    // Without root the chown would fail, the directory would stay ours and the expected warning
    // would not come.
    if (c.needs_root && !root) continue;
    ORVANE_EXPECT_ISOLATED(({{"ORVANE_STATUS_FILE", std::nullopt}}), [&] {
      // Runs in the child, so the tree is built under the child's own HOME; the variable set next
      // must be in place before the reporter looks for its path.
      const fs::path runtime = c.arrange(fs::path(std::getenv("HOME")));
      ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      const std::string logged = testing::capture_log([] {
        StatusReporter r;
        r.enable_default_status_file();
        r.update_health("healthy");
        r.force_write();
      }, "warn");
      std::size_t lines = 0;
      for (char ch : logged) lines += ch == '\n';
      // The first character of an empty string is its terminator, so a row without a warning
      // expects 0 lines and the others exactly 1.
      EXPECT_EQ(lines, *c.warning ? 1u : 0u) << c.name << ":\n" << logged;
      // Finding an empty string succeeds in any text; for such a row the line count above is the
      // real check.
      EXPECT_NE(logged.find(c.warning), std::string::npos) << c.name << ":\n" << logged;
      const fs::path file = runtime / "orvane" / "orvane_status.json";
      // Looks at the entry itself, so even a dangling link in the file's place would count as
      // written.
      EXPECT_EQ(fs::exists(fs::symlink_status(file)), c.written) << c.name;
      if (c.written) {
        EXPECT_EQ(mode_of(runtime / "orvane"), 0700u) << c.name;
      }
      const fs::path elsewhere = fs::path(std::getenv("HOME")) / "elsewhere";
      EXPECT_TRUE(!fs::exists(elsewhere) || fs::is_empty(elsewhere)) << c.name;
    });
  }
}

}  // namespace
}  // namespace orvane::ui::selfaware
