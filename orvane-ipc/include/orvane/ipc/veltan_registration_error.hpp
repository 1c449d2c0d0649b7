#pragma once
// The failure of a call to the discovery service.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

namespace orvane::ipc {

class VeltanRegistrationError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { Io, Json, ServiceError };

  /// "Registration I/O error: {}"
  static VeltanRegistrationError io(std::error_code code, std::string message);
  /// "JSON error: {}"
  static VeltanRegistrationError json(std::string message);
  /// "Discovery service returned error: {}" with the value as compact JSON.
  static VeltanRegistrationError service_error(nlohmann::json error);

  Kind kind() const noexcept { return kind_; }
  /// Io: the I/O error's kind (std::errc::connection_refused, timed_out, ...).
  std::error_code code() const noexcept { return code_; }
  /// ServiceError: the answer's "error" member.
  const nlohmann::json& error_value() const noexcept { return error_; }

 private:
  VeltanRegistrationError(Kind kind, std::string what) : std::runtime_error(std::move(what)), kind_(kind) {}
  Kind kind_;
  std::error_code code_;
  nlohmann::json error_;
};

}  // namespace orvane::ipc
