// Reading config.toml into Config, merging it over the defaults, the ORVANE_* overrides and the
// validation rules.

#include <sys/stat.h>

#include <toml++/toml.h>

#include <fmt/format.h>

#include "orvane/core/config/config_types.hpp"
#include "orvane/core/config/constants.hpp"
#include "orvane/core/config/toml_keys.hpp"
#include "orvane/core/base/env.hpp"
#include "orvane/core/base/platform_dirs.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/source.hpp"
#include "orvane/core/base/text_file.hpp"

namespace orvane::core {

namespace {

// ---- reading the document ----

struct Failure {
  // Line and column serve to compare faults; the message already carries its own copy of both.
  std::uint32_t line;
  std::uint32_t column;
  std::string message;
};

// Thrown by a value conversion; caught per key so that the earliest fault in the document (the
// table of the TOML library is ordered by key, not by position) is the one reported.
struct ValueFault {
  // Holds the bare reason; Reader::guarded adds the key and the position.
  std::string message;
};

// Names the value that was found, for the "invalid type" messages. Integers are split by sign: -3
// goes to the signed wording and 3 to the unsigned one, where the cast loses nothing.
std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return serial::unexpected_string(node.as_string()->get());
    case toml::node_type::integer: {
      const std::int64_t v = node.as_integer()->get();
      return v < 0 ? serial::unexpected_signed(v) : serial::unexpected_unsigned(static_cast<std::uint64_t>(v));
    }
    case toml::node_type::floating_point: return serial::unexpected_float(node.as_floating_point()->get());
    case toml::node_type::boolean: return serial::unexpected_bool(node.as_boolean()->get());
    case toml::node_type::table: return "map";
    case toml::node_type::array: return "sequence";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    default: return "value";
  }
}

// Being noreturn, it can end a reader function that returns a value, with no dummy return after
// it.
[[noreturn]] void invalid_type(const toml::node& node, std::string_view expected) {
  throw ValueFault{fmt::format("invalid type: {}, expected {}", describe(node), expected)};
}

// Collects faults across all sections of one document instead of stopping at the first. The faults
// stay silent until finish() is called, so it must run after the last section and before the
// Config is handed out.
class Reader {
 public:
  // Runs `read`; a fault is kept if it lies before every fault seen so far.
  template <class F>
  void guarded(const toml::node& node, const std::string& key, F&& read) {
    try {
      read();
    } catch (const ValueFault& f) {
      const auto& at = node.source().begin;
      if (!first_ || std::pair(at.line, at.column) < std::pair(first_->line, first_->column)) {
        first_ = Failure{at.line, at.column,
                         fmt::format("{} for key `{}` at line {} column {}", f.message, key, at.line, at.column)};
      }
    }
  }

  void finish() const {
    if (first_) throw ConfigError::load(first_->message);
  }

 private:
  std::optional<Failure> first_;
};

// T sets the accepted range, while `expected` is just wording for the message; the two are passed
// separately and must be kept in step. Nothing is coerced: 8080.0 and "8080" are type faults.
template <class T>
T read_unsigned(const toml::node& node, std::string_view expected) {
  const auto* v = node.as_integer();
  if (v == nullptr) invalid_type(node, expected);
  const std::int64_t n = v->get();
  // Negative numbers must be turned away before the cast below, which would make
  // 18446744073709551615 of -1.
  if (n < 0) throw ValueFault{fmt::format("invalid value: {}, expected {}", serial::unexpected_signed(n), expected)};
  // Compared at 64 bits, before narrowing: 70000 read as a 16-bit port is refused here, where a
  // bare cast would give 4464.
  if (static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) {
    throw ValueFault{fmt::format("invalid value: {}, expected {}",
                                 serial::unexpected_unsigned(static_cast<std::uint64_t>(n)), expected)};
  }
  return static_cast<T>(n);
}

// Integers are accepted too, so `cpu_warning = 50` reads the same as 50.0. No range is checked at
// this point.
float read_f32(const toml::node& node) {
  if (const auto* f = node.as_floating_point()) return static_cast<float>(f->get());
  if (const auto* i = node.as_integer()) return static_cast<float>(i->get());
  invalid_type(node, "f32");
}

bool read_bool(const toml::node& node) {
  if (const auto* b = node.as_boolean()) return b->get();
  invalid_type(node, "a boolean");
}

std::string read_string(const toml::node& node, std::string_view expected = "a string") {
  if (const auto* s = node.as_string()) return s->get();
  invalid_type(node, expected);
}

