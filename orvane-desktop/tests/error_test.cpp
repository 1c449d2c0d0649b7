/*
 * Pins down the exact texts and the nesting of the desktop error types. Each specific error is
 * wrapped in a UiError, which must give a readable display form, a debug form naming the category
 * and kind, and the I/O or JSON error underneath, if there is one. Scenario errors are also tested
 * on their own, since they carry optional help text. Tables hold the expected strings, so a change
 * of wording has to be made there too.
 */
#include <gtest/gtest.h>

#include "orvane/desktop/error.hpp"

namespace orvane::desktop {
namespace {

// The expected texts "No such file or directory" and "os error 2" come from this code:
// no_such_file_or_directory is ENOENT, which is 2 on Linux.
IoError not_found() { return IoError{std::make_error_code(std::errc::no_such_file_or_directory), {}}; }

TEST(UiErrorTest, DisplayAndDebugForms) {
  struct Case {
    UiError error;
    std::string display, debug;
  };
  using DK = DisplayError::Kind;
  // Payload values are printed as given and not checked against each other: the first row says 100
  // bytes beside 5x6x4, which is 120. The debug form quotes strings, so an empty generic error
  // displays as nothing but debugs as Generic("").
  const Case cases[] = {
      {UiError(DisplayError(DK::InvalidBufferSizeDetailed, {std::uint64_t{100}, 5u, 6u, std::uint64_t{7}})),
       "Invalid buffer size: expected 100 bytes (5x6x4), got 7",
       "Display(InvalidBufferSizeDetailed { expected: 100, width: 5, height: 6, actual: 7 })"},
      {UiError(DisplayError(DK::FramebufferOpen, {not_found()})),
       "Failed to open /dev/fb0: No such file or directory (os error 2)",
       "Display(FramebufferOpen(Os { code: 2, kind: NotFound, message: \"No such file or directory\" }))"},
      {UiError(DisplayError(DK::FramebufferParse, {"bad number", "/sys/x"})), "bad number in /sys/x",
       "Display(FramebufferParse { message: \"bad number\", path: \"/sys/x\" })"},
      {UiError(DisplayError(DK::NoActiveBackend)), "No active display backend", "Display(NoActiveBackend)"},
      {UiError(AudioError(AudioError::Kind::NoActiveBackend)), "No active backend", "Audio(NoActiveBackend)"},
      {UiError(SensorError(SensorError::Kind::Other, {"odd"})), "odd", "Sensor(Other(\"odd\"))"},
      {UiError(BackendError(BackendError::Kind::GraphLockPoisoned, {"x"})), "Graph lock poisoned: x",
       "Backend(GraphLockPoisoned(\"x\"))"},
      {UiError(GraphEditorError(GraphEditorError::Kind::NodeIdChange, {"a", "b"})),
       "Cannot change node ID (from 'a' to 'b')", "GraphEditor(NodeIdChange { from: \"a\", to: \"b\" })"},
      {UiError(QuenmarIntegrationError(QuenmarIntegrationError::Kind::NoNicheId)), "No niche_id in response",
       "QuenmarIntegration(NoNicheId)"},
      {UiError(ScenarioError(ScenarioError::InvalidValue{"mode", "x", "a mode"})), "Invalid field value: mode = 'x'",
       "Scenario(InvalidValue { field: \"mode\", value: \"x\", expected: \"a mode\" })"},
      {UiError::halbrune("bad frame"), "Audio decode error: bad frame", "Halbrune(\"bad frame\")"},
      {UiError::generic(""), "", "Generic(\"\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(UiErrorTest, SourcesAreTheIoAndJsonErrorsUnderneath) {
  using DK = DisplayError::Kind;
  auto fb = UiError(DisplayError(DK::FramebufferOpen, {not_found()}));
  // ASSERT rather than EXPECT, because the next line dereferences the result.
  ASSERT_TRUE(fb.source());
  EXPECT_EQ(std::get<IoError>(*fb.source()), not_found());
  auto sysfs = UiError(SensorError(SensorError::Kind::FramebufferSysfsRead, {"/sys/fb", not_found()}));
  EXPECT_EQ(sysfs.display(), "Cannot read framebuffer sysfs at /sys/fb: No such file or directory (os error 2)");
  ASSERT_TRUE(sysfs.source());
  auto json = UiError(ScenarioError(ScenarioError::JsonError{JsonError{"EOF at line 1 column 2"}}));
  EXPECT_EQ(json.display(), "JSON parsing error: EOF at line 1 column 2");
  ASSERT_TRUE(json.source());
  EXPECT_EQ(std::get<JsonError>(*json.source()).message, "EOF at line 1 column 2");
  // The same I/O error is a source inside a DisplayError but not when UiError holds it directly,
  // for then it is the error itself and nothing lies beneath it.
  EXPECT_FALSE(UiError(not_found()).source());
  EXPECT_FALSE(UiError(DisplayError(DK::NoWindowCreated)).source());
  EXPECT_FALSE(UiError(AudioError(AudioError::Kind::NoAudioTrack)).source());
}

// The payload is checked when the error is built, not when its text is made: too little for
// InvalidBufferSize and a value for NoAudioTrack, which takes none, both throw.
TEST(UiErrorTest, WrongPayloadIsRefused) {
  EXPECT_THROW(DisplayError(DisplayError::Kind::InvalidBufferSize, {"only one"}), std::invalid_argument);
  EXPECT_THROW(AudioError(AudioError::Kind::NoAudioTrack, {"extra"}), std::invalid_argument);
}

TEST(ScenarioErrorTest, DisplayAndHelpTexts) {
  struct Case {
    ScenarioError error;
    std::string display;
    std::optional<std::string> help;
  };
  // Help is absent, not empty, where there is nothing to suggest. A MissingField example follows
  // its advice after a blank line, and options are listed one to a line, indented by two spaces.
  const Case cases[] = {
      {ScenarioError::MissingField{"name", std::nullopt}, "Missing required field 'name' in scenario",
       "Add the 'name' field to your scenario JSON."},
      {ScenarioError::MissingField{"name", "\"name\": \"x\""}, "Missing required field 'name' in scenario",
       "Add the 'name' field to your scenario JSON.\n\nExample:\n\"name\": \"x\""},
      {ScenarioError::PanelConfig{1, std::nullopt, "too wide"}, "Panel configuration error: too wide", std::nullopt},
      {ScenarioError::CapabilityError{"input", "foo", {"keyboard", "mouse"}, "unknown input"},
       "Capability validation error: unknown input", "Valid options:\n  keyboard\n  mouse"},
      {ScenarioError::UnknownPanelType{"x", {"a", "b"}}, "Unknown panel type 'x'",
       "Panel type 'x' is not registered.\n\nAvailable panel types:\n  a\n  b"},
      {ScenarioError::IoError{not_found()}, "IO error: No such file or directory (os error 2)", std::nullopt},
      {ScenarioError::Generic{"plain"}, "plain", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.help_text(), c.help) << c.display;
  }
}

}  // namespace
}  // namespace orvane::desktop
