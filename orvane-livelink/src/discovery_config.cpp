/*
 * Turns the text of a TOML discovery file into service entries and decides whether an offered
 * capability answers a wanted one. parse_config_services reads the list through read_entry and
 * stops at the first bad entry, so a caller gets the whole list or a DiscoveryConfigError that
 * usually carries a position. The matching, mDNS naming and JSON answer helpers are pure functions
 * that keep no state and do not depend on the file having been read.
 */
#include "orvane/livelink/discovery_config.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "orvane/core/base/platform_dirs.hpp"
#include "orvane/core/config/toml_keys.hpp"

namespace orvane::livelink {

namespace {

std::string where(const toml::source_region& r) {
  return " at line " + std::to_string(r.begin.line) + " column " + std::to_string(r.begin.column);
}

std::string type_name(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    default: return "date or time";
  }
}

// Takes the position from the node it is given, so the caller's choice of node decides where the
// user is sent to look.
[[noreturn]] void fail(const std::string& message, const toml::node& at) {
  throw DiscoveryConfigError(message + where(at.source()));
}

std::string text_of(const toml::node& n, std::string_view key) {
  if (const auto* s = n.as_string()) return s->get();
  fail("invalid type: " + type_name(n) + ", expected a string for `" + std::string(key) + "`", n);
}

ConfigServiceEntry read_entry(const toml::node& node) {
  ConfigServiceEntry e;
  if (const auto* array = node.as_array()) {
    // Guards the four unchecked get() dereferences below. Elements past the fourth are ignored, so
    // a list of five reads like one of four.
    if (array->size() < 4)
      fail("invalid length " + std::to_string(array->size()) + ", expected struct ConfigServiceEntry with 4 elements",
           node);
    e.name = text_of(*array->get(0), "name");
    e.capability = text_of(*array->get(1), "capability");
    e.endpoint = text_of(*array->get(2), "endpoint");
    e.protocol = text_of(*array->get(3), "protocol");
    return e;
  }
  const auto* table = node.as_table();
  if (!table) fail("invalid type: " + type_name(node) + ", expected struct ConfigServiceEntry", node);
  // A missing key has no position of its own, so that error points at the entry, while a mistyped
  // value points at the value itself.
  auto required = [&](std::string_view key, std::string& out) {
    const auto* value = table->get(key);
    if (!value) fail("missing field `" + std::string(key) + "`", node);
    out = text_of(*value, key);
  };
  required("name", e.name);
  required("capability", e.capability);
  required("endpoint", e.endpoint);
  // Only the table form may leave the protocol out; e.protocol then keeps its default. A protocol
  // of the wrong type still fails.
  if (const auto* value = table->get("protocol")) e.protocol = text_of(*value, "protocol");
  return e;
}

std::string replaced(std::string_view text, char from, char to) {
  std::string out(text);
  std::replace(out.begin(), out.end(), from, to);
  return out;
}

}  // namespace

std::vector<std::filesystem::path> discovery_config_paths() {
  std::vector<std::filesystem::path> out;
  try {
    // The per-user file comes before the relative one, and that order matters to a caller that
    // takes the first usable file.
    out.push_back(core::platform_dirs::config_dir() / "orvane" / "discovery.toml");
  } catch (const core::DirError&) {
    // No configuration directory: only the working directory's file is a candidate.
  }
  out.emplace_back("config/discovery.toml");
  return out;
}

std::vector<ConfigServiceEntry> parse_config_services(std::string_view text) {
  // Must come before toml::parse, so that text with a key depth fault never reaches the parser.
  if (auto fault = core::toml_key_depth_fault(text)) throw DiscoveryConfigError(std::move(*fault));
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    throw DiscoveryConfigError(std::string(e.description()) + where(e.source()));
  }
  std::vector<ConfigServiceEntry> out;
  const auto* services = root.get("services");
  // A file without `services` is valid and gives an empty list; one where it is not an array is an
  // error.
  if (!services) return out;
  const auto* list = services->as_array();
  if (!list) fail("invalid type: " + type_name(*services) + ", expected a sequence for `services`", *services);
  out.reserve(list->size());
  for (const auto& node : *list) out.push_back(read_entry(node));
  return out;
}

// Equal, either text inside the other, or the offered text with its dots and dashes swapped.
// The empty text would be inside every text: an empty capability on either side matches nothing.
bool capability_matches(std::string_view offered, std::string_view wanted) {
  if (offered.empty() || wanted.empty()) return false;
  if (offered == wanted) return true;
  // Containment works both ways: offered "ui.render" answers wanted "render", and offered "render"
  // answers wanted "ui.render".
  if (offered.find(wanted) != std::string_view::npos) return true;
  if (wanted.find(offered) != std::string_view::npos) return true;
  // Each attempt rewrites the whole offered text in one direction: "ui.render" becomes
  // "ui-render". Mixed separators can miss: "a.b-c" gives "a-b-c" and "a.b.c", neither equal to
  // "a-b.c".
  return replaced(offered, '.', '-') == wanted || replaced(offered, '-', '.') == wanted;
}

bool service_matches_capability(const std::vector<std::string>& offered, std::string_view wanted) {
  for (const auto& o : offered)
    if (capability_matches(o, wanted)) return true;
  return false;
}

std::string mdns_service_type_for_capability(std::string_view capability) {
  if (capability == "visualization" || capability == "visualization-provider")
    return "_visualization-provider._tcp.local";
  return "_" + std::string(capability) + "._tcp.local";
}

std::vector<std::string> extract_capabilities_from_rpc_result(const nlohmann::json& result) {
  const nlohmann::json* array = nullptr;
  if (result.is_object()) {
    // `methods` is consulted only when `capabilities` is absent or not an array; an empty
    // `capabilities` array still wins and gives no capabilities.
    if (auto it = result.find("capabilities"); it != result.end() && it->is_array()) array = &*it;
    else if (auto m = result.find("methods"); m != result.end() && m->is_array()) array = &*m;
  } else if (result.is_array()) {
    array = &result;
  }
  std::vector<std::string> out;
  if (array)
    for (const auto& item : *array)
      if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace orvane::livelink