// One element that is not a string fails the whole list; the caller's field is assigned after a
// full read, so it does not end up half filled.
std::vector<std::string> read_string_list(const toml::node& node) {
  const auto* arr = node.as_array();
  if (arr == nullptr) invalid_type(node, "a sequence");
  std::vector<std::string> out;
  for (const auto& el : *arr) out.push_back(read_string(el));
  return out;
}

// A value that is not a string is a type fault; a string that does not parse as a literal address
// is a value fault that quotes the text.
IpAddress read_ip(const toml::node& node) {
  const std::string text = read_string(node, "an IP address");
  auto ip = IpAddress::parse(text);
  if (!ip) throw ValueFault{fmt::format("invalid value: {}, expected an IP address", serial::unexpected_string(text))};
  return *ip;
}

// A table {secs, nanos} (both required, nothing else) or an array [secs, nanos].
std::chrono::nanoseconds read_duration(const toml::node& node) {
  // Nanoseconds of a second or more are carried into the seconds, and a total beyond the range of
  // std::chrono::nanoseconds becomes its maximum.
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  if (const auto* t = node.as_table()) {
    bool have_secs = false, have_nanos = false;
    for (const auto& [k, v] : *t) {
      if (k.str() == "secs") {
        secs = read_unsigned<std::uint64_t>(v, "u64");
        have_secs = true;
      } else if (k.str() == "nanos") {
        nanos = read_unsigned<std::uint32_t>(v, "u32");
        have_nanos = true;
      } else {
        // Stricter than the sections, which skip unknown keys: {secs = 1, millis = 5} is an error,
        // not one second.
        throw ValueFault{fmt::format("unknown field `{}`, expected `secs` or `nanos`", k.str())};
      }
    }
    if (!have_secs) throw ValueFault{"missing field `secs`"};
    if (!have_nanos) throw ValueFault{"missing field `nanos`"};
  } else if (const auto* a = node.as_array()) {
    if (a->size() != 2) throw ValueFault{fmt::format("invalid length {}, expected struct Duration", a->size())};
    secs = read_unsigned<std::uint64_t>(*a->get(0), "u64");
    nanos = read_unsigned<std::uint32_t>(*a->get(1), "u32");
  } else {
    invalid_type(node, "struct Duration");
  }
  // With secs = 1 and nanos = 2500000000 the carry is 2, giving 3 s and 500000000 ns.
  const std::uint64_t carry = nanos / 1'000'000'000u;
  // Tested by subtraction before adding, because the unsigned sum would wrap round to a small
  // number.
  if (secs > std::numeric_limits<std::uint64_t>::max() - carry) throw ValueFault{"overflow deserializing Duration"};
  secs += carry;
  nanos %= 1'000'000'000u;
  const auto whole = constants::saturating_seconds(secs);
  // The sum is tested without being formed, since signed overflow is undefined. For 9223372036 s
  // and 900000000 ns, `whole` fits by itself but the sum does not, so the maximum is returned.
  if (whole > std::chrono::nanoseconds::max() - std::chrono::nanoseconds(nanos)) return std::chrono::nanoseconds::max();
  return whole + std::chrono::nanoseconds(nanos);
}

std::filesystem::path read_path(const toml::node& node) { return std::filesystem::path(read_string(node, "a path")); }

// One field of a section: its key and how to read it into the section.
template <class S>
struct Field {
  // Also the key searched for in the table form and the last part of the name in fault messages.
  std::string_view name;
  // A plain function pointer: the lambdas in the tables below capture nothing, which lets them
  // convert to it and the tables be constexpr.
  void (*read)(const toml::node&, S&);
};

// A section in any table form, or as an array of its values in declaration order. A date-time
// in place of a section leaves its defaults. `min_len`: the shortest array accepted.
template <class S, std::size_t N>
void read_section(Reader& r, const toml::node& node, std::string_view section, std::string_view record,
                  const Field<S> (&fields)[N], S& out, std::size_t min_len = 0) {
  if (const auto* t = node.as_table()) {
    // Walks the known fields, not the document's keys. Unknown keys are therefore skipped, and an
    // absent key leaves the value already in `out`.
    for (const auto& f : fields) {
      if (const toml::node* v = t->get(f.name)) {
        // Guarded per field, so a fault in one does not stop the reading of the next and the
        // earliest in the document can still be found.
        r.guarded(*v, fmt::format("{}.{}", section, f.name), [&] { f.read(*v, out); });
      }
    }
    return;
  }
  if (const auto* a = node.as_array()) {
    // With min_len 0 a short array is fine and fills the leading fields.
    if (a->size() < min_len) {
      r.guarded(node, std::string(section), [&] {
        throw ValueFault{fmt::format("invalid length {}, expected struct {} with {} elements", a->size(), record, N)};
      });
      return;
    }
    for (std::size_t i = 0; i < N && i < a->size(); ++i) {
      const toml::node& v = *a->get(i);
      r.guarded(v, fmt::format("{}[{}]", section, i), [&] { fields[i].read(v, out); });
    }
    return;
  }
  if (node.is_date() || node.is_time() || node.is_date_time()) return;
  r.guarded(node, std::string(section), [&] { invalid_type(node, fmt::format("struct {}", record)); });
}

