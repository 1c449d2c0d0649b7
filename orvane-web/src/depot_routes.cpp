// Read-only views of files on this machine: the bundle directory, the binary depot with its
// checksum lists, provenance by hash and the coordination storage; and the federation view.

#include "orvane/core/runtime/asio.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "orvane/core/base/env.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/core/base/platform_dirs.hpp"
#include "orvane/core/runtime/first_of.hpp"
#include "orvane/ipc/socket_path.hpp"
#include "orvane/mesh/gossip.hpp"
#include "orvane/web/api.hpp"

namespace orvane::web {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLayer = "peptidoglycan";
constexpr std::string_view kSurface = "depot.local";
constexpr std::string_view kDepotBaseUrl = "https://depot.local/veltans/";

// File names on disk need not be valid UTF-8, but JSON text must be, so names are converted before
// they enter an answer.
std::string text_of(const fs::path& p) { return core::env::utf8_lossy(p.filename().native()); }

// Gives the whole file, or nothing when it is missing, not a regular file, cannot be opened or is
// not valid UTF-8. Callers cannot tell these cases apart; an empty file still yields an empty
// string.
std::optional<std::string> read_text(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string s = std::move(ss).str();
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

// Splits at LF and drops a CR before it. Blank lines in the middle are kept, but a final newline
// adds no empty line: for "a\n" the second search starts at 2, the end of the text, and finds
// nothing left to add.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      if (start < text.size()) lines.emplace_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = lf + 1;
  }
  return lines;
}

// Reports no error: a directory that cannot be opened gives an empty list, and a failure on the
// way ends the list early. The order is whatever the file system returns, so callers that need a
// stable answer sort it themselves.
std::vector<fs::directory_entry> list_dir(const fs::path& dir) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) out.push_back(*it);
  return out;
}

// data_dir may throw when it finds no directory; the caller's fixed path then takes its place, so
// resolving a directory does not fail the request.
fs::path data_dir_or(std::string_view fallback) {
  try {
    return core::platform_dirs::data_dir();
  } catch (const std::exception&) {
    return fs::path(fallback);
  }
}

template <class F>
Handler json_route(F f) {
  // Wraps a plain function that returns JSON as a coroutine handler. f is copied into the handler
  // and runs without suspending, so the file reads of these routes hold the executing thread until
  // they finish.
  return [f](Request& r) -> boost::asio::awaitable<Response> { co_return json_answer(f(r)); };
}

// ---- bundles ----

json bundles_body() {
  const fs::path dir = resolve_wendrisk_dir();
  const std::string dir_text = core::env::utf8_lossy(dir.native());
  std::error_code ec;
  if (!fs::is_directory(dir, ec))
    return {{"error", "wendrisk bundles directory not found"}, {"path", dir_text}, {"status", "unavailable"}};
  std::vector<json> bundles;
  for (const auto& e : list_dir(dir)) {
    const std::string name = text_of(e.path());
    if (!name.starts_with("wendrisk-")) continue;
    json description = nullptr;
    if (auto readme = read_text(e.path() / "README.md"))
      for (const auto& line : split_lines(*readme))
        if (!line.empty() && line.front() != '#') {
          // The description is the first README line that is neither empty nor starts with '#': "#
          // Title", "", "Some text" gives "Some text". It stays null when there is no such line or
          // no readable README.
          description = line;
          break;
        }
    // is_directory follows symbolic links, hence the extra test: a link to a directory reports
    // is_dir false, while has_data and has_provenance still look through the link.
    bundles.push_back({{"description", description},
                       {"has_data", fs::is_directory(e.path() / "data", ec)},
                       {"has_provenance", fs::is_directory(e.path() / "provenance", ec)},
                       {"is_dir", e.is_directory(ec) && !e.is_symlink(ec)},
                       {"name", name}});
  }
  std::stable_sort(bundles.begin(), bundles.end(),
                   [](const json& a, const json& b) { return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>(); });
  // The count is taken before the list is moved into the answer. Initializer elements are
  // evaluated from left to right, so calling size() after the move would read a moved-from vector.
  const std::size_t n = bundles.size();
  return {{"bundles", std::move(bundles)},
          {"count", n},
          {"has_validate_sh", fs::is_regular_file(dir / "validate.sh", ec)},
          {"source_dir", dir_text}};
}

