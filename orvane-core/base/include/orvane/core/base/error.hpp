#pragma once
// The core library's error: one kind per failure, and one display text per kind (`what()`).
// Callers in other subsystems that need their own error type take the display text.

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>

namespace orvane::core {

class OrvaneError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t {
    Config,
    GraphEngine,
    Renderer,
    QuenmarApi,
    Discovery,
    LockPoisoned,
    Audio,
    Telemetry,
    Io,
    Internal,
    EventBus,
    NoModalities,
    ModalityNotFound,
    NoGpuCompute,
    MigrationNotFound,
    InvalidVersion,
    Json,
    ConfigDir,
  };

  static OrvaneError config(std::string text);            // "configuration error: {}"
  static OrvaneError graph_engine(std::string text);      // "graph engine error: {}"
  static OrvaneError renderer(std::string text);          // "renderer error: {}"
  static OrvaneError quenmar_api(std::string text);       // "Quenmar API error: {}"
  static OrvaneError discovery(std::string text);         // "veltan discovery failed: {}"
  static OrvaneError lock_poisoned(std::string text);     // "lock poisoned: {}"
  static OrvaneError audio(std::string text);             // "audio system error: {}"
  static OrvaneError telemetry(std::string text);         // "telemetry error: {}"
  static OrvaneError io(std::error_code code);            // "IO error: {}"
  /// An I/O error whose text is not the code's own message: "IO error: {text}".
  static OrvaneError io(std::error_code code, std::string text);
  static OrvaneError internal(std::string text);          // "internal error: {}"
  static OrvaneError event_bus(std::string text);         // "event bus error: {}"
  static OrvaneError no_modalities();                     // "no modalities available"
  static OrvaneError modality_not_found(std::string text);  // "modality not found: {}"
  static OrvaneError no_gpu_compute();                    // "no GPU compute provider available"
  static OrvaneError migration_not_found(std::string from, std::string to);  // "no migration found for {} → {}"
  static OrvaneError invalid_version(std::string text);   // "invalid version format: {}"
  static OrvaneError json(std::string text);              // "JSON error: {}"
  static OrvaneError config_dir(std::string text);        // "Could not determine config directory: {}"

  /// A failed asynchronous task (its exception) becomes `Internal` with the failure's text.
  static OrvaneError from_join_error(std::exception_ptr failure);

  Kind kind() const noexcept { return kind_; }
  /// The carried text (for `MigrationNotFound` the start version; empty for kinds without one).
  const std::string& detail() const noexcept { return detail_; }
  /// `MigrationNotFound`: the version asked for.
  const std::string& to() const noexcept { return to_; }
  /// `MigrationNotFound`: the version started from.
  const std::string& from() const noexcept { return detail_; }
  /// `Io`: the I/O error.
  std::error_code io_error() const noexcept { return code_; }

 private:
  OrvaneError(Kind kind, std::string display, std::string detail, std::string to = {}, std::error_code code = {});
  Kind kind_;
  std::string detail_;
  std::string to_;
  std::error_code code_;
};

}  // namespace orvane::core
