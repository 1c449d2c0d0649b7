/*
 * Tests the registry of running instances and the RON file behind it: the liveness rule, file
 * format, reader strictness, changes, lookups, garbage collection and concurrent writers. record
 * builds instances with fixed values and FakeClock supplies the time, so heartbeat ages are exact.
 * Registering and updating write through to the file, which many tests confirm by loading a second
 * registry from the same path.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "orvane/testing/expect_error.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/core/state/instance_registry.hpp"

namespace orvane::core {
namespace {

namespace fs = std::filesystem;

using orvane::testing::TempDir;
using orvane::testing::slurp;
using orvane::testing::spit;

const char* const kId1 = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const char* const kId2 = "0b5e2c57-3a51-4f0b-8c3e-1f5d7a9e2b10";

// A record built by hand (Instance's own constructor creates directories under the data dir).
Instance record(const char* id, std::uint64_t heartbeat, std::uint32_t pid = 7) {
  // created_at and last_heartbeat get the same value, so the heartbeat argument alone decides
  // whether the record is alive. The default pid 7 turns up again in the expected file text.
  Instance i;
  i.id = InstanceId::parse(id);
  i.pid = pid;
  i.created_at = heartbeat;
  i.last_heartbeat = heartbeat;
  i.state_path = fs::path("/d/sessions") / (std::string(id) + ".ron");
  i.socket_path = fs::path("/s") / (std::string(id) + ".sock");
  return i;
}

// The returned function captures this, so the clock must outlive the registry and stay in place.
// Tests move time by assigning now.
struct FakeClock {
  std::uint64_t now = 1000;
  InstanceRegistry::Clock fn() {
    return [this] { return now; };
  }
};

// An instance is alive while its heartbeat is less than 30 seconds old: 29 passes and 30 does not.
// Age -100 means a heartbeat at 1100 seen at 1000, and one that lies ahead of the clock counts as
// alive.
TEST(Instance, AliveRuleAndAge) {
  const struct {
    std::int64_t heartbeat_age;
    bool alive;
  } cases[] = {{0, true}, {29, true}, {30, false}, {31, false}, {-100, true}};
  for (const auto& c : cases) {
    Instance i = record(kId1, static_cast<std::uint64_t>(1000 - c.heartbeat_age));
    EXPECT_EQ(i.is_alive_at(1000), c.alive) << "heartbeat age " << c.heartbeat_age;
  }
  // A heartbeat in the future must give age 0 instead of wrapping round as an unsigned number.
  Instance future = record(kId1, instance::lifecycle::current_timestamp() + 1000);
  EXPECT_EQ(future.age_seconds(), 0u);
  EXPECT_TRUE(future.is_alive());
  // heartbeat() sets the current time even if that moves the value backwards. The check allows
  // less or equal because the clock may tick between the two calls.
  future.heartbeat();
  EXPECT_LE(future.last_heartbeat, instance::lifecycle::current_timestamp());
}

TEST(InstanceRegistry, FileFormatAndRoundTrip) {
  TempDir dir;
  const fs::path file = dir.path() / "instances.ron";
  FakeClock clock;
  InstanceRegistry reg = InstanceRegistry::load_from(file, clock.fn());
  EXPECT_TRUE(reg.instances().empty());
  // With no file to read, last_gc starts at the clock's time.
  EXPECT_EQ(reg.last_gc(), 1000u);
  EXPECT_FALSE(fs::exists(file));  // loading a missing file creates nothing

  Instance a = record(kId1, 990);
  a.window_id = 42;
  a.name = "main";
  a.metadata = {{"k", "v"}};
  reg.register_instance(a);
  // The text is compared byte for byte: CRLF line ends, four-space indentation, trailing commas,
  // ids as a string in parentheses, filled optional values as Some, and no line break at the end.
  const std::string expected =
      "(\r\n"
      "    instances: {\r\n"
      "        (\"67e55044-10b1-426f-9247-bb680e5fe0c8\"): (\r\n"
      "            id: (\"67e55044-10b1-426f-9247-bb680e5fe0c8\"),\r\n"
      "            pid: 7,\r\n"
      "            window_id: Some(42),\r\n"
      "            created_at: 990,\r\n"
      "            last_heartbeat: 990,\r\n"
      "            state_path: \"/d/sessions/67e55044-10b1-426f-9247-bb680e5fe0c8.ron\",\r\n"
      "            socket_path: \"/s/67e55044-10b1-426f-9247-bb680e5fe0c8.sock\",\r\n"
      "            name: Some(\"main\"),\r\n"
      "            metadata: {\r\n"
      "                \"k\": \"v\",\r\n"
      "            },\r\n"
      "        ),\r\n"
      "    },\r\n"
      "    last_gc: 1000,\r\n"
      ")";
  EXPECT_EQ(slurp(file), expected);

  // Loaded without the fake clock, so the 1000 checked below can only come from the file.
  const InstanceRegistry back = InstanceRegistry::load_from(file);
  ASSERT_EQ(back.instances().size(), 1u);
  EXPECT_EQ(*back.get(a.id), a);
  EXPECT_EQ(back.last_gc(), 1000u);
}

// The reader accepts any field order, an optional struct name, unknown fields and absent optional
// values. A missing required field, a repeated field, a wrong struct name or trailing text is a
// Parse error.
TEST(InstanceRegistry, ReaderRules) {
  TempDir dir;
  const fs::path file = dir.path() / "instances.ron";
  // Leaves the record open after pid, so each case can add its own fields and the closing
  // parenthesis.
  const std::string inst_head = std::string("(\"") + kId1 + "\"): Instance(id: (\"" + kId1 + "\"), pid: 3, ";
  const std::string paths = "state_path: \"/a\", socket_path: \"/b\", ";
  const struct {
    const char* what;
    std::string text;
    bool ok;
  } cases[] = {
      {"one line, no trailing commas", "(instances: {}, last_gc: 5)", true},
      {"struct name, fields reordered", "InstanceRegistry(last_gc: 5, instances: {})", true},
      {"unknown field dropped", "(instances: {}, extra: [1, 2], last_gc: 5)", true},
      {"window_id and name missing", "(instances: {" + inst_head + "created_at: 1, last_heartbeat: 2, " + paths +
                                         "metadata: {}),}, last_gc: 5)",
       true},
      {"metadata missing", "(instances: {" + inst_head + "created_at: 1, last_heartbeat: 2, " + paths + ")}, last_gc: 5)",
       false},
      {"last_gc missing", "(instances: {})", false},
      {"duplicate field", "(instances: {}, last_gc: 5, last_gc: 6)", false},
      {"wrong struct name", "Registry(instances: {}, last_gc: 5)", false},
      {"trailing text", "(instances: {}, last_gc: 5) x", false},
  };
  for (const auto& c : cases) {
    spit(file, c.text);
    // Both outcomes are checked against c.ok: a bad text that loads fails in the try part, and a
    // good text that is refused fails in the catch part.
    try {
      const InstanceRegistry reg = InstanceRegistry::load_from(file);
      EXPECT_TRUE(c.ok) << c.what;
      EXPECT_EQ(reg.last_gc(), 5u) << c.what;
      // Has something to visit only in the case with an instance that lacks window_id and name;
      // both must then be empty.
      for (const auto& [id, inst] : reg.instances()) {
        EXPECT_FALSE(inst.window_id.has_value());
        EXPECT_FALSE(inst.name.has_value());
      }
    } catch (const InstanceError& e) {
      EXPECT_FALSE(c.ok) << c.what << ": " << e.what();
      EXPECT_EQ(e.kind(), InstanceError::Kind::Parse) << c.what;
      EXPECT_EQ(std::string(e.what()).rfind("Parse error: Failed to parse registry: ", 0), 0u) << e.what();
    }
  }
  try {
    // The table above checks only the kind of error and the start of its message; this repeats the
    // missing metadata case to make sure the message names the field.
    spit(file, std::string("(instances: {") + inst_head + paths + "created_at: 1, last_heartbeat: 2)}, last_gc: 5)");
    (void)InstanceRegistry::load_from(file);
    ADD_FAILURE() << "missing metadata was accepted";
  } catch (const InstanceError& e) {
    EXPECT_NE(std::string(e.what()).find("missing field `metadata`"), std::string::npos) << e.what();
  }
  // These two bytes are not valid UTF-8, so the failure comes from reading the file, as Io, before
  // any parsing.
  spit(file, "\xff\xfe");
  if (const auto e = orvane::testing::catch_error<InstanceError>([&] { (void)InstanceRegistry::load_from(file); })) {
    EXPECT_EQ(e->kind(), InstanceError::Kind::Io);
  }
}

// The directory sub does not exist at first, so the file can only appear if it is created along
// the way.
TEST(InstanceRegistry, RegisterReplaceUnregisterUpdate) {
  TempDir dir;
  const fs::path file = dir.path() / "sub" / "instances.ron";
  FakeClock clock;
  InstanceRegistry reg = InstanceRegistry::load_from(file, clock.fn());
  reg.register_instance(record(kId1, 1000, 11));
  // Same id with another pid: the second registration has to replace the first record, not add to
  // it.
  Instance replaced = record(kId1, 1000, 12);
  replaced.name = "second";
  reg.register_instance(replaced);
  ASSERT_EQ(reg.instances().size(), 1u);
  EXPECT_EQ(reg.get(replaced.id)->pid, 12u);

  // Unknown id: success, the file is rewritten with the same content.
  const std::string before = slurp(file);
  reg.unregister(InstanceId::parse(kId2));
  EXPECT_EQ(slurp(file), before);

  // Update of a record never registered: NotFound, nothing written.
  if (const auto e = orvane::testing::catch_error<InstanceError>([&] { reg.update(record(kId2, 1000)); })) {
    EXPECT_EQ(e->kind(), InstanceError::Kind::NotFound);
    EXPECT_EQ(std::string(e->what()), std::string("Instance not found: ") + kId2);
  }
  EXPECT_EQ(slurp(file), before);
  EXPECT_EQ(reg.instances().size(), 1u);

  // A copy is changed, so the new heartbeat reaches the registry and the file only through update.
  Instance beat = *reg.get(replaced.id);
  beat.last_heartbeat = 1005;
  reg.update(beat);
  EXPECT_EQ(InstanceRegistry::load_from(file).get(beat.id)->last_heartbeat, 1005u);

  reg.unregister(beat.id);
  EXPECT_TRUE(reg.instances().empty());
  EXPECT_TRUE(InstanceRegistry::load_from(file).instances().empty());
}

// The clock stands at 1000, so b with its heartbeat at 900 is 100 seconds old and dead. list and
// find_by_pid still return it; only list_alive and count_alive leave it out.
TEST(InstanceRegistry, Lookups) {
  TempDir dir;
  FakeClock clock;
  InstanceRegistry reg = InstanceRegistry::load_from(dir.path() / "instances.ron", clock.fn());
  Instance a = record(kId1, 1000, 100);
  a.name = "alpha";
  a.window_id = 9;
  Instance b = record(kId2, 900, 200);  // dead
  reg.register_instance(a);
  reg.register_instance(b);
  EXPECT_EQ(reg.list().size(), 2u);
  ASSERT_EQ(reg.list_alive().size(), 1u);
  EXPECT_EQ(reg.list_alive()[0]->id, a.id);
  EXPECT_EQ(reg.count_alive(), 1u);
  EXPECT_EQ(reg.find_by_pid(200)->id, b.id);
  EXPECT_EQ(reg.find_by_pid(300), nullptr);
  EXPECT_EQ(reg.find_by_name("alpha")->id, a.id);
  EXPECT_EQ(reg.find_by_name("Alpha"), nullptr);  // exact text
  EXPECT_EQ(reg.find_by_window(9)->id, a.id);
  EXPECT_EQ(reg.find_by_window(8), nullptr);
  // get_mut gives direct access without saving, so the file still holds the name alpha. To keep
  // such a change, a caller has to pass the record to update.
  reg.get_mut(a.id)->name = "changed";  // memory only
  EXPECT_EQ(reg.find_by_name("changed")->id, a.id);
  EXPECT_EQ(InstanceRegistry::load_from(dir.path() / "instances.ron").find_by_name("changed"), nullptr);
}

TEST(InstanceRegistry, GarbageCollection) {
  TempDir dir;
  const fs::path file = dir.path() / "instances.ron";
  const std::string out = orvane::testing::in_child({}, [&] {
    std::string result;
    FakeClock clock;
    InstanceRegistry reg = InstanceRegistry::load_from(file, clock.fn());
    reg.register_instance(record(kId1, 1000));
    // The first record is now 29 seconds old and survives. gc still sets last_gc to 1029 in
    // memory, giving the first part of the result: 0,quiet,1029.
    clock.now = 1029;
    const std::string log_none = orvane::testing::capture_log([&] { result += std::to_string(reg.gc()) + ","; }, "info");
    result += log_none.empty() ? "quiet," : "logged,";
    result += std::to_string(reg.last_gc()) + ",";
    // This registration writes the file and with it last_gc 1029, the value found on disk at the
    // end.
    reg.register_instance(record(kId2, 1000));
    // Both heartbeats are now exactly 30 seconds old, so both records go. The middle part becomes
    // 2,logged,1030, and the fresh load adds 0,1029.
    clock.now = 1030;
    const std::string log_two = orvane::testing::capture_log([&] { result += std::to_string(reg.gc()) + ","; }, "info");
    result += log_two.find("Garbage collected 2 dead instances") != std::string::npos ? "logged," : "quiet,";
    result += std::to_string(reg.last_gc()) + ",";
    const InstanceRegistry disk = InstanceRegistry::load_from(file);
    result += std::to_string(disk.instances().size()) + "," + std::to_string(disk.last_gc());
    return result;
  });
  // 29 s: kept, nothing written or logged, last_gc moves; 30 s: both removed, the file keeps the
  // previous last_gc.
  EXPECT_EQ(out, "0,quiet,1029,2,logged,1030,0,1029");
}

// A run that removes nothing must not even create the file.
TEST(InstanceRegistry, GcWithNothingToRemoveWritesNothing) {
  TempDir dir;
  const fs::path file = dir.path() / "instances.ron";
  FakeClock clock;
  InstanceRegistry reg = InstanceRegistry::load_from(file, clock.fn());
  EXPECT_EQ(reg.gc(), 0u);
  EXPECT_FALSE(fs::exists(file));
}

// The byte 0xff cannot occur in UTF-8, so the path has no valid text form. Serialising has to fail
// before the file is replaced.
TEST(InstanceRegistry, PathThatIsNotUtf8CannotBeWritten) {
  TempDir dir;
  const fs::path file = dir.path() / "instances.ron";
  InstanceRegistry reg = InstanceRegistry::load_from(file);
  reg.register_instance(record(kId1, 1000));
  const std::string before = slurp(file);
  Instance bad = record(kId2, 1000);
  bad.socket_path = "/s/\xff.sock";
  if (const auto e = orvane::testing::catch_error<InstanceError>([&] { reg.register_instance(bad); })) {
    EXPECT_EQ(e->kind(), InstanceError::Kind::Serialize);
    EXPECT_EQ(std::string(e->what()).rfind("Serialize error: Failed to serialize: ", 0), 0u) << e->what();
  }
  EXPECT_EQ(slurp(file), before);  // the good file stays
}

// Two processes register at once into one file; the lock around each read-modify-write keeps
// every record.
TEST(InstanceRegistry, ConcurrentWritersLoseNothing) {
  TempDir dir;
  const fs::path file = dir.path() / "instances.ron";
  constexpr int kPerWriter = 25;
  pid_t pids[2];
  // Both children are forked before either is waited for, so their writes can overlap.
  for (pid_t& pid : pids) {
    pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 0;
      // The child ends in _exit and reports an exception as code 1; letting it escape would carry
      // the child on into the test runner.
      try {
        // Each child starts from its own load, so its map lacks what the other one adds later.
        // register_instance has to merge with the file as it stands at that moment; writing out
        // the map alone would drop the other's records.
        InstanceRegistry reg = InstanceRegistry::load_from(file);
        for (int i = 0; i < kPerWriter; ++i) {
          Instance inst;  // a fresh random id
          inst.pid = static_cast<std::uint32_t>(::getpid());
          inst.state_path = "/a";
          inst.socket_path = "/b";
          reg.register_instance(inst);
        }
      } catch (...) {
        code = 1;
      }
      ::_exit(code);
    }
  }
  // The file is read only after both writers have ended, so the counts below are final.
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  const InstanceRegistry reg = InstanceRegistry::load_from(file);
  // Two writers with 25 records each must leave 50. Counting those with the first child's pid
  // shows that each side kept its 25, not just that the total fits.
  EXPECT_EQ(reg.instances().size(), 2u * kPerWriter);
  std::size_t first = 0;
  for (const auto& [id, inst] : reg.instances()) first += inst.pid == static_cast<std::uint32_t>(pids[0]) ? 1 : 0;
  EXPECT_EQ(first, static_cast<std::size_t>(kPerWriter));
}

}  // namespace
}  // namespace orvane::core