// ---- depot ----

bool hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

// Treats each visible directory under the depot base as one architecture and sums up the regular
// files directly inside it; deeper directories are not entered.
json depot_index_body() {
  std::vector<json> archs;
  std::error_code ec;
  for (const auto& e : list_dir(depot_base())) {
    if (!fs::is_directory(e.path(), ec)) continue;
    const std::string name = text_of(e.path());
    if (hidden(name)) continue;
    std::uint64_t count = 0, total = 0;
    for (const auto& f : list_dir(e.path())) {
      if (!fs::is_regular_file(f.path(), ec)) continue;
      const std::string fname = text_of(f.path());
      // Hidden files and the checksum list are left out of the count, yet their bytes are part of
      // the total below.
      if (!hidden(fname) && fname != "BLAKE3SUMS") ++count;
      const auto size = f.file_size(ec);
      if (!ec) total += size;
    }
    archs.push_back({{"binary_count", count}, {"target", name}, {"total_size_bytes", total}, {"total_size_human", human_size(total)}});
  }
  std::stable_sort(archs.begin(), archs.end(), [](const json& a, const json& b) {
    return a["target"].get_ref<const std::string&>() < b["target"].get_ref<const std::string&>();
  });
  // Holds just the architectures whose checksum list has at least one usable entry, so
  // provenance_architectures can be shorter than architectures.
  const auto all = load_all_checksums();
  json prov = json::array();
  for (const auto& [arch, sums] : all) prov.push_back(arch);
  const std::size_t n = archs.size();
  return {{"architecture_count", n},         {"architectures", std::move(archs)}, {"checksums_available", !all.empty()},
          {"layer", kLayer},                 {"provenance_architectures", std::move(prov)}, {"surface", kSurface}};
}

// Lists the files of one architecture with the checksums recorded for them. A name that does not
// exist gets the available architectures in its error body.
json depot_arch_body(const Request& r) {
  const std::string arch(r.param("arch"));
  std::error_code ec;
  // arch comes from the request, so it must pass the component test before it is joined to the
  // depot path; the order of the two checks matters.
  if (!is_path_component(arch) || !fs::is_directory(depot_base() / arch, ec))
    return {{"available", list_architectures()}, {"error", "architecture_not_found"}, {"target", arch}};
  const auto sums = load_arch_checksums(arch);
  std::vector<json> bins;
  for (const auto& f : list_dir(depot_base() / arch)) {
    if (!fs::is_regular_file(f.path(), ec)) continue;
    const std::string name = text_of(f.path());
    if (hidden(name) || name == "BLAKE3SUMS") continue;
    auto size = fs::file_size(f.path(), ec);
    // On error file_size returns the largest possible value, which must not reach the answer.
    if (ec) size = 0;
    auto it = sums.find(name);
    // blake3 is the recorded value, looked up by file name; nothing is hashed here. A file that
    // the list does not mention gets null.
    bins.push_back({{"blake3", it == sums.end() ? json(nullptr) : json(it->second)},
                    {"name", name},
                    {"size_bytes", size},
                    {"size_human", human_size(size)}});
  }
  std::stable_sort(bins.begin(), bins.end(), [](const json& a, const json& b) {
    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
  });
  const std::size_t n = bins.size();
  return {{"binaries", std::move(bins)}, {"binary_count", n}, {"target", arch}};
}

