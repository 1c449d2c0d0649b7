#pragma once
// Non-visual forms of data channels: plain-language descriptions, audio parameters and haptic
// commands of media channels.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/scene/audio_param.hpp"
#include "orvane/scene/haptic.hpp"
#include "orvane/types/data_binding.hpp"

namespace orvane::compiler {

std::string describe_binding(const types::DataBinding& binding);
/// One tone per entity of a game scene, in entity order.
std::vector<scene::AudioParam> sonify_game_scene(const nlohmann::json& scene);
/// One command per entity of a game scene, in entity order.
std::vector<scene::HapticCommand> hapticize_game_scene(const nlohmann::json& scene);
/// One command per layer of a soundscape definition, in layer order.
std::vector<scene::HapticCommand> hapticize_soundscape(const nlohmann::json& definition);

}  // namespace orvane::compiler
