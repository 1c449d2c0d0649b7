// The headless report and what a broken output does to it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "error.hpp"
#include "headless_mode.hpp"
#include "orvane/core/runtime/runtime.hpp"

namespace orvane::headless_mode {
namespace {

// Runs the headless mode against two output streams: one gathers the text, the other throws on its
// first write. The service has no provider, so the report shows zero counts and needs no peer.
class Collect final : public OutputStream {
 public:
  void write(std::string_view text) override { text_ += text; }
  std::string text_;
};

class Broken final : public OutputStream {
 public:
  void write(std::string_view) override {
    // Counted before the throw, so that the failed attempt itself is included.
    ++attempts_;
    throw std::system_error(EPIPE, std::system_category());
  }
  int attempts_ = 0;
};

TEST(Headless, WritesTheBannerAndTheCounts) {
  core::Runtime runtime(core::RuntimeOptions{1});
  Collect out;
  runtime.block_on(run_with_output(std::make_shared<DataService>(), out));
  // Collect appends whatever arrives, so the expectation fixes the whole text but not how it is
  // divided into writes.
  EXPECT_EQ(out.text_,
            "🌸 Orvane headless mode (Pure Tessik!)\n"
            "Headless mode active - Pure Tessik rendering ready\n"
            "\n"
            "📊 Data from unified service:\n"
            "  Veltans: 0\n"
            "  Edges: 0\n");
}

TEST(Headless, FirstFailedWriteEndsTheModeWithAnIoError) {
  core::Runtime runtime(core::RuntimeOptions{1});
  Broken out;
  try {
    runtime.block_on(run_with_output(std::make_shared<DataService>(), out));
    FAIL() << "a broken output must end the mode";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    EXPECT_EQ(e.to_string(), "IO error: Broken pipe (os error 32)");
  }
  // One attempt means that nothing more was written after the failure, not even a closing message.
  EXPECT_EQ(out.attempts_, 1);
}

}  // namespace
}  // namespace orvane::headless_mode
