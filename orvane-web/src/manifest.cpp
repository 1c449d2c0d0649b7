// The web side's reader of the mesh manifest: the whole TOML document as a generic value.

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "orvane/core/base/env.hpp"
#include "orvane/core/config/toml_keys.hpp"
#include "orvane/web/api.hpp"

namespace orvane::web {

namespace {

nlohmann::json convert(const toml::node& node) {
  if (const auto* t = node.as_table()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, v] : *t) out[std::string(k.str())] = convert(v);
    return out;
  }
  if (const auto* a = node.as_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& v : *a) out.push_back(convert(v));
    return out;
  }
  if (const auto* s = node.as_string()) return s->get();
  if (const auto* i = node.as_integer()) return i->get();
  if (const auto* f = node.as_floating_point()) return f->get();
  if (const auto* b = node.as_boolean()) return b->get();
  return nullptr;  // dates and times are read by no route
}

}  // namespace

nlohmann::json parse_manifest_text(std::string_view text) {
  // A key of tens of thousands of parts overflows the TOML library's stack: read as not TOML.
  if (core::toml_key_depth_fault(text)) return nlohmann::json::object();
  try {
    toml::table table = toml::parse(text);
    return convert(table);
  } catch (const std::exception&) {
    return nlohmann::json::object();
  }
}

nlohmann::json load_ecosystem_manifest() {
  std::filesystem::path path = "ecosystem_manifest.toml";
  if (auto v = core::env::var("ECOSYSTEM_MANIFEST_PATH")) {
    path = *v;
  } else {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) path = cwd / "ecosystem_manifest.toml";
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::ostringstream ss;
  ss << in.rdbuf();
  return parse_manifest_text(ss.str());
}

}  // namespace orvane::web
