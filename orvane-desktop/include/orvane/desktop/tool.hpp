#pragma once
// What every tool window offers: a shared metadata record, a status line and its panel body.

#include <concepts>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "orvane/desktop/ui.hpp"

namespace orvane::desktop {

/// A tool's capability; `Custom` carries a text compared byte for byte.
struct ToolCapability {
  enum class Kind : std::uint8_t { Visual, Audio, TextInput, Progressive, Export, Custom };
  Kind kind = Kind::Visual;
  std::string custom;
  static ToolCapability of(Kind k) { return {k, {}}; }
  static ToolCapability make_custom(std::string text) { return {Kind::Custom, std::move(text)}; }
  bool operator==(const ToolCapability& o) const { return kind == o.kind && (kind != Kind::Custom || custom == o.custom); }
};
/// The kind's name; Custom("text") for a custom one.
std::string debug_text(const ToolCapability& c);
/// [Visual, Custom("Plotting")]
std::string debug_text(const std::vector<ToolCapability>& list);
std::ostream& operator<<(std::ostream& os, const ToolCapability& c);

struct ToolMetadata {
  std::string name;
  std::string description;
  std::string version;
  std::vector<ToolCapability> capabilities;
  std::string icon;
  std::optional<std::string> documentation_url;
  bool operator==(const ToolMetadata&) const = default;
};

/// The operations of a tool; tools are dispatched statically, never through a table.
template <class T>
concept ToolPanel = requires(T& tool, const T& ctool, Ui& ui) {
  { tool.render_panel(ui) };
  { ctool.status_message() } -> std::same_as<std::optional<std::string>>;
  { ctool.metadata() } -> std::same_as<const ToolMetadata&>;
};

}  // namespace orvane::desktop
