// Where the status file goes by default, in a child with its own runtime directory.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "orvane/testing/isolated.hpp"
#include "orvane/ui/selfaware/status_reporter.hpp"

namespace orvane::ui::selfaware {
namespace {

TEST(StatusReporterEnv, DefaultFileIsPrivate) {
  // nullopt unsets the variable in the child, so the path must come from the runtime directory.
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_STATUS_FILE", std::nullopt}}), [] {
    const auto runtime = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR"));
    EXPECT_EQ(StatusReporter::default_status_path(), runtime / "orvane" / "orvane_status.json");
    StatusReporter r;
    r.enable_default_status_file();
    // Writes at once, so the directory and the file exist when stat looks.
    r.force_write();
    struct stat st {};
    ASSERT_EQ(::stat((runtime / "orvane").c_str(), &st), 0);
    // The mask drops the file-type bits and leaves the permissions: owner only, for the directory
    // and the file.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((runtime / "orvane" / "orvane_status.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  });
  // With the variable set, its value is returned unchanged.
  ORVANE_EXPECT_ISOLATED(({{"ORVANE_STATUS_FILE", "/somewhere/else.json"}}), [] {
    EXPECT_EQ(StatusReporter::default_status_path(), "/somewhere/else.json");
  });
}

}  // namespace
}  // namespace orvane::ui::selfaware
