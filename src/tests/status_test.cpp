// The status report: its JSON form, its text form and the concurrent gathering.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli_mode.hpp"
#include "orvane/core/runtime/runtime.hpp"

namespace orvane::cli_mode {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The fixed part of the report with host figures that do not depend on the machine. 17179869184
// bytes is 16 times 1073741824, which the text form shows as 16 GB. Tests that compare the whole
// report also set os and arch, which are not fixed here.
SystemStatus sample() {
  SystemStatus s = fixed_status();
  s.system.cpu_count = 8;
  s.system.memory_total = std::uint64_t{17179869184};
  return s;
}

TEST(StatusJson, MembersInDeclarationOrderAndAbsentOnesLeftOut) {
  SystemStatus s = sample();
  s.system.os = "linux";
  s.system.arch = "x86_64";
  // An absent figure loses its key altogether instead of becoming null, so cpu_count is the last
  // member of "system" in the expected text and has no comma after it.
  s.system.memory_total.reset();
  // The whole text is compared, which fixes the two-space indent, the member order and the lack of
  // a final line feed. The percentage agrees with the counts: 4 of 5 modes is 80.
  EXPECT_EQ(status_json(s),
            "{\n"
            "  \"version\": \"1.7.0\",\n"
            "  \"mode\": \"status\",\n"
            "  \"zembrit\": {\n    \"compliant\": true,\n    \"binary_count\": 1,\n    \"mode_count\": 5\n  },\n"
            "  \"trellum\": {\n    \"percentage\": 80,\n    \"pure_tessik_modes\": 4,\n    \"total_modes\": 5,\n"
            "    \"modes\": [\n"
            "      {\n        \"name\": \"ui\",\n        \"pure_tessik\": false\n      },\n"
            "      {\n        \"name\": \"tui\",\n        \"pure_tessik\": true\n      },\n"
            "      {\n        \"name\": \"web\",\n        \"pure_tessik\": true\n      },\n"
            "      {\n        \"name\": \"headless\",\n        \"pure_tessik\": true\n      },\n"
            "      {\n        \"name\": \"status\",\n        \"pure_tessik\": true\n      }\n"
            "    ]\n  },\n"
            "  \"system\": {\n    \"os\": \"linux\",\n    \"arch\": \"x86_64\",\n    \"cpu_count\": 8\n  }\n"
            "}");
}

TEST(StatusJson, DetailsComeLast) {
  SystemStatus s = sample();
  s.detailed = gather_detailed_status();
  const std::string json = status_json(s);
  // The expected piece runs from the last member of "system" across its closing brace into
  // "detailed", so it also proves that nothing stands between the two.
  EXPECT_THAT(json, HasSubstr("\"memory_total\": 17179869184\n  },\n  \"detailed\": {\n    \"modes\": [\n"));
  EXPECT_THAT(json, HasSubstr("\"name\": \"ui\",\n        \"description\": \"Desktop display (plendra)\",\n"
                              "        \"pure_tessik\": false,\n        \"command\": \"orvane ui\"\n"));
  // The closing braces are part of the piece, which shows that "dependencies" ends the details and
  // that the details end the document. The figures add up: 1 and 149 make 150.
  EXPECT_THAT(json, HasSubstr("\"dependencies\": {\n      \"total\": 150,\n      \"c_deps\": 1,\n"
                              "      \"tessik_deps\": 149\n    }\n  }\n}"));
}

TEST(StatusText, Report) {
  SystemStatus s = sample();
  s.system.os = "linux";
  s.system.arch = "x86_64";
  const std::string rule = [] {
    std::string r;
    // The line character takes three bytes in UTF-8, so the std::string constructor that repeats a
    // single char cannot build the rule. Appending it 40 times gives 120 bytes.
    for (int i = 0; i < 40; ++i) r += "━";
    return r;
  }();
  EXPECT_EQ(status_text(s),
            "🌸 Orvane Quembry v1.7.0\n" + rule +
                "\n\nZembrit:\n  ✅ 1 binary, 5 modes\n\nTrellum:\n  ✅ 80% Pure Tessik (4/5 modes)\n"
                "     ⚠️  ui\n     ✅ tui\n     ✅ web\n     ✅ headless\n     ✅ status\n\n"
                "System:\n  OS: linux\n  Arch: x86_64\n  CPUs: 8\n  Memory: 16 GB\n");

  // The same report now gets its details. The expected piece begins with the memory line, so the
  // modes must follow the system part directly, after one blank line.
  s.detailed = gather_detailed_status();
  EXPECT_THAT(status_text(s),
              HasSubstr("  Memory: 16 GB\n\nModes:\n  ⚠️  ui - Desktop display (plendra)\n     Command: orvane ui\n"
                        "  ✅ tui - Terminal UI (brantle)\n     Command: orvane tui\n"));
  EXPECT_THAT(status_text(s), HasSubstr("\n\nFeatures:\n  ✅ Zembrit\n  ✅ Pure Tessik\n  ✅ Concurrent\n"
                                        "  ✅ No sleeps\n  ✅ Modern Tessik\n\nDependencies:\n  Total: 150\n"
                                        "  Pure Tessik: 149\n  C deps: 1 (only display mode)\n"));
}

TEST(StatusText, MemoryRoundsDownAndAbsentFiguresHaveNoLine) {
  SystemStatus s = sample();
  // One byte less than 1073741824, so the division by whole gigabytes gives 0. The line is still
  // printed, because a small figure is not an absent one.
  s.system.memory_total = std::uint64_t{1073741823};
  EXPECT_THAT(status_text(s), HasSubstr("  Memory: 0 GB\n"));
  // Without a value the whole line goes, label included; the two checks below therefore search for
  // the bare words and not for a number.
  s.system.memory_total.reset();
  s.system.cpu_count.reset();
  EXPECT_THAT(status_text(s), Not(HasSubstr("Memory")));
  EXPECT_THAT(status_text(s), Not(HasSubstr("CPUs")));
}

TEST(GatherStatus, TasksFillTheHostFiguresAndTheDetails) {
  core::Runtime runtime(core::RuntimeOptions{2});
  // The runtime is both the one that blocks on the gathering and an argument to it, so that the
  // gathering can start tasks of its own. The last argument asks for the details, and with false
  // they stay absent.
  const SystemStatus plain = runtime.block_on(gather_status(runtime, nullptr, false));
  // The host figures differ between machines, so the count is compared with available_cpus() and
  // the memory only has to be present.
  EXPECT_EQ(plain.system.cpu_count, available_cpus());
  EXPECT_GE(*plain.system.cpu_count, 1u);
  EXPECT_TRUE(plain.system.memory_total.has_value());
  EXPECT_FALSE(plain.detailed.has_value());

  const SystemStatus verbose = runtime.block_on(gather_status(runtime, nullptr, true));
  // An ASSERT, because the lines below reach into the optional and must not run when it has no
  // value.
  ASSERT_TRUE(verbose.detailed.has_value());
  EXPECT_EQ(verbose.detailed->modes.size(), 5u);
  EXPECT_EQ(verbose.detailed->features.size(), 5u);
  // Asking for details must add to the report without changing the host figures.
  EXPECT_EQ(verbose.system.cpu_count, plain.system.cpu_count);
}

}  // namespace
}  // namespace orvane::cli_mode