json depot_binary_body(const Request& r) {
  const std::string arch(r.param("arch")), name(r.param("name"));
  // One answer serves both a name that fails the component test and a file that is not there.
  const json missing{{"error", "binary_not_found"}, {"name", name}, {"target", arch}};
  if (!is_path_component(arch) || !is_path_component(name)) return missing;
  const fs::path p = depot_base() / arch / name;
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return missing;
  std::uint64_t size = 0;
  json modified = nullptr;
  struct stat st {};
  // A single stat supplies both size and time. If it fails, for instance because the file vanished
  // after the check above, the size stays 0 and the time null.
  if (::stat(p.c_str(), &st) == 0) {
    size = static_cast<std::uint64_t>(st.st_size);
    // A time before 1970 is reported as null, not as a negative number.
    if (st.st_mtime >= 0) modified = static_cast<std::int64_t>(st.st_mtime);
  }
  const auto sums = load_arch_checksums(arch);
  auto it = sums.find(name);
  return {{"blake3", it == sums.end() ? json(nullptr) : json(it->second)},
          {"depot_url", depot_url(arch, name)},
          {"modified_epoch", modified},
          {"name", name},
          {"size_bytes", size},
          {"size_human", human_size(size)},
          {"target", arch},
          {"verification", "b3sum --check BLAKE3SUMS"}};
}

// Counts what the checksum lists record, not what lies on disk, so a listed file that has been
// removed still counts.
json provenance_index_body() {
  json archs = json::array();
  for (const auto& [arch, sums] : load_all_checksums()) archs.push_back({{"target", arch}, {"tracked_binaries", sums.size()}});
  const std::size_t n = archs.size();
  return {{"architecture_count", n},
          {"architectures", std::move(archs)},
          {"layer", kLayer},
          {"phase", "Phase 2 — local provenance. Phase 3 adds federated CAS + content.locate mesh queries."},
          {"provenance_source", "BLAKE3SUMS (per-architecture b3sum files)"},
          {"surface", kSurface}};
}

// Finds files by the start of their recorded hash, so a short prefix can match several files in
// several architectures. The comparison is case-sensitive: the letters must be written as in the
// checksum list.
json provenance_hash_body(const Request& r) {
  const std::string hash(r.param("hash"));
  json matches = json::array();
  for (const auto& [arch, sums] : load_all_checksums()) {
    for (const auto& [file, stored] : sums) {
      if (!stored.starts_with(hash)) continue;
      std::error_code ec;
      json size = nullptr;
      // The name comes from the text of a checksum list, so it is tested before it becomes part of
      // a path. An entry that fails the test, or whose file has no readable size, is still
      // reported, with a null size.
      if (is_path_component(file)) {
        const auto s = fs::file_size(depot_base() / arch / file, ec);
        if (!ec) size = s;
      }
      matches.push_back({{"binary", file}, {"blake3", stored}, {"depot_url", depot_url(arch, file)}, {"size_bytes", size}, {"target", arch}});
    }
  }
  if (matches.empty())
    return {{"error", "hash_not_found"},
            {"hash", hash},
            {"note", "Phase 3 will query federated CAS across all gates via Tallowick content.locate"}};
  const std::size_t n = matches.size();
  return {{"hash", hash}, {"match_count", n}, {"matches", std::move(matches)}};
}

// ---- coordination storage ----

fs::path coordination_dir() {
  // Each family id has a coordination directory of its own below the common storage base.
  return resolve_storage_base() / "datasets" / ipc::get_family_id() / "_coordination";
}

// Has three outcomes: a skeleton with empty collections when there is no manifest, an error object
// when it cannot be read or parsed, and otherwise the parsed document. The routes that use it do
// not look at status; they go through member, so an absent key ends up as an empty list or null.
json load_coord_manifest() {
  const fs::path p = coordination_dir() / "manifest.json";
  std::error_code ec;
  if (!fs::exists(p, ec))
    return {{"artifacts", json::object()},
            {"blurb_history", json::array()},
            {"frago_history", json::array()},
            {"heads", json::object()},
            {"note", "No coordination data ingested yet. Run coord.ingest via content provider JSON-RPC."},
            {"status", "no_data"}};
  auto text = read_text(p);
  if (text) {
    try {
      // The parsed value can be any JSON type, not just an object, which is why member checks its
      // type.
      return std::move(core::serial::read_json<core::serial::JsonValue>(*text).get());
    } catch (const core::serial::ReadError&) {
    }
  }
  return {{"note", "Failed to read manifest"}, {"status", "error"}};
}

