#pragma once
// The error of the terminal interface.

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

namespace orvane::tui {

struct TUIEvent;

class TuiError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { Terminal, Io, EventChannelClosed };

  /// "{context}: {error}".
  static TuiError terminal(std::string context, std::error_code ec);
  static TuiError terminal(std::string context, const std::string& error);
  /// "I/O error: {error}".
  static TuiError io(std::error_code ec);
  /// "Event channel closed", carrying the event not delivered.
  static TuiError channel_closed(std::shared_ptr<const TUIEvent> event);

  Kind kind() const noexcept { return kind_; }
  const std::shared_ptr<const TUIEvent>& event() const noexcept { return event_; }

 private:
  TuiError(Kind k, const std::string& text) : std::runtime_error(text), kind_(k) {}
  Kind kind_;
  std::shared_ptr<const TUIEvent> event_;
};

}  // namespace orvane::tui