// The order of entries is part of the file format, because the array form is read by position. It
// follows the struct's declaration, and a new field needs its entry at the matching place.
constexpr Field<NetworkConfig> kNetwork[] = {
    {"web_bind", [](const toml::node& n, NetworkConfig& c) { c.web_bind = read_ip(n); }},
    {"web_port", [](const toml::node& n, NetworkConfig& c) { c.web_port = read_unsigned<std::uint16_t>(n, "u16"); }},
    {"headless_bind", [](const toml::node& n, NetworkConfig& c) { c.headless_bind = read_ip(n); }},
    {"headless_port",
     [](const toml::node& n, NetworkConfig& c) { c.headless_port = read_unsigned<std::uint16_t>(n, "u16"); }},
    {"workers", [](const toml::node& n, NetworkConfig& c) { c.workers = read_unsigned<std::uint64_t>(n, "usize"); }},
};

// The number of entries matches the minimum length 4 that from_toml passes for this section;
// change both together.
constexpr Field<PathsConfig> kPaths[] = {
    {"runtime_dir", [](const toml::node& n, PathsConfig& c) { c.runtime_dir = read_path(n); }},
    {"data_dir", [](const toml::node& n, PathsConfig& c) { c.data_dir = read_path(n); }},
    {"config_dir", [](const toml::node& n, PathsConfig& c) { c.config_dir = read_path(n); }},
    {"cache_dir", [](const toml::node& n, PathsConfig& c) { c.cache_dir = read_path(n); }},
};

// Durations need the table or array form: {secs = 0, nanos = 200000000} equals the default
// timeout, while a plain `timeout = 200` is a type fault.
constexpr Field<DiscoveryConfig> kDiscovery[] = {
    {"timeout", [](const toml::node& n, DiscoveryConfig& c) { c.timeout = read_duration(n); }},
    {"retry_attempts",
     [](const toml::node& n, DiscoveryConfig& c) { c.retry_attempts = read_unsigned<std::uint64_t>(n, "usize"); }},
    {"retry_delay", [](const toml::node& n, DiscoveryConfig& c) { c.retry_delay = read_duration(n); }},
    {"cache_ttl", [](const toml::node& n, DiscoveryConfig& c) { c.cache_ttl = read_duration(n); }},
};

// Values are stored as read; the upper bound on health_threshold is checked later, by
// Config::validate.
constexpr Field<ThresholdsConfig> kThresholds[] = {
    {"health_threshold", [](const toml::node& n, ThresholdsConfig& c) { c.health_threshold = read_f32(n); }},
    {"confidence_threshold", [](const toml::node& n, ThresholdsConfig& c) { c.confidence_threshold = read_f32(n); }},
    {"cpu_warning", [](const toml::node& n, ThresholdsConfig& c) { c.cpu_warning = read_f32(n); }},
    {"cpu_critical", [](const toml::node& n, ThresholdsConfig& c) { c.cpu_critical = read_f32(n); }},
    {"memory_warning", [](const toml::node& n, ThresholdsConfig& c) { c.memory_warning = read_f32(n); }},
    {"memory_critical", [](const toml::node& n, ThresholdsConfig& c) { c.memory_critical = read_f32(n); }},
};

constexpr Field<PerformanceConfig> kPerformance[] = {
    {"max_fps", [](const toml::node& n, PerformanceConfig& c) { c.max_fps = read_unsigned<std::uint32_t>(n, "u32"); }},
    {"max_frame_size",
     [](const toml::node& n, PerformanceConfig& c) { c.max_frame_size = read_unsigned<std::uint64_t>(n, "usize"); }},
    {"max_width",
     [](const toml::node& n, PerformanceConfig& c) { c.max_width = read_unsigned<std::uint32_t>(n, "u32"); }},
    {"max_height",
     [](const toml::node& n, PerformanceConfig& c) { c.max_height = read_unsigned<std::uint32_t>(n, "u32"); }},
};

