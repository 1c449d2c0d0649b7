/*
 * Writes sensor events to JSON and compares the whole text with a literal, so field names, field
 * order and number form are all pinned. A table pairs nine event forms with their text and one
 * loop checks them. The batch that carries events under a subscription id is then checked empty
 * and with one event.
 */
#include <gtest/gtest.h>

#include "orvane/core/serial/json.hpp"
#include "orvane/interaction/sensor_ipc.hpp"

namespace orvane::interaction::sensor {
namespace {

TEST(SensorEventIpc, WrittenForms) {
  // Coordinates are floats and keep a fraction: 3 is written as 3.0, and 0.1f as 0.1, not widened
  // to a longer double. Timestamps stay integers.
  const std::pair<SensorEventIpc, std::string> cases[] = {
      {ipc::PointerMove{1.5f, 2.0f, 10}, R"({"type":"pointer_move","x":1.5,"y":2.0,"timestamp_ms":10})"},
      {ipc::Click{0.1f, 3, "left", 11}, R"({"type":"click","x":0.1,"y":3.0,"button":"left","timestamp_ms":11})"},
      {ipc::KeyPress{"a", {true, false, true, false}, 12},
       R"({"type":"key_press","key":"a","modifiers":{"ctrl":true,"alt":false,"shift":true,"meta":false},"timestamp_ms":12})"},
      {ipc::KeyRelease{"a", 13}, R"({"type":"key_release","key":"a","timestamp_ms":13})"},
      {ipc::Scroll{0, -1, 14}, R"({"type":"scroll","delta_x":0.0,"delta_y":-1.0,"timestamp_ms":14})"},
      {ipc::FocusGained{15}, R"({"type":"focus_gained","timestamp_ms":15})"},
      {ipc::FocusLost{16}, R"({"type":"focus_lost","timestamp_ms":16})"},
      {ipc::WindowResize{800, 600, 17}, R"({"type":"window_resize","width":800.0,"height":600.0,"timestamp_ms":17})"},
      {ipc::TextInput{"é\"", 18}, R"({"type":"text_input","text":"é\"","timestamp_ms":18})"},
  };
  for (const auto& [event, text] : cases) EXPECT_EQ(core::serial::write_json(event), text);
  // An empty batch still writes its events key, as an empty array.
  EXPECT_EQ(core::serial::write_json(SensorEventBatch{"sub-1", {}}), R"({"subscription_id":"sub-1","events":[]})");
  EXPECT_EQ(core::serial::write_json(SensorEventBatch{"s", {ipc::FocusLost{1}}}),
            R"({"subscription_id":"s","events":[{"type":"focus_lost","timestamp_ms":1}]})");
}

}  // namespace
}  // namespace orvane::interaction::sensor
