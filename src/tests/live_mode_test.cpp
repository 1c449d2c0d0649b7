// The live server beside a stand-in window: it binds before the window opens, answers from the
// window's awareness and state, hands motor commands to the window's end of the channel, stops
// with the window, and refuses a socket path that a running server holds.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.hpp"
#include "live_mode.hpp"
#include "orvane/desktop/window.hpp"
#include "orvane/core/runtime/runtime.hpp"
#include "orvane/testing/background_process.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/viz/interaction.hpp"
#include "orvane/viz/sensor_stream.hpp"
#include "orvane/viz/state.hpp"

namespace {

using namespace orvane;
using nlohmann::json;
namespace aw = interaction::awareness;
namespace fr = interaction::frame;

// One connection: the request lines out, every answer line back.
std::vector<json> exchange_json(const std::filesystem::path& socket, const std::string& lines) {
  std::vector<json> out;
  for (const std::string& line : orvane::testing::exchange_lines(orvane::testing::connect_unix_socket(socket), {lines}))
    out.push_back(json::parse(line));
  return out;
}

std::string call(int id, const std::string& method, const json& params = json::object()) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
}

struct LiveEnv {
  orvane::testing::TempDir dir;
  std::filesystem::path socket = dir.path() / "rt" / "orvane" / "live.sock";
  LiveEnv() {
    std::filesystem::create_directories(dir.path() / "rt");
    ::setenv("XDG_RUNTIME_DIR", (dir.path() / "rt").c_str(), 1);
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("ORVANE_FENNIC_SOCKET", (dir.path() / "rt" / "f.sock").c_str(), 1);
    ::setenv("ORVANE_NEGOTIATE_SOCKET", (dir.path() / "rt" / "n.sock").c_str(), 1);
    ::unsetenv("FAMILY_ID");
    ::unsetenv("ORVANE_SOCKET");
  }
  dispatch::ServerTransport transport() const { return {socket.string(), std::nullopt, core::IpAddress::v4(127, 0, 0, 1)}; }
};

fr::FrameIntrospection frame_with(std::uint64_t id) {
  fr::FrameIntrospection f;
  f.frame_id = id;
  f.panels.push_back({aw::PanelId::Kind::TopMenu, fr::PanelKind::Kind::TopMenu, true, std::nullopt, 3});
  f.panels.push_back({aw::PanelId::Kind::RightSidebar, fr::PanelKind::Kind::Dashboard, true, std::nullopt, 5});
  f.panels.push_back({aw::PanelId::Kind::AudioPanel, fr::PanelKind::Kind::AudioSonification, false, std::nullopt, 0});
  return f;
}

TEST(LiveMode, TheServerAnswersFromTheWindowAndStopsWithIt) {
  LiveEnv env;
  core::Runtime runtime(core::RuntimeOptions{.worker_threads = 2});
  bool window_ran = false;
  live_mode::run_with_window(std::make_shared<data_service::DataService>(), env.transport(), runtime,
                             [&](live_mode::LiveShare& share) {
    window_ran = true;
    // Bound before the window: the socket is there, private, in a private directory.
    ASSERT_TRUE(std::filesystem::exists(env.socket));
    EXPECT_EQ(std::filesystem::status(env.socket).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(std::filesystem::status(env.socket.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    ASSERT_TRUE(share.motor_rx && share.awareness && share.visualization_state && share.interaction_subscribers &&
                share.sensor_stream);
    share.awareness->write()->record_frame_content(frame_with(7));

    ASSERT_TRUE(share.wake);
    auto replies = exchange_json(env.socket, call(1, "visualization.panels") + call(2, "visualization.introspect") +
                                                 call(3, "proprioception.get"));
    // Queries ask the window for nothing; a motor command asks it for a frame.
    EXPECT_FALSE(share.wake->pending());
    const json hide = {{"panel", "right_sidebar"}, {"visible", false}};
    replies.push_back(exchange_json(env.socket, call(4, "motor.set_panel", hide)).at(0));
    EXPECT_TRUE(share.wake->take());
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0]["result"]["panels"], json::parse(R"(["TopMenu","RightSidebar"])")) << replies[0];
    EXPECT_EQ(replies[1]["result"]["frame_id"], 7) << replies[1];
    EXPECT_EQ(replies[1]["result"]["visible_panel_count"], 2);
    EXPECT_EQ(replies[2]["result"]["mode"], "live") << replies[2];
    EXPECT_EQ(replies[2]["result"]["frame_rate"], 60.0);
    EXPECT_EQ(replies[2]["result"]["window"], json::parse(R"({"present":true})"));
    EXPECT_TRUE(replies[3].contains("result")) << replies[3];

    // The command waits in the window's end of the channel; the server drains nothing.
    auto got = share.motor_rx->try_recv();
    ASSERT_TRUE(got.has_value());
    const auto* panel = std::get_if<aw::motor::SetPanelVisibility>(&*got);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->panel, aw::PanelId(aw::PanelId::Kind::RightSidebar));
    EXPECT_FALSE(panel->visible);

    // So does a render: the window shows the new session.
    const json series = {{"channel_type", "timeseries"}, {"id", "b"}, {"label", "L"}, {"x_label", "t"},
                         {"y_label", "v"}, {"unit", "u"}, {"x_values", {1.0, 2.0}}, {"y_values", {3.0, 4.0}}};
    const auto rendered = exchange_json(
        env.socket, call(5, "visualization.render", {{"session_id", "s"}, {"title", "t"}, {"bindings", {series}}}));
    EXPECT_TRUE(rendered.at(0).contains("result")) << rendered.at(0);
    EXPECT_TRUE(share.wake->take());

    // The window's AI adapter has its queue in the shared registry, and only the window reads it.
    const auto polled = exchange_json(env.socket, call(6, "interaction.poll", {{"subscriber_id", "ai-interaction-adapter"}}));
    EXPECT_EQ(polled.at(0)["error"]["code"], -32602) << polled.at(0);
    auto registry = share.interaction_subscribers->write();
    EXPECT_FALSE(registry->subscribe("ai-interaction-adapter"));
  });
  EXPECT_TRUE(window_ran);
  EXPECT_FALSE(std::filesystem::exists(env.socket));
}

TEST(LiveMode, ASocketHeldByARunningServerEndsBeforeAnyWindow) {
  LiveEnv env;
  core::Runtime runtime(core::RuntimeOptions{.worker_threads = 2});
  bool second_window = false;
  live_mode::run_with_window(std::make_shared<data_service::DataService>(), env.transport(), runtime,
                             [&](live_mode::LiveShare&) {
    // While this one serves, a second live start on the same path is refused (its other
    // listeners get paths of their own, so the JSON-RPC socket is what fails).
    ::setenv("ORVANE_FENNIC_SOCKET", (env.dir.path() / "rt" / "f2.sock").c_str(), 1);
    ::setenv("ORVANE_NEGOTIATE_SOCKET", (env.dir.path() / "rt" / "n2.sock").c_str(), 1);
    try {
      live_mode::run_with_window(std::make_shared<data_service::DataService>(), env.transport(), runtime,
                                 [&](live_mode::LiveShare&) { second_window = true; });
      ADD_FAILURE() << "the second start did not fail";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Ipc) << e.to_string();
    }
    EXPECT_TRUE(std::filesystem::exists(env.socket));
  });
  EXPECT_FALSE(second_window);
}

}  // namespace
