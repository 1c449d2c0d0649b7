/*
 * Builds TuiError values whose message is put together at once, a system error code being turned
 * into text; channel_closed also carries the event that could not be sent.
 */
#include "orvane/tui/error.hpp"

namespace orvane::tui {

TuiError TuiError::terminal(std::string context, std::error_code ec) { return terminal(std::move(context), ec.message()); }

TuiError TuiError::terminal(std::string context, const std::string& error) {
  return TuiError(Kind::Terminal, context + ": " + error);
}

TuiError TuiError::io(std::error_code ec) { return TuiError(Kind::Io, "I/O error: " + ec.message()); }

TuiError TuiError::channel_closed(std::shared_ptr<const TUIEvent> event) {
  TuiError e(Kind::EventChannelClosed, "Event channel closed");
  e.event_ = std::move(event);
  return e;
}

}  // namespace orvane::tui
