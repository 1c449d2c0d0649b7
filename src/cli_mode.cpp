/*
 * Builds the status report and prints it as text or pretty JSON. status() awaits gather_status(),
 * which starts from fixed_status(), lets spawned tasks add the host figures and, when verbose, the
 * details to one shared record, and returns a copy once those tasks are joined. The result then
 * goes through status_json() or status_text(). The Record specialisations name the fields for the
 * JSON writer and have to stand ahead of the write_value() overloads that use them.
 */
#include "cli_mode.hpp"

#include <sched.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli.hpp"
#include "error.hpp"
#include "orvane/core/log/log.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/record.hpp"
#include "output.hpp"

namespace orvane::core::serial {

using namespace orvane::cli_mode::types;

// The string in each field() is the key, kept apart from the member's name: renaming a member
// leaves the JSON as it is, while editing the string changes it for every reader of the report.
template <>
struct Record<ZembritStatus> {
  static constexpr std::string_view name = "ZembritStatus";
  static constexpr auto fields = std::make_tuple(field("compliant", &ZembritStatus::compliant),
                                                 field("binary_count", &ZembritStatus::binary_count),
                                                 field("mode_count", &ZembritStatus::mode_count));
};
template <>
struct Record<ModeInfo> {
  static constexpr std::string_view name = "ModeInfo";
  static constexpr auto fields =
      std::make_tuple(field("name", &ModeInfo::name), field("pure_tessik", &ModeInfo::pure_tessik));
};
template <>
struct Record<TrellumStatus> {
  static constexpr std::string_view name = "TrellumStatus";
  static constexpr auto fields = std::make_tuple(
      field("percentage", &TrellumStatus::percentage), field("pure_tessik_modes", &TrellumStatus::pure_tessik_modes),
      field("total_modes", &TrellumStatus::total_modes), field("modes", &TrellumStatus::modes));
};
template <>
struct Record<orvane::cli_mode::types::SystemInfo> {
  using T = orvane::cli_mode::types::SystemInfo;
  static constexpr std::string_view name = "SystemInfo";
  // The two optional members carry kSkipNone, since the host may not tell them; os and arch are
  // set for every report by fixed_status().
  static constexpr auto fields =
      std::make_tuple(field("os", &T::os), field("arch", &T::arch), field("cpu_count", &T::cpu_count, kSkipNone),
                      field("memory_total", &T::memory_total, kSkipNone));
};
template <>
struct Record<ModeDetails> {
  static constexpr std::string_view name = "ModeDetails";
  static constexpr auto fields =
      std::make_tuple(field("name", &ModeDetails::name), field("description", &ModeDetails::description),
                      field("pure_tessik", &ModeDetails::pure_tessik), field("command", &ModeDetails::command));
};
template <>
struct Record<DependencySummary> {
  static constexpr std::string_view name = "DependencySummary";
  static constexpr auto fields =
      std::make_tuple(field("total", &DependencySummary::total), field("c_deps", &DependencySummary::c_deps),
                      field("tessik_deps", &DependencySummary::tessik_deps));
};
template <>
struct Record<DetailedStatus> {
  static constexpr std::string_view name = "DetailedStatus";
  static constexpr auto fields =
      std::make_tuple(field("modes", &DetailedStatus::modes), field("features", &DetailedStatus::features),
                      field("dependencies", &DetailedStatus::dependencies));
};
template <>
struct Record<SystemStatus> {
  static constexpr std::string_view name = "SystemStatus";
  // The order of this tuple is the order of the keys in the JSON, so moving an entry changes the
  // printed report.
  static constexpr auto fields =
      std::make_tuple(field("version", &SystemStatus::version), field("mode", &SystemStatus::mode),
                      field("zembrit", &SystemStatus::zembrit), field("trellum", &SystemStatus::trellum),
                      field("system", &SystemStatus::system), field("detailed", &SystemStatus::detailed, kSkipNone));
};

}  // namespace orvane::core::serial

