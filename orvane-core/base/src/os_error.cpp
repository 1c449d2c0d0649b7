/*
 * Describes a std::error_code as a kind name, a display text and a structured debug text. Codes of
 * the system and generic categories count as OS errors and show their number; other codes get the
 * kind Other and just their message. In both text functions a caller's message that differs from
 * the code's own takes over.
 */
#include "orvane/core/base/os_error.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "orvane/core/base/debug_form.hpp"

namespace orvane::core {

namespace {

// The switch in os_error_kind compares with errno constants, which is meaningful only for these
// categories; elsewhere the same number may stand for something else.
bool is_os(const std::error_code& e) {
  return e.category() == std::system_category() || e.category() == std::generic_category();
}

// A message given by the caller replaces the code's own only when it says something else.
bool own_message(const std::error_code& e, std::string_view message) {
  return !message.empty() && message != e.message();
}

}  // namespace

std::string_view os_error_kind(const std::error_code& e) {
  if (!is_os(e)) return "Other";
  switch (e.value()) {
    case ENOENT: return "NotFound";
    case EPERM:
    case EACCES: return "PermissionDenied";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case ECONNABORTED: return "ConnectionAborted";
    case ENOTCONN: return "NotConnected";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case EPIPE: return "BrokenPipe";
    case EEXIST: return "AlreadyExists";
    // EWOULDBLOCK has the same value on Linux, so a case of its own would be a duplicate label.
    case EAGAIN: return "WouldBlock";
    case EINVAL: return "InvalidInput";
    case EILSEQ: return "InvalidData";
    case ETIMEDOUT: return "TimedOut";
    case EINTR: return "Interrupted";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOSPC: return "StorageFull";
    case EFBIG: return "FileTooLarge";
    case ENOMEM: return "OutOfMemory";
    case ENAMETOOLONG: return "InvalidFilename";
    default: return "Uncategorized";
  }
}

std::string os_error_display(const std::error_code& e, std::string_view message) {
  if (own_message(e, message)) return std::string(message);
  // ENOENT, for example, reads "No such file or directory (os error 2)".
  if (is_os(e)) return fmt::format("{} (os error {})", e.message(), e.value());
  return e.message();
}

std::string os_error_debug(const std::error_code& e, std::string_view message) {
  if (own_message(e, message)) {
    // Doubled braces are fmt's way to write literal ones. This form keeps the kind derived from
    // the code but drops its number.
    return fmt::format("Custom {{ kind: {}, error: {} }}", os_error_kind(e), debug_form::quoted(message));
  }
  if (is_os(e)) {
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", e.value(), os_error_kind(e),
                       debug_form::quoted(e.message()));
  }
  return fmt::format("Custom {{ kind: Other, error: {} }}", debug_form::quoted(e.message()));
}

}  // namespace orvane::core
