// The main window's panels drawn alone in headless frames: the JSON tree, the shortcuts, the
// controls, capability, details and audio panels.

#include <ctime>
#include <map>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/window_panels.hpp"
#include "orvane/testing/journal_support.hpp"
#include "orvane/desktop/input.hpp"
#include "orvane/desktop/tasks.hpp"
#include "orvane/interaction/capability_detector.hpp"
#include "orvane/ui/app/controls_panel.hpp"
#include "orvane/ui/app/json_tree.hpp"
#include "orvane/ui/app/panel_audio.hpp"
#include "orvane/ui/app/panel_veltan_details.hpp"
#include "orvane/ui/app/system_panels.hpp"
#include "orvane/ui/dashboards/property_adapters.hpp"

namespace orvane::ui::app {
namespace {

using desktop::HeadlessFrames;
using nlohmann::json;
using namespace orvane::ui::journal_testing;
namespace fs = std::filesystem;

// Puts a colour into the four-number array form in which the journal records it, so the two
// compare directly.
json mw_colour(desktop::Color32 c) { return json::array({c.r, c.g, c.b, c.a}); }

// Collects labels and selectables together in drawing order. Section headings of the tree are
// selectables, so a list of labels alone would miss them.
std::vector<std::string> mw_shown(const desktop::Journal& j) {
  std::vector<std::string> out;
  for (const auto& e : entries(j))
    if (e["kind"] == "label" || e["kind"] == "selectable") out.push_back(e["text"]);
  return out;
}

// ---- JSON tree ----

TEST(MainWindowJsonTree, LeafTexts) {
  // A string standing alone is shown without quotes or escapes, while strings inside a container
  // keep both, as the container is written as compact JSON. The tab comes out as the three UTF-8
  // bytes of the replacement character U+FFFD.
  const std::pair<json, std::string> cases[] = {
      {nullptr, "null"},
      {true, "true"},
      {1, "1"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {"say \"hi\"", "say \"hi\""},
      {json::parse(R"({"b":[1,"x\"y"],"a":{}})"), R"({"a":{},"b":[1,"x\"y"]})"},
      {"tab\there", "tab\xEF\xBF\xBDhere"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_json_leaf(value), text) << value.dump();
  // Long text is cut at the limit with no mark added.
  EXPECT_EQ(format_json_leaf(std::string(5000, 'x')), std::string(kJsonTextChars, 'x'));
}

TEST(MainWindowJsonTree, SectionsComeInKeyOrderAndOpenOnClick) {
  // Keys are ordered by byte value, so the upper-case "B" comes before "a" although it is written
  // second.
  const json value = json::parse(R"({"a":1,"B":[true,null]})");
  HeadlessFrames f({600, 400});
  auto body = [&](desktop::Ui& ui) { in_panel(ui, [&](desktop::Ui& ui) { render_json_value(ui, value, 0); }); };
  f.run(body);
  // A container starts closed and shows just its heading; a plain value needs no section and shows
  // name and value at once.
  EXPECT_EQ(mw_shown(f.journal()), (std::vector<std::string>{"▶ B", "a:", "1"}));
  EXPECT_TRUE(find_label(f.journal(), "a:")["strong"].get<bool>());
  ASSERT_TRUE(click_widget(f, body, "selectable", "▶ B"));
  // Another frame is drawn so that the journal holds the section in its opened state.
  f.run(body);
  EXPECT_EQ(mw_shown(f.journal()), (std::vector<std::string>{"▼ B", "[0] true", "[1] null", "a:", "1"}));
}

TEST(MainWindowJsonTree, DeepContainersBecomeOneLineAndLevelsAreBounded) {
  // Six nested arrays around 1: four sections, then the compact text of what is left.
  json value = 1;
  for (int i = 0; i < 6; ++i) value = json::array({value});
  HeadlessFrames f({600, 400});
  auto body = [&](desktop::Ui& ui) { in_panel(ui, [&](desktop::Ui& ui) { render_json_value(ui, value, 0); }); };
  f.run(body);
  // An opened heading changes to "▼ [0]", so the same search text finds the next closed level on
  // each round. The order is forced: an inner heading is not drawn until the one around it is
  // open.
  for (int level = 0; level < 4; ++level) ASSERT_TRUE(click_widget(f, body, "selectable", "▶ [0]")) << level;
  f.run(body);
  // The outermost array has no heading of its own. Its element and the three below it take the
  // four sections, and the sixth array is then written out as "[1]" after its index.
  EXPECT_EQ(mw_shown(f.journal()), (std::vector<std::string>{"▼ [0]", "▼ [0]", "▼ [0]", "▼ [0]", "[0] [1]"}));

  json many = json::array();
  // One element more than the 1,000 that are drawn, the smallest array that brings up the note.
  for (int i = 0; i < 1001; ++i) many.push_back(i);
  const json empty = json::object();
  f.run([&](desktop::Ui& ui) {
    in_panel(ui, [&](desktop::Ui& ui) {
      render_json_value(ui, many, 0);
      // Without a title the entry's heading falls back to its key, and the empty object adds no
      // line under it.
      render_composition_entry(ui, "k", std::nullopt, empty);
    });
  });
  auto texts = label_texts(f.journal());
  ASSERT_EQ(texts.size(), 1000u + 2);  // 1,000 elements, the note, the entry's heading
  EXPECT_EQ(texts[999], "[999] 999");
  EXPECT_EQ(texts[1000], "… 1 more not shown");
  EXPECT_EQ(texts[1001], "k");
}

// A composition entry narrower than its texts: its heading and value lines end with "…" inside
// the area, a member's name kept before its value.
TEST(MainWindowJsonTree, CompositionLinesWithNoRoomEndWithAnEllipsis) {
  const std::string title = "A panel title longer than the composition window is wide";
  const json content = {{"status", "every service answered and the last refresh took a while"}, {"n", 1}};
  HeadlessFrames f({260, 300});
  f.run([&](desktop::Ui& ui) { in_panel(ui, [&](desktop::Ui& ui) { render_composition_entry(ui, "k", title, content); }); });
  // Keyed by text so that a value's line can be compared with its name's line below. Equal texts
  // would share one entry, so the inputs are chosen to differ.
  std::map<std::string, json> by_text;
  for (const auto& e : entries(f.journal()))
    if (e["kind"] == "label") by_text[e["text"]] = e;
  // The names and the short value must appear whole; the lookup of "status:" further down relies
  // on this.
  ASSERT_TRUE(by_text.count("n:") && by_text.count("1") && by_text.count("status:")) << f.journal().entries().size();
  int cut = 0;
  for (const auto& [text, e] : by_text) {
    // The third number of a rect is used as its right edge, measured against the frame's width of
    // 260.
    EXPECT_LE(e["rect"][2].get<float>(), 260) << text;
    if (text.ends_with("…")) {
      ++cut;
      // The ellipsis takes three bytes in UTF-8. With it removed, what is left must be the
      // beginning of the title or of the status text, so the cut is at the end and nothing else is
      // altered.
      EXPECT_TRUE(title.starts_with(text.substr(0, text.size() - 3)) ||
                  content["status"].get<std::string>().starts_with(text.substr(0, text.size() - 3)))
          << text;
      // A cut line that is not the title is the status value, which has to start to the right of
      // where its name ends.
      if (!title.starts_with(text.substr(0, text.size() - 3))) {
        EXPECT_GT(e["rect"][0].get<float>(), by_text.at("status:")["rect"][2].get<float>());
      }
    }
  }
  // The title and the status value, the two texts too long for the area.
  EXPECT_EQ(cut, 2);
}

// ---- controls ----

TEST(MainWindowControls, HeadingsScaleAndRefreshIsTheResult) {
  core::GraphEngine engine;
  auto graph = std::make_shared<core::Guarded<core::GraphEngine>>();
  paint::Visual2DRenderer renderer(graph);
  renderer.show_animation = true;
  bool auto_refresh = true, animation = true;
  float interval = 5.0f;
  bool refresh = false;
  const auto palette = desktop::ColorPalette::from_scheme(desktop::ColorScheme::Default);
  // The refresh at 10:41:07 local time: the panel shows when it was, not an age that stops with the frame.
  std::tm at{};
  at.tm_year = 126;
  at.tm_mon = 11;
  at.tm_mday = 17;
  at.tm_hour = 10;
  at.tm_min = 41;
  at.tm_sec = 7;
  // Leaves it to mktime to find out whether daylight saving applies, so the hour comes back as 10
  // in the local zone of the machine.
  at.tm_isdst = -1;
  // The extra 460 ms must not show, as the panel's text stops at whole seconds.
  const auto refreshed = std::chrono::system_clock::from_time_t(std::mktime(&at)) + std::chrono::milliseconds(460);
  HeadlessFrames f({400, 900});
  auto body = [&](desktop::Ui& ui) {
    in_panel(ui, [&](desktop::Ui& ui) {
      // The panel is called first and the old value joined after it, so the panel is drawn even
      // when the flag is already set, and one true result survives later frames that return false.
      refresh = render_controls_panel(ui, palette, desktop::FontSize::ExtraLarge,
                                      {auto_refresh, interval, refreshed, animation, renderer}) || refresh;
    });
  };
  f.run(body);
  EXPECT_FLOAT_EQ(find_label(f.journal(), "⚙️ Controls")["size"].get<float>(), 28.8f);
  EXPECT_FLOAT_EQ(find_label(f.journal(), "🎨 Health Legend")["size"].get<float>(), 25.6f);
  EXPECT_TRUE(has_text(f.journal(), "Last refresh: 10:41:07"));
  EXPECT_EQ(find_label(f.journal(), "Visualizes data flow between veltans")["color"], mw_colour({160, 160, 160, 255}));
  ASSERT_TRUE(click_widget(f, body, "checkbox", "Flow Particles & Pulses"));
  // One click has to reach both places: the caller's flag and the renderer that draws the
  // particles.
  EXPECT_FALSE(animation);
  EXPECT_FALSE(renderer.show_animation);
  EXPECT_FALSE(refresh);  // a checkbox frame is no refresh
  ASSERT_TRUE(click_widget(f, body, "button", "Refresh Now"));
  EXPECT_TRUE(refresh);
}

// ---- capability window ----

TEST(MainWindowCapabilities, RecordsInBoxesAndTheEmptyDetector) {
  namespace cap = interaction::capabilities;
  // Starts with no records, so the first frame shows the fixed texts alone.
  cap::CapabilityDetector detector;
  const auto palette = desktop::ColorPalette::from_scheme(desktop::ColorScheme::Default);
  HeadlessFrames f({1400, 900});
  auto body = [&](desktop::Ui& ui) { render_capability_panel(ui, palette, detector); };
  f.run(body);
  EXPECT_EQ(label_texts(f.journal()),
            (std::vector<std::string>{"Orvane Self-Awareness", "This system knows what it can actually do:",
                                      "💡 Why This Matters",
                                      "Honest self-assessment ensures reliability.\nThis system reports only "
                                      "capabilities it has verified."}));
  EXPECT_EQ(entries(f.journal(), "separator").size(), 2u);
  {
    // The block ends the write guard before the next frame; otherwise it would still be held while
    // the panel draws from the same detector.
    auto list = detector.shared()->write();
    // The flag set to true here is what appears as "(tested)" after the status.
    list->push_back({cap::Modality::Haptic, cap::ModalityStatus::NotInitialized, true, "No device"});
  }
  f.run(body);
  auto name = find_label(f.journal(), "Haptic");
  EXPECT_EQ(name["color"], mw_colour({255, 200, 100, 255}));
  EXPECT_TRUE(has_text(f.journal(), "NotInitialized (tested)"));
  EXPECT_TRUE(has_text(f.journal(), "No device"));
}

// ---- service details ----

TEST(MainWindowDetails, ChannelsHealthScoreAndLastSeen) {
  const std::string channel =
      R"({"channel_type":"timeseries","id":"t","label":"T","x_label":"s","y_label":"v","unit":"u","x_values":[0,1],"y_values":[1,2]})";
  // An empty count means that no channels are found at all. An empty array and text that is not
  // JSON both end there, without an exception. In the last row valid text under the second key
  // does not help, because a first key of the wrong type already turns the search away from the
  // text keys.
  struct Case {
    core::PropertyMap props;
    std::optional<std::size_t> channels;
  } cases[] = {
      {{}, std::nullopt},
      {{{"data_channels", core::PropertyValue(core::PropertyValue::Array{})}}, std::nullopt},
      {{{"data_bindings_json", "[" + channel + "," + channel + "]"}}, 2},
      {{{"data_channels_json", "not json"}}, std::nullopt},
      // A number under the text key: the value keys are read instead.
      {{{"data_bindings_json", 3}, {"data_channels_json", "[" + channel + "]"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = data_channels_of(c.props);
    // Stops the test on a mismatch, so the expected count read below is known to exist whenever
    // there is a result.
    ASSERT_EQ(got.has_value(), c.channels.has_value());
    if (got) {
      EXPECT_EQ(got->size(), *c.channels);
    }
  }
  // Scores are held to 0..255: 300 becomes 255 and -5 becomes 0. Fractions are cut, 42.9 to 42,
  // and a value that is no number counts as 100, the same as a missing one.
  const std::pair<core::PropertyValue, int> scores[] = {{300, 255}, {-5, 0}, {"good", 100}, {42.9, 42}};
  for (const auto& [v, score] : scores) EXPECT_EQ(health_score_of(core::PropertyMap{{"health", v}}), score);
  EXPECT_EQ(health_score_of({}), 100);
  EXPECT_EQ(last_seen_text(100, 130), "30 seconds ago");
  // A last-seen time after the present gives 0, not a negative or wrapped-around difference.
  EXPECT_EQ(last_seen_text(200, 130), "0 seconds ago");
}

TEST(MainWindowDetails, PanelShowsTheNodeAndItsCloseButtonClearsTheSelection) {
  auto graph = std::make_shared<core::Guarded<core::GraphEngine>>();
  graph->write()->add_node(core::VeltanInfo("svc-1", "Alpha", "compute", "unix:///run/a.sock", {"render", "audio"},
                                            core::VeltanHealthStatus::Warning, 0));
  paint::Visual2DRenderer renderer(graph);
  // The panel finds its node by the id passed to it, but its close button clears the renderer's
  // selection, so both are set to the same node.
  renderer.set_selected_node(std::string("svc-1"));
  auto adapters = dashboards::create_adapter_registry();
  const auto palette = desktop::ColorPalette::from_scheme(desktop::ColorScheme::Default);
  std::string selected = "svc-1";
  HeadlessFrames f({500, 900});
  auto body = [&](desktop::Ui& ui) {
    in_panel(ui, [&](desktop::Ui& ui) { render_veltan_details_panel(ui, selected, palette, graph, adapters, renderer); });
  };
  f.run(body);
  auto texts = label_texts(f.journal());
  EXPECT_TRUE(has_text(f.journal(), "Alpha"));
  EXPECT_TRUE(has_text(f.journal(), "ID: svc-1"));
  EXPECT_TRUE(has_text(f.journal(), "Type: compute"));
  EXPECT_EQ(find_label(f.journal(), "Warning")["color"], mw_colour({255, 200, 0, 255}));
  EXPECT_FALSE(has_text(f.journal(), "🔒 Trust Level"));  // no properties: no trust or family section
  EXPECT_FALSE(has_text(f.journal(), "No capabilities listed"));
  ASSERT_TRUE(click_widget(f, body, "button", "✖"));
  EXPECT_FALSE(renderer.selected_node.has_value());

  // A trust level alone brings up the trust section without the family one. The single capability
  // here is the same word as the node's type, and the panel then reports capabilities as not
  // available.
  graph->write()->add_node(
      core::VeltanInfo("svc-2", "Beta", "store", "", {"store"}, core::VeltanHealthStatus::Healthy, 0).with_trust_level(3));
  selected = "svc-2";
  f.run(body);
  EXPECT_TRUE(has_text(f.journal(), "🔒 Trust Level"));
  EXPECT_FALSE(has_text(f.journal(), "👨👩👧👦 Family Lineage"));
  EXPECT_TRUE(has_text(f.journal(), "Capabilities not available"));

  // An id that the graph does not hold gives a red notice in place of the details.
  selected = "gone";
  f.run(body);
  EXPECT_EQ(find_label(f.journal(), "Node not found")["color"], mw_colour({255, 0, 0, 255}));
}

// ---- panels made from their parts ----

// A panel is made from the parts of the application it uses and draws from those alone: the
// controls write the view's refresh time and the user's switches, the details follow the view's
// selection.
TEST(MainWindowPanelParts, ControlsAndDetailsDrawFromTheirParts) {
  GraphView view;
  view.graph = std::make_shared<core::Guarded<core::GraphEngine>>();
  view.graph->write()->add_node(core::VeltanInfo("svc-1", "Alpha", "compute", "", {"render"},
                                                 core::VeltanHealthStatus::Healthy, 0));
  view.visual_renderer = std::make_unique<paint::Visual2DRenderer>(view.graph);
  view.adapter_registry = std::make_shared<dashboards::AdapterRegistry>(dashboards::create_adapter_registry());
  Settings settings;
  // A fixed start instead of a clock reading; the frame's time lies exactly 7 s later, so a
  // refresh can be told from the old value.
  const SteadyTime started{};
  view.last_refresh = started;
  const auto palette = desktop::ColorPalette::from_scheme(desktop::ColorScheme::Default);
  PanelFrame frame{palette, desktop::FontSize::Medium, 1.0f, 400, started + std::chrono::seconds(7)};

  ControlsPanel controls(view, settings);
  DetailsPanel details(view);
  HeadlessFrames f({1000, 900});
  auto body = [&](desktop::Ui& ui) {
    controls.draw(ui, frame);
    // With no node selected there is no side panel to place, and the details must not be drawn.
    // The selection is asked for again in each frame.
    if (details.side()) details.draw(ui, frame);
  };
  f.run(body);
  EXPECT_TRUE(has_text(f.journal(), "⚙️ Controls"));
  EXPECT_FALSE(details.side());
  EXPECT_FALSE(has_text(f.journal(), "ID: svc-1"));
  ASSERT_TRUE(click_widget(f, body, "checkbox", "Enabled"));
  // The switch lives in the settings passed to the panel, not in the panel itself.
  EXPECT_FALSE(settings.auto_refresh);
  ASSERT_TRUE(click_widget(f, body, "button", "Refresh Now"));
  // The refresh takes the frame's own time. A fresh clock reading would not equal it.
  EXPECT_EQ(view.last_refresh, frame.now);

  // Selecting on the renderer is enough: the details panel is told nothing and finds the node
  // through the view it was made with.
  view.visual_renderer->set_selected_node(std::string("svc-1"));
  ASSERT_TRUE(details.side());
  EXPECT_EQ(details.side()->id, "veltan_details");
  f.run(body);
  EXPECT_TRUE(has_text(f.journal(), "ID: svc-1"));
  ASSERT_TRUE(click_widget(f, body, "button", "✖"));
  EXPECT_FALSE(view.visual_renderer->selected_node);
  // Closing clears the selection in the view, and from that the panel's own place disappears too.
  EXPECT_FALSE(details.side());
}

// ---- audio ----

TEST(MainWindowAudio, TierAndExportOffTheFrame) {
  // Discovered synthesis comes before the user's sound files when both are present; the tones are
  // what remains with neither.
  EXPECT_EQ(audio_tier_text(true, true), "Active tier: Discovered Synthesis");
  EXPECT_EQ(audio_tier_text(false, true), "Active tier: User Sound Files");
  EXPECT_EQ(audio_tier_text(false, false), "Active tier: Pure Tessik Tones");

  // The process id keeps test runs at the same time apart, and the removal clears what an earlier
  // process with that id may have left.
  const fs::path root = fs::temp_directory_path() / ("orvane-export-" + std::to_string(::getpid()));
  fs::remove_all(root);
  // None of these directories exists yet, so the export has to create them.
  const fs::path target = root / "orvane" / "audio_export" / "graph_soundscape.wav";
  auto graph = std::make_shared<core::Guarded<core::GraphEngine>>();
  graph->write()->add_node(core::VeltanInfo("svc-1", "Alpha", "compute", "", {}, core::VeltanHealthStatus::Healthy, 0));
  paint::AudioSonificationRenderer sonification(graph);
  paint::AudioFileGenerator generator;
  SoundscapeExport job;
  ASSERT_TRUE(job.start(generator, sonification.generate_audio_attributes(), target));
  EXPECT_FALSE(job.start(generator, sonification.generate_audio_attributes(), target));  // one at a time
  // Waits at most 6000 times 10 ms, about a minute, so an export that hangs makes the test fail
  // instead of blocking it.
  for (int i = 0; i < 6000 && job.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The result is collected here: status and outcome are read after the poll, once the job has
  // stopped running.
  job.poll();
  EXPECT_TRUE(job.last_ok) << job.status;
  EXPECT_EQ(job.status, "Saved to " + target.string());
  // A plain WAV header takes 44 bytes, so a larger file holds sound data as well.
  EXPECT_GT(fs::file_size(target), 44u);
  struct stat st{};
  ASSERT_EQ(::stat(target.parent_path().c_str(), &st), 0);
  // The new directory is open to its owner alone, whatever else the system's temporary directory
  // allows.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A file where the directory should be: the line says why.
  const fs::path blocked = root / "file";
  // The temporary stream closes at the end of this statement, so the file is in place before the
  // export starts.
  std::ofstream(blocked) << "x";
  // The same job can be started again after it has finished. The start still succeeds here, as the
  // bad path shows up in the work itself and reaches the caller through the poll.
  ASSERT_TRUE(job.start(generator, {}, blocked / "graph_soundscape.wav"));
  for (int i = 0; i < 6000 && job.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  job.poll();
  EXPECT_FALSE(job.last_ok);
  EXPECT_EQ(job.status, "Export failed: " + blocked.string() + " is not a directory");
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvane::ui::app
