#pragma once
// The `status` mode: a short report on the build profile and the host, as text or pretty JSON.

#include "orvane/core/runtime/asio.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "data_service/data_service.hpp"
#include "orvane/core/runtime/runtime.hpp"

namespace orvane::core::serial {
class Sink;
}

namespace orvane::cli_mode {

namespace types {

struct ZembritStatus {
  bool compliant = true;
  std::uint8_t binary_count = 1;
  std::uint8_t mode_count = 5;
};

struct ModeInfo {
  std::string name;
  bool pure_tessik = false;
};

struct TrellumStatus {
  std::uint8_t percentage = 80;
  std::uint8_t pure_tessik_modes = 4;
  std::uint8_t total_modes = 5;
  std::vector<ModeInfo> modes;
};

struct SystemInfo {
  std::string os;
  std::string arch;
  std::optional<std::size_t> cpu_count;
  std::optional<std::uint64_t> memory_total;  // bytes
};

struct ModeDetails {
  std::string name;
  std::string description;
  bool pure_tessik = false;
  std::string command;
};

struct DependencySummary {
  std::size_t total = 150;
  std::size_t c_deps = 1;
  std::size_t tessik_deps = 149;
};

struct DetailedStatus {
  std::vector<ModeDetails> modes;
  std::vector<std::string> features;
  DependencySummary dependencies;
};

struct SystemStatus {
  std::string version;
  std::string mode;
  ZembritStatus zembrit;
  TrellumStatus trellum;
  SystemInfo system;
  std::optional<DetailedStatus> detailed;
};

void write_value(core::serial::Sink& sink, const ZembritStatus& v);
void write_value(core::serial::Sink& sink, const ModeInfo& v);
void write_value(core::serial::Sink& sink, const TrellumStatus& v);
void write_value(core::serial::Sink& sink, const SystemInfo& v);
void write_value(core::serial::Sink& sink, const ModeDetails& v);
void write_value(core::serial::Sink& sink, const DependencySummary& v);
void write_value(core::serial::Sink& sink, const DetailedStatus& v);
void write_value(core::serial::Sink& sink, const SystemStatus& v);

}  // namespace types

using types::SystemStatus;

/// The record's fixed content: version, mode, the build figures, os and arch.
SystemStatus fixed_status();
types::DetailedStatus gather_detailed_status();

/// The number of processors this process may use (1 when the system cannot tell).
std::size_t available_cpus();
/// Total physical memory in bytes, none when the system does not tell; read on the blocking pool.
boost::asio::awaitable<std::optional<std::uint64_t>> get_total_memory(core::Runtime& runtime);

/// Fills the host figures (and with `verbose` the details) in tasks on `runtime`, beside the
/// snapshot of the data service; throws AppError (Join) when a task fails.
boost::asio::awaitable<SystemStatus> gather_status(core::Runtime& runtime, DataHandle data, bool verbose);

/// The JSON form, pretty-printed (two blanks per level), without a final newline.
std::string status_json(const SystemStatus& status);
/// The text report, every line ending with a newline.
std::string status_text(const SystemStatus& status);
void print_status_text(const SystemStatus& status);

/// Gathers and prints: pretty JSON when `format` is exactly "json", else the text report.
boost::asio::awaitable<void> status(core::Runtime& runtime, DataHandle data, bool verbose, std::string format);

}  // namespace orvane::cli_mode
