#pragma once
// The desktop interface's errors: one umbrella type, `UiError`, over six specific types and the
// scenario loader's error. Each has a display text per variant, the derived debug form and an
// optional source (the I/O or JSON error underneath).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::core {
class InstanceError;
}

namespace orvane::desktop {

/// A platform I/O error: its code and, when it has one, a message of its own.
struct IoError {
  std::error_code code;
  std::string message;  // empty: the code's own message
  std::string display() const;
  std::string debug() const;
  bool operator==(const IoError&) const = default;
};

/// The JSON reader's error, as its text.
struct JsonError {
  std::string message;
  std::string display() const { return message; }
  std::string debug() const;
  bool operator==(const JsonError&) const = default;
};

using ErrorSource = std::variant<IoError, JsonError>;

/// One payload value of an error variant, kept as its display and debug forms.
struct ErrorArg {
  std::string display;
  std::string debug;
  std::optional<IoError> io;  // set when the payload is an I/O error (the variant's source)

  ErrorArg(std::string text);
  ErrorArg(const char* text) : ErrorArg(std::string(text)) {}
  ErrorArg(std::uint64_t n);
  ErrorArg(std::uint32_t n) : ErrorArg(static_cast<std::uint64_t>(n)) {}
  ErrorArg(int n) : ErrorArg(static_cast<std::uint64_t>(n)) {}
  ErrorArg(IoError e);
};

namespace detail {
struct VariantSpec {
  const char* name;
  const char* text;                // "{}" filled with the payload in order
  std::vector<const char*> fields; // empty names: tuple form
};

/// The common body of the table-driven error types.
class TableError {
 public:
  std::string display() const;
  std::string debug() const;
  /// The I/O error the variant carries as its source, when it has one.
  const std::optional<IoError>& source() const { return source_; }
  std::string_view variant_name() const { return spec_->name; }

