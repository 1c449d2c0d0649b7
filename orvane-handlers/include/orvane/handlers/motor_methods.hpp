#pragma once
// The motor methods: each row names a method, reads its params into the command it sends and
// says whether the window shows its effect. The dispatcher, the advertised method list and the
// live mode's wake-up read this one table.

#include <span>
#include <string_view>

#include "orvane/interaction/motor_command.hpp"

namespace orvane::handlers {

class LooseParams;

struct MotorMethod {
  std::string_view name;
  /// Absent or mistyped keys take their defaults; no params value is refused.
  interaction::awareness::MotorCommand (*read)(const LooseParams& params);
  /// A window in the same process repaints after the answer.
  bool window_shows;
};

/// The rows, in the advertised order.
std::span<const MotorMethod> motor_methods();
/// The row named `method`, or null.
const MotorMethod* find_motor_method(std::string_view method);

}  // namespace orvane::handlers
