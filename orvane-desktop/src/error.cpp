/*
 * Turns the desktop's errors into a message for people, a structural debug text and, where one is
 * known, the underlying I/O or JSON error. Six error classes share one scheme: their kind picks a
 * row of a constant table, and detail::TableError keeps that row with the arguments and fills in
 * its text on demand. ScenarioError and UiError hold a variant instead and visit it, UiError
 * passing most questions on to the error it wraps. Tables and enums must agree in order, because a
 * kind serves as a plain row index.
 */
#include "orvane/desktop/error.hpp"

#include <stdexcept>

#include "orvane/core/base/debug_form.hpp"
#include "orvane/core/base/os_error.hpp"
#include "orvane/core/model/instance_id.hpp"

namespace orvane::desktop {

std::string IoError::display() const { return core::os_error_display(code, message); }
std::string IoError::debug() const { return core::os_error_debug(code, message); }
std::string JsonError::debug() const { return "Error(" + debug_form::quoted(message) + ")"; }

// Both forms are made once, when the argument is built: a text shows bare in a message and quoted
// in debug output, while a number reads the same in both.
ErrorArg::ErrorArg(std::string text) : display(text), debug(debug_form::quoted(text)) {}
ErrorArg::ErrorArg(std::uint64_t n) : display(std::to_string(n)), debug(std::to_string(n)) {}
// Both texts read `e` before it is moved into `io`. Members are initialised in the order the class
// declares them, so `io` must stay declared after `display` and `debug`.
ErrorArg::ErrorArg(IoError e) : display(e.display()), debug(e.debug()), io(std::move(e)) {}

namespace detail {

// Keeps the address of `spec`, not a copy, so the row must outlive the error; the tables below
// last as long as the program.
TableError::TableError(const VariantSpec& spec, std::vector<ErrorArg> args) : spec_(&spec), args_(std::move(args)) {
  // The number of arguments is checked once, here, and debug() relies on it when it reads
  // fields[i] for each argument.
  if (args_.size() != spec.fields.size())
    throw std::invalid_argument(std::string("wrong payload for error variant ") + spec.name);
  // With more than one I/O argument the last one becomes the source.
  for (auto& a : args_)
    if (a.io) source_ = a.io;
}

// Fills each {} from left to right with the next argument: the InvalidBufferSizeDetailed row with
// 16, 2, 2 and 12 gives "Invalid buffer size: expected 16 bytes (2x2x4), got 12". Argument text
// goes straight to the output without being scanned, so a {} inside a value stays as it is, as
// does one left over once the arguments run out.
std::string TableError::display() const {
  std::string out;
  std::string_view text = spec_->text;
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '}' && next < args_.size()) {
      out += args_[next++].display;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Gives one of three shapes: the bare name without arguments, the name with parentheses for an
// unnamed payload, or named fields, as in InvalidBufferSize { expected: 16, actual: 12 } when
// built from numbers.
std::string TableError::debug() const {
  std::string out = spec_->name;
  if (args_.empty()) return out;
  // The first field's name decides for the whole row, so a row must name all its fields or none.
  // fields[0] exists here because there are arguments and the constructor matched their number to
  // the fields.
  bool named = spec_->fields[0][0] != '\0';
  out += named ? " { " : "(";
  for (std::size_t i = 0; i < args_.size(); ++i) {
    if (i) out += ", ";
    if (named) out += std::string(spec_->fields[i]) + ": ";
    out += args_[i].debug;
  }
  out += named ? " }" : ")";
  return out;
}

}  // namespace detail

namespace {
using detail::VariantSpec;
// "" marks an unnamed (tuple) payload.
const std::vector<const char*> kNone{};
// Both lists must stand above the tables: objects at namespace scope in one file are initialised
// in the order they are defined, and the rows read them.
const std::vector<const char*> kOne{""};

// A row's position is its meaning: spec_of takes the numeric value of DisplayError's Kind as the
// index, so rows and enumerators must be added, removed or moved together. A shifted table would
// still compile and give later kinds a neighbour's text. Field names follow the order of the
// placeholders they fill.
const VariantSpec kDisplay[] = {
    {"PixmapTextureCreation", "Failed to create pixmap for texture", kNone},
    {"PixmapCreation", "Failed to create pixmap", kNone},
    {"NoBackendsAvailable", "No display backends available", kNone},
    {"InitFailed", "Failed to initialize any display backend", kNone},
    {"NoActiveBackend", "No active display backend", kNone},
    {"NoActiveBackendToFallback", "No active backend to fallback from", kNone},
    {"NoFallbackBackend", "No fallback backend available", kNone},
    {"InvalidBufferSize", "Invalid buffer size: expected {}, got {}", {"expected", "actual"}},
    {"InvalidBufferSizeDetailed", "Invalid buffer size: expected {} bytes ({}x{}x4), got {}",
     {"expected", "width", "height", "actual"}},
    {"FramebufferOpen", "Failed to open /dev/fb0: {}", kOne},
    {"FramebufferNotAvailable", "Framebuffer /dev/fb0 not available", kNone},
    {"FramebufferSeek", "Failed to seek framebuffer: {}", kOne},
    {"FramebufferWrite", "Failed to write to framebuffer: {}", kOne},
    {"FramebufferNotInitialized", "Framebuffer device not initialized", kNone},
    {"NoExternalDisplayServer", "No external display server detected", kNone},
    {"InvalidFramebufferWidth", "Invalid framebuffer width '{}': {}", {"value", "detail"}},
    {"InvalidFramebufferHeight", "Invalid framebuffer height '{}': {}", {"value", "detail"}},
    {"UnexpectedSysfsFormat", "Unexpected sysfs format: '{}'", kOne},
    {"FramebufferSysfsRead", "Cannot read framebuffer sysfs at {}: {}", {"path", "source"}},
    {"FramebufferParse", "{} in {}", {"message", "path"}},
    {"QuenmarConnect", "Failed to connect to Quenmar at {}: {}", {"path", "detail"}},
    {"QuenmarReadResponse", "Failed to read response from Quenmar: {}", kOne},
    {"QuenmarParseJsonRpc", "Failed to parse JSON-RPC response: {}", kOne},
    {"QuenmarError", "Quenmar returned error: {}", kOne},
    {"QuenmarNoResult", "No result field in JSON-RPC response", kNone},
    {"ParseDisplayCapabilities", "Failed to parse display capabilities: {}", kOne},
    {"ParseWindowResponse", "Failed to parse window response: {}", kOne},
    {"NoWindowCreated", "No window created yet", kNone},
    {"NoDisplaysAvailable", "No displays available", kNone},
    {"NoDisplaysFromBackend", "No displays available from display backend", kNone},
    {"QuenmarDiscoveryBackend", "Failed to create Quenmar discovery backend: {}", kOne},
    {"NoDiscoverySystem", "No discovery system available", kNone},
    {"DisplayDiscoveryFailed", "Failed to discover display capability: {}", kOne},
    {"NoFennicEndpoint", "Display provider doesn't expose fennic endpoint", kNone},
    {"FennicClientCreation", "Failed to create fennic client: {}", kOne},
    {"NotConnectedToDisplay", "Not connected to display provider", kNone},
    {"QueryCapabilitiesFailed", "Failed to query capabilities: {}", kOne},
    {"CreateWindowFailed", "Failed to create window: {}", kOne},
    {"CommitFrameFailed", "Failed to commit frame: {}", kOne},
    {"StreamBroadcastFailed", "Failed to broadcast message", kNone},
};

const VariantSpec kAudio[] = {
    {"NoBackendsAvailable", "No audio backends available", kNone},
    {"NoBackendInitialized", "No audio backend could be initialized", kNone},
    {"NoActiveBackend", "No active backend", kNone},
    {"NoFallbackBackend", "No fallback backend", kNone},
    {"BeepTaskPanicked", "Beep task panicked: {}", kOne},
    {"OstrunRuntimeCreation", "Ostrun runtime creation failed: {}", kOne},
    {"AudioManagerInitFailed", "AudioManager init failed: {}", kOne},
    {"NoAudioTrack", "No audio track found", kNone},
    {"NoAudioDevices", "No audio devices found in /dev/snd/", kNone},
    {"SocketBackendUnavailable", "Socket audio backend is not available on this platform", kNone},
    {"SocketBackendNotInitialized", "Socket audio backend not initialized: no connection", kNone},
    {"SocketConnectionFailed", "Socket audio backend connection failed: {}", kOne},
    {"DirectDeviceUnavailable", "Direct audio device not available: {}", kOne},
    {"SocketTaskFailed", "Socket audio task failed: {}", kOne},
};

// The framebuffer and sysfs rows repeat kDisplay's word for word, but this table is numbered by
// SensorError's own Kind, so the same variant has another index here. Other passes its argument
// through as the whole message.
const VariantSpec kSensor[] = {
    {"Pemberlit", "Pemberlit I/O error: {}", kOne},
    {"InvalidFramebufferWidth", "Invalid framebuffer width '{}': {}", {"value", "detail"}},
    {"InvalidFramebufferHeight", "Invalid framebuffer height '{}': {}", {"value", "detail"}},
    {"UnexpectedSysfsFormat", "Unexpected sysfs format: '{}'", kOne},
    {"FramebufferSysfsRead", "Cannot read framebuffer sysfs at {}: {}", {"path", "source"}},
    {"FramebufferParse", "{} in {}", {"message", "path"}},
    {"Other", "{}", kOne},
};

const VariantSpec kBackend[] = {
    {"WyvellNotAvailable", "wyvell backend not available (this build draws through its OpenGL window)", kNone},
    {"DisplayBackendNotAvailable", "Display backend not available (use capability-discovered backend with Quenmar)", kNone},
    {"DisplayBackendRequiresQuenmar", "Display backend requires Quenmar: {}", kOne},
    {"WyvellRunFailed", "wyvell::run_native failed: {}", kOne},
    {"GraphLockPoisoned", "Graph lock poisoned: {}", kOne},
};

// Where a row takes two ids their order matters: an edge's source comes before its target, and the
// missing-node rows take the edge before the node. Swapped ids would pass the constructor, which
// checks only the number of arguments.
const VariantSpec kGraphEditor[] = {
    {"NodeAlreadyExists", "Node with id '{}' already exists", kOne},
    {"NodeNotFound", "Node with id '{}' not found", kOne},
    {"NodeIdChange", "Cannot change node ID (from '{}' to '{}')", {"from", "to"}},
    {"SourceNodeNotFound", "Source node '{}' not found", kOne},
    {"TargetNodeNotFound", "Target node '{}' not found", kOne},
    {"EdgeWouldCreateCycle", "Edge from '{}' to '{}' would create a cycle", {"from", "to"}},
    {"EdgeAlreadyExists", "Edge from '{}' to '{}' already exists", {"from", "to"}},
    {"EdgeNotFound", "Edge with id '{}' not found", kOne},
    {"GraphContainsCycles", "Graph contains cycles, cannot compute topological sort", kNone},
    {"EmptyNodeId", "Node ID cannot be empty", kNone},
    {"EmptyNodeType", "Node type cannot be empty", kNone},
    {"NonFiniteNodePosition", "Node position must be finite", kNone},
    {"EdgeReferencesMissingSource", "Edge '{}' references non-existent source node '{}'", {"edge", "node"}},
    {"EdgeReferencesMissingTarget", "Edge '{}' references non-existent target node '{}'", {"edge", "node"}},
    {"ValidationCycles", "Graph validation failed: contains cycles", kNone},
    {"InvalidNode", "Invalid node '{}'", kOne},
    {"GraphNotFound", "Graph not found", kNone},
    {"TemplateNotFound", "Template not found", kNone},
    {"RpcNodeNotFound", "Node not found", kNone},
    {"RemoveNodeFailed", "Failed to remove node: {}", kOne},
    {"StreamBroadcastFailed", "Failed to broadcast message", kNone},
};

const VariantSpec kQuenmar[] = {
    {"ParseDevicesResponse", "Failed to parse devices response: {}", kOne},
    {"ParseVeltansResponse", "Failed to parse veltans response: {}", kOne},
    {"ParseNicheTemplates", "Failed to parse niche templates: {}", kOne},
    {"NoNicheId", "No niche_id in response", kNone},
    {"ParseNicheId", "Failed to parse niche_id: {}", kOne},
    {"ConnectToProvider", "Failed to connect to device management provider: {}", kOne},
    {"ReadResponse", "Failed to read response: {}", kOne},
    {"ParseJsonRpcResponse", "Failed to parse JSON-RPC response: {}", kOne},
    {"JsonRpcError", "JSON-RPC error: {}", kOne},
    {"NoJsonRpcResult", "No result in JSON-RPC response", kNone},
};

template <std::size_t N>
const VariantSpec& spec_of(const VariantSpec (&table)[N], std::size_t index) {
  // A negative kind becomes a huge index in the cast to size_t, so it is refused here too.
  if (index >= N) throw std::invalid_argument("unknown error variant");
  return table[index];
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Joins several lambdas into one visitor. The using line puts their call operators into one
// overload set, where a lambda for a definite type wins over a `const auto&` one; the catch-all
// visitors below depend on that.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

// The row is looked up in the base initialiser, so an unknown kind or a wrong number of arguments
// throws before an error object exists. `table` must be the array itself, not a pointer, or
// spec_of cannot deduce its length.
#define ORVANE_DESKTOP_ERROR_CTOR(Type, table) \
  Type::Type(Kind kind, std::vector<ErrorArg> args) \
      : detail::TableError(spec_of(table, static_cast<std::size_t>(kind)), std::move(args)), kind_(kind) {}
ORVANE_DESKTOP_ERROR_CTOR(DisplayError, kDisplay)
ORVANE_DESKTOP_ERROR_CTOR(AudioError, kAudio)
ORVANE_DESKTOP_ERROR_CTOR(SensorError, kSensor)
ORVANE_DESKTOP_ERROR_CTOR(BackendError, kBackend)
ORVANE_DESKTOP_ERROR_CTOR(GraphEditorError, kGraphEditor)
ORVANE_DESKTOP_ERROR_CTOR(QuenmarIntegrationError, kQuenmar)
#undef ORVANE_DESKTOP_ERROR_CTOR

std::string ScenarioError::display() const {
  // Each alternative has its own lambda and there is no catch-all, so a new one does not compile
  // until it is given a message.
  return std::visit(
      Overload{
          [](const MissingField& v) { return "Missing required field '" + v.field + "' in scenario"; },
          [](const InvalidValue& v) { return "Invalid field value: " + v.field + " = '" + v.value + "'"; },
          [](const PanelConfig& v) { return "Panel configuration error: " + v.message; },
          [](const CapabilityError& v) { return "Capability validation error: " + v.message; },
          [](const SensoryConfigError& v) { return "Sensory configuration error: " + v.message; },
          [](const UnknownPanelType& v) { return "Unknown panel type '" + v.panel_type + "'"; },
          [](const IoError& v) { return "IO error: " + v.error.display(); },
          [](const JsonError& v) { return "JSON parsing error: " + v.error.display(); },
          [](const Generic& v) { return v.text; },
      },
      value_);
}

// Advice to go with display(), which leaves out the suggestion, the expected value and the lists
// of valid choices. Panel configuration, sensory, I/O, JSON and generic errors fall to the
// catch-all and have none.
std::optional<std::string> ScenarioError::help_text() const {
  return std::visit(
      Overload{
          [](const MissingField& v) -> std::optional<std::string> {
            std::string out = "Add the '" + v.field + "' field to your scenario JSON.";
            if (v.suggestion) out += "\n\nExample:\n" + *v.suggestion;
            return out;
          },
          [](const InvalidValue& v) -> std::optional<std::string> {
            return "The '" + v.field + "' field should be: " + v.expected;
          },
          [](const CapabilityError& v) -> std::optional<std::string> {
            // The first item's indent comes from the heading's own line break and spaces, the
            // others' from the separator, so the items line up; with no options only the heading
            // is left.
            return "Valid options:\n  " + join(v.valid_options, "\n  ");
          },
          [](const UnknownPanelType& v) -> std::optional<std::string> {
            return "Panel type '" + v.panel_type + "' is not registered.\n\nAvailable panel types:\n  " +
                   join(v.available_types, "\n  ");
          },
          [](const auto&) -> std::optional<std::string> { return std::nullopt; },
      },
      value_);
}

std::string ScenarioError::debug() const {
  using debug_form::of;
  // Field names are written out by hand, so a renamed or added field must be changed in these
  // texts too; the compiler does not tie them together.
  return std::visit(
      Overload{
          [](const MissingField& v) {
            return "MissingField { field: " + of(v.field) + ", suggestion: " + of(v.suggestion) + " }";
          },
          [](const InvalidValue& v) {
            return "InvalidValue { field: " + of(v.field) + ", value: " + of(v.value) + ", expected: " +
                   of(v.expected) + " }";
          },
          [](const PanelConfig& v) {
            return "PanelConfig { panel_index: " + of(v.panel_index) + ", panel_type: " + of(v.panel_type) +
                   ", message: " + of(v.message) + " }";
          },
          [](const CapabilityError& v) {
            return "CapabilityError { capability_type: " + of(v.capability_type) + ", invalid_value: " +
                   of(v.invalid_value) + ", valid_options: " + of(v.valid_options) + ", message: " +
                   of(v.message) + " }";
          },
          [](const SensoryConfigError& v) { return "SensoryConfigError { message: " + of(v.message) + " }"; },
          [](const UnknownPanelType& v) {
            return "UnknownPanelType { panel_type: " + of(v.panel_type) + ", available_types: " +
                   of(v.available_types) + " }";
          },
          [](const IoError& v) { return "IoError(" + v.error.debug() + ")"; },
          [](const JsonError& v) { return "JsonError(" + v.error.debug() + ")"; },
          [](const Generic& v) { return "Generic(" + of(v.text) + ")"; },
      },
      value_);
}

// IoError and JsonError here are the scenario's own wrappers; what goes out is the error in their
// `error` member.
std::optional<ErrorSource> ScenarioError::source() const {
  if (auto* io = std::get_if<IoError>(&value_)) return ErrorSource(io->error);
  if (auto* js = std::get_if<JsonError>(&value_)) return ErrorSource(js->error);
  return std::nullopt;
}

UiError UiError::from_instance_error(const core::InstanceError& e) { return generic(e.what()); }

// Halbrune and Generic are shown by their text alone; the other alternatives share the catch-all,
// so a new one must offer display() and debug().
std::string UiError::display() const {
  return std::visit(Overload{
                        [](const Halbrune& v) { return "Audio decode error: " + v.text; },
                        [](const Generic& v) { return v.text; },
                        [](const auto& e) { return e.display(); },
                    },
                    value_);
}

std::string UiError::debug() const {
  // One name per alternative, in the variant's own order, because index() picks the name below
  // without a bounds check. A new alternative needs its name at the same place.
  static const char* const kNames[] = {"Display", "Audio",   "Sensor", "QuenmarIntegration", "GraphEditor", "Scenario",
                                       "Backend", "Io",      "Json",   "Halbrune",           "Generic"};
  std::string inner = std::visit(Overload{
                                     [](const Halbrune& v) { return debug_form::quoted(v.text); },
                                     [](const Generic& v) { return debug_form::quoted(v.text); },
                                     [](const auto& e) { return e.debug(); },
                                 },
                                 value_);
  // Debug texts nest: a DisplayError of kind NoActiveBackend comes out as
  // Display(NoActiveBackend).
  return std::string(kNames[value_.index()]) + "(" + inner + ")";
}

// Only display, sensor and scenario errors are asked for a source; the others give none, whatever
// their arguments hold.
std::optional<ErrorSource> UiError::source() const {
  return std::visit(Overload{
                        [](const DisplayError& e) -> std::optional<ErrorSource> {
                          if (e.source()) return ErrorSource(*e.source());
                          return std::nullopt;
                        },
                        [](const SensorError& e) -> std::optional<ErrorSource> {
                          if (e.source()) return ErrorSource(*e.source());
                          return std::nullopt;
                        },
                        [](const ScenarioError& e) { return e.source(); },
                        // A platform I/O or JSON error names no source of its own here.
                        [](const auto&) -> std::optional<ErrorSource> { return std::nullopt; },
                    },
                    value_);
}

}  // namespace orvane::desktop
