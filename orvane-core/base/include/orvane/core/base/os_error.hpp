#pragma once
// The display and debug forms of an operating-system error, the same wherever one is shown.

#include <string>
#include <string_view>
#include <system_error>

namespace orvane::core {

/// The kind of an I/O error by name ("NotFound", "PermissionDenied", …; "Uncategorized" for
/// codes without one, "Other" outside the operating system's categories).
std::string_view os_error_kind(const std::error_code& e);

/// "No such file or directory (os error 2)"; outside the operating system's categories the
/// message alone. A `message` that differs from the code's own is shown in its place.
std::string os_error_display(const std::error_code& e, std::string_view message = {});

/// `Os { code: 2, kind: NotFound, message: "No such file or directory" }`. An error with a
/// message of its own (not the code's) or outside the operating system's categories is
/// `Custom { kind: InvalidData, error: "…" }`.
std::string os_error_debug(const std::error_code& e, std::string_view message = {});

}  // namespace orvane::core
