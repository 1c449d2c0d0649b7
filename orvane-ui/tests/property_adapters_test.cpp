/*
 * Draws properties through their adapters on headless frames and compares the labels left in the
 * journal, text and colour, with the expected rows. Colour and trust config parsing is checked on
 * plain values, and node decorations on nodes built with one or two properties. The registry cases
 * go one level up: a key picks its adapter, an unclaimed key gets a generic row, and so does
 * trust_level when the registry is empty or its lock poisoned. The last case clicks the copy
 * buttons and reads the clipboard back.
 */
#include <gtest/gtest.h>

#include "orvane/testing/journal_support.hpp"
#include "orvane/desktop/widgets.hpp"
#include "orvane/ui/dashboards/property_adapters.hpp"

namespace orvane::ui::dashboards {
namespace {

using core::PropertyValue;
using desktop::HeadlessFrames;
using nlohmann::json;
using namespace orvane::ui::journal_testing;

// The journal holds a colour as an array of red, green, blue and alpha, so expected colours take
// the same shape before they are compared.
json colour(Color32 c) { return json::array({c.r, c.g, c.b, c.a}); }

// The labels a property draws, with their colours ("" when drawn in the toolkit's colour).
std::vector<std::pair<std::string, json>> drawn(const std::function<void(desktop::Ui&)>& draw) {
  static HeadlessFrames f({800, 400});  // one toolkit context for every case: fonts take a while
  // Callers compare whole row lists while sharing these frames, so the journal must hold the rows
  // of this run alone.
  f.run([&](desktop::Ui& ui) { in_panel(ui, draw); });
  std::vector<std::pair<std::string, json>> out;
  for (const auto& e : entries(f.journal(), "label")) out.emplace_back(e["text"], e.value("color", json("")));
  return out;
}

TEST(PropertyAdaptersTest, HexColoursReadWithAnyNumberOfSignsAndSixDigitsOnly) {
  // The digits are read in pairs: FF, D7 and 00 give 255, 215 and 0. An empty optional in the
  // table means the text is refused.
  const Color32 gold = Color32::rgb(255, 215, 0);
  struct Case {
    const char* text;
    std::optional<Color32> want;
  } cases[] = {{"#FFD700", gold}, {"#ffd700", gold}, {"FFD700", gold},       {"##FFD700", gold},
               {"#FFD70", {}},    {"#FFD7000", {}}, {"#FFG700", {}},        {"", {}}};
  for (const auto& c : cases) EXPECT_EQ(parse_hex_color(c.text), c.want) << c.text;
}

TEST(PropertyAdaptersTest, TrustConfigsReadStrictlyAndMustHaveOneEntryPerLevel) {
  // Two entries per list fit levels 1 to 2. With levels 0 to 3 the same lists are refused, since
  // four levels need four entries.
  const std::string lists = R"("level_names":["A","B"],"level_emojis":["a","b"],"level_colors":["#010203","#040506"])";
  // A config may be an object, where an unknown key does no harm, or an array of the five values
  // in fixed order: minimum, maximum, names, emojis, colours. An array without the colours is
  // refused just as the object is.
  struct Case {
    std::string text;
    bool reads;
  } cases[] = {
      {R"({"min_level":1,"max_level":2,)" + lists + "}", true},
      {R"({"min_level":1,"max_level":2,"extra":5,)" + lists + "}", true},
      {R"([1,2,["A","B"],["a","b"],["#010203","#040506"]])", true},
      {R"({"min_level":1,"max_level":2,"level_names":["A","B"],"level_emojis":["a","b"]})", false},  // no colours
      {R"({"min_level":1,"min_level":1,"max_level":2,)" + lists + "}", false},                     // key twice
      {R"({"min_level":2,"max_level":1,)" + lists + "}", false},                                   // min above max
      {R"({"min_level":0,"max_level":3,)" + lists + "}", false},                                   // lists too short
      {R"({"min_level":1.5,"max_level":2,)" + lists + "}", false},
      {R"({"min_level":1,"max_level":300,)" + lists + "}", false},
      {R"([1,2,["A","B"],["a","b"]])", false},
      {"\"text\"", false},
      {"{", false},
  };
  for (const auto& c : cases) EXPECT_EQ(KelvaroTrustAdapter::from_capability_spec(c.text).has_value(), c.reads) << c.text;
  // Levels 1 and 2 use entries 0 and 1.
  auto a = KelvaroTrustAdapter::from_capability_spec(cases[0].text);
  ASSERT_TRUE(a);
  auto rows = drawn([&](desktop::Ui& ui) { a->render(ui, "trust_level", 2.0); });
  // Emoji, name and number make three rows, so the name sits at index 1. Level 2 less the minimum
  // of 1 picks entry 1, which is B with #040506, or 4, 5, 6.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], std::make_pair(std::string("B"), colour(Color32::rgb(4, 5, 6))));
}

// A fraction is cut off, not rounded: 2.9 draws as level 2. The two messages differ in kind: 7 is
// a possible level that has no entry, so the row names it, while -1, 300, a text and a boolean are
// not accepted as levels. The text "3" is not converted to a number.
TEST(PropertyAdaptersTest, TrustRendersLevelsTruncatedAndRefusesOtherValues) {
  KelvaroTrustAdapter trust;
  using Rows = std::vector<std::pair<std::string, json>>;
  const json dark = colour(Color32::rgb(96, 96, 96));
  struct Case {
    PropertyValue value;
    Rows want;
  } cases[] = {
      {2.0, {{"🟠", ""}, {"Elevated", colour(Color32::rgb(255, 140, 0))}, {"(2)", dark}}},
      {2.9, {{"🟠", ""}, {"Elevated", colour(Color32::rgb(255, 140, 0))}, {"(2)", dark}}},
      {0.0, {{"⚫", ""}, {"None", colour(Color32::rgb(128, 128, 128))}, {"(0)", dark}}},
      {7.0, {{"Unknown trust level: 7", ""}}},
      {-1.0, {{"Invalid trust level value", ""}}},
      {300.0, {{"Invalid trust level value", ""}}},
      {"3", {{"Invalid trust level value", ""}}},
      {true, {{"Invalid trust level value", ""}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(drawn([&](desktop::Ui& ui) { trust.render(ui, "trust_level", c.value); }), c.want) << to_json_string(c.value);
}

TEST(PropertyAdaptersTest, DecorationsSaturateTrustAndColourFamilies) {
  KelvaroTrustAdapter trust;
  // Builds a node with a single property, so that a decoration can only come from that key.
  auto with = [](const char* key, PropertyValue v) {
    core::VeltanInfo info;
    info.properties = core::PropertyMap{{key, std::move(v)}};
    return info;
  };
  auto d = trust.node_decoration(with("trust_level", 1.0));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->badge, "🟡");
  EXPECT_EQ(d->tooltip, "Trust: Limited (1)");
  EXPECT_EQ(d->badge_color, Color32::rgb(255, 215, 0));
  // Trust sets no ring, which leaves that field to the family adapter when the registry merges
  // both further down.
  EXPECT_FALSE(d->ring_color);
  // A decoration is more lenient than the drawn row: -1 counts as level 0 and gets its badge,
  // where render calls the value invalid. 300 and the text "2" give no decoration.
  EXPECT_EQ(trust.node_decoration(with("trust_level", -1.0))->badge, "⚫");
  EXPECT_FALSE(trust.node_decoration(with("trust_level", 300.0)));
  EXPECT_FALSE(trust.node_decoration(with("trust_level", "2")));

  // The empty id gives the base grey. The single letter "a" moves only the blue channel, from 80
  // to 97.
  EXPECT_EQ(family_color(""), Color32::rgb(80, 80, 80));
  EXPECT_EQ(family_color("a"), Color32::rgb(80, 80, 97));
  KelvaroFamilyAdapter family;
  auto f = family.node_decoration(with("family_id", "fam-7"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->tooltip, "Family: fam-7");
  EXPECT_EQ(f->ring_color, family_color("fam-7"));
  EXPECT_FALSE(family.node_decoration(with("family_id", 7.0)));

  // Registered as the desktop does: trust's badge, family's ring and (later wins) tooltip.
  AdapterRegistry registry = create_adapter_registry();
  core::VeltanInfo both;
  both.properties = core::PropertyMap{{"trust_level", 3.0}, {"family_id", "fam-7"}};
  // The merge goes field by field: badge and badge colour stay those of trust level 3, while the
  // tooltip both adapters offer ends up as the family's.
  auto merged = registry.get_node_decoration(both);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->badge, "🟢");
  EXPECT_EQ(merged->badge_color, Color32::rgb(50, 205, 50));
  EXPECT_EQ(merged->ring_color, family_color("fam-7"));
  EXPECT_EQ(merged->tooltip, "Family: fam-7");
  EXPECT_FALSE(registry.get_node_decoration(with("other", 1.0)));
}

// Matching ignores case and looks inside the name, so "AI-Inference" gets the icon of "ai". The
// place of a word in the name does not decide: "database.security" gets the lock although
// "database" comes first.
TEST(PropertyAdaptersTest, CapabilityIconsFollowTheTableOrder) {
  KelvaroCapabilityAdapter caps;
  struct Case {
    const char* capability;
    const char* icon;
  } cases[] = {{"ai", "🧠"},           {"AI-Inference", "🧠"},     {"Storage-Primary", "💾"}, {"tiered_storage", "💾"},
               {"visualization.render", "📊"}, {"graphics", "⚙️"}, {"storage.database", "💾"}, {"database.security", "🔒"},
               {"ENTROPY-Pool", "🎲"}};
  for (const auto& c : cases) EXPECT_EQ(caps.get_icon(c.capability), c.icon) << c.capability;

  // The number 5 is no name and draws no row of its own, yet the heading still counts it: three
  // items, two capabilities listed.
  PropertyValue list(PropertyValue::Array{"storage", 5.0, "audio.play"});
  auto rows = drawn([&](desktop::Ui& ui) { caps.render(ui, "capabilities", list); });
  std::vector<std::string> texts;
  for (auto& [t, c] : rows) texts.push_back(t);
  EXPECT_EQ(texts, (std::vector<std::string>{"Capabilities (3)", "💾", "storage", "🔊", "audio.play"}));
  // A scenario's list comes as the JSON text of an array of names; other texts stay invalid.
  rows = drawn([&](desktop::Ui& ui) { caps.render(ui, "capabilities", R"(["storage","audio.play"])"); });
  // Without this the five texts of the first drawing would stay in front of the new ones.
  texts.clear();
  for (auto& [t, c] : rows) texts.push_back(t);
  EXPECT_EQ(texts, (std::vector<std::string>{"Capabilities (2)", "💾", "storage", "🔊", "audio.play"}));
  // The four texts fail in different ways: no JSON, an array without names, an unclosed array, and
  // JSON that is no array.
  for (const char* bad : {"x", "[1,2]", R"(["a")", "{}"})
    EXPECT_EQ(drawn([&](desktop::Ui& ui) { caps.render(ui, "capabilities", bad); }).at(0).first,
              "Invalid capabilities value")
        << bad;
}

TEST(PropertyAdaptersTest, RegistryPicksTheFirstAdapterAndFallsBackToTheGenericRow) {
  AdapterRegistry registry = create_adapter_registry();
  // The order of registration is part of the contract, as it settles which adapter is asked first
  // and whose decoration wins.
  EXPECT_EQ(registry.adapter_names(), (std::vector<std::string>{"kelvaro-trust", "kelvaro-family", "kelvaro-capabilities"}));
  EXPECT_EQ(registry.adapter_count(), 3u);
  using Rows = std::vector<std::pair<std::string, json>>;
  const json grey = colour(Color32::rgb(160, 160, 160)), yellow = colour(Color32::rgb(255, 255, 0));
  struct Case {
    const char* key;
    PropertyValue value;
    Rows want;
  } cases[] = {
      {"x", 5.0, {{"x: ", grey}, {"5", ""}}},
      {"x", 0.25, {{"x: ", grey}, {"0.25", ""}}},
      {"x", true, {{"x: ", grey}, {"✓ true", ""}}},
      {"x", false, {{"x: ", grey}, {"✗ false", ""}}},
      {"x", PropertyValue::Array{1.0, 2.0, 3.0}, {{"x: ", grey}, {"[3 items]", yellow}}},
      {"x", PropertyValue::Object{}, {{"x: ", grey}, {"{...}", yellow}}},
      {"x", PropertyValue(), {{"x: ", grey}, {"null", colour(Color32::rgb(96, 96, 96))}}},
      {"x", "%s%n", {{"x: ", grey}, {"%s%n", ""}}},
      {"DNA", "ACGT", {{"DNA: ", grey}, {"ACGT", ""}}},   // keys compare exactly
      {"trust", 2.0, {{"trust: ", grey}, {"2", ""}}},
      {"dna", "ACGT", {{"🧬", ""}, {"ACGT", ""}}},
      {"family_id", 3.0, {{"Invalid family_id", ""}}},
      {"dna", 3.0, {{"Invalid DNA", ""}}},
  };
  // An adapter that claims a key also answers for its bad values: family_id with 3 draws its own
  // error, not a generic row. The text "%s%n" must come out unchanged, so it may not be used as a
  // format string.
  for (const auto& c : cases)
    EXPECT_EQ(drawn([&](desktop::Ui& ui) { registry.render_property(ui, c.key, c.value); }), c.want) << c.key;

  AdapterRegistry empty;
  EXPECT_EQ(empty.adapter_count(), 0u);
  EXPECT_EQ(drawn([&](desktop::Ui& ui) { empty.render_property(ui, "trust_level", 2.0); }),
            (Rows{{"trust_level: ", grey}, {"2", ""}}));
}

TEST(PropertyAdaptersTest, PoisonedRegistryDrawsGenericRowsAndGivesNothing) {
  AdapterRegistry registry = create_adapter_registry();
  try {
    // The guard has to be alive when the exception leaves the block, because its release during
    // unwinding is what poisons the lock.
    auto g = registry.adapters()->write();
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  // Registering on the poisoned lock must neither throw nor add anything; the count reads 0, not 3
  // or 4.
  registry.register_adapter(KelvaroFamilyAdapter());
  EXPECT_EQ(registry.adapter_count(), 0u);
  EXPECT_TRUE(registry.adapter_names().empty());
  core::VeltanInfo v;
  v.properties = core::PropertyMap{{"trust_level", 3.0}};
  EXPECT_FALSE(registry.get_node_decoration(v));
  // The key as first label marks the generic row, since the trust adapter would start with an
  // emoji.
  EXPECT_EQ(drawn([&](desktop::Ui& ui) { registry.render_property(ui, "trust_level", 3.0); }).at(0).first, "trust_level: ");
}

TEST(PropertyAdaptersTest, FamilyCopyButtonPutsTheExactIdOnTheClipboard) {
  AdapterRegistry registry = create_adapter_registry();
  HeadlessFrames f({800, 400});
  // The same body is drawn again for each frame, because a button only reacts to a click when it
  // is drawn in the frame that handles it.
  auto body = [&](desktop::Ui& ui) {
    in_panel(ui, [&](desktop::Ui& ui) {
      // Braces and a percent sign in the id would show up as a changed clipboard if the text went
      // through any formatting.
      registry.render_property(ui, "family_id", "fam-{0}%d");
      registry.render_property(ui, "dna", "ACGTTGCA");
    });
  };
  f.run(body);
  auto dot = find_label(f.journal(), "●");
  EXPECT_EQ(dot["color"], colour(family_color("fam-{0}%d")));
  EXPECT_EQ(dot["size"], 16);
  ASSERT_TRUE(click_widget(f, body, "button", "📋"));
  EXPECT_EQ(clipboard_of(f), "fam-{0}%d");
  // Draws once more so that the button positions read next come from a current journal.
  f.run(body);
  auto buttons = entries(f.journal(), "button");
  ASSERT_EQ(buttons.size(), 2u);
  // Both buttons carry the same label, so the second is picked by its place in the journal:
  // family_id is drawn first, dna second.
  f.click(centre_of(buttons[1]));
  f.run_until_idle(body);
  EXPECT_EQ(clipboard_of(f), "ACGTTGCA");
}

}  // namespace
}  // namespace orvane::ui::dashboards
