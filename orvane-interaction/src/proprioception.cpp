/*
 * Serialises a system's report about itself, builds a blank one, judges its age and sums it up in
 * a line of text. Each struct has a Record listing its fields, and the read_value and write_value
 * pairs at the end pass it to the generic record functions. Health status has three parallel
 * tables, for serial form, display and glyph, all indexed by the same enumerator value. The
 * time-dependent methods take the clock as an argument, so they hold no time source of their own.
 */
#include "orvane/interaction/proprioception.hpp"

#include <array>

#include <fmt/format.h>

#include "enum_codec.hpp"
#include "orvane/core/serial/record.hpp"

namespace orvane::core::serial {
namespace pr = orvane::interaction::proprioception;
// An explicit specialisation has to be declared in a namespace enclosing its template and before
// the first use that would instantiate it, hence these blocks in core::serial ahead of the
// functions below.
template <> struct Record<pr::HealthData> {
  static constexpr std::string_view name = "HealthData";
  static constexpr auto fields =
      std::make_tuple(field("percentage", &pr::HealthData::percentage), field("status", &pr::HealthData::status));
};
template <> struct Record<pr::SensoryData> {
  static constexpr std::string_view name = "SensoryData";
  static constexpr auto fields = std::make_tuple(field("active_sockets", &pr::SensoryData::active_sockets),
                                                 field("last_scan", &pr::SensoryData::last_scan));
};
template <> struct Record<pr::SelfAwarenessData> {
  using T = pr::SelfAwarenessData;
  static constexpr std::string_view name = "SelfAwarenessData";
  static constexpr auto fields =
      std::make_tuple(field("knows_about", &T::knows_about), field("can_coordinate", &T::can_coordinate),
                      field("has_security", &T::has_security), field("has_discovery", &T::has_discovery),
                      field("has_compute", &T::has_compute));
};
template <> struct Record<pr::MotorData> {
  using T = pr::MotorData;
  static constexpr std::string_view name = "MotorData";
  static constexpr auto fields = std::make_tuple(field("can_deploy", &T::can_deploy),
                                                 field("can_execute_graphs", &T::can_execute_graphs),
                                                 field("can_coordinate_veltans", &T::can_coordinate_veltans));
};
template <> struct Record<pr::ProprioceptionData> {
  using T = pr::ProprioceptionData;
  static constexpr std::string_view name = "ProprioceptionData";
  // Only the two channel lists carry kDefault; the other seven fields are declared without it.
  static constexpr auto fields = std::make_tuple(
      field("timestamp", &T::timestamp), field("family_id", &T::family_id), field("health", &T::health),
      field("confidence", &T::confidence), field("sensory", &T::sensory), field("self_awareness", &T::self_awareness),
      field("motor", &T::motor), field("afferent_channels", &T::afferent_channels, kDefault),
      field("efferent_channels", &T::efferent_channels, kDefault));
};
}  // namespace orvane::core::serial

namespace orvane::interaction::proprioception {

namespace serial = core::serial;

namespace {
// Lowercase spellings are for serial data; to_string and summary use the capitalised ones. A new
// status needs an entry at the same position in all three tables.
constexpr std::array<std::string_view, 3> kWire = {"healthy", "degraded", "critical"};
constexpr std::array<std::string_view, 3> kDisplay = {"Healthy", "Degraded", "Critical"};
constexpr std::array<std::string_view, 3> kGlyphs = {"💚", "💛", "❤️"};
}  // namespace

std::string_view to_string(HealthStatus s) noexcept { return kDisplay[static_cast<std::size_t>(s)]; }

// Only the time stamps and family_id are set; everything else keeps its member default.
ProprioceptionData ProprioceptionData::empty(std::string family_id, const UtcClock& utc) {
  ProprioceptionData d;
  d.timestamp = utc();
  d.family_id = std::move(family_id);
  // Copied from timestamp instead of calling utc() again, so both fields hold the same instant.
  d.sensory.last_scan = d.timestamp;
  return d;
}

std::chrono::nanoseconds ProprioceptionData::age(const UtcClock& utc) const {
  const UtcDateTime now = utc();
  // The nanosecond parts are made signed before subtracting, since now.nanos may be the smaller
  // one: from 9 s 900 ns to 10 s 100 ns is 1,000,000,000 - 800 = 999,999,200 ns. A timestamp ahead
  // of the clock gives a negative age.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now.seconds - timestamp.seconds) +
         std::chrono::nanoseconds(static_cast<std::int64_t>(now.nanos) - static_cast<std::int64_t>(timestamp.nanos));
}

bool ProprioceptionData::is_stale(const UtcClock& utc) const {
  // The cast drops the fraction, so 30.9 s is still fresh and 31 s is the first stale age. A
  // negative age is never stale.
  return std::chrono::duration_cast<std::chrono::seconds>(age(utc)).count() > 30;
}

std::string ProprioceptionData::summary() const {
  const auto i = static_cast<std::size_t>(health.status);
  // confidence is printed as a percentage without scaling, so it is expected in 0 to 100: 87.6
  // prints as "88%", and 0.876 would print as "1%".
  return fmt::format("{} {} | {} veltans | {:.0f}% confident", kGlyphs[i], kDisplay[i], self_awareness.knows_about,
                     confidence);
}

void read_value(serial::Source& s, HealthStatus& v) { detail::read_plain_enum(s, v, kWire, "enum HealthStatus"); }
void write_value(serial::Sink& s, HealthStatus v) { detail::write_plain_enum(s, v, kWire); }
void read_value(serial::Source& s, HealthData& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const HealthData& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, SensoryData& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const SensoryData& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, SelfAwarenessData& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const SelfAwarenessData& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, MotorData& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const MotorData& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, ProprioceptionData& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const ProprioceptionData& v) { serial::write_record(s, v); }

}  // namespace orvane::interaction::proprioception
