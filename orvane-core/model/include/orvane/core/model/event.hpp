/*
 * Plain aggregates that own their strings, containers and JSON are joined in one closed variant,
 * so a consumer tells events apart by the held type, as with std::visit. A new event struct must
 * also be listed in the variant; appending it keeps the existing index() values. A
 * default-constructed EngineEvent holds an empty VeltanDiscovered, the first alternative.
 */
#pragma once
// The rendering engine's event vocabulary; the state component has the bus that carries it.

#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::core {

namespace events {
struct VeltanDiscovered {
  std::string veltan_id;
  std::vector<std::string> capabilities;
};
struct StateUpdate {
  std::string key;
  // JSON null until set, not an empty object.
  nlohmann::json value;
};
struct GraphUpdated {
  std::vector<std::string> node_ids;
};
struct SelectionChanged {
  // Sorted and unique: inserting b, a, b leaves a, b, so selection order is lost.
  std::set<std::string> selected;
};
struct ViewChanged {
  std::string view;
};
struct Interaction {
  std::string kind;
  nlohmann::json payload;
};
struct UserInteraction {
  std::string action;
  std::string target;
};
struct ModalityStarted {
  std::string modality;
};
// Same shape as ModalityStarted; the type alone tells stop from start.
struct ModalityStopped {
  std::string modality;
};
struct AwakeningStage {
  std::string stage;
};
struct AwakeningText {
  std::string text;
};
struct AwakeningVisual {
  std::string effect;
  nlohmann::json params;
};
struct AwakeningAudio {
  std::string cue;
  nlohmann::json params;
};
// Carries no data; holding this alternative is the whole message.
struct Shutdown {};
}  // namespace events

using EngineEvent =
    std::variant<events::VeltanDiscovered, events::StateUpdate, events::GraphUpdated, events::SelectionChanged,
                 events::ViewChanged, events::Interaction, events::UserInteraction, events::ModalityStarted,
                 events::ModalityStopped, events::AwakeningStage, events::AwakeningText, events::AwakeningVisual,
                 events::AwakeningAudio, events::Shutdown>;

}  // namespace orvane::core
