/*
 * Prints a banner and, when a data snapshot can be taken, its veltan and edge counts, then ends.
 * `run` owns the standard-output stream and awaits `run_with_output`, which writes line by line
 * through `write_line`.
 */
#include "headless_mode.hpp"

#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "error.hpp"
#include "orvane/core/log/log.hpp"

namespace orvane::headless_mode {

namespace log = core::log;

namespace {
constexpr std::string_view kTarget = "orvane::headless_mode";

void write_line(OutputStream& out, std::string_view line) {
  try {
    out.write(std::string(line) + "\n");
  } catch (const std::system_error& e) {
    // The conversion from an error code gives the AppError its Io kind.
    throw AppError(e.code());
  }
}
}  // namespace

boost::asio::awaitable<void> run_with_output(DataHandle data, OutputStream& out) {
  log::info(kTarget, "Starting headless rendering mode (Pure Tessik!)");
  log::info(kTarget, "✅ Using shared DataService (zero duplication!)");
  write_line(out, "🌸 Orvane headless mode (Pure Tessik!)");
  write_line(out, "Headless mode active - Pure Tessik rendering ready");
  std::optional<data_service::DataSnapshot> snapshot;
  try {
    // A null handle or an AppError from the snapshot leaves `snapshot` empty: the banner stands
    // alone and the mode still ends normally.
    if (data) snapshot = data->snapshot();
  } catch (const AppError& e) {
    log::warn(kTarget, "Failed to get snapshot: {}", e.to_string());
  }
  if (snapshot) {
    write_line(out, "");
    write_line(out, "📊 Data from unified service:");
    write_line(out, fmt::format("  Veltans: {}", snapshot->veltans.size()));
    write_line(out, fmt::format("  Edges: {}", snapshot->edges.size()));
  }
  log::info(kTarget, "Headless mode started successfully");
  co_return;
}

boost::asio::awaitable<void> run(std::string bind, DataHandle data, std::size_t workers) {
  (void)bind;
  (void)workers;
  // Lives in this coroutine's frame, so the reference passed below stays valid until the awaited
  // report ends.
  FdOutput out(STDOUT_FILENO);
  co_await run_with_output(std::move(data), out);
}

}  // namespace orvane::headless_mode
