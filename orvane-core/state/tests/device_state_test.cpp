/*
 * Tests the time type, the per-device state record, its JSON form and the two layers that store
 * it. sample and at build the common input; the later tests pass such records through
 * LocalStatePersistence, which keeps one JSON file per device id, and through StateSync, which
 * holds the current state in memory on top of that store. The last test forks writer processes to
 * check that a file is replaced as a whole.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "orvane/testing/expect_error.hpp"
#include "orvane/testing/temp_dir.hpp"
#include "orvane/core/state/device_state.hpp"
#include "orvane/core/base/error.hpp"

namespace orvane::core {
namespace {

namespace fs = std::filesystem;

using orvane::testing::TempDir;
using orvane::testing::slurp;
using orvane::testing::spit;

// Throws std::invalid_argument for text that is refused, which the table in the first test relies
// on.
UtcDateTime at(const char* text) { return UtcDateTime::parse_rfc3339(text); }

// The quarter-second fraction leaves room for the merge test to go one millisecond to either side.
// TV differs from the type of the other device there, so a type wrongly taken over would show.
DeviceState sample(const char* id = "laptop") {
  DeviceState s;
  s.device_id = id;
  s.device_type = DeviceType::TV;
  s.ui_state = {{"zoom", DynamicValue(1.5)}, {"panel", DynamicValue("graph")}};
  s.preferences = {{"theme", DynamicValue("dark")}};
  s.last_updated = at("2024-03-01T10:00:00.250Z");
  s.metadata = {{"os", "linux"}};
  return s;
}

// Output is in UTC with a fraction of 3, 6 or 9 digits, the shortest that loses nothing, and none
// when it is zero. Offsets are subtracted: 12:30 at +02:30 is 10:00, and 23:00 at -01:00 on 29
// February 2024 rolls over into 1 March. Refused are impossible dates, hour 24, a missing offset,
// an empty fraction, trailing text and a two-digit year.
TEST(UtcDateTime, Rfc3339Forms) {
  const struct {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"2024-03-01T10:00:00Z", "2024-03-01T10:00:00Z"},
      {"2024-03-01T10:00:00.5Z", "2024-03-01T10:00:00.500Z"},
      {"2024-03-01T10:00:00.000120Z", "2024-03-01T10:00:00.000120Z"},
      {"2024-03-01T10:00:00.123456789Z", "2024-03-01T10:00:00.123456789Z"},
      {"2024-03-01T10:00:00.000000000Z", "2024-03-01T10:00:00Z"},
      {"2024-03-01t12:30:00+02:30", "2024-03-01T10:00:00Z"},
      {"2024-02-29T23:00:00-01:00", "2024-03-01T00:00:00Z"},
      {"1970-01-01T00:00:00z", "1970-01-01T00:00:00Z"},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2024-03-01T24:00:00Z", nullptr},
      {"2024-03-01T10:00:00", nullptr},
      {"2024-03-01T10:00:00.Z", nullptr},
      {"2024-03-01T10:00:00Zx", nullptr},
      {"24-03-01T10:00:00Z", nullptr},
  };
  for (const auto& c : cases) {
    if (c.out) {
      EXPECT_EQ(at(c.in).to_rfc3339(), c.out) << c.in;
    } else {
      EXPECT_THROW(at(c.in), std::invalid_argument) << c.in;
    }
  }
  // Order has to take the fraction into account, since both times share the same second.
  EXPECT_LT(at("2024-03-01T10:00:00.1Z"), at("2024-03-01T10:00:00.2Z"));
}

// UI state is taken over key by key, and only from a strictly newer record, so equal times keep
// the local values. Preferences are taken over in all three cases, while id, type and metadata
// stay local.
TEST(DeviceState, MergeByTimestamp) {
  const struct {
    const char* other_time;
    bool takes_ui;
  } cases[] = {
      {"2024-03-01T10:00:00.250Z", false},  // equal
      {"2024-03-01T10:00:00.249Z", false},  // older
      {"2024-03-01T10:00:00.251Z", true},   // newer by a millisecond
  };
  for (const auto& c : cases) {
    DeviceState mine = sample();
    DeviceState other;
    other.device_id = "phone";
    other.device_type = DeviceType::Phone;
    other.ui_state = {{"zoom", DynamicValue(3.0)}, {"new", DynamicValue(true)}};
    other.preferences = {{"theme", DynamicValue("light")}, {"lang", DynamicValue("de")}};
    other.last_updated = at(c.other_time);
    other.metadata = {{"os", "android"}};
    mine.merge(other);
    EXPECT_EQ(*mine.get_ui_state("zoom"), DynamicValue(c.takes_ui ? 3.0 : 1.5)) << c.other_time;
    EXPECT_EQ(mine.get_ui_state("new") != nullptr, c.takes_ui) << c.other_time;
    EXPECT_EQ(*mine.get_ui_state("panel"), DynamicValue("graph"));  // keys only here stay
    // last_updated moves together with the UI state; if it moved without it, a later merge would
    // compare against a time that the local values do not have.
    EXPECT_EQ(mine.last_updated, c.takes_ui ? other.last_updated : sample().last_updated);
    EXPECT_EQ(*mine.get_preference("theme"), DynamicValue("light"));  // always taken over
    EXPECT_EQ(*mine.get_preference("lang"), DynamicValue("de"));
    EXPECT_EQ(mine.device_id, "laptop");
    EXPECT_EQ(mine.device_type, DeviceType::TV);
    EXPECT_EQ(mine.metadata.at("os"), "linux");
  }
}

// Pins the exact text: two-space indentation, empty containers on one line, no final line break,
// and the number 1 written as 1.0.
TEST(DeviceState, JsonForm) {
  DeviceState s = sample();
  s.ui_state = {{"list", DynamicValue(DynamicValue::Array{DynamicValue(1), DynamicValue::Array{}})}};
  s.preferences = {};
  EXPECT_EQ(device_state_to_json(s),
            "{\n"
            "  \"device_id\": \"laptop\",\n"
            "  \"device_type\": \"TV\",\n"
            "  \"ui_state\": {\n"
            "    \"list\": [\n"
            "      1.0,\n"
            "      []\n"
            "    ]\n"
            "  },\n"
            "  \"preferences\": {},\n"
            "  \"last_updated\": \"2024-03-01T10:00:00.250Z\",\n"
            "  \"metadata\": {\n"
            "    \"os\": \"linux\"\n"
            "  }\n"
            "}");
  // Strings holding structural characters are left alone by the indentation.
  s.metadata = {{"k", "a,{\"b\":[1]}\\"}};
  EXPECT_EQ(device_state_from_json(device_state_to_json(s)), s);

  // A record may also come as an array of its six fields in fixed order. The offset time shows
  // that the value is normalised: 12:00 at +02:00 equals 10:00 UTC.
  const std::string six = R"(["d", "CLI", {}, {}, "2024-03-01T12:00:00+02:00", {}])";
  const DeviceState arr = device_state_from_json(six);
  EXPECT_EQ(arr.device_type, DeviceType::CLI);
  EXPECT_EQ(arr.last_updated, at("2024-03-01T10:00:00Z"));
  // A device type may be given as an object with the variant name and null, and an unknown key
  // such as extra is ignored.
  EXPECT_EQ(device_state_from_json(R"({"device_id":"d","device_type":{"Watch":null},"ui_state":{},"preferences":{},)"
                                   R"("last_updated":"2024-03-01T10:00:00Z","metadata":{},"extra":[1]})")
                .device_type,
            DeviceType::Watch);

  // The second case lacks many fields too, but the duplicate is reported because it is met first.
  // In the last case last_updated is also invalid, yet the wrong variant comes earlier in the
  // text; variant names are case-sensitive.
  const struct {
    const char* text;
    const char* message;
  } bad[] = {
      {R"({"device_id":"d","device_type":"TV","ui_state":{},"preferences":{},"last_updated":"2024-03-01T10:00:00Z"})",
       "missing field `metadata`"},
      {R"({"device_id":"d","device_id":"e"})", "duplicate field `device_id`"},
      {R"(["d", "CLI", {}])", "invalid length 3, expected struct DeviceState with 6 elements"},
      {R"({"device_id":"d","device_type":"tv","ui_state":{},"preferences":{},"last_updated":"x","metadata":{}})",
       "unknown variant `tv`"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    if (const auto e = orvane::testing::catch_error<OrvaneError>([&] { (void)device_state_from_json(b.text); })) {
      EXPECT_EQ(e->kind(), OrvaneError::Kind::Json);
      const std::string what = e->what();
      // rfind with position 0 can only match at the start, so this tests for a prefix.
      EXPECT_EQ(what.rfind("JSON error: Failed to deserialize state: ", 0), 0u) << what;
      EXPECT_NE(what.find(b.message), std::string::npos) << what;
    }
  }
}

// The constructor creates missing parent directories as well. An unknown device is not an error:
// load returns an empty optional and remove does nothing.
TEST(LocalStatePersistence, SaveLoadDelete) {
  TempDir dir;
  LocalStatePersistence store(dir.path() / "a" / "state");
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "state"));
  EXPECT_FALSE(store.load("never").has_value());
  EXPECT_NO_THROW(store.remove("never"));

  DeviceState s = sample();
  // JSON has no notation for NaN, so it is written as null. The key is erased from both sides
  // below, because null and NaN would make the records differ.
  s.ui_state["nan"] = DynamicValue(std::numeric_limits<double>::quiet_NaN());
  store.save(s);
  const fs::path file = store.state_dir() / "laptop.json";
  EXPECT_EQ(slurp(file).rfind("{\n  \"device_id\": \"laptop\",", 0), 0u);
  EXPECT_NE(slurp(file).back(), '\n');
  std::optional<DeviceState> back = store.load("laptop");
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->get_ui_state("nan")->is_null());  // a non-finite number comes back as null
  back->ui_state.erase("nan");
  s.ui_state.erase("nan");
  EXPECT_EQ(*back, s);

  // An extra key loads and is gone after the next save.
  std::string text = slurp(file);
  // Position 1 is just after the opening brace, so the extra key becomes the first member and the
  // text stays valid JSON.
  text.insert(1, "\"extra\": 5,");
  spit(file, text);
  store.save(*store.load("laptop"));
  EXPECT_EQ(slurp(file).find("extra"), std::string::npos);

  // Several fields are missing; the error names device_type, the first one after device_id in
  // field order.
  spit(store.state_dir() / "broken.json", R"({"device_id":"broken"})");
  if (const auto e = orvane::testing::catch_error<OrvaneError>([&] { (void)store.load("broken"); })) {
    EXPECT_EQ(e->kind(), OrvaneError::Kind::Json);
    EXPECT_NE(std::string(e->what()).find("missing field `device_type`"), std::string::npos) << e->what();
  }

  store.remove("laptop");
  EXPECT_FALSE(fs::exists(file));
  // Only device files are left in the directory: no temporary files behind.
  for (const auto& entry : fs::directory_iterator(store.state_dir())) {
    EXPECT_EQ(entry.path().extension(), ".json") << entry.path();
  }
}

// The id becomes part of a file name, so separators, dot names and the empty string are refused by
// save, load and remove alike. With plain joining, ../x would end up as x.json beside the state
// directory, which is what the check after the loop looks for.
TEST(LocalStatePersistence, DeviceIdsThatLeaveTheDirectoryAreRefused) {
  TempDir dir;
  LocalStatePersistence store(dir.path() / "state");
  for (const char* id : {"../x", "", ".", "..", "a/b", "/abs"}) {
    DeviceState s = sample(id);
    SCOPED_TRACE(::testing::Message() << id);
    if (const auto e = orvane::testing::catch_error<OrvaneError>([&] { store.save(s); })) {
      EXPECT_EQ(e->kind(), OrvaneError::Kind::Io) << id;
      EXPECT_EQ(e->io_error(), std::errc::invalid_argument) << id;
    }
    EXPECT_THROW((void)store.load(id), OrvaneError) << id;
    EXPECT_THROW(store.remove(id), OrvaneError) << id;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "x.json"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "state"));
}

// The refused record carries zoom 9.0, so a swap made before the failing save would be visible in
// the next check.
TEST(StateSync, UpdateSwapsTheLocalStateOnlyAfterSaving) {
  TempDir dir;
  const fs::path state_dir = dir.path() / "state";
  StateSync sync{StatePersistenceImpl(LocalStatePersistence(state_dir))};
  EXPECT_FALSE(sync.get_ui_state("zoom").has_value());

  sync.update(sample());
  // The handle shares ownership of a const snapshot. update must put a new object in place rather
  // than change this one, or readers holding it would see values move under them.
  const std::shared_ptr<const DeviceState> held = sync.local_state();
  EXPECT_EQ(*sync.get_ui_state("zoom"), DynamicValue(1.5));

  DeviceState refused = sample("../escape");
  refused.ui_state["zoom"] = DynamicValue(9.0);
  EXPECT_THROW(sync.update(refused), OrvaneError);
  EXPECT_EQ(*sync.get_ui_state("zoom"), DynamicValue(1.5));

  DeviceState next = sample();
  next.ui_state["zoom"] = DynamicValue(2.0);
  sync.update(next);
  EXPECT_EQ(*sync.get_ui_state("zoom"), DynamicValue(2.0));
  EXPECT_EQ(*held->get_ui_state("zoom"), DynamicValue(1.5));  // an earlier handle is unchanged
  // A second store on the same directory reads from disk, which shows that the update was written
  // and not just kept in memory.
  EXPECT_EQ(*LocalStatePersistence(state_dir).load("laptop"), next);
}

// Writers in two processes replace one device's file over and over; a reader never meets a
// half-written file.
TEST(LocalStatePersistence, ConcurrentSavesNeverLeaveAHalfWrittenFile) {
  TempDir dir;
  const fs::path state_dir = dir.path() / "state";
  LocalStatePersistence store(state_dir);
  // The file has to exist before the writers start, otherwise the reader's loads could come back
  // empty without testing anything.
  store.save(sample());
  pid_t pids[2];
  for (int w = 0; w < 2; ++w) {
    pids[w] = ::fork();
    ASSERT_GE(pids[w], 0);
    if (pids[w] == 0) {
      int code = 0;
      // The child has to end in _exit whatever happens. Returning from the test body would carry
      // on with the remaining tests in a second process and run the destructors of its copies of
      // the parent's objects.
      try {
        LocalStatePersistence mine(state_dir);
        DeviceState s = sample();
        for (int i = 0; i < 30; ++i) {
          // Writer 0 uses lengths 1000 to 1029 and writer 1 uses 2000 to 2029, so a file mixed
          // from two saves would not be well-formed JSON.
          s.ui_state["blob"] = DynamicValue(std::string(static_cast<std::size_t>(1000 * (w + 1) + i), 'x'));
          mine.save(s);
        }
      } catch (...) {
        code = 1;
      }
      ::_exit(code);
    }
  }
  int loads = 0;
  int status[2] = {-1, -1};
  // -1 marks a writer that has not been collected yet. waitpid with WNOHANG returns 0 while the
  // child runs, and the entry is then set back to -1 so that the loop goes on reading until both
  // have finished.
  while (status[0] < 0 || status[1] < 0) {
    EXPECT_NO_THROW((void)store.load("laptop"));
    ++loads;
    for (int w = 0; w < 2; ++w) {
      if (status[w] < 0 && ::waitpid(pids[w], &status[w], WNOHANG) == 0) status[w] = -1;
    }
  }
  for (int st : status) EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_GT(loads, 0);
  EXPECT_TRUE(store.load("laptop").has_value());
}

}  // namespace
}  // namespace orvane::core
