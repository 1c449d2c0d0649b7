#pragma once
// The motor methods: each row names a method, reads its params into the command it sends and
// says whether the window shows its effect. The dispatcher, the advertised method list and the
// live mode's wake-up read this one table.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/interaction/motor_command.hpp"

namespace orvane::handlers {

class MotorParams;

struct MotorMethod {
  std::string_view name;
  /// Absent keys (or null) take their defaults; a mistyped key or params that are not an object
  /// leave the reader's first error on `params`, and the command is not sent.
  interaction::awareness::MotorCommand (*read)(MotorParams& params);
  /// A window in the same process repaints after the answer.
  bool window_shows;
};

/// The rows, in the advertised order.
std::span<const MotorMethod> motor_methods();
/// The row named `method`, or null.
const MotorMethod* find_motor_method(std::string_view method);

/// Strict reading of a motor method's params, member by member; the first refusal is kept as the
/// -32602 message, naming the member.
class MotorParams {
 public:
  explicit MotorParams(const nlohmann::json& params);
  const std::optional<std::string>& error() const { return error_; }
  std::string string_or(std::string_view key, std::string_view fallback);
  std::optional<std::string> string(std::string_view key);
  bool boolean_or(std::string_view key, bool fallback);
  /// A number within the range of a 32-bit float.
  float float_or(std::string_view key, float fallback);
  /// A whole number of 0 or more.
  std::optional<std::uint64_t> unsigned_integer(std::string_view key);
  /// The member as it is; null when absent.
  const nlohmann::json* member(std::string_view key) const;
  void refuse(std::string message);

 private:
  /// The member, or null when absent or null (either takes the default).
  const nlohmann::json* given(std::string_view key) const;
  const nlohmann::json* p_;
  std::optional<std::string> error_;
};

}  // namespace orvane::handlers