// Takes JSON instead of a string so that a null from string_or_null can be passed straight in and
// comes back as null. The name doubles as a file name under artifacts, hence the component test
// before the read.
json artifact_content(const json& name) {
  if (!name.is_string() || !is_path_component(name.get_ref<const std::string&>())) return nullptr;
  auto text = read_text(coordination_dir() / "artifacts" / name.get<std::string>());
  return text ? json(*text) : json(nullptr);
}

// Looks a key up without throwing or inserting; a value that is not an object simply has no
// members. The result points into obj and is valid only while obj lives unchanged.
const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Resolves an artifact name to its record in the manifest. A null result covers a name that is no
// string, a missing or mistyped artifacts table and an unknown name.
const json* artifact_record(const json& manifest, const json& name) {
  if (!name.is_string()) return nullptr;
  const json* arts = member(manifest, "artifacts");
  return arts && arts->is_object() ? member(*arts, name.get_ref<const std::string&>()) : nullptr;
}

// The records of a history list, skipping non-strings and names without a record.
std::vector<std::pair<std::string, const json*>> history(const json& manifest, std::string_view key) {
  // The pointers lead into manifest, so the caller must keep it alive while using the result. The
  // order of the list and any repeated names are preserved.
  std::vector<std::pair<std::string, const json*>> out;
  const json* list = member(manifest, key);
  if (!list || !list->is_array()) return out;
  for (const auto& name : *list)
    if (const json* rec = artifact_record(manifest, name)) out.emplace_back(name.get<std::string>(), rec);
  return out;
}

// A value of another type counts as absent, so callers need to handle just a string or null.
json string_or_null(const json& manifest, std::string_view key) {
  const json* v = member(manifest, key);
  return v && v->is_string() ? *v : json(nullptr);
}

json coord_waves() {
  const json m = load_coord_manifest();
  const json current = string_or_null(m, "current_wave");
  json hist = json::array();
  for (const auto& [name, rec] : history(m, "blurb_history")) {
    // Turns a missing field into null, so every history entry has the same four keys.
    auto pick = [&](std::string_view k) {
      const json* v = member(*rec, k);
      return v ? *v : json(nullptr);
    };
    hist.push_back({{"hash", name}, {"ingested_at", pick("ingested_at")}, {"title", pick("title")}, {"wave", pick("wave")}});
  }
  return {{"current_content", artifact_content(current)}, {"current_wave", current}, {"history", std::move(hist)}};
}

// Serves two routes: key names the history list to read in the manifest, and list_name is the key
// under which its records are returned.
json coord_records(std::string_view key, std::string_view list_name) {
  const json m = load_coord_manifest();
  json list = json::array();
  for (const auto& [name, rec] : history(m, key)) list.push_back(*rec);
  const std::size_t n = list.size();
  json out{{"count", n}, {std::string(list_name), std::move(list)}};
  // The blurbs answer also carries the current entry and its text. Both are null when the manifest
  // names none.
  if (list_name == "blurbs") {
    const json current = string_or_null(m, "current_blurb");
    out["current"] = current;
    out["current_content"] = artifact_content(current);
  }
  return out;
}

json coord_heads() {
  const json m = load_coord_manifest();
  json heads = json::array();
  if (const json* h = member(m, "heads"); h && h->is_object())
    for (const auto& [gate, value] : h->items()) {
      const json* rec = artifact_record(m, value);
      // A gate is listed even if its head has no record or is not a string: the artifact is then
      // null and, for a non-string, the hash is empty. count is therefore the number of gates in
      // heads.
      heads.push_back({{"artifact", rec ? *rec : json(nullptr)}, {"gate", gate}, {"hash", value.is_string() ? value : json("")}});
    }
  const std::size_t n = heads.size();
  return {{"count", n}, {"heads", std::move(heads)}};
}

