/*
 * Builds registration errors with a fixed prefix per kind; the I/O and service factories also
 * store the underlying cause.
 */
#include "orvane/ipc/veltan_registration_error.hpp"

namespace orvane::ipc {

VeltanRegistrationError VeltanRegistrationError::io(std::error_code code, std::string message) {
  VeltanRegistrationError e(Kind::Io, "Registration I/O error: " + message);
  e.code_ = code;
  return e;
}

VeltanRegistrationError VeltanRegistrationError::json(std::string message) {
  return {Kind::Json, "JSON error: " + message};
}

VeltanRegistrationError VeltanRegistrationError::service_error(nlohmann::json error) {
  // The text is dumped first, while `error` still holds the value that the move below takes.
  VeltanRegistrationError e(Kind::ServiceError, "Discovery service returned error: " + error.dump());
  e.error_ = std::move(error);
  return e;
}

}  // namespace orvane::ipc