namespace orvane::cli_mode {

namespace types {
namespace serial = core::serial;
// These overloads live in the namespace of the record types so that argument-dependent lookup can
// find them when one record holds another, as SystemStatus holds a TrellumStatus.
void write_value(serial::Sink& s, const ZembritStatus& v) { serial::write_record(s, v); }
void write_value(serial::Sink& s, const ModeInfo& v) { serial::write_record(s, v); }
void write_value(serial::Sink& s, const TrellumStatus& v) { serial::write_record(s, v); }
void write_value(serial::Sink& s, const SystemInfo& v) { serial::write_record(s, v); }
void write_value(serial::Sink& s, const ModeDetails& v) { serial::write_record(s, v); }
void write_value(serial::Sink& s, const DependencySummary& v) { serial::write_record(s, v); }
void write_value(serial::Sink& s, const DetailedStatus& v) { serial::write_record(s, v); }
void write_value(serial::Sink& s, const SystemStatus& v) { serial::write_record(s, v); }
}  // namespace types

namespace log = core::log;
namespace asio = boost::asio;

namespace {

constexpr std::string_view kGatherTarget = "orvane::cli_mode::gather";

// Chosen by the preprocessor, so it tells the platform the program was built for and costs no call
// at run time.
constexpr const char* kOs =
#if defined(__linux__)
    "linux";
#elif defined(__APPLE__)
    "macos";
#elif defined(__FreeBSD__)
    "freebsd";
#else
    "unknown";
#endif

// Also the build target: a 32-bit x86 build reports "x86" even on a 64-bit host, and a RISC-V
// build that is not 64-bit falls through to "unknown".
constexpr const char* kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "x86";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#else
    "unknown";
#endif

// The record while its tasks fill it; each task writes only its own members.
struct Gathering {
  // Guards status while the tasks run, as they may finish on different threads.
  std::mutex mutex;
  SystemStatus status;
};

// The shared_ptr is taken by value, so the coroutine frame keeps the record alive even if the
// gathering coroutine ends first. The runtime is only referenced and must outlive the task.
asio::awaitable<void> system_info_task(core::Runtime& runtime, std::shared_ptr<Gathering> shared) {
  const std::size_t cpus = available_cpus();
  // Awaited before the lock is taken: a std::mutex must be released by the thread that locked it,
  // and a coroutine may resume on another one.
  const std::optional<std::uint64_t> memory = co_await get_total_memory(runtime);
  std::lock_guard lock(shared->mutex);
  shared->status.system.cpu_count = cpus;
  shared->status.system.memory_total = memory;
}

asio::awaitable<void> detail_task(std::shared_ptr<Gathering> shared) {
  // Built outside the lock, which then covers just the move into the record.
  auto detailed = gather_detailed_status();
  std::lock_guard lock(shared->mutex);
  shared->status.detailed = std::move(detailed);
  co_return;
}

// Rethrows the stored exception because that is the way to reach its type. The message is copied
// into the returned string before the exception can be freed; anything not derived from
// std::exception gets the generic text.
std::string failure_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
  }
  return "unknown failure";
}

// The warning mark brings a trailing blank of its own, so in the report it stands two blanks
// before the name.
const char* mark(bool pure) { return pure ? "✅" : "⚠️ "; }

}  // namespace

SystemStatus fixed_status() {
  SystemStatus s;
  s.version = cli::kVersion;
  s.mode = "status";
  // Four of the five entries are true, which matches the defaults in TrellumStatus (4 of 5, 80
  // percent). Those figures are not computed from this list, so a changed mode means changing them
  // too.
  s.trellum.modes = {{"ui", false}, {"tui", true}, {"web", true}, {"headless", true}, {"status", true}};
  s.system.os = kOs;
  s.system.arch = kArch;
  return s;
}

types::DetailedStatus gather_detailed_status() {
  types::DetailedStatus d;
  // Repeats the names and flags of the list in fixed_status(); the two must be kept in step by
  // hand.
  d.modes = {
      {"ui", "Desktop display (plendra)", false, "orvane ui"},
      {"tui", "Terminal UI (brantle)", true, "orvane tui"},
      {"web", "Web server (ossel)", true, "orvane web"},
      {"headless", "API server", true, "orvane headless"},
      {"status", "System info", true, "orvane status"},
  };
  d.features = {"Zembrit", "Pure Tessik", "Concurrent", "No sleeps", "Modern Tessik"};
  return d;
}