// Uses the keys of heads alone; the artifacts behind them are not looked up, unlike in
// coord_heads.
json coord_topology() {
  const json m = load_coord_manifest();
  json gates = json::array();
  if (const json* h = member(m, "heads"); h && h->is_object())
    for (const auto& [gate, value] : h->items()) gates.push_back(gate);
  const std::size_t n = gates.size();
  return {{"gates", std::move(gates)}, {"head_count", n}, {"source", "coordination_manifest"}};
}

json coord_depot() {
  // A layout of its own: built programs, not the per-architecture depot.
  const fs::path dir = core::env::var("KELVARO_DEPOT_PATH").value_or("/opt/Kelvaro/depot");
  std::error_code ec;
  if (!fs::exists(dir, ec)) return {{"message", "No depot directory found"}, {"status", "no_depot"}};
  std::vector<json> bins;
  for (const auto& e : list_dir(dir)) {
    if (!fs::is_regular_file(e.path(), ec)) continue;
    // The size is read in a statement of its own so that ec is settled before the initializer
    // below tests it. An unreadable size becomes null here, whereas depot_arch_body reports 0.
    const auto size = fs::file_size(e.path(), ec);
    bins.push_back({{"name", text_of(e.path())}, {"size", ec ? json(nullptr) : json(size)}});
  }
  std::stable_sort(bins.begin(), bins.end(), [](const json& a, const json& b) {
    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
  });
  const std::size_t n = bins.size();
  return {{"binaries", std::move(bins)}, {"binary_count", n}};
}

// ---- federation ----

constexpr std::string_view kLocalGateDefault = "unknown";

boost::asio::awaitable<json> query_lorrimet_data(std::stop_token stop) {
  auto sock = ::orvane::mesh::discover_lorrimet_socket();
  // Thrown inside the coroutine, so within_3s catches it and the peer counts as unavailable.
  if (!sock) throw std::runtime_error("Lorrimet socket not found");
  json params{{"topic", "data"}};
  co_return co_await rpc_query(core::env::utf8_lossy(sock->native()), "gossip.query", std::move(params), stop);
}

// Races a query against a three-second sleep. The caller gets the query's value, or an empty
// optional if the query threw or the sleep ended first.
template <class Q>
boost::asio::awaitable<std::optional<json>> within_3s(Q query) {
  auto first = co_await core::first_of(
      [query](std::stop_token st) -> boost::asio::awaitable<std::optional<json>> {
        // Catching here makes a failed query finish as the winner with an empty value, so the
        // caller learns of it at once instead of waiting out the three seconds.
        try {
          co_return co_await query(st);
        } catch (const std::exception&) {
          co_return std::nullopt;
        }
      },
      [](std::stop_token st) { return core::sleep_for(std::chrono::seconds(3), st); });
  // Index 0 is the query, the first of the two arguments; their order must match this test.
  co_return first.index == 0 ? std::move(first.template get<0>()) : std::nullopt;
}

