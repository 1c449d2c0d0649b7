#include "orvane/ipc/interaction_event.hpp"

#include "orvane/core/serial/record.hpp"

namespace orvane::core::serial {
template <> struct Record<ipc::InteractionEventNotification> {
  using T = ipc::InteractionEventNotification;
  static constexpr std::string_view name = "InteractionEventNotification";
  // Written in key order: the notification line sorts its keys at every level.
  static constexpr auto fields =
      std::make_tuple(field("event_type", &T::event_type), field("perspective_id", &T::perspective_id, kSkipNone),
                      field("targets", &T::targets), field("timestamp", &T::timestamp));
};
}  // namespace orvane::core::serial

namespace orvane::ipc {

void read_value(core::serial::Source& s, InteractionEventNotification& v) { core::serial::read_record(s, v); }
void write_value(core::serial::Sink& s, const InteractionEventNotification& v) { core::serial::write_record(s, v); }

}  // namespace orvane::ipc
