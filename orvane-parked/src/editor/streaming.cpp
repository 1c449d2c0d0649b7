/*
 * Broadcasts stream messages to subscribers and keeps a table of executions, keyed by execution
 * id, behind one async read-write lock. An execution enters the table on start and is handed back
 * to the caller on stop. In between, the node-status messages passing through send are applied to
 * it, after the broadcast.
 */
#include "orvane/parked/editor/streaming.hpp"

#include "orvane/core/log/log.hpp"

namespace orvane::ui::editor {
namespace {
constexpr std::string_view kTarget = "orvane_ui::graph_editor::streaming";
}

StreamHandler::StreamHandler()
    : sender(kCapacity), execution_states(std::make_shared<core::AsyncRwLock<ExecutionStates>>()) {}

boost::asio::awaitable<void> StreamHandler::send(StreamMessage message) {
  const bool status = std::holds_alternative<StreamMessage::NodeStatus>(message.value);
  // Kept for the state update: the channel takes the message itself.
  std::optional<StreamMessage> copy;
  // Only node-status messages touch the table, so the others skip both this copy and the write
  // lock.
  if (status) copy = message;
  auto sent = sender.send(std::move(message));
  if (sent.status() != core::SendStatus::Sent) fail_editor(EditorErrorKind::StreamBroadcastFailed);
  core::log::debug(kTarget, "Broadcast stream message to {} subscribers", sent.receivers());
  if (copy) {
    auto states = co_await execution_states->write();
    update_execution_state(*states, *copy);
  }
}

boost::asio::awaitable<void> StreamHandler::start_execution(std::string execution_id) {
  auto states = co_await execution_states->write();
  // Starting an id that is already in the table replaces its entry, so progress recorded under
  // that id starts afresh.
  ExecutionState fresh;
  fresh.execution_id = execution_id;
  (*states)[execution_id] = std::move(fresh);
  core::log::info(kTarget, "Started execution '{}'", execution_id);
}

boost::asio::awaitable<std::optional<ExecutionState>> StreamHandler::stop_execution(std::string execution_id) {
  auto states = co_await execution_states->write();
  auto it = states->find(execution_id);
  if (it == states->end()) co_return std::nullopt;
  ExecutionState done = std::move(it->second);
  states->erase(it);
  core::log::info(kTarget, "Stopped execution '{}' ({} completed, {} failed)", execution_id, done.completed_nodes.size(),
                  done.failed_nodes.size());
  co_return done;
}

}  // namespace orvane::ui::editor