boost::asio::awaitable<Response> federation_handler(Request&) {
  // Both peers at once, each under 3 s, on this request's strand; the whole view under 5 s.
  struct State {
    // The state is held by shared_ptr because the detached queries may still be running after the
    // handler has answered with a timeout; their copies keep it alive until they finish.
    explicit State(boost::asio::any_io_executor ex) : timer(ex) {}
    std::optional<json> local, gossip;
    int remaining = 2;
    boost::asio::steady_timer timer;
  };
  auto ex = co_await boost::asio::this_coro::executor;
  auto st = std::make_shared<State>(ex);
  // The query that finishes last cancels the timer, which wakes the handler before the five
  // seconds are up.
  auto finish = [st] {
    if (--st->remaining == 0) st->timer.cancel();
  };
  boost::asio::co_spawn(ex, [st, finish]() -> boost::asio::awaitable<void> {
    st->local = co_await within_3s([](std::stop_token t) { return query_content_stats(t); });
    // Must follow the assignment, because the handler may read the results once remaining reaches
    // 0.
    finish();
  }, boost::asio::detached);
  boost::asio::co_spawn(ex, [st, finish]() -> boost::asio::awaitable<void> {
    st->gossip = co_await within_3s([](std::stop_token t) { return query_lorrimet_data(t); });
    finish();
  }, boost::asio::detached);
  // Cancelling a timer that nobody waits on has no effect, so if both queries are already done the
  // wait has to be skipped or it would last the full five seconds.
  if (st->remaining > 0) {
    st->timer.expires_after(std::chrono::seconds(5));
    boost::system::error_code ec;
    co_await st->timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    // A cancelled wait ends with an error code, so no error means that the time ran out.
    if (!ec) co_return json_answer(json{{"error", "federation query exceeded 5s"}, {"status", "timeout"}});
  }
  std::optional<json> local = std::move(st->local), gossip = std::move(st->gossip);
  const json g = gossip ? *gossip : json{{"status", "unavailable"}};
  // This gate comes first, followed by each new origin in order of appearance. Entries from a, b
  // and a add two gates, and an entry from this gate adds none.
  json gates = json::array({core::env::var("GATE_NAME").value_or(std::string(kLocalGateDefault))});
  std::size_t remote = 0;
  const json* entries = member(g, "entries");
  if (entries && entries->is_array()) {
    remote = entries->size();
    for (const auto& e : *entries)
      if (const json* o = member(e, "origin_gate"); o && o->is_string() &&
                                                    std::find(gates.begin(), gates.end(), *o) == gates.end())
        gates.push_back(*o);
  }
  const json* count = member(g, "count");
  // Taken before gates is moved into the answer, as with the other counts.
  const std::size_t n = gates.size();
  co_return json_answer(json{
      {"federation", {{"gate_count", n}, {"gates_visible", std::move(gates)}, {"transport", "quillane_atomic"}}},
      {"gossip",
       {{"data_entries", count && count->is_number_unsigned() ? *count : json(0)},
        {"entries", entries ? *entries : json(nullptr)},
        {"remote_gates", remote}}},
      {"local", local ? *local : json{{"status", "unavailable"}}},
      {"status", "ok"}});
}

}  // namespace

// The environment variable wins outright and is not checked for existence; bundles_body reports a
// missing directory itself.
fs::path resolve_wendrisk_dir() {
  if (auto v = core::env::var("WENDRISK_BUNDLES")) return *v;
  return data_dir_or("/var/lib/orvane") / "orvane" / "wendrisk-bundles";
}

// An explicit COORD_STORAGE_PATH is used as it stands. The two user directories count only if they
// exist, so a set but unused XDG_DATA_HOME still lets HOME be tried. The system path is returned
// even when it is absent, and load_coord_manifest then finds no manifest.
fs::path resolve_storage_base() {
  if (auto v = core::env::var("COORD_STORAGE_PATH")) return *v;
  std::error_code ec;
  if (auto x = core::env::var("XDG_DATA_HOME")) {
    fs::path p = fs::path(*x) / "Kelvaro/coord-storage";
    if (fs::exists(p, ec)) return p;
  }
  if (auto h = core::env::var("HOME")) {
    fs::path p = fs::path(*h) / ".local/share/Kelvaro/coord-storage";
    if (fs::exists(p, ec)) return p;
  }
  return "/var/lib/Kelvaro/coord-storage";
}

// Resolved anew on every call; nothing is cached here.
fs::path depot_base() {
  if (auto v = core::env::var("KELVARO_DEPOT_PATH")) return *v;
  return data_dir_or("/opt/orvane") / "orvane" / "depot";
}