// cache_ttl_secs is a plain count of seconds, unlike the cache_ttl of the discovery section. The
// backend name is taken as any string, with no list of known ones here.
constexpr Field<WebServeConfig> kWeb[] = {
    {"docroot", [](const toml::node& n, WebServeConfig& c) { c.docroot = read_path(n); }},
    {"backend", [](const toml::node& n, WebServeConfig& c) { c.backend = read_string(n); }},
    {"index_file", [](const toml::node& n, WebServeConfig& c) { c.index_file = read_string(n); }},
    {"cache_ttl_secs",
     [](const toml::node& n, WebServeConfig& c) { c.cache_ttl_secs = read_unsigned<std::uint64_t>(n, "u64"); }},
    {"strip_sources", [](const toml::node& n, WebServeConfig& c) { c.strip_sources = read_bool(n); }},
    {"spa", [](const toml::node& n, WebServeConfig& c) { c.spa = read_bool(n); }},
    {"allowed_origins", [](const toml::node& n, WebServeConfig& c) { c.allowed_origins = read_string_list(n); }},
};

constexpr Field<AudioConfig> kAudio[] = {
    {"device", [](const toml::node& n, AudioConfig& c) { c.device = read_string(n); }},
};

// ---- overrides ----

std::vector<std::string> split_list(std::string_view text) {
  // Pieces are trimmed and blank ones dropped: "a, b,,c" gives a, b and c, and blank text gives an
  // empty list.
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece =
        env::trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Unset gives none and leaves the setting alone; set but unparsable throws. This differs from
// constants::env_or, which falls back silently. The error text is fixed and does not quote the
// value.
template <class T>
std::optional<T> override_number(const char* name, const char* error) {
  auto value = env::var(name);
  if (!value) return std::nullopt;
  auto n = env::parse_unsigned<T>(*value);
  if (!n) throw ConfigError::env(error);
  return n;
}

}  // namespace

Config Config::from_toml(std::string_view text) {
  // Must come before toml::parse: the stack overflow that a very deep key causes is not an
  // exception, so the catch below could not turn it into a ConfigError.
  if (auto fault = toml_key_depth_fault(text)) throw ConfigError::load(std::move(*fault));
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    throw ConfigError::load(fmt::format("{} at line {} column {}", e.description(), at.line, at.column));
  }
  // Starts from the compiled defaults, so a section or key missing from the text keeps its
  // default. The result does not record which values the file really gave.
  Config cfg;
  Reader r;
  // The order of these section reads does not affect which fault is reported, since the Reader
  // compares positions in the document.
  if (const auto* n = root.get("network")) read_section(r, *n, "network", "NetworkConfig", kNetwork, cfg.network);
  if (const auto* n = root.get("paths")) read_section(r, *n, "paths", "PathsConfig", kPaths, cfg.paths, 4);
  if (const auto* n = root.get("discovery")) {
    read_section(r, *n, "discovery", "DiscoveryConfig", kDiscovery, cfg.discovery);
  }
  if (const auto* n = root.get("thresholds")) {
    read_section(r, *n, "thresholds", "ThresholdsConfig", kThresholds, cfg.thresholds);
  }
  if (const auto* n = root.get("performance")) {
    read_section(r, *n, "performance", "PerformanceConfig", kPerformance, cfg.performance);
  }
  if (const auto* n = root.get("web")) read_section(r, *n, "web", "WebServeConfig", kWeb, cfg.web);
  if (const auto* n = root.get("audio")) read_section(r, *n, "audio", "AudioConfig", kAudio, cfg.audio);
  // Without this call a faulty value would pass unnoticed, its field still at the default.
  r.finish();
  return cfg;
}

// Network, discovery, thresholds, performance and audio come whole from `file`, including the
// defaults it holds for keys the document left out; base's values there are dropped. When base is
// the plain defaults, as in from_env, the result equals `file`.
Config Config::merge(Config base, Config file) {
  Config out;
  out.network = std::move(file.network);
  out.discovery = std::move(file.discovery);
  out.thresholds = std::move(file.thresholds);
  out.performance = std::move(file.performance);
  out.audio = std::move(file.audio);

  // Tests whether the optional is set, not what the path holds. Both arguments are by-value copies
  // owned by merge, so moving out of them does not touch the caller's objects.
  auto pick = [](auto& from_file, auto& from_base) { return from_file ? std::move(from_file) : std::move(from_base); };
  out.paths.runtime_dir = pick(file.paths.runtime_dir, base.paths.runtime_dir);
  out.paths.data_dir = pick(file.paths.data_dir, base.paths.data_dir);
  out.paths.config_dir = pick(file.paths.config_dir, base.paths.config_dir);
  out.paths.cache_dir = pick(file.paths.cache_dir, base.paths.cache_dir);

  out.web.docroot = pick(file.web.docroot, base.web.docroot);
  // The default name stands for "not given", so a file that spells out "filesystem" also yields to
  // base's backend.
  out.web.backend = file.web.backend == WebServeConfig{}.backend ? std::move(base.web.backend) : std::move(file.web.backend);
  out.web.index_file = std::move(file.web.index_file);
  out.web.cache_ttl_secs = file.web.cache_ttl_secs;
  // Joined with OR, so a false in the file cannot turn off a switch that base has on; the same
  // holds for spa.
  out.web.strip_sources = file.web.strip_sources || base.web.strip_sources;
  out.web.spa = file.web.spa || base.web.spa;
  // An empty list counts as not given, so the file cannot clear base's origins through merge.
  out.web.allowed_origins =
      file.web.allowed_origins.empty() ? std::move(base.web.allowed_origins) : std::move(file.web.allowed_origins);
  return out;
}

