#pragma once
// Checks an editor graph before it runs and derives an execution order. Every problem becomes an
// issue with a severity, a message, the node concerned and a suggestion; the graph is not changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/core/graph/visual_graph.hpp"

namespace orvane::core {

enum class ValidationSeverity : std::uint8_t { Error, Warning, Info };
std::string_view to_string(ValidationSeverity s) noexcept;

struct ValidationIssue {
  ValidationSeverity severity = ValidationSeverity::Error;
  std::string message;
  std::optional<std::string> node_id;
  std::optional<std::string> suggestion;

  static ValidationIssue node_warning(std::string_view node_id, std::string message);
  ValidationIssue with_suggestion(std::string_view text) &&;
  bool operator==(const ValidationIssue&) const = default;
};

struct ValidationResult {
  std::vector<ValidationIssue> issues;

  void add_issue(ValidationIssue issue) { issues.push_back(std::move(issue)); }
  bool has_errors() const;
  bool has_warnings() const;
  std::vector<const ValidationIssue*> errors() const;
  std::vector<const ValidationIssue*> warnings() const;
  /// No issue is an error.
  bool is_valid() const { return !has_errors(); }
};

class GraphValidator {
 public:
  static ValidationResult validate(const VisualGraph& graph);
  /// Kahn's order of all node ids, the initially ready ones in node order; none when no complete
  /// order exists.
  static std::optional<std::vector<std::string>> get_execution_order(const VisualGraph& graph);
};

}  // namespace orvane::core