// arch is joined to the path unchecked. The callers here pass a name that has passed
// is_path_component or that came from list_architectures. A missing or unreadable list gives an
// empty map.
std::map<std::string, std::string> load_arch_checksums(std::string_view arch) {
  std::map<std::string, std::string> out;
  auto text = read_text(depot_base() / std::string(arch) / "BLAKE3SUMS");
  if (!text) return out;
  for (const auto& line : split_lines(*text)) {
    // Splits at the first double space, so the file name may itself contain more of them. For
    // "ab12  tool" sep is 4, the hash is the first four characters and the name starts at 6.
    const auto sep = line.find("  ");
    if (sep == std::string::npos) continue;
    // If a name occurs twice, the later line wins.
    out[line.substr(sep + 2)] = line.substr(0, sep);
  }
  return out;
}

// Returns names in directory order, not sorted; load_all_checksums gets its order from the map.
std::vector<std::string> list_architectures() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : list_dir(depot_base())) {
    if (!fs::is_directory(e.path(), ec)) continue;
    std::string name = text_of(e.path());
    if (!hidden(name)) out.push_back(std::move(name));
  }
  return out;
}

std::map<std::string, std::map<std::string, std::string>> load_all_checksums() {
  std::map<std::string, std::map<std::string, std::string>> out;
  for (const auto& arch : list_architectures()) {
    auto sums = load_arch_checksums(arch);
    // Architectures without usable checksums are left out, which is why an empty result means that
    // no checksums are available at all.
    if (!sums.empty()) out.emplace(arch, std::move(sums));
  }
  return out;
}

// Divides by 1024 until the value drops below it: 512 gives "512.0B" and 1536 gives "1.5KB".
std::string human_size(std::uint64_t bytes) {
  double v = static_cast<double>(bytes);
  static constexpr std::string_view kUnits[] = {"B", "KB", "MB", "GB"};
  std::size_t unit = 0;
  if (bytes >= 1024) {
    v /= 1024;
    unit = 1;
    while (unit < 3 && v >= 1024.0) {
      v /= 1024;
      ++unit;
    }
  }
  // The loop stops at GB, so larger values take one more division here: 2048 GB gives "2.0TB".
  // There is no larger unit, so the number just keeps growing.
  if (unit == 3 && v >= 1024.0) return fmt::format("{:.1f}TB", v / 1024);
  return fmt::format("{:.1f}{}", v, kUnits[unit]);
}

std::string depot_url(std::string_view arch, std::string_view name) {
  // Both parts are encoded separately, so a slash or space inside a name cannot alter the path: "a
  // b" becomes "a%20b".
  return std::string(kDepotBaseUrl) + percent_encode_segment(arch) + "/" + percent_encode_segment(name);
}

// The names in braces must match those the handlers pass to param; a mismatch would read as an
// empty value. The federation handler is registered directly because it suspends while it waits
// for peers, whereas json_route takes functions that return at once with a value.
void add_file_routes(Router& router) {
  router.get("/api/wendrisk/bundles", json_route([](Request&) { return bundles_body(); }));
  router.get("/api/content/federation", federation_handler);
  router.get("/api/coord/blurbs", json_route([](Request&) { return coord_records("blurb_history", "blurbs"); }));
  router.get("/api/coord/waves", json_route([](Request&) { return coord_waves(); }));
  router.get("/api/coord/heads", json_route([](Request&) { return coord_heads(); }));
  router.get("/api/coord/fragos", json_route([](Request&) { return coord_records("frago_history", "fragos"); }));
  router.get("/api/coord/topology", json_route([](Request&) { return coord_topology(); }));
  router.get("/api/coord/depot", json_route([](Request&) { return coord_depot(); }));
  router.get("/depot/", json_route([](Request&) { return depot_index_body(); }));
  router.get("/depot/{arch}", json_route(depot_arch_body));
  router.get("/depot/{arch}/{name}", json_route(depot_binary_body));
  router.get("/provenance/", json_route([](Request&) { return provenance_index_body(); }));
  router.get("/provenance/{hash}", json_route(provenance_hash_body));
}

}  // namespace orvane::web