// When a value throws, the overrides before it have already been written to this object; from_env
// discards its Config in that case.
void Config::apply_env_overrides() {
  // A port of 0 is within the type's range and gets through here; validate refuses it afterwards.
  if (auto p = override_number<std::uint16_t>("ORVANE_WEB_PORT", "Invalid WEB_PORT")) network.web_port = *p;
  if (auto p = override_number<std::uint16_t>("ORVANE_HEADLESS_PORT", "Invalid HEADLESS_PORT")) {
    network.headless_port = *p;
  }
  if (auto v = env::var("ORVANE_AUDIO_DEVICE")) audio.device = std::move(*v);
  if (auto v = env::var("ORVANE_DOCROOT")) web.docroot = std::filesystem::path(*v);
  if (auto n = override_number<std::uint64_t>("ORVANE_CACHE_TTL", "Invalid CACHE_TTL")) web.cache_ttl_secs = *n;
  // The switches work one way: a value that does not mean "on" leaves a true from the file as it
  // is.
  if (auto v = env::var("ORVANE_STRIP_SOURCES"); v && env::is_switch_on(*v)) web.strip_sources = true;
  if (auto v = env::var("ORVANE_SPA"); v && env::is_switch_on(*v)) web.spa = true;
  // Replaces the list rather than adding to it. A variable that is set but blank clears the file's
  // origins, unlike an empty list in merge.
  if (auto v = env::var("ORVANE_ALLOWED_ORIGINS")) web.allowed_origins = split_list(*v);
  // The number is in milliseconds, so 1500 means 1.5 s, and a huge one saturates instead of
  // wrapping.
  if (auto n = override_number<std::uint64_t>("ORVANE_DISCOVERY_TIMEOUT", "Invalid DISCOVERY_TIMEOUT")) {
    discovery.timeout = constants::saturating_millis(*n);
  }
}

// Reports the first broken rule only. A health threshold of exactly 100 passes.
void Config::validate() const {
  if (network.web_port == 0) throw ConfigError::validation("Invalid web_port: cannot be 0");
  if (thresholds.health_threshold > 100.0f) throw ConfigError::validation("health_threshold must be <= 100");
}

Config Config::from_env() {
  std::optional<std::filesystem::path> file;
  // A path named by the variable is taken without a look at the disk, so a missing file there is
  // an error; at the default location it just means the defaults.
  if (auto v = env::var("ORVANE_CONFIG")) {
    file = std::filesystem::path(*v);
  } else {
    try {
      auto candidate = platform_dirs::data_dir() / "orvane" / "config.toml";
      struct stat st {};
      // Tells only that something lies at the path; whether it is a readable configuration file is
      // left to read_text_file. Any failure of stat leaves `file` unset.
      if (::stat(candidate.c_str(), &st) == 0) file = std::move(candidate);
    } catch (const DirError&) {
      // No data directory: the compiled defaults apply.
    }
  }

  Config cfg;
  if (file) {
    std::string text;
    detail::TextFileError err;
    if (!detail::read_text_file(*file, text, err, detail::kConfigFileCap)) {
      // A device, a FIFO or a huge file is not a configuration: refused by name, not read.
      if (err.refusal != detail::TextFileError::Refusal::None) throw ConfigError::load(err.text);
      // The error code is kept apart from the text, so a caller can test for a cause such as a
      // missing file through code().
      throw ConfigError::io(err.code, err.text);
    }
    cfg = merge(std::move(cfg), from_toml(text));
  }
  // Runs after the merge so that the environment wins over the file, and before validate so that
  // the final values are the ones checked: web_port = 0 in the file is accepted when
  // ORVANE_WEB_PORT is 3000.
  cfg.apply_env_overrides();
  cfg.validate();
  return cfg;
}

}  // namespace orvane::core
