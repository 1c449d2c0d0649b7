// The program error: display texts, debug forms and the conversions of the typed payloads.

#include <gtest/gtest.h>

#include <cerrno>

#include "error.hpp"
#include "orvane/core/config/config_types.hpp"

namespace orvane {
namespace {

// Pins the texts and the payload handling of AppError. One table builds an error of each listed
// kind, through a named factory or from a typed payload, and compares its kind, display text and
// debug form literally. The second test converts typed errors implicitly and reads them back
// through payload(), which hands out a pointer to the stored object. The expected texts are exact,
// so changing a prefix or an escape breaks a row here.
TEST(AppError, DisplayAndDebugForms) {
  struct Case {
    AppError error;
    AppError::Kind kind;
    std::string display;
    std::string debug;
  };
  // The display text is a prefix chosen by the kind followed by the payload's own text. Two kinds
  // differ: Other has no prefix, and UiNotAvailable has a fixed sentence and a debug form without
  // parentheses, since it carries nothing. The debug form quotes and escapes text, so a quotation
  // mark and a line break, shown raw by the display, appear there as backslash sequences. The row
  // for EPIPE expects the number and wording that Linux gives this error.
  const Case cases[] = {
      {AppError::graph_lock_poisoned("poisoned lock: another task failed inside"), AppError::Kind::GraphLockPoisoned,
       "Graph lock poisoned: poisoned lock: another task failed inside",
       "GraphLockPoisoned(\"poisoned lock: another task failed inside\")"},
      {AppError::refresh_lock_poisoned("x"), AppError::Kind::RefreshLockPoisoned, "Refresh time lock poisoned: x",
       "RefreshLockPoisoned(\"x\")"},
      {AppError::nerith_api("Failed to get veltans from Nerith API: timeout"), AppError::Kind::NerithApi,
       "Nerith API error: Failed to get veltans from Nerith API: timeout",
       "NerithApi(\"Failed to get veltans from Nerith API: timeout\")"},
      {AppError::wyvell("no display"), AppError::Kind::Wyvell, "wyvell error: no display", "Wyvell(\"no display\")"},
      {AppError::ui_not_available(), AppError::Kind::UiNotAvailable,
       "UI mode not available in this build. Try tui or web mode", "UiNotAvailable"},
      {AppError::tui("I/O error: gone"), AppError::Kind::Tui, "TUI error: I/O error: gone", "Tui(\"I/O error: gone\")"},
      {AppError::task_panic("boom"), AppError::Kind::TaskPanic, "Task panicked: boom", "TaskPanic(\"boom\")"},
      {AppError(std::error_code(EPIPE, std::system_category())), AppError::Kind::Io,
       "IO error: Broken pipe (os error 32)", "Io(Os { code: 32, kind: BrokenPipe, message: \"Broken pipe\" })"},
      {AppError(core::ConfigError::load("expected a port")), AppError::Kind::Config,
       "Config error: Failed to load config file: expected a port", "Config(LoadError(\"expected a port\"))"},
      {AppError(AddrParseError{}), AppError::Kind::AddrParse, "Invalid bind address: invalid socket address syntax",
       "AddrParse(AddrParseError(Socket))"},
      {AppError(JsonError{"trailing characters at line 1 column 3"}), AppError::Kind::Json,
       "JSON error: trailing characters at line 1 column 3", "Json(Error(\"trailing characters at line 1 column 3\"))"},
      {AppError(JoinError{JoinError::Kind::Cancelled, {}}), AppError::Kind::Join, "Task join error: task was cancelled",
       "Join(JoinError::Cancelled)"},
      {AppError::tracing_init("parse log level: bad"), AppError::Kind::TracingInit, "Tracing init: parse log level: bad",
       "TracingInit(\"parse log level: bad\")"},
      {AppError::web_config("--docroot path does not exist or is not a directory: /x"), AppError::Kind::WebConfig,
       "Web config: --docroot path does not exist or is not a directory: /x",
       "WebConfig(\"--docroot path does not exist or is not a directory: /x\")"},
      {AppError::other("live mode requires UDS transport (not available on this platform yet)"), AppError::Kind::Other,
       "live mode requires UDS transport (not available on this platform yet)",
       "Other(\"live mode requires UDS transport (not available on this platform yet)\")"},
      {AppError::other("quote \" and\nline"), AppError::Kind::Other, "quote \" and\nline", "Other(\"quote \\\" and\\nline\")"},
  };
  // The display text is streamed with the kind check to identify the failing row.
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.display;
    EXPECT_EQ(c.error.to_string(), c.display);
    // what() must hold the full display text, prefix included, so code that catches a plain
    // std::exception reports the same message.
    EXPECT_STREQ(c.error.what(), c.display.c_str());
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(AppError, TypedPayloadsEnterUnchanged) {
  // The conversion is implicit, which lets a function that returns or throws AppError pass a typed
  // error on without naming a factory.
  const AppError config = core::ConfigError::validation("Invalid web_port: cannot be 0");
  // A fatal check, because the next line dereferences the pointer.
  ASSERT_NE(config.payload<core::ConfigError>(), nullptr);
  EXPECT_EQ(config.payload<core::ConfigError>()->kind(), core::ConfigError::Kind::ValidationError);
  // Asking for a type other than the stored one gives null instead of throwing, so callers can try
  // several types in turn.
  EXPECT_EQ(config.payload<JsonError>(), nullptr);

  // A std::system_error is reduced to its error code: the payload to ask for is std::error_code,
  // not the exception type.
  const AppError io = std::system_error(ENOENT, std::system_category());
  ASSERT_NE(io.payload<std::error_code>(), nullptr);
  EXPECT_EQ(io.payload<std::error_code>()->value(), ENOENT);

  // Copies share the immutable payload and keep their texts.
  const AppError copy = io;
  EXPECT_EQ(copy.debug(), io.debug());
  // Comparing addresses, not values, proves that both errors refer to one payload object.
  EXPECT_EQ(copy.payload<std::error_code>(), io.payload<std::error_code>());
}

}  // namespace
}  // namespace orvane