std::size_t available_cpus() {
  cpu_set_t set;
  // The affinity mask counts the processors the calling thread may run on: a process pinned to 2
  // of 8 gives 2, where a count of the hardware would give 8.
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  // Reached when the mask cannot be read or is empty. hardware_concurrency() may itself return 0
  // for unknown, hence the floor of 1.
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

asio::awaitable<std::optional<std::uint64_t>> get_total_memory(core::Runtime& runtime) {
  auto job = runtime.spawn_blocking([]() -> std::optional<std::uint64_t> {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    // sysconf() returns -1 on failure; cast to unsigned, that would turn into a huge size, so the
    // signs are checked first.
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    // Both factors are widened before multiplying, so a 32-bit long cannot overflow. 4194304 pages
    // of 4096 bytes give 17179869184, shown as 16 GB in the text report.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  });
  try {
    co_return co_await job.join();
  } catch (...) {
    // A job that failed or was dropped yields no figure.
    co_return std::nullopt;
  }
}

asio::awaitable<SystemStatus> gather_status(core::Runtime& runtime, DataHandle data, bool verbose) {
  auto shared = std::make_shared<Gathering>();
  // Written without the lock because no task has been spawned yet; this must stay ahead of the
  // first spawn, or it would overwrite a task's result.
  shared->status = fixed_status();

  // Spawned before the snapshot is taken, so the host figures can be read meanwhile.
  auto system_task = runtime.spawn(system_info_task(runtime, shared));

  log::info(kGatherTarget, "✅ Using shared DataService");
  try {
    // The handle may be null. The snapshot feeds the log line alone and adds nothing to the
    // report.
    if (data) {
      const auto snapshot = data->snapshot();
      log::info(kGatherTarget, "📊 DataService has {} veltans, {} edges", snapshot.veltans.size(), snapshot.edges.size());
    }
  } catch (const AppError&) {
    // The report does not depend on the data service.
  }

  std::vector<core::Task<void>> tasks;
  tasks.push_back(std::move(system_task));
  if (verbose) tasks.push_back(runtime.spawn(detail_task(shared)));
  try {
    // Joined in order, so the first failure met here decides the error thrown. TaskAborted needs
    // its own handler ahead of the catch-all to be told apart as a cancellation.
    for (auto& task : tasks) co_await task.join();
  } catch (const core::TaskAborted&) {
    throw AppError(JoinError{JoinError::Kind::Cancelled, {}});
  } catch (...) {
    throw AppError(JoinError{JoinError::Kind::Panic, failure_text(std::current_exception())});
  }

  // All tasks are joined by now; the record is copied out under the lock, as the shared state
  // still owns it.
  std::lock_guard lock(shared->mutex);
  co_return shared->status;
}

// A plain nlohmann::json would sort the keys, putting "mode" before "version"; ordered_json keeps
// them as parsed. Parsing and dumping can throw, which status() turns into an AppError.
std::string status_json(const SystemStatus& status) {
  // The compact writer keeps the declaration order; the ordered tree only adds the layout.
  return nlohmann::ordered_json::parse(core::serial::write_json(status)).dump(2);
}

std::string status_text(const SystemStatus& s) {
  std::string out;
  auto line = [&out](std::string_view text) {
    out.append(text);
    out.push_back('\n');
  };
  std::string rule;
  // The character takes several bytes in UTF-8, so the rule is built by appending the string 40
  // times instead of with a fill count.
  for (int i = 0; i < 40; ++i) rule += "━";

  line(fmt::format("🌸 Orvane Quembry v{}", s.version));
  line(rule);
  line("");
  line("Zembrit:");
  line(fmt::format("  ✅ {} binary, {} modes", s.zembrit.binary_count, s.zembrit.mode_count));
  line("");
  line("Trellum:");
  // fmt prints std::uint8_t as a number, so the defaults read "80% Pure Tessik (4/5 modes)".
  line(fmt::format("  ✅ {}% Pure Tessik ({}/{} modes)", s.trellum.percentage, s.trellum.pure_tessik_modes,
                   s.trellum.total_modes));
  for (const auto& m : s.trellum.modes) line(fmt::format("     {} {}", mark(m.pure_tessik), m.name));
  line("");
  line("System:");
  line(fmt::format("  OS: {}", s.system.os));
  line(fmt::format("  Arch: {}", s.system.arch));
  // A figure the host did not give drops its whole line.
  if (s.system.cpu_count) line(fmt::format("  CPUs: {}", *s.system.cpu_count));
  // Integer division by 2^30 rounds down: 15.6 GiB shows as 15, and less than 1 GiB as 0.
  if (s.system.memory_total) line(fmt::format("  Memory: {} GB", *s.system.memory_total / (std::uint64_t{1} << 30)));
  // Without verbose no task fills detailed, and the report ends here.
  if (!s.detailed) return out;

  line("");
  line("Modes:");
  for (const auto& m : s.detailed->modes) {
    line(fmt::format("  {} {} - {}", mark(m.pure_tessik), m.name, m.description));
    line(fmt::format("     Command: {}", m.command));
  }
  line("");
  line("Features:");
  for (const auto& f : s.detailed->features) line(fmt::format("  ✅ {}", f));
  line("");
  line("Dependencies:");
  line(fmt::format("  Total: {}", s.detailed->dependencies.total));
  line(fmt::format("  Pure Tessik: {}", s.detailed->dependencies.tessik_deps));
  line(fmt::format("  C deps: {} (only display mode)", s.detailed->dependencies.c_deps));
  return out;
}

void print_status_text(const SystemStatus& status) { write_stdout(status_text(status)); }

// format is taken by value because it is read after the first suspension, when a caller's string
// might be gone.
asio::awaitable<void> status(core::Runtime& runtime, DataHandle data, bool verbose, std::string format) {
  const SystemStatus gathered = co_await gather_status(runtime, std::move(data), verbose);
  if (format == "json") {
    std::string text;
    try {
      // The whole text is made before anything is written, so a failure leaves no partial JSON on
      // standard output.
      text = status_json(gathered) + "\n";
    } catch (const std::exception& e) {
      throw AppError(JsonError{e.what()});
    }
    write_stdout(text);
  } else {
    print_status_text(gathered);
  }
}

}  // namespace orvane::cli_mode
