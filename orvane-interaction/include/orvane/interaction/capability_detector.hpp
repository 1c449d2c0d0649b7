/*
 * Answers two separate questions about what the interface can do. CapabilityDetector keeps a
 * locked list with a status per output modality, filled by detect_all and read through queries by
 * modality or by dotted name. The taxonomy part is a fixed enum with conversions to and from text
 * and lists by area, and it holds no state.
 */
#pragma once
// Which output modalities the desktop interface has, and the closed vocabulary of this
// service's dotted capability names.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/core/runtime/guarded.hpp"

namespace orvane::interaction::capabilities {

enum class Modality : std::uint8_t { Visual2D, Audio, Haptic, Animation, VR3D, TextDescription };
enum class ModalityStatus : std::uint8_t { Available, NotInitialized, Unavailable, Disabled };

std::string_view to_string(Modality m) noexcept;
std::string_view to_string(ModalityStatus s) noexcept;
/// "✅", "⚠️", "❌", "🔇".
std::string_view icon(ModalityStatus s) noexcept;

struct ModalityCapability {
  Modality modality = Modality::Visual2D;
  // A fresh entry is neither available nor tested until something sets it.
  ModalityStatus status = ModalityStatus::NotInitialized;
  bool tested = false;
  std::string reason;
};

/// Clones share one list.
class CapabilityDetector {
 public:
  using Shared = std::shared_ptr<core::Guarded<std::vector<ModalityCapability>>>;

  CapabilityDetector();                     // empty list
  static CapabilityDetector with_defaults();  // new, then detect_all
  void detect_all();
  std::optional<ModalityCapability> get_status(Modality m) const;
  // Being present and being available are the same here, so a modality that is listed but disabled
  // counts as missing.
  bool has_modality(Modality m) const { return is_available(m); }
  bool is_available(Modality m) const;
  /// "visual.2d", "audio.playback", ... mapped onto a modality that is available.
  bool has_capability(std::string_view name) const;
  // Returns the entries by value, so the caller can keep them without holding the lock.
  std::vector<ModalityCapability> get_all() const;
  std::string capability_report() const;
  // Gives out the live list with its lock, unlike get_all: a write through it shows in every copy
  // of the detector.
  const Shared& shared() const { return list_; }

 private:
  // Copying a detector copies this pointer, and moving from one leaves it null, so a moved-from
  // detector must not be queried.
  Shared list_;
};

}  // namespace orvane::interaction::capabilities

namespace orvane::interaction::taxonomy {

enum class CapabilityTaxonomy : std::uint8_t {
  UiRender, UiVisualization, UiGraph, UiTerminal, UiAudio, UiFramebuffer,
  VisualizationRender, VisualizationRenderStream, VisualizationInteract, VisualizationInteractSubscribe,
  VisualizationProvenance, UiInputKeyboard, UiInputMouse, UiInputTouch, DiscoveryMdns, DiscoveryHttp,
  StoragePersistent, StorageCache, IpcFennic, IpcJsonRpc, IpcUnixSocket,
};

// Keeps the rejected text, so for "foo" the message is "Unknown capability: foo".
struct ParseCapabilityError {
  std::string text;
  std::string message() const { return "Unknown capability: " + text; }
};

// A failure comes back as the second alternative and not as an exception, so callers must check
// which one they hold.
std::variant<CapabilityTaxonomy, ParseCapabilityError> parse_capability(std::string_view text);
std::string_view to_string(CapabilityTaxonomy c) noexcept;

std::vector<CapabilityTaxonomy> ui_capabilities();
std::vector<CapabilityTaxonomy> visualization_capabilities();
std::vector<CapabilityTaxonomy> input_capabilities();
std::vector<CapabilityTaxonomy> discovery_capabilities();
std::vector<CapabilityTaxonomy> storage_capabilities();
std::vector<CapabilityTaxonomy> ipc_capabilities();

}  // namespace orvane::interaction::taxonomy
