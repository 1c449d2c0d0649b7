#pragma once
// AppError: the one error of start-up, the data service and the mode runners.
//
// Display text (`to_string`) is for people; the debug form (`debug`) is what the process prints
// after "Error: " when it ends with status 1. Errors of the libraries enter either as the typed
// payload of one of the six typed variants (Io, Config, Ipc, AddrParse, Json, Join), converted
// implicitly, or as a text built explicitly.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::core {
class ConfigError;
}

namespace orvane {

/// A text that is not a socket address (or IP address) literal.
struct AddrParseError {
  enum class Kind : std::uint8_t { Ip, Socket } kind = Kind::Socket;
};

/// A JSON reader or writer failure, with its message.
struct JsonError {
  std::string message;
};

/// A task of the runtime that could not be joined: it failed with an exception or was cancelled.
struct JoinError {
  enum class Kind : std::uint8_t { Panic, Cancelled } kind = Kind::Panic;
  std::string message;  // the exception's text for Panic
};

// Display and debug forms of the payload types.
std::string error_display(const std::error_code& e);
std::string error_debug(const std::error_code& e);
std::string error_display(const AddrParseError& e);
std::string error_debug(const AddrParseError& e);
std::string error_display(const JsonError& e);
std::string error_debug(const JsonError& e);
std::string error_display(const JoinError& e);
std::string error_debug(const JoinError& e);
std::string error_display(const core::ConfigError& e);
std::string error_debug(const core::ConfigError& e);

/// Thrown by the steps of start-up and the mode runners; `what()` is the display text.
class AppError : public std::exception {
 public:
  enum class Kind : std::uint8_t {
    GraphLockPoisoned,
    RefreshLockPoisoned,
    NerithApi,
    Wyvell,
    UiNotAvailable,
    Tui,
    TaskPanic,
    Io,
    Config,
    Ipc,
    AddrParse,
    Json,
    Join,
    TracingInit,
    WebConfig,
    Other,
  };

  // Text variants, built explicitly.
  static AppError graph_lock_poisoned(std::string text) { return {Kind::GraphLockPoisoned, std::move(text)}; }
  static AppError refresh_lock_poisoned(std::string text) { return {Kind::RefreshLockPoisoned, std::move(text)}; }
  static AppError nerith_api(std::string text) { return {Kind::NerithApi, std::move(text)}; }
  static AppError wyvell(std::string text) { return {Kind::Wyvell, std::move(text)}; }
  static AppError ui_not_available() { return {Kind::UiNotAvailable, {}}; }
  static AppError tui(std::string text) { return {Kind::Tui, std::move(text)}; }
  static AppError task_panic(std::string text) { return {Kind::TaskPanic, std::move(text)}; }
  static AppError tracing_init(std::string text) { return {Kind::TracingInit, std::move(text)}; }
  static AppError web_config(std::string text) { return {Kind::WebConfig, std::move(text)}; }
  static AppError other(std::string text) { return {Kind::Other, std::move(text)}; }

  // Typed variants: the payload enters unchanged.
  AppError(std::error_code e) : AppError(Kind::Io, std::move(e)) {}
  AppError(const std::system_error& e) : AppError(e.code()) {}
  AppError(AddrParseError e) : AppError(Kind::AddrParse, std::move(e)) {}
  AppError(JsonError e) : AppError(Kind::Json, std::move(e)) {}
  AppError(JoinError e) : AppError(Kind::Join, std::move(e)) {}
  AppError(const core::ConfigError& e);

  /// For the typed variants whose payload type lives in a library (Config, Ipc): the library's
  /// error with its `error_display`/`error_debug` overloads.
  template <class E>
  static AppError typed(Kind kind, E e) {
    return AppError(kind, std::move(e));
  }

  Kind kind() const { return kind_; }
  /// The variant's name, as the debug form starts.
  std::string_view kind_name() const;
  /// The text of a text variant (empty for the others).
  const std::string& text() const { return text_; }
  /// The typed payload, when this error holds one of type E.
  template <class E>
  const E* payload() const {
    auto* p = dynamic_cast<const PayloadOf<E>*>(payload_.get());
    return p ? &p->value : nullptr;
  }

  std::string to_string() const;
  std::string debug() const;
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  struct Payload {
    virtual ~Payload() = default;
    virtual std::string display() const = 0;
    virtual std::string debug() const = 0;
  };
  template <class E>
  struct PayloadOf final : Payload {
    explicit PayloadOf(E e) : value(std::move(e)) {}
    std::string display() const override { return error_display(value); }
    std::string debug() const override { return error_debug(value); }
    E value;
  };

  AppError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) { display_ = to_string(); }
  template <class E>
  AppError(Kind kind, E e) : kind_(kind), payload_(std::make_shared<const PayloadOf<E>>(std::move(e))) {
    display_ = to_string();
  }

  Kind kind_;
  std::string text_;
  std::shared_ptr<const Payload> payload_;  // immutable, so copies may share it
  std::string display_;
};

}  // namespace orvane
