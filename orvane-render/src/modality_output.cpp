/*
 * Describes BrailleCell to the record serializer as a single field, "dots", and forwards
 * read_value and write_value to the generic record routines, which take the layout from the Record
 * specialization.
 */
#include "orvane/render/modality_output.hpp"

#include "orvane/core/serial/record.hpp"

namespace orvane::core::serial {
template <> struct Record<orvane::render::BrailleCell> {
  static constexpr std::string_view name = "BrailleCell";
  static constexpr auto fields = std::make_tuple(field("dots", &orvane::render::BrailleCell::dots));
};
}  // namespace orvane::core::serial

namespace orvane::render {
void read_value(core::serial::Source& s, BrailleCell& v) { core::serial::read_record(s, v); }
void write_value(core::serial::Sink& s, const BrailleCell& v) { core::serial::write_record(s, v); }
}  // namespace orvane::render
