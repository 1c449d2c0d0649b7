/*
 * Turns the registry's TOML text into maps of ports and strings and answers lookups from them by
 * name. load_default picks the path, reads the file and passes the text to parse_toml, which fills
 * a fresh record. Text that is not valid TOML throws, while an entry of the wrong type or range is
 * skipped, so one bad port does not cost the others. The lookups give none for a name that is not
 * held.
 */
#include "orvane/core/config/capability_registry.hpp"

#include <toml++/toml.h>

#include <fmt/format.h>

#include "orvane/core/base/env.hpp"
#include "orvane/core/base/text_file.hpp"
#include "orvane/core/config/toml_keys.hpp"

namespace orvane::core {

CapabilityRegistryError::CapabilityRegistryError(Kind kind, std::error_code code, std::string detail, std::string what)
    : std::runtime_error(std::move(what)), kind_(kind), code_(code), detail_(std::move(detail)) {}

// `what` is composed before `text` is moved into the detail; the other order would build the
// message from a moved-from string.
CapabilityRegistryError CapabilityRegistryError::io(std::error_code code, std::string text) {
  std::string what = "IO error: " + text;
  return CapabilityRegistryError(Kind::Io, code, std::move(text), std::move(what));
}

CapabilityRegistryError CapabilityRegistryError::parse(std::string message) {
  std::string what = "Failed to parse capability registry: " + message;
  return CapabilityRegistryError(Kind::Parse, {}, std::move(message), std::move(what));
}

// The fallback path is relative, so it is looked up from the process's working directory.
std::filesystem::path CapabilityRegistry::default_registry_path() {
  if (auto v = env::var("ORVANE_CAPABILITY_REGISTRY")) return std::filesystem::path(*v);
  return std::filesystem::path("config") / "capability_registry.toml";
}

// A file that cannot be read throws here rather than giving an empty registry; a refused file also
// comes out as Io, where Config::from_env makes it a LoadError.
CapabilityRegistry CapabilityRegistry::load_default() {
  std::string text;
  detail::TextFileError err;
  if (!detail::read_text_file(default_registry_path(), text, err, detail::kConfigFileCap)) throw CapabilityRegistryError::io(err.code, err.text);
  return parse_toml(text);
}

namespace {
// Takes TOML integers from 0 to 65535: 8080 passes, while 70000, -1 and the string "8080" give
// none.
std::optional<std::uint16_t> as_port(const toml::node& node) {
  const auto* v = node.as_integer();
  if (v == nullptr) return std::nullopt;
  const std::int64_t n = v->get();
  if (n < 0 || n > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}
}  // namespace

CapabilityRegistry CapabilityRegistry::parse_toml(std::string_view text) {
  if (auto fault = toml_key_depth_fault(text)) throw CapabilityRegistryError::parse(std::move(*fault));
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    throw CapabilityRegistryError::parse(
        fmt::format("{} at line {} column {}", e.description(), where.line, where.column));
  }

  CapabilityRegistry reg;
  // A missing `network` and one that is not a table both give a null pointer here, hence an empty
  // registry.
  const toml::table* network = root["network"].as_table();
  if (network == nullptr) return reg;

  if (const toml::table* fallbacks = (*network)["fallbacks"].as_table()) {
    for (const auto& [key, node] : *fallbacks) {
      const std::string name(key.str());
      // The name is claimed before the type is looked at, so `discovery_ports = 8080` is dropped
      // and does not land in fallback_ports.
      if (name == "discovery_ports") {
        if (const toml::array* arr = node.as_array()) {
          std::vector<std::uint16_t> ports;
          for (const auto& el : *arr) {
            if (auto p = as_port(el)) ports.push_back(*p);
          }
          // Assigned even when no element was a port: [8080, 70000] gives {8080} and [70000] gives
          // an empty list, which still counts as a list.
          reg.discovery_ports = std::move(ports);
        }
      } else if (const auto* s = node.as_string()) {
        reg.fallback_strings[name] = s->get();
      } else if (auto p = as_port(node)) {
        reg.fallback_ports[name] = *p;
      }
    }
  }
  if (const toml::table* caps = (*network)["capability_ports"].as_table()) {
    for (const auto& [key, node] : *caps) {
      if (auto p = as_port(node)) reg.capability_ports[std::string(key.str())] = *p;
    }
  }
  return reg;
}

std::optional<std::uint16_t> CapabilityRegistry::fallback_port(std::string_view name) const {
  auto it = fallback_ports.find(name);
  if (it == fallback_ports.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint16_t> CapabilityRegistry::capability_port(std::string_view capability) const {
  auto it = capability_ports.find(capability);
  if (it == capability_ports.end()) return std::nullopt;
  return it->second;
}

// The view points into this registry's map, so it must not outlive the registry or a change to
// that entry.
std::optional<std::string_view> CapabilityRegistry::fallback_string(std::string_view name) const {
  auto it = fallback_strings.find(name);
  if (it == fallback_strings.end()) return std::nullopt;
  return std::string_view(it->second);
}

}  // namespace orvane::core
