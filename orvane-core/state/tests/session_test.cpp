/*
 * Checks that a session survives the trip to text and back, and that its file stays whole when a
 * load or save goes wrong. The first tests work on values in memory: ids, the JSON and RON forms,
 * the rules the readers enforce, and merging. The later ones share a fixture with a temporary
 * directory and a hand-set clock, and drive a manager through creating, autosaving, importing,
 * exporting and merging. The last two make a save fail at its rename and kill a saving process,
 * then look at what is left on disk.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "orvane/testing/expect_error.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/ron.hpp"
#include "orvane/core/state/session_manager.hpp"

namespace orvane::core {
namespace {

namespace fs = std::filesystem;
using session::SessionError;
using session::SessionManager;

using orvane::testing::TempDir;
using orvane::testing::slurp;
using orvane::testing::spit;

VeltanInfo svc(const char* id, const char* name = "svc") {
  return VeltanInfo(id, name, "compute", "unix:///x", {"a"}, VeltanHealthStatus::Healthy, 7);
}
TopologyEdge edge(const char* from, const char* to, const char* type = "connection") {
  TopologyEdge e;
  e.from = from;
  e.to = to;
  e.edge_type = type;
  return e;
}

// The round-trip tests compare whole records, so most fields get a value that differs from an
// empty one. The fractions used here (1.5, -2.0, 0.5, 2.5) are exact in binary, so equality after
// a trip through text does not hang on rounding.
SessionState sample() {
  SessionState s(InstanceId::parse("67e55044-10b1-426f-9247-bb680e5fe0c8"));
  s.timestamp = 1700000000;
  s.name = "main";
  s.nodes = {svc("A"), svc("B")};
  s.edges = {edge("A", "B")};
  s.layout = LayoutAlgorithm::Circular;
  s.node_positions = {{"A", {1.5f, -2.0f}}};
  s.window_position = std::pair{-10, 20};
  s.window_size = std::pair{800u, 600u};
  s.panels_open = {"inspector"};
  s.refresh_interval = 0.5f;
  s.trust_summary = TrustSummary{2, {{3, 2}}, {"fam"}, 2.5f};
  s.metadata = {{"k", "v"}};
  return s;
}

// Upper case and the form without hyphens both parse to one lower-case hyphenated id, so equal ids
// compare equal however they were typed.
TEST(InstanceId, ParseAndForms) {
  const InstanceId id = InstanceId::parse("67E55044-10B1-426F-9247-BB680E5FE0C8");
  EXPECT_EQ(id.as_str(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(InstanceId::parse("67e5504410b1426f9247bb680e5fe0c8"), id);
  if (const auto e = orvane::testing::catch_error<InstanceError>([&] { (void)InstanceId::parse("not-a-uuid"); })) {
    EXPECT_EQ(e->kind(), InstanceError::Kind::InvalidId);
    EXPECT_EQ(std::string(e->what()).rfind("Invalid instance ID: Invalid UUID: ", 0), 0u);
  }
  const InstanceId a, b;
  EXPECT_NE(a, b);
  // Index 14 is the first digit of the third group (8 digits, hyphen, 4 digits, hyphen), where a
  // UUID carries its version; random ids have 4 there.
  EXPECT_EQ(a.as_str()[14], '4');
  EXPECT_EQ(serial::write_json(id), "\"67e55044-10b1-426f-9247-bb680e5fe0c8\"");
  EXPECT_EQ(serial::write_ron(id), "(\"67e55044-10b1-426f-9247-bb680e5fe0c8\")");
  // The writer leaves out the type name in RON, but the reader accepts it, so both spellings give
  // the same id.
  EXPECT_EQ(serial::read_ron<InstanceId>("InstanceId(\"67e55044-10b1-426f-9247-bb680e5fe0c8\")"), id);
  EXPECT_EQ(serial::read_json<InstanceId>(serial::write_json(a)), a);
  EXPECT_THROW((void)serial::read_json<InstanceId>("3"), serial::ReadError);
}

// Pins the exact text: field order, unset optionals written as null rather than left out, and
// whole floats keeping their ".0". The timestamp is set by hand to make the text predictable.
TEST(SessionState, NewRecordJsonForm) {
  SessionState s(InstanceId::parse("67e55044-10b1-426f-9247-bb680e5fe0c8"));
  s.timestamp = 5;
  EXPECT_EQ(serial::write_json(s),
            "{\"version\":1,\"instance_id\":\"67e55044-10b1-426f-9247-bb680e5fe0c8\",\"timestamp\":5,\"name\":null,"
            "\"nodes\":[],\"edges\":[],\"layout\":\"ForceDirected\",\"node_positions\":{},\"window_position\":null,"
            "\"window_size\":null,\"zoom_level\":1.0,\"pan_offset\":[0.0,0.0],\"panels_open\":[],"
            "\"accessibility\":{\"color_scheme\":\"standard\",\"font_size\":1.0,\"audio_enabled\":false,"
            "\"audio_volume\":0.7},\"active_scenario\":null,\"auto_refresh\":true,\"refresh_interval\":5.0,"
            "\"trust_summary\":null,\"metadata\":{}}");
}

TEST(SessionState, JsonAndRonRoundTrip) {
  const SessionState s = sample();
  EXPECT_EQ(serial::read_json<SessionState>(serial::write_json(s)), s);
  const std::string ron = session::session_to_text(s);
  EXPECT_EQ(session::session_from_text(ron), s);
  // The file form uses four-space indentation and CRLF line ends, and stops at the closing
  // parenthesis with no final line break. The RON reader test below cuts and inserts text on the
  // strength of this layout.
  EXPECT_NE(ron.find("    zoom_level: 1.0,\r\n"), std::string::npos);
  EXPECT_NE(ron.find("    refresh_interval: 0.5,\r\n"), std::string::npos);
  EXPECT_NE(ron.find("    instance_id: (\"67e55044-10b1-426f-9247-bb680e5fe0c8\"),\r\n"), std::string::npos);
  EXPECT_EQ(ron.front(), '(');
  EXPECT_EQ(ron.back(), ')');
}

// The setter refuses infinity and leaves the old zoom in place. A NaN written straight into the
// field gets past it, so the round trip has to turn it into 1.0; comparing whole records would not
// work here, as NaN is unequal even to itself.
TEST(SessionState, NonFiniteZoomStillReadsBack) {
  SessionState s = sample();
  EXPECT_FALSE(s.set_zoom_level(std::numeric_limits<float>::infinity()));
  EXPECT_EQ(s.zoom_level, 1.0f);
  EXPECT_TRUE(s.set_zoom_level(2.0f));
  s.zoom_level = std::numeric_limits<float>::quiet_NaN();  // set around the setter
  const SessionState back = serial::read_json<SessionState>(serial::write_json(s));
  EXPECT_EQ(back.zoom_level, 1.0f);
}

TEST(SessionState, ReaderRules) {
  const std::string good = serial::write_json(sample());
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Going through nlohmann::json also sorts the keys by name, so the case that reads shows that
  // field order does not matter.
  const auto without = [&](const std::string& key) {
    auto j = nlohmann::json::parse(good);
    j.erase(key);
    return j.dump();
  };
  auto with_level = [&](const char* level) {
    auto j = nlohmann::json::parse(good);
    // A braced list holding one pair that starts with a string becomes an object, here {"256": 1},
    // so the level is tested as a map key.
    j["trust_summary"]["trust_distribution"] = {{level, 1}};
    return j.dump();
  };
  // A missing optional field reads, while a missing plain one is an error. The duplicate case is
  // raw text because a parsed object cannot hold a key twice; it also lacks the other fields, so
  // the duplicate has to be reported first. An array is taken as the fields in order, which is why
  // "[1]" fails on its length.
  const Case cases[] = {
      {without("name"), ""},
      {without("zoom_level"), "missing field `zoom_level`"},
      {"{\"version\":1,\"version\":1}", "duplicate field `version`"},
      {with_level("256"), "256"},
      {with_level("3"), ""},
      {"[1]", "expected struct SessionState with 19 elements"},
      {"3", "struct SessionState"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.error.empty()) {
      EXPECT_NO_THROW((void)serial::read_json<SessionState>(c.text));
    } else {
      if (const auto e = orvane::testing::catch_error<serial::ReadError>(
              [&] { (void)serial::read_json<SessionState>(c.text); })) {
        EXPECT_NE(std::string(e->what()).find(c.error), std::string::npos) << e->what();
      }
    }
  }
}

TEST(SessionFile, RonReaderRules) {
  const std::string good = session::session_to_text(sample());
  const auto drop_line = [&](std::string_view field) {
    std::string t = good;
    // The top-level field: one indentation level after a line break.
    const auto at = t.find("\r\n    " + std::string(field) + ":");
    // Cuts from the line break before the field up to the next one; at + 2 skips the break just
    // found. This fits only fields whose value is on one line. For a field that is not there,
    // erase throws std::out_of_range, so a misspelt name cannot pass unnoticed.
    t.erase(at, t.find("\r\n", at + 2) - at);
    return t;
  };
  struct Case {
    std::string text;
    std::string error;
  };
  // The struct name may be left out but must match if given. Unknown fields are skipped, and a
  // comment may follow the value while other text may not. insert(3, ...) lands just after "(" and
  // its CRLF, ahead of the first field, so the added zoom_level comes before the real one.
  const Case cases[] = {
      {drop_line("name"), ""},
      {drop_line("active_scenario"), ""},
      {drop_line("auto_refresh"), "missing field `auto_refresh`"},
      {"SessionState" + good, ""},
      {"Other" + good, "SessionState"},
      {good + " // trailing comment", ""},
      {good + " x", "trailing"},
      {std::string(good).insert(3, "    extra: [1, 2],\r\n"), ""},
      {std::string(good).insert(3, "    zoom_level: 2.0,\r\n"), "duplicate field `zoom_level`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    if (c.error.empty()) {
      EXPECT_NO_THROW((void)session::session_from_text(c.text));
    } else {
      if (const auto e = orvane::testing::catch_error<SessionError>(
              [&] { (void)session::session_from_text(c.text); })) {
        EXPECT_EQ(e->kind(), SessionError::Kind::Parse);
        EXPECT_EQ(std::string(e->what()).rfind("Parse error: Failed to parse: ", 0), 0u);
        EXPECT_NE(std::string(e->what()).find(c.error), std::string::npos) << e->what();
      }
    }
  }
}

// Incoming nodes are matched by id against those held before the merge: A is dropped and keeps its
// old name, but both copies of C are added, giving A, B, C, C. Edges match on from, to and
// edge_type but not label, so of three incoming edges the second is dropped. Positions are
// overwritten, open panels are left alone, and the timestamp is renewed.
TEST(SessionState, MergeGraph) {
  SessionState a = sample();
  SessionState b = sample();
  b.nodes = {svc("A", "other name"), svc("C"), svc("C")};
  b.edges = {edge("A", "B", "data"), edge("A", "B"), edge("B", "C")};
  b.edges[1].label = "different label";
  b.node_positions = {{"A", {9, 9}}, {"Z", {1, 1}}};
  b.panels_open = {"other"};
  a.timestamp = 0;
  a.merge_graph(b);
  ASSERT_EQ(a.nodes.size(), 4u);
  EXPECT_EQ(a.nodes[0].name, "svc");
  ASSERT_EQ(a.edges.size(), 3u);
  EXPECT_EQ(a.edges[1].edge_type, "data");
  EXPECT_EQ(a.node_positions.at("A"), (std::pair{9.0f, 9.0f}));
  EXPECT_TRUE(a.node_positions.contains("Z"));
  EXPECT_EQ(a.panels_open, (std::unordered_set<std::string>{"inspector"}));
  EXPECT_GT(a.timestamp, 0u);
  EXPECT_EQ(a.age_seconds() <= 1, true);
  // A timestamp in the future gives age 0; a plain unsigned subtraction would wrap round to a huge
  // number.
  a.timestamp = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(a.age_seconds(), 0u);
}

struct ManagerTest : ::testing::Test {
  TempDir dir;
  std::uint64_t now = 1000;
  fs::path path() const { return dir.path() / "s" / "id.ron"; }
  // The clock reads the fixture's member at the time of the call, so a test moves time by
  // assigning to now. The lambda holds this, so a manager must not outlive its fixture.
  SessionManager manager() { return SessionManager::with_session_path(path(), [this] { return now; }); }
};

TEST_F(ManagerTest, CreateAutoSaveAndRestore) {
  const InstanceId id;
  SessionManager m = manager();
  EXPECT_TRUE(fs::is_directory(path().parent_path()));
  m.load_or_create(id);
  EXPECT_TRUE(m.is_dirty());
  // The state was created at 1000 and the default interval is 30: at 1029 no save is due, at 1030
  // one is. The second call at 1030 has nothing left to do.
  now += 29;
  EXPECT_FALSE(m.auto_save_if_needed());
  now += 1;
  EXPECT_TRUE(m.auto_save_if_needed());
  EXPECT_FALSE(m.auto_save_if_needed());
  EXPECT_TRUE(fs::exists(path()));
  now = 10;  // clock set back: no save until last_save + interval passes
  m.update_state(*m.current_state());
  EXPECT_FALSE(m.auto_save_if_needed());
  // An interval of zero is raised to one second.
  m.set_auto_save_interval(0);
  EXPECT_EQ(m.auto_save_interval(), 1u);

  SessionManager again = manager();
  // With a file present, the stored id wins over the one passed in, and the loaded state starts
  // out clean.
  EXPECT_EQ(again.load_or_create(InstanceId()).instance_id, id);
  EXPECT_FALSE(again.is_dirty());
  // Only the session file is left in the directory: no temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(path().parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(ManagerTest, LoadFailuresLeaveTheManagerAlone) {
  struct Case {
    std::string content;
    SessionError::Kind kind;
  };
  SessionState v2 = sample();
  v2.version = 2;
  // The three failures stay apart by kind: a newer version, text that breaks off, and bytes that
  // are not valid UTF-8, which count as a read error rather than a parse error.
  const Case cases[] = {
      {session::session_to_text(v2), SessionError::Kind::VersionMismatch},
      {"(version: 1", SessionError::Kind::Parse},
      {"\xff\xfe", SessionError::Kind::Io},
  };
  for (const Case& c : cases) {
    fs::create_directories(path().parent_path());
    spit(path(), c.content);
    SessionManager m = manager();
    if (const auto e = orvane::testing::catch_error<SessionError>([&] { m.load_or_create(InstanceId()); })) {
      EXPECT_EQ(e->kind(), c.kind) << e->what();
      if (c.kind == SessionError::Kind::VersionMismatch) {
        EXPECT_STREQ(e->what(), "Version mismatch: found 2, expected 1");
      }
    }
    EXPECT_FALSE(m.current_state().has_value());
    EXPECT_FALSE(m.is_dirty());
  }
  if (const auto e = orvane::testing::catch_error<SessionError>(
          [&] { (void)session::load_session(dir.path() / "missing.ron"); })) {
    EXPECT_EQ(std::string(e->what()), "Session not found: " + (dir.path() / "missing.ron").string());
  }
  // An older version number is accepted, and saving writes it back as it was instead of raising it
  // to 1.
  SessionState v0 = sample();
  v0.version = 0;
  v0.save(path());
  SessionManager m = manager();
  m.import_session(path());
  m.force_save();
  EXPECT_EQ(SessionState::load(path()), v0);
}

TEST_F(ManagerTest, NoStateExportImportMerge) {
  SessionManager m = manager();
  session::save_session(sample(), dir.path() / "other.ron");
  EXPECT_THROW(m.force_save(), SessionError);
  EXPECT_THROW(m.export_session(dir.path() / "x.json"), SessionError);
  if (const auto e = orvane::testing::catch_error<SessionError>([&] { m.merge_session(dir.path() / "other.ron"); })) {
    EXPECT_STREQ(e->what(), "No current session state");
  }

  // Importing needs no current state and marks the manager dirty, since the session file does not
  // hold the imported state yet. Exporting writes elsewhere and so leaves the flag set.
  m.import_session(dir.path() / "other.ron");
  EXPECT_TRUE(m.is_dirty());
  m.export_session(dir.path() / "x.json");
  EXPECT_TRUE(m.is_dirty());
  EXPECT_EQ(session::load_session(dir.path() / "x.json"), sample());
  m.force_save();
  EXPECT_EQ(session::load_session(path()), sample());

  SessionState other = sample();
  other.nodes = {svc("A", "renamed"), svc("C")};
  other.edges = {edge("A", "B", "other-type"), edge("B", "C")};
  other.node_positions = {{"A", {4, 4}}};
  other.panels_open = {"inspector", "logs"};
  session::save_session(other, dir.path() / "merge.ron");
  // This merge differs from merge_graph: edges match on from and to alone, so the "other-type"
  // edge from A to B is dropped, and the open panels are joined into one set.
  m.merge_session(dir.path() / "merge.ron");
  const SessionState& cur = *m.current_state();
  EXPECT_EQ(cur.nodes.size(), 3u);
  EXPECT_EQ(cur.nodes[0].name, "svc");
  ASSERT_EQ(cur.edges.size(), 2u);
  EXPECT_EQ(cur.edges[1].to, "C");
  EXPECT_EQ(cur.node_positions.at("A"), (std::pair{4.0f, 4.0f}));
  EXPECT_EQ(cur.panels_open.size(), 2u);
  EXPECT_TRUE(m.is_dirty());
}

TEST_F(ManagerTest, FailedRenameKeepsThePreviousFile) {
  // No manager has created the "s" directory here, so save_session has to make it.
  session::save_session(sample(), path());
  const std::string before = slurp(path());
  // A directory in the target's place makes the rename fail after the temporary file is written.
  const fs::path blocked = dir.path() / "blocked.ron";
  fs::create_directories(blocked / "inner");
  if (const auto e = orvane::testing::catch_error<SessionError>([&] { session::save_session(sample(), blocked); })) {
    EXPECT_EQ(std::string(e->what()).rfind("IO error: Failed to rename file: ", 0), 0u) << e->what();
  }
  EXPECT_EQ(slurp(path()), before);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(ManagerTest, WriterKilledMidSaveLeavesPreviousSession) {
  SessionState big = sample();
  // The 20000 extra nodes make a save long enough for the kill to have a chance of landing inside
  // it.
  for (int i = 0; i < 20000; ++i) big.nodes.push_back(svc(("n" + std::to_string(i)).c_str()));
  session::save_session(sample(), path());
  const SessionState previous = session::load_session(path());
  for (int round = 0; round < 5; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      const std::string text = session::session_to_text(big);
      (void)!::write(fds[1], "x", 1);  // about to write
      // The child must not leave this loop, or it would carry on running the test program as a
      // second copy; the catch keeps a failed save from ending it.
      for (;;) {
        try {
          session::save_session(big, path());
        } catch (...) {
        }
      }
    }
    ::close(fds[1]);
    char c;
    // Waits until the child is about to save. The parent has closed its own write end, so if the
    // child died early this read would return 0 instead of blocking. The sleep then grows from 0
    // to 4 ms over the rounds, to shift the moment of the kill.
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    ::close(fds[0]);
    ::usleep(static_cast<useconds_t>(1000 * round));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Whatever moment the writer died at, the file is one complete session.
    const SessionState now_on_disk = session::load_session(path());
    // Either session may be there, since a full save may have finished before the kill in this
    // round or an earlier one. Waiting for the child first means it can no longer replace the file
    // during the load.
    EXPECT_TRUE(now_on_disk == previous || now_on_disk.nodes.size() == big.nodes.size());
  }
}

}  // namespace
}  // namespace orvane::core
