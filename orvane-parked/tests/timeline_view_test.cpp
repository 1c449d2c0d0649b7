/*
 * Drives the timeline view through its public calls: adding events, reading the ordered list,
 * formatting text, drawing in a headless window and exporting a CSV file. Rendering only hands
 * back intents; the view's selection, zoom and list change when those intents go through
 * apply_intents, so the interface test alternates between running a frame and applying what it
 * collected. Events share one fixed base time, which lets expected timestamps be written as
 * literals.
 */
#include <sys/stat.h>

#include <random>

#include <gtest/gtest.h>

#include "orvane/testing/journal_support.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/parked/views/timeline.hpp"

namespace orvane::ui::views {
namespace {

using desktop::HeadlessFrames;
using namespace orvane::ui::journal_testing;
using namespace std::chrono_literals;
namespace ti = timeline_intent;

// Noon UTC. Offsets are added to it, so 3723s + 250ms (1 h 2 min 3.25 s) must read 13:02:03.250.
const Timestamp kT0 = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 12h;

// Leaves the duration and payload summary unset. Later checks depend on that: empty CSV fields and
// no "Duration:" row in the details.
TimelineEvent event(std::string id, std::string from, std::string to, std::chrono::nanoseconds at,
                    EventStatus s = EventStatus::Success) {
  TimelineEvent e;
  e.id = std::move(id);
  e.from = std::move(from);
  e.to = std::move(to);
  e.event_type = "call";
  e.timestamp = kT0 + at;
  e.status = s;
  return e;
}

TEST(TimelineViewTest, EventsGoInPlaceTiesKeepArrivalOrderAndTheOldestLeavePastTheCap) {
  TimelineView v;
  v.add_event(event("b", "x", "y", 2s));
  v.add_event(event("c", "x", "y", 2s));
  v.add_event(event("a", "x", "y", 1s));
  v.add_event(event("d", "x", "y", 3s));
  // Arrives after the 3s event, yet has to land behind "b" and "c", which share its time, and
  // ahead of "d".
  v.add_event(event("b2", "x", "y", 2s));
  EXPECT_EQ(v.event_ids_ordered(), (std::vector<std::string>{"a", "b", "c", "b2", "d"}));

  TimelineView big;
  // Each id equals its offset in milliseconds, so with 50 events too many the ids 0 to 49 must be
  // gone at the end, whatever the arrival order.
  std::vector<int> order(TimelineView::kMaxEvents + 50);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (int i : order) big.add_event(event(std::to_string(i), "x", "y", std::chrono::milliseconds(i)));
  ASSERT_EQ(big.events().size(), TimelineView::kMaxEvents);
  EXPECT_TRUE(std::is_sorted(big.events().begin(), big.events().end(),
                             [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; }));
  EXPECT_EQ(big.events().back().id, std::to_string(TimelineView::kMaxEvents + 49));
}

// Against inserting each event after its equals and dropping the oldest past the cap, for runs
// long enough to cross several batches, with many equal timestamps and reads in between.
TEST(TimelineViewTest, ListMatchesInsertingEachEventInPlace) {
  // A read_every of 0 means no reads until the end. Few distinct times give long runs of ties:
  // 25'000 events over 50 times is about 500 per timestamp.
  const struct {
    int events, distinct_times, read_every;
  } cases[] = {{25'000, 1'000'000, 0}, {25'000, 50, 0}, {31'000, 7, 3'001}, {45'000, 20'000, 9'999}, {3, 1, 1}};
  for (const auto& c : cases) {
    // The seed comes from the case itself, so a failing case repeats with the same times.
    std::mt19937 rng(static_cast<unsigned>(c.events + c.distinct_times));
    std::vector<std::pair<int, int>> model;  // (time, id), kept as the list must be
    TimelineView v;
    for (int i = 0; i < c.events; ++i) {
      const int t = static_cast<int>(rng() % static_cast<unsigned>(c.distinct_times));
      v.add_event(event(std::to_string(i), "x", "y", std::chrono::milliseconds(t)));
      const std::pair<int, int> e{t, i};
      // upper_bound finds the first strictly later time, which puts a new event behind its equals.
      // With times 5, 5, 9 in the model, another 5 goes to index 2.
      model.insert(std::upper_bound(model.begin(), model.end(), e,
                                    [](const auto& a, const auto& b) { return a.first < b.first; }),
                   e);
      // An event older than everything in a full list is inserted at the front and removed again
      // here at once.
      if (model.size() > TimelineView::kMaxEvents) model.erase(model.begin());
      // Reading mid-run must not disturb later insertions. The size is compared here, the order
      // only after the loop.
      if (c.read_every && i % c.read_every == 0) {
        ASSERT_EQ(v.events().size(), model.size()) << i;
      }
    }
    std::vector<std::string> want;
    for (const auto& [t, id] : model) want.push_back(std::to_string(id));
    // Ids are arrival numbers, so equal lists also prove that ties kept their arrival order.
    EXPECT_EQ(v.event_ids_ordered(), want) << c.events << " " << c.distinct_times;
  }
}

TEST(TimelineViewTest, CsvFieldsTimesAndDurationsAreWrittenExactly) {
  // A comma, quote, carriage return or newline puts the field in quotes, and inner quotes are
  // doubled. An empty field stays bare.
  struct Esc {
    const char* in;
    const char* out;
  } esc[] = {{"plain", "plain"}, {"", ""}, {"a,b", "\"a,b\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"\r", "\"\r\""},
             {"l1\nl2", "\"l1\nl2\""}};
  for (const auto& e : esc) EXPECT_EQ(timeline::escape_csv(e.in), e.out);
  // The fraction takes 0, 3, 6 or 9 digits, the shortest that loses nothing: 1500us is 1.5ms and
  // needs six, ".001500".
  struct Time {
    std::chrono::nanoseconds at;
    const char* text;
  } times[] = {{0ns, "2024-05-01T12:00:00+00:00"},
               {250ms, "2024-05-01T12:00:00.250+00:00"},
               {1500us, "2024-05-01T12:00:00.001500+00:00"},
               {7ns, "2024-05-01T12:00:00.000000007+00:00"}};
  for (const auto& t : times) EXPECT_EQ(timeline::rfc3339(kT0 + t.at), t.text);

  auto a = event("e1", "web", "db", 3723s + 250ms, EventStatus::Timeout);
  a.duration_ms = 12.5;
  a.payload_summary = "rows, 3";
  auto b = event("e2", "db", "web", 4s);
  b.duration_ms = 100;
  // Holds pointers, so both events must outlive it. Rows follow the list and not the clock: e1 at
  // 13:02 is written before e2 at 12:00.
  std::vector<const TimelineEvent*> list{&a, &b};
  EXPECT_EQ(timeline::format_events_csv(list),
            "id,from,to,event_type,timestamp,duration_ms,status,payload_summary\n"
            "e1,web,db,call,2024-05-01T13:02:03.250+00:00,12.5,Timeout,\"rows, 3\"\n"
            "e2,db,web,call,2024-05-01T12:00:04+00:00,100,Success,\n");
  // The detail form always shows two decimals for this duration (12.50ms), while the CSV writes
  // the shortest form, 12.5.
  auto d = timeline::prepare_event_detail(a);
  EXPECT_EQ(d.time_text, "13:02:03.250");
  EXPECT_EQ(d.duration_text, "12.50ms");
  EXPECT_EQ(d.status_icon, "⏱️");
  EXPECT_FALSE(timeline::prepare_event_detail(b).payload);
}

TEST(TimelineViewTest, TopBarCanvasAndDetailsFollowTheIntents) {
  TimelineView v;
  HeadlessFrames f({1000, 600});
  std::vector<TimelineIntent> got;
  // Appends instead of replacing, because one interaction may take several frames and an intent
  // from any of them has to be kept.
  auto body = [&](desktop::Ui& ui) {
    in_panel(ui, [&](desktop::Ui& ui) {
      auto i = v.render(ui);
      got.insert(got.end(), i.begin(), i.end());
    });
  };
  auto has = [&](std::string_view s) { return has_text(f.journal(), s); };
  f.run(body);
  EXPECT_TRUE(has("Events: 0/0"));
  EXPECT_TRUE(has("No events to display"));

  v.add_event(event("e1", "web", "db", 0s));
  v.add_event(event("e2", "db", "cache", 10s, EventStatus::Failure));
  // Every event here has type "call", so this hides both. The lane names must stay even with no
  // markers drawn.
  v.set_event_type_filter("none");
  f.run(body);
  EXPECT_TRUE(has("Events: 0/2"));
  EXPECT_EQ(entries(f.journal(), "circle").size(), 0u);
  EXPECT_TRUE(has("cache") && has("db") && has("web"));
  v.set_event_type_filter(std::nullopt);
  // A service filter matches either end of an event: only e2, db to cache, remains.
  v.set_veltan_filter("cache");
  f.run(body);
  EXPECT_TRUE(has("Events: 1/2"));
  v.set_veltan_filter(std::nullopt);
  f.run(body);

  // A click on the first marker selects it; the details show beside the canvas.
  auto circles = entries(f.journal(), "circle");
  // Two circles per event, one at each end. The first pair is e1 and shares an x because both ends
  // have one time; the third circle is e2, in the failure colour.
  ASSERT_EQ(circles.size(), 4u);
  EXPECT_EQ(circles[2]["fill"], nlohmann::json::array({244, 67, 54, 255}));
  EXPECT_EQ(circles[0]["center"][0], circles[1]["center"][0]);
  auto c = circles[0]["center"];
  // Drops intents from earlier frames, so the count below covers this click alone.
  got.clear();
  f.click({c[0].get<float>(), c[1].get<float>()});
  f.run_until_idle(body);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<ti::SelectEvent>(got[0]));
  EXPECT_EQ(std::get<ti::SelectEvent>(got[0]).id, "e1");
  v.apply_intents(got);
  got.clear();
  f.run(body);
  EXPECT_TRUE(has("Event Details") && has("Success") && has("✅") && has("12:00:00.000"));
  EXPECT_FALSE(has("Duration:"));
  ASSERT_TRUE(click_widget(f, body, "button", "Close Details"));
  v.apply_intents(got);
  EXPECT_FALSE(v.selected_event());

  // Thirteen steps in must read 1000%, and thirty steps out from there must read 10%.
  std::vector<TimelineIntent> zoom(13, ti::ZoomIn{});
  v.apply_intents(zoom);
  f.run(body);
  EXPECT_TRUE(has("1000%"));
  std::vector<TimelineIntent> out(30, ti::ZoomOut{});
  v.apply_intents(out);
  f.run(body);
  EXPECT_TRUE(has("10%"));
  got.clear();
  ASSERT_TRUE(click_widget(f, body, "button", "Clear"));
  v.apply_intents(got);
  EXPECT_TRUE(v.events().empty());
}

TEST(TimelineViewTest, ExportWritesTheFilteredEventsIntoAPrivateDirectory) {
  // The export location comes from XDG_DATA_HOME, which has to be set where this body runs; it is
  // read inside for that reason.
  ORVANE_EXPECT_ISOLATED(({}), [] {
    TimelineView v;
    v.add_event(event("e1", "web", "db", 0s));
    v.add_event(event("e2", "db", "cache", 1s));
    v.set_veltan_filter("web");
    std::vector<TimelineIntent> intents{ti::ExportCsv{}};
    v.apply_intents(intents);
    auto dir = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "orvane" / "exports";
    EXPECT_EQ(orvane::testing::slurp(dir / "timeline_events.csv"),
              "id,from,to,event_type,timestamp,duration_ms,status,payload_summary\n"
              "e1,web,db,call,2024-05-01T12:00:00+00:00,,Success,\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask removes the file type bits. 0700 leaves access to the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Exactly one entry: the export leaves no helper file beside the CSV.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  });
  // A target that cannot be made reports the failure and writes nothing.
  orvane::testing::TempDir tmp;
  // A regular file cannot have children, so creating "sub" beneath it must fail.
  orvane::testing::spit(tmp.file("blocker"), "x");
  TimelineView v;
  v.export_path = tmp.file("blocker") / "sub" / "t.csv";
  // The returned optional carries the error, so a value here means failure.
  EXPECT_TRUE(v.export_csv().has_value());
}

}  // namespace
}  // namespace orvane::ui::views
