#pragma once
// What the interface parts share beside the export page: the choice between a headless and a
// display interface, the trust and family texts of a service, a summary of graph nodes, and the
// interface's error type.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/core/graph/graph_engine.hpp"
#include "orvane/core/model/veltan_info.hpp"

namespace orvane::viz {

enum class UiMode : std::uint8_t { Headless, Display };

/// Headless when HEADLESS, CI or ORVANE_HEADLESS is set (any value, empty included), else
/// Display; the display variables and the terminal play no part. Logs which it found.
UiMode detect_best_ui_mode();

/// The trust level in decimal ("0" to "255"), "unknown" without one.
std::string get_trust_level(const core::VeltanInfo& info);
/// The family id, "unknown" when the service has none (or not as a string).
std::string get_family_lineage(const core::VeltanInfo& info);

/// One object per node, in order: family, health (Healthy 100, Warning 75, Critical 25,
/// Unknown 50), health_status, id, name, position {x, y} (non-finite as null), trust.
std::vector<nlohmann::json> nodes_to_json(const std::vector<core::Node>& nodes);

/// The interface's errors; what() is the display text.
class UiCoreError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t {
    GraphLockPoisoned,
    InteractiveNotSupported,
    PixmapCreation,
    PngEncode,
    CanvasExportUnsupported,
    Json,
    Io,
  };

  /// "graph lock poisoned: {}"
  static UiCoreError graph_lock_poisoned(std::string detail);
  /// The graph's read lock found poisoned (a writer failed inside).
  static UiCoreError graph_lock_poisoned();
  /// "Interactive mode not supported for {}"
  static UiCoreError interactive_not_supported(std::string what);
  /// "Failed to create pixmap {w}x{h}"
  static UiCoreError pixmap_creation(std::uint32_t width, std::uint32_t height);
  /// "PNG encode failed: {}"
  static UiCoreError png_encode(std::string detail);
  /// "Canvas UI only supports binary export (PNG)"
  static UiCoreError canvas_export_unsupported();
  /// "JSON error: {}"
  static UiCoreError json(std::string detail);
  /// "IO error: {}" with the error's own text.
  static UiCoreError io(const std::error_code& error);

  Kind kind() const noexcept { return kind_; }

 private:
  UiCoreError(Kind kind, std::string what) : std::runtime_error(std::move(what)), kind_(kind) {}
  Kind kind_;
};

}  // namespace orvane::viz
