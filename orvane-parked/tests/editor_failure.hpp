#pragma once
// "Variant: text" of the desktop::UiError that a call throws: the editor error's variant name,
// or "other" for the interface's other errors (the JSON reader's); "" when the call returns.
#include <functional>
#include <string>
#include <variant>

#include "orvane/desktop/error.hpp"

namespace orvane::ui::editor {
inline std::string failure(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const desktop::UiError& e) {
    if (auto* g = std::get_if<desktop::GraphEditorError>(&e.value())) return std::string(g->variant_name()) + ": " + e.display();
    return "other: " + e.display();
  }
  return "";
}
}  // namespace orvane::ui::editor
