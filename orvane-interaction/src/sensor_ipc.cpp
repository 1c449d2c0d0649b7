/*
 * Describes sensor events as field tables and writes them to a serial sink. Each Record
 * specialization pairs key texts with member pointers, and the write_value overloads work from
 * those tables. A batch goes out through write_record, while a single event is a variant that
 * std::visit opens to reach the table of the kind it holds. The specializations must come before
 * the code that uses them, so they stand first.
 */
#include "orvane/interaction/sensor_ipc.hpp"

#include "orvane/core/serial/record.hpp"

namespace orvane::core::serial {
namespace sn = orvane::interaction::sensor;
// Each entry joins a key text to a member pointer, so a member can be renamed in C++ while its
// written key stays the same.
template <> struct Record<sn::KeyModifiersIpc> {
  static constexpr std::string_view name = "KeyModifiersIpc";
  static constexpr auto fields =
      std::make_tuple(field("ctrl", &sn::KeyModifiersIpc::ctrl), field("alt", &sn::KeyModifiersIpc::alt),
                      field("shift", &sn::KeyModifiersIpc::shift), field("meta", &sn::KeyModifiersIpc::meta));
};
template <> struct Record<sn::ipc::PointerMove> {
  // This name is also the value written under "type" when the event is a PointerMove, so changing
  // it changes the written data.
  static constexpr std::string_view name = "pointer_move";
  static constexpr auto fields = std::make_tuple(field("x", &sn::ipc::PointerMove::x), field("y", &sn::ipc::PointerMove::y),
                                                 field("timestamp_ms", &sn::ipc::PointerMove::timestamp_ms));
};
template <> struct Record<sn::ipc::Click> {
  static constexpr std::string_view name = "click";
  static constexpr auto fields = std::make_tuple(field("x", &sn::ipc::Click::x), field("y", &sn::ipc::Click::y),
                                                 field("button", &sn::ipc::Click::button),
                                                 field("timestamp_ms", &sn::ipc::Click::timestamp_ms));
};
template <> struct Record<sn::ipc::KeyPress> {
  static constexpr std::string_view name = "key_press";
  static constexpr auto fields = std::make_tuple(field("key", &sn::ipc::KeyPress::key),
                                                 field("modifiers", &sn::ipc::KeyPress::modifiers),
                                                 field("timestamp_ms", &sn::ipc::KeyPress::timestamp_ms));
};
template <> struct Record<sn::ipc::KeyRelease> {
  static constexpr std::string_view name = "key_release";
  static constexpr auto fields = std::make_tuple(field("key", &sn::ipc::KeyRelease::key),
                                                 field("timestamp_ms", &sn::ipc::KeyRelease::timestamp_ms));
};
template <> struct Record<sn::ipc::Scroll> {
  static constexpr std::string_view name = "scroll";
  static constexpr auto fields = std::make_tuple(field("delta_x", &sn::ipc::Scroll::delta_x),
                                                 field("delta_y", &sn::ipc::Scroll::delta_y),
                                                 field("timestamp_ms", &sn::ipc::Scroll::timestamp_ms));
};
// With nothing but a time to write, this event can be told from FocusLost only by its name under
// "type".
template <> struct Record<sn::ipc::FocusGained> {
  static constexpr std::string_view name = "focus_gained";
  static constexpr auto fields = std::make_tuple(field("timestamp_ms", &sn::ipc::FocusGained::timestamp_ms));
};
template <> struct Record<sn::ipc::FocusLost> {
  static constexpr std::string_view name = "focus_lost";
  static constexpr auto fields = std::make_tuple(field("timestamp_ms", &sn::ipc::FocusLost::timestamp_ms));
};
template <> struct Record<sn::ipc::WindowResize> {
  static constexpr std::string_view name = "window_resize";
  static constexpr auto fields = std::make_tuple(field("width", &sn::ipc::WindowResize::width),
                                                 field("height", &sn::ipc::WindowResize::height),
                                                 field("timestamp_ms", &sn::ipc::WindowResize::timestamp_ms));
};
template <> struct Record<sn::ipc::TextInput> {
  static constexpr std::string_view name = "text_input";
  static constexpr auto fields = std::make_tuple(field("text", &sn::ipc::TextInput::text),
                                                 field("timestamp_ms", &sn::ipc::TextInput::timestamp_ms));
};
// The subscription_id is held once per batch, beside the events; the tables of the single event
// kinds have no such field.
template <> struct Record<sn::SensorEventBatch> {
  static constexpr std::string_view name = "SensorEventBatch";
  static constexpr auto fields = std::make_tuple(field("subscription_id", &sn::SensorEventBatch::subscription_id),
                                                 field("events", &sn::SensorEventBatch::events));
};
}  // namespace orvane::core::serial

namespace orvane::interaction::sensor {

namespace serial = core::serial;

void write_value(serial::Sink& s, const KeyModifiersIpc& v) { serial::write_record(s, v); }

// The kind's name under "type", then the kind's own field table.
void write_value(serial::Sink& s, const SensorEventIpc& v) {
  // The generic lambda is compiled for every alternative of the variant, so an event kind without
  // a Record specialization fails to build instead of being lost at run time.
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        // The deduced type of e is a const reference, and std::decay_t strips it to the plain type
        // for which Record is specialized. The struct name is the same for every kind; only the
        // tag tells them apart.
        s.struct_begin("SensorEventIpc");
        // The tag sits beside the event's own fields, not around them: a Click has "type" with the
        // value "click" next to x, y, button and timestamp_ms.
        s.field("type");
        s.string(serial::Record<T>::name);
        serial::detail::for_each_field(serial::Record<T>::fields, [&](const auto& f, auto) {
          s.field(f.name);
          // f.member is a pointer to member, so e.*(f.member) reads from the visited event the
          // field that this table entry names.
          serial::detail::write_field(s, f, e.*(f.member));
        });
        s.struct_end();
      },
      v);
}

void write_value(serial::Sink& s, const SensorEventBatch& v) { serial::write_record(s, v); }

}  // namespace orvane::interaction::sensor