 protected:
  TableError(const VariantSpec& spec, std::vector<ErrorArg> args);
  const VariantSpec* spec_;
  std::vector<ErrorArg> args_;
  std::optional<IoError> source_;
};
}  // namespace detail

#define ORVANE_DESKTOP_ERROR_TYPE(Type)                                         \
  class Type : public detail::TableError {                                      \
   public:                                                                      \
    enum class Kind : std::uint8_t;                                             \
    /* Throws std::invalid_argument when the payload does not fit the variant. */ \
    Type(Kind kind, std::vector<ErrorArg> args = {});                           \
    Kind kind() const { return kind_; }                                         \
                                                                                \
   private:                                                                     \
    Kind kind_;                                                                 \
  };

ORVANE_DESKTOP_ERROR_TYPE(DisplayError)
ORVANE_DESKTOP_ERROR_TYPE(AudioError)
ORVANE_DESKTOP_ERROR_TYPE(SensorError)
ORVANE_DESKTOP_ERROR_TYPE(BackendError)
ORVANE_DESKTOP_ERROR_TYPE(GraphEditorError)
ORVANE_DESKTOP_ERROR_TYPE(QuenmarIntegrationError)
#undef ORVANE_DESKTOP_ERROR_TYPE

enum class DisplayError::Kind : std::uint8_t {
  PixmapTextureCreation, PixmapCreation, NoBackendsAvailable, InitFailed, NoActiveBackend,
  NoActiveBackendToFallback, NoFallbackBackend, InvalidBufferSize, InvalidBufferSizeDetailed,
  FramebufferOpen, FramebufferNotAvailable, FramebufferSeek, FramebufferWrite,
  FramebufferNotInitialized, NoExternalDisplayServer, InvalidFramebufferWidth,
  InvalidFramebufferHeight, UnexpectedSysfsFormat, FramebufferSysfsRead, FramebufferParse,
  QuenmarConnect, QuenmarReadResponse, QuenmarParseJsonRpc, QuenmarError, QuenmarNoResult,
  ParseDisplayCapabilities, ParseWindowResponse, NoWindowCreated, NoDisplaysAvailable,
  NoDisplaysFromBackend, QuenmarDiscoveryBackend, NoDiscoverySystem, DisplayDiscoveryFailed,
  NoFennicEndpoint, FennicClientCreation, NotConnectedToDisplay, QueryCapabilitiesFailed,
  CreateWindowFailed, CommitFrameFailed, StreamBroadcastFailed,
};

enum class AudioError::Kind : std::uint8_t {
  NoBackendsAvailable, NoBackendInitialized, NoActiveBackend, NoFallbackBackend, BeepTaskPanicked,
  OstrunRuntimeCreation, AudioManagerInitFailed, NoAudioTrack, NoAudioDevices,
  SocketBackendUnavailable, SocketBackendNotInitialized, SocketConnectionFailed,
  DirectDeviceUnavailable, SocketTaskFailed,
};

enum class SensorError::Kind : std::uint8_t {
  Pemberlit, InvalidFramebufferWidth, InvalidFramebufferHeight, UnexpectedSysfsFormat,
  FramebufferSysfsRead, FramebufferParse, Other,
};

enum class BackendError::Kind : std::uint8_t {
  WyvellNotAvailable, DisplayBackendNotAvailable, DisplayBackendRequiresQuenmar, WyvellRunFailed,
  GraphLockPoisoned,
};

enum class GraphEditorError::Kind : std::uint8_t {
  NodeAlreadyExists, NodeNotFound, NodeIdChange, SourceNodeNotFound, TargetNodeNotFound,
  EdgeWouldCreateCycle, EdgeAlreadyExists, EdgeNotFound, GraphContainsCycles, EmptyNodeId,
  EmptyNodeType, NonFiniteNodePosition, EdgeReferencesMissingSource, EdgeReferencesMissingTarget,
  ValidationCycles, InvalidNode, GraphNotFound, TemplateNotFound, RpcNodeNotFound,
  RemoveNodeFailed, StreamBroadcastFailed,
};

enum class QuenmarIntegrationError::Kind : std::uint8_t {
  ParseDevicesResponse, ParseVeltansResponse, ParseNicheTemplates, NoNicheId, ParseNicheId,
  ConnectToProvider, ReadResponse, ParseJsonRpcResponse, JsonRpcError, NoJsonRpcResult,
};

/// The scenario loader's error, with a help text for some variants.
class ScenarioError {
 public:
  struct MissingField { std::string field; std::optional<std::string> suggestion; };
  struct InvalidValue { std::string field, value, expected; };
  struct PanelConfig { std::optional<std::uint64_t> panel_index; std::optional<std::string> panel_type; std::string message; };
  struct CapabilityError { std::string capability_type, invalid_value; std::vector<std::string> valid_options; std::string message; };
  struct SensoryConfigError { std::string message; };
  struct UnknownPanelType { std::string panel_type; std::vector<std::string> available_types; };
  struct IoError { desktop::IoError error; };
  struct JsonError { desktop::JsonError error; };
  struct Generic { std::string text; };
  using Value = std::variant<MissingField, InvalidValue, PanelConfig, CapabilityError, SensoryConfigError,
                             UnknownPanelType, IoError, JsonError, Generic>;

  template <class T>
    requires std::is_constructible_v<Value, T&&>
  ScenarioError(T&& v) : value_(std::forward<T>(v)) {}
  const Value& value() const { return value_; }
  std::string display() const;
  std::string debug() const;
  std::optional<std::string> help_text() const;
  std::optional<ErrorSource> source() const;

 private:
  Value value_;
};

/// Every failure of the desktop interface.
class UiError {
 public:
  struct Halbrune { std::string text; };
  struct Generic { std::string text; };
  using Value = std::variant<DisplayError, AudioError, SensorError, QuenmarIntegrationError, GraphEditorError,
                             ScenarioError, BackendError, IoError, JsonError, Halbrune, Generic>;

  template <class T>
    requires std::is_constructible_v<Value, T&&>
  UiError(T&& v) : value_(std::forward<T>(v)) {}
  static UiError generic(std::string text) { return UiError(Generic{std::move(text)}); }
  /// An audio-decoding failure, by its text.
  static UiError halbrune(std::string text) { return UiError(Halbrune{std::move(text)}); }
  static UiError from_instance_error(const core::InstanceError& e);

  const Value& value() const { return value_; }
  std::string display() const;
  std::string debug() const;
  std::optional<ErrorSource> source() const;

 private:
  Value value_;
};

}  // namespace orvane::desktop
