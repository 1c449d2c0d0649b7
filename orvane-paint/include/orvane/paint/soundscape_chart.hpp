#pragma once
// A soundscape channel shown as a score: one row per layer (waveform, active span, amplitude,
// pan) and, for several layers, a stereo field of dots between left and right.

#include <span>
#include <string_view>

#include "orvane/desktop/geometry.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/render/soundscape.hpp"
#include "orvane/types/json_value.hpp"

namespace orvane::paint {

desktop::Color32 waveform_color(render::Waveform w);
std::string_view waveform_short_name(render::Waveform w);
/// The preview sample i of 128 (three cycles across the row), in -1..1.
double waveform_preview(render::Waveform w, int i);

void draw_soundscape(desktop::Ui& ui, std::string_view label, const types::JsonValue& definition);
void draw_layer_row(desktop::Ui& ui, const render::SoundLayer& layer, double total_secs);
void draw_stereo_field(desktop::Ui& ui, std::span<const render::SoundLayer> layers);

}  // namespace orvane::paint
