#pragma once
// The JSON routes that describe this server and its deployment from files and sibling services
// (the manifest, the mesh, bundles, the depot and provenance, coordination storage), and the
// small helpers they share.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/web/router.hpp"

namespace orvane::web {

/// The program's version, as the health answers give it.
std::string_view program_version();

/// A generic value as a 200 "application/json" answer: compact, keys sorted, invalid UTF-8
/// replaced.
Response json_answer(const nlohmann::json& value);
/// Compact JSON text of a generic value (invalid UTF-8 replaced).
std::string json_text(const nlohmann::json& value);

/// One plain path component: not empty, not "." or "..", no "/", "\\" or NUL.
bool is_path_component(std::string_view name);

/// The web side's copy of the mesh manifest as a generic value (tables as objects, TOML
/// integers as integers, floats as floats, date-times as null); the empty object on any failure.
/// Read from ECOSYSTEM_MANIFEST_PATH, else "ecosystem_manifest.toml" in the working directory.
nlohmann::json load_ecosystem_manifest();
/// `ecosystem_manifest.toml` text as the loader reads it.
nlohmann::json parse_manifest_text(std::string_view text);

/// The health routes, the manifest and mesh routes, the bundle list, the depot and provenance
/// routes, the coordination views and the content statistics and federation (every one a GET).
void add_health_routes(Router& router);
void add_deployment_routes(Router& router);
/// The bundle list, the federation view, the coordination views and the depot and provenance
/// routes.
void add_file_routes(Router& router);

/// The coordination storage's root: COORD_STORAGE_PATH, else an existing
/// "<XDG_DATA_HOME>/Kelvaro/coord-storage" or "~/.local/share/Kelvaro/coord-storage", else
/// "/var/lib/Kelvaro/coord-storage". Never fails; the result need not exist.
std::filesystem::path resolve_storage_base();

/// One JSON-RPC call over a local socket: the request written whole, the writing side shut,
/// the answer read to the end; the first attempt opens with the preface bytes 0xEC 0x01, a
/// failed one is retried once without. Returns the first `result` found; throws
/// std::runtime_error with the failure's text. Answers are capped at 16 MiB. `stop` closes the
/// connection (the call then throws).
boost::asio::awaitable<nlohmann::json> rpc_query(std::string socket_path, std::string method, nlohmann::json params,
                                                 std::stop_token stop = {});
/// The content statistics document of the provenance service; throws std::runtime_error.
boost::asio::awaitable<nlohmann::json> query_content_stats(std::stop_token stop = {});

/// The bundle directory: WENDRISK_BUNDLES, else "<data dir>/orvane/wendrisk-bundles".
/// KELVARO_DEPOT_PATH, else "<data dir>/orvane/depot" for `depot_base`.
std::filesystem::path resolve_wendrisk_dir();

// Depot operations shared by the depot and provenance routes.
std::filesystem::path depot_base();
std::map<std::string, std::string> load_arch_checksums(std::string_view arch);
std::map<std::string, std::map<std::string, std::string>> load_all_checksums();
std::vector<std::string> list_architectures();
std::string human_size(std::uint64_t bytes);
/// The public download address of one binary, each segment percent-encoded.
std::string depot_url(std::string_view arch, std::string_view name);

}  // namespace orvane::web
