/*
 * Checks the kind and the exact text of errors made by the OrvaneError factories. A table pairs
 * one error per row with both, and one loop compares them; an error made from a captured exception
 * is checked apart, after the loop.
 */
#include <system_error>

#include <gtest/gtest.h>

#include "orvane/core/base/error.hpp"

namespace orvane::core {
namespace {

TEST(OrvaneError, DisplayTexts) {
  struct Case {
    OrvaneError error;
    OrvaneError::Kind kind;
    const char* text;
  };
  // no_modalities and no_gpu_compute take no argument and have fixed texts, io takes its text from
  // the error code's message, and migration_not_found joins two versions with an arrow, compared
  // here as its UTF-8 bytes.
  const Case cases[] = {
      {OrvaneError::config("c"), OrvaneError::Kind::Config, "configuration error: c"},
      {OrvaneError::graph_engine("g"), OrvaneError::Kind::GraphEngine, "graph engine error: g"},
      {OrvaneError::renderer("r"), OrvaneError::Kind::Renderer, "renderer error: r"},
      {OrvaneError::quenmar_api("q"), OrvaneError::Kind::QuenmarApi, "Quenmar API error: q"},
      {OrvaneError::discovery("d"), OrvaneError::Kind::Discovery, "veltan discovery failed: d"},
      {OrvaneError::lock_poisoned("l"), OrvaneError::Kind::LockPoisoned, "lock poisoned: l"},
      {OrvaneError::audio("a"), OrvaneError::Kind::Audio, "audio system error: a"},
      {OrvaneError::telemetry("t"), OrvaneError::Kind::Telemetry, "telemetry error: t"},
      {OrvaneError::io(std::make_error_code(std::errc::no_such_file_or_directory)), OrvaneError::Kind::Io,
       "IO error: No such file or directory"},
      {OrvaneError::internal("i"), OrvaneError::Kind::Internal, "internal error: i"},
      {OrvaneError::event_bus("e"), OrvaneError::Kind::EventBus, "event bus error: e"},
      {OrvaneError::no_modalities(), OrvaneError::Kind::NoModalities, "no modalities available"},
      {OrvaneError::modality_not_found("m"), OrvaneError::Kind::ModalityNotFound, "modality not found: m"},
      {OrvaneError::no_gpu_compute(), OrvaneError::Kind::NoGpuCompute, "no GPU compute provider available"},
      {OrvaneError::migration_not_found("1.0.0", "3.0.0"), OrvaneError::Kind::MigrationNotFound,
       "no migration found for 1.0.0 \xE2\x86\x92 3.0.0"},
      {OrvaneError::invalid_version("v"), OrvaneError::Kind::InvalidVersion, "invalid version format: v"},
      {OrvaneError::json("j"), OrvaneError::Kind::Json, "JSON error: j"},
      {OrvaneError::config_dir("x"), OrvaneError::Kind::ConfigDir, "Could not determine config directory: x"},
  };
  for (const auto& c : cases) {
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(c.error.what(), c.text);
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
  }

  // The exception pointer is unpacked for its message: "task panicked" goes behind the prefix of
  // the Internal kind, and the runtime_error type does not show in the text.
  const OrvaneError joined = OrvaneError::from_join_error(std::make_exception_ptr(std::runtime_error("task panicked")));
  EXPECT_EQ(joined.kind(), OrvaneError::Kind::Internal);
  EXPECT_STREQ(joined.what(), "internal error: task panicked");
}

}  // namespace
}  // namespace orvane::core
