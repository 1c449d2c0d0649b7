/*
 * Checks JSON reading, writing, pretty layout and array scanning against exact texts, values and
 * error messages. The sample structs are tied to the serializer by Record specializations that
 * list their fields, with thin read_value and write_value overloads passing them to read_record
 * and write_record; Tree has no Record and reads its union by hand. Several tests send one text
 * down more than one road, straight from text, through a parsed nlohmann tree or through buffered
 * Content, and demand the same result. Errors from text carry a line and column, while those from
 * a tree or a buffer do not. The counter switches_built is shared and keeps growing, so tests may
 * compare it only with an earlier reading.
 */
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/testing/expect_error.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_pretty.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/core/serial/json_value.hpp"

namespace orvane::core::serial {
namespace {

// Both fields are skipped on writing when unset, and a missing one reads back as absent although
// neither is marked kDefault: the round trip below writes {"a":"a"} and gets b back as nullopt.
struct Inner {
  std::optional<std::string> a;
  std::optional<std::string> b;
  bool operator==(const Inner&) const = default;
};

// The order in its Record is also the order of the positional form and of the written text. id,
// level and tags have no default flag, while inner, extra and count may be left out.
struct Sample {
  std::string id;
  std::uint8_t level = 0;
  std::vector<std::string> tags;
  std::optional<Inner> inner;
  std::map<std::string, double> extra;
  std::optional<std::uint64_t> count;
  bool operator==(const Sample&) const = default;
};

// Only declared here. The bodies call read_record and write_record, which need the Record
// specializations, and a specialization must be declared before the first use that would
// instantiate it.
void read_value(Source& s, Inner& v);
void write_value(Sink& s, const Inner& v);
void read_value(Source& s, Sample& v);
void write_value(Sink& s, const Sample& v);

// An externally tagged union that holds itself: "Leaf", {"Num": n}, {"Box": tree}, {"List": [tree, ...]}.
struct Tree {
  // Leaf is the default, so Tree{} is a complete leaf. num has meaning for Num alone and kids for
  // Box and List, yet equality compares all three members, so unused ones have to stay at their
  // defaults.
  enum class Kind { Leaf, Num, Box, List } kind = Kind::Leaf;
  std::uint64_t num = 0;
  // std::vector may be declared while its element type is still incomplete, which lets a Tree hold
  // Trees. A Box keeps exactly one entry here.
  std::vector<Tree> kids;
  bool operator==(const Tree&) const = default;
};
// The string behind the tree shows that reading the union stopped exactly at its end: a reader
// that took too much or too little would fail to find after.
struct Holder {
  Tree tree;
  std::string after;
  bool operator==(const Holder&) const = default;
};
void read_value(Source& s, Holder& v);

// Field names alike in length and in their first and last bytes, and an alias alike too, so
// that finding a field has to step past the others.
struct Alike {
  int axb = 0, ayb = 0, azb = 0, aab = 0;
  bool operator==(const Alike&) const = default;
};
void read_value(Source& s, Alike& v);

// Defaults that are not the type's zero, one of them taken at construction.
int switches_built = 0;
struct Switches {
  std::string id;
  bool on = true;
  std::string hint = "auto";
  // Runs for each Switches built without a given value, so two of them differ in built and compare
  // unequal. Copying one copies the number and leaves the counter alone.
  int built = ++switches_built;
  bool operator==(const Switches&) const = default;
};
void read_value(Source& s, Switches& v);

}  // namespace

// The specializations stand outside the unnamed namespace, which is closed before them and
// reopened after, because Record belongs to the enclosing namespace and has to be specialized
// there.
template <> struct Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::make_tuple(field("a", &Inner::a, kSkipNone), field("b", &Inner::b, kSkipNone));
};
template <> struct Record<Holder> {
  static constexpr std::string_view name = "Holder";
  static constexpr auto fields = std::make_tuple(field("tree", &Holder::tree), field("after", &Holder::after));
};
// The alias of aab is the real name of the first field. The earlier field keeps it, so the key
// "axb" fills axb and aab can be reached only by its own name.
template <> struct Record<Alike> {
  static constexpr std::string_view name = "Alike";
  static constexpr auto fields =
      std::make_tuple(field("axb", &Alike::axb), field("ayb", &Alike::ayb).with_alias("awb"),
                      field("azb", &Alike::azb, kDefault), field("aab", &Alike::aab, kDefault).with_alias("axb"));
};
// id is required. built is marked kDefault and given by none of the test texts, so it shows where
// a default came from.
template <> struct Record<Switches> {
  static constexpr std::string_view name = "Switches";
  static constexpr auto fields =
      std::make_tuple(field("id", &Switches::id), field("on", &Switches::on, kDefault),
                      field("hint", &Switches::hint, kDefault), field("built", &Switches::built, kDefault));
};
template <> struct Record<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields = std::make_tuple(
      field("id", &Sample::id), field("level", &Sample::level).with_alias("lvl"), field("tags", &Sample::tags),
      field("inner", &Sample::inner, kSkipNone | kDefault), field("extra", &Sample::extra, kDefault),
      field("count", &Sample::count, kSkipNone | kDefault));
};

namespace {
void read_value(Source& s, Inner& v) { read_record(s, v); }
void write_value(Sink& s, const Inner& v) { write_record(s, v); }
void read_value(Source& s, Sample& v) { read_record(s, v); }
void write_value(Sink& s, const Sample& v) { write_record(s, v); }

// Reads the variant name, then the payload that name calls for, then closes the variant. Box and
// List come back here for their children, so the depth of the calls follows the nesting of the
// text.
void read_value(Source& s, Tree& v) {
  const std::string name = s.enum_variant("enum Tree");
  // Clears what an earlier read left behind. Without it a Num read over a List would keep the old
  // kids and compare unequal to a fresh Num.
  v = Tree{};
  // Covers both spellings of a variant without payload, "Leaf" and {"Leaf":null}, and returns
  // before enum_end, which belongs to the variants that carry something.
  if (name == "Leaf") return s.enum_unit();
  // A bare string such as "Num" names a variant but brings no value, so it has to be turned away
  // before the branches below try to read one.
  if (!s.enum_has_payload()) s.fail_invalid_type("unit variant", "newtype variant");
  if (name == "Num") {
    v.kind = Tree::Kind::Num;
    read_value(s, v.num);
  } else if (name == "Box") {
    v.kind = Tree::Kind::Box;
    // The single child must exist before the nested read can fill it in place.
    v.kids.resize(1);
    read_value(s, v.kids[0]);
  } else if (name == "List") {
    v.kind = Tree::Kind::List;
    read_value(s, v.kids);
  } else {
    s.fail_unknown_variant(name, "`Leaf`, `Num`, `Box` or `List`");
  }
  s.enum_end();
}
void read_value(Source& s, Holder& v) { read_record(s, v); }
void read_value(Source& s, Switches& v) { read_record(s, v); }
void read_value(Source& s, Alike& v) { read_record(s, v); }

// Returns the message of the failed read, or an empty string when the text was accepted. No
// expected message is empty, so an accepted text shows up as a mismatch.
std::string read_error(std::string_view text) {
  if (const auto e = orvane::testing::catch_error<ReadError>([&] { read_json<Sample>(text); }, true)) {
    return e->what();
  }
  return "";
}

// One text combines the lenient rules: an unknown field whose nested value has to be skipped whole
// before the next key, the alias lvl for level, an unknown z inside inner, and null for an
// optional.
TEST(JsonRead, RecordRules) {
  const Sample s = read_json<Sample>(
      R"({"id":"x","unknown":{"deep":[1,{"a":null}]},"lvl":7,"tags":["a","b"],"inner":{"a":"1","z":0,"b":null},"extra":{"k":1,"k":2.5}})");
  EXPECT_EQ(s.id, "x");
  EXPECT_EQ(s.level, 7);
  EXPECT_EQ(s.tags, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(s.inner);
  EXPECT_EQ(s.inner->a, "1");
  EXPECT_FALSE(s.inner->b);
  EXPECT_EQ(s.extra.at("k"), 2.5);  // the last of two equal keys wins inside a map
  EXPECT_FALSE(s.count);

  // Optional given as null reads as absent; positional form with trailing defaults left off.
  const Sample p = read_json<Sample>(R"(["x", 3, [], null])");
  EXPECT_EQ(p.level, 3);
  EXPECT_FALSE(p.inner);
  EXPECT_TRUE(p.extra.empty());
}

// A missing defaulted field reads as the record's own default, in either form, from text and
// from a tree, also over a value read before; a default taken at construction is taken anew.
TEST(JsonRead, MissingFieldReadsTheRecordsDefault) {
  struct Case {
    const char* text;
    bool on;
    const char* hint;
  };
  // An empty hint counts as given and must not be replaced by "auto". The last two rows use the
  // positional form, where the fields left off the end are the missing ones.
  const Case cases[] = {
      {R"({"id":"a"})", true, "auto"},
      {R"({"id":"a","on":false})", false, "auto"},
      {R"({"id":"a","hint":""})", true, ""},
      {R"(["a"])", true, "auto"},
      {R"(["a",false])", false, "auto"},
  };
  for (const auto& c : cases) {
    // Suppose the counter stands at 4. The value being read into takes 5 when it is built, so a
    // result above 5 can only come from another Switches, built to supply the default.
    const int before = switches_built;
    const auto text = read_json<Switches>(c.text);
    EXPECT_EQ(text.on, c.on) << c.text;
    EXPECT_EQ(text.hint, c.hint) << c.text;
    EXPECT_GT(text.built, before + 1) << c.text;  // a fresh default, not the target's own
    const auto tree = from_value<Switches>(nlohmann::json::parse(c.text));
    EXPECT_EQ(tree.on, c.on) << c.text;
    EXPECT_EQ(tree.hint, c.hint) << c.text;
  }
  // A missing field must overwrite what the target held, not leave it. The source is opened by
  // hand below because read_json returns a new value and cannot read over an existing one.
  Switches reused;
  reused.on = false;
  reused.hint = "left over";
  detail::with_json_source(R"({"id":"b"})", [&](Source& s) { read_value(s, reused); });
  EXPECT_TRUE(reused.on);
  EXPECT_EQ(reused.hint, "auto");
}

// Compares whole messages, so wording, quoting of the found value, line and column are all fixed
// here.
TEST(JsonRead, Messages) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Errors about a value point at its last character: 300 fills columns 19 to 21 and is reported
  // at 21. A missing field is noticed at the closing brace, column 20 in the first row. The
  // duplicate given as "lvl" is reported under the field's own name, at the closing quote of the
  // key, column 25. Columns start again after a line break, and empty input gives column 0.
  const Case cases[] = {
      {R"({"id":"x","tags":[]})", "missing field `level` at line 1 column 20"},
      {R"({"id":"x","level":1,"lvl":2,"tags":[]})", "duplicate field `level` at line 1 column 25"},
      {R"({"id":42})", "invalid type: integer `42`, expected a string at line 1 column 8"},
      {R"({"id":"x","level":300,"tags":[]})", "invalid value: integer `300`, expected u8 at line 1 column 21"},
      {R"({"id":"x","level":-1,"tags":[]})", "invalid value: integer `-1`, expected u8 at line 1 column 20"},
      {R"({"id":"x","level":3.0,"tags":[]})", "invalid type: floating point `3.0`, expected u8 at line 1 column 21"},
      {R"({"id":"x","level":"5","tags":[]})", "invalid type: string \"5\", expected u8 at line 1 column 21"},
      {R"({"id":"x","level":1,"tags":[1]})", "invalid type: integer `1`, expected a string at line 1 column 29"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"(5)", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {R"(["x"])", "invalid length 1, expected struct Sample with 6 elements at line 1 column 5"},
      {R"(["x",1,[],null,{},null,7])", "trailing characters at line 1 column 24"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"id\":\"x\",\n\"level\":1,\"tags\":[]} x", "trailing characters at line 2 column 22"},
      {R"({"id":"x",})", "trailing comma at line 1 column 11"},
      {R"({"id" "x"})", "expected `:` at line 1 column 7"},
      {R"({"id":"x)", "EOF while parsing a string at line 1 column 8"},
      {R"({"id":"\q"})", "invalid escape at line 1 column 9"},
      {R"({id:1})", "key must be a string at line 1 column 2"},
      {R"({"id":"x","level":01})", "invalid number at line 1 column 20"},
      {R"({"id":"x","count":1e999})", "number out of range at line 1 column 23"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

// Each key finds its own field among names that hash alike, in any order; an alias finds its
// field and counts as it; a name taken by an earlier field stays that field's.
TEST(JsonRead, FieldsWithAlikeNames) {
  // An empty message marks a row that must read as value; in the others value is unused. In the
  // second row "abb" matches no field and is skipped. In the fourth "awb" is the alias of ayb,
  // already filled, so its closing quote at column 22 is where the duplicate is reported.
  const struct Case {
    const char* text;
    Alike value;
    const char* message;
  } cases[] = {
      {R"({"azb":3,"ayb":2,"axb":1,"aab":4})", {1, 2, 3, 4}, ""},
      {R"({"awb":2,"axb":1,"abb":9})", {1, 2, 0, 0}, ""},
      {R"(["1"])", {}, "invalid type: string \"1\", expected i32 at line 1 column 4"},
      {R"({"axb":1,"ayb":2,"awb":2})", {}, "duplicate field `ayb` at line 1 column 22"},
      {R"({"axb":1,"aab":2,"axb":1})", {}, "duplicate field `axb` at line 1 column 22"},
      {R"({"awb":2,"azb":3})", {}, "missing field `axb` at line 1 column 17"},
  };
  for (const auto& c : cases) {
    Alike got;
    std::string message;
    try {
      got = read_json<Alike>(c.text);
    } catch (const ReadError& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message) << c.text;
    // Rows that fail are not repeated through the tree, since errors from there have no position
    // and could not equal the expected text.
    if (message.empty()) {
      EXPECT_EQ(got, c.value) << c.text;
      EXPECT_EQ(from_value<Alike>(nlohmann::json::parse(c.text)), c.value) << c.text;
    }
  }
}

// Strings of every short length (past two 16-byte runs) with an escape, a multi-byte character or
// a raw control byte at every offset: read back exactly, or refused where the control byte stands.
TEST(JsonRead, StringsAtEveryOffset) {
  // The first three are written as escapes. \x7f may stand raw in JSON, and the last two are
  // characters of two and four UTF-8 bytes that must not be split or altered wherever they fall.
  for (const std::string_view special : {"\"", "\\", "\n", "\x7f", "\xc3\xa9", "\xf0\x9f\x98\x80"}) {
    for (std::size_t length = 0; length < 40; ++length) {
      // Running up to and including length also puts the special character right before the
      // closing quote, and with length 0 makes it the whole string.
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text(length, 'a');
        text.insert(at, special);
        EXPECT_EQ(read_json<std::string>(write_json(text)), text) << at << " " << length;
      }
    }
  }
  for (std::size_t length = 0; length < 40; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      std::string text = "\"" + std::string(length, 'a') + "\"";
      // Index 0 is the opening quote, so the control byte lands behind it and at letters. Its
      // column is at + 2: with at = 0 the quote is column 1 and the byte column 2.
      text.insert(1 + at, "\x01");
      EXPECT_EQ(orvane::testing::catch_error<ReadError>([&] { read_json<std::string>(text); }, true)->what(),
                fmt::format("control character (\\u0000-\\u001F) found while parsing a string at line 1 column {}",
                            at + 2))
          << at << " " << length;
    }
  }
}

TEST(JsonRead, RecursionLimit) {
  // The arrays sit in an unknown field, so the limit is tested on the path that skips values
  // rather than on one that stores them.
  auto nested = [](int depth) {
    std::string s = R"({"id":"x","level":1,"tags":[],"unknown":)";
    s.append(static_cast<std::size_t>(depth), '[');
    s.append(static_cast<std::size_t>(depth), ']');
    return s + "}";
  };
  // The record itself is one level: 126 more arrays fit, 127 do not.
  EXPECT_NO_THROW(read_json<Sample>(nested(126)));
  EXPECT_NE(read_error(nested(127)).find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonRead, StringsAndNumbers) {
  EXPECT_EQ(read_json<std::string>(R"("a\u00e9\ud83d\ude00\n\"")"), "a\xC3\xA9\xF0\x9F\x98\x80\n\"");
  EXPECT_THROW(read_json<std::string>(R"("\ud800")"), ReadError);
  EXPECT_THROW(read_json<std::string>("\"\xff\""), ReadError);
  EXPECT_THROW(read_json<std::string>("\"a\x01\""), ReadError);
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, and rounds to the even one below.
  EXPECT_EQ(read_json<double>("9007199254740993"), 9007199254740992.0);
  EXPECT_EQ(read_json<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(read_json<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  // A number too small for a double reads as zero, whereas one too large, such as 1e999 in the
  // messages above, is refused.
  EXPECT_EQ(read_json<double>("1e-400"), 0.0);
  EXPECT_EQ(read_json<double>("-2.5E+3"), -2500.0);
}

// Floats read bit for bit as the full conversion reads them, around the limits of the short
// path (19 digits, 53-bit mantissas, powers of ten up to 22) and on generated decimals.
TEST(JsonRead, FloatsAsFromChars) {
  // 1e22 is the largest power of ten that a double holds exactly, hence the pairs 1e22 with 1e23
  // and 1e-22 with 1e-23. 9007199254740993 needs 54 bits, one more than a mantissa has.
  std::vector<std::string> texts = {
      "0.0", "-0.0", "0.1", "0.2", "0.30000000000000004", "1.5", "-2.75", "1e22", "1e23", "1e-22", "1e-23",
      "9007199254740992.0", "9007199254740993.0", "9007199254740994.5", "9007199254740993e-5",
      "1234567890123456789.0", "12345678901234567890.0", "0.1234567890123456789", "0.12345678901234567891",
      "4.35", "2.2250738585072014e-308", "4.9406564584124654e-324", "1.7976931348623157e308", "123.456e-20",
      "0.000000000000000000000000001", "5e-1", "3.0E+2", "7e0", "1000000000000000000000.0", "-1e-22"};
  // A fixed start value makes each run produce the same texts, so a failure can be repeated.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of a generator that works modulo 2^64 repeat after short periods; the lowest
    // merely alternates. Dropping eleven bits keeps the small remainders taken below from
    // following that pattern.
    return state >> 11;
  };
  for (int i = 0; i < 5000; ++i) {
    const int digits = 1 + static_cast<int>(next() % 20);
    std::string mantissa;
    for (int k = 0; k < digits; ++k) mantissa += static_cast<char>('0' + next() % 10);
    // point is a valid index, so whole gets at least one digit, while the part after the decimal
    // point may be empty.
    const std::size_t point = next() % mantissa.size();
    std::string whole = mantissa.substr(0, point + 1);
    // For "007" two characters are erased and "7" remains. For "000" nothing but zeros is found,
    // the search returns npos, and the cap of size - 1 leaves one "0".
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));  // JSON has no leading zeros
    // The final "0" guarantees a digit behind the point, which JSON demands: a lone "5" becomes
    // "5.0".
    std::string text = (next() % 2 ? "-" : "") + whole + "." + mantissa.substr(point + 1) + "0";
    if (next() % 3 == 0) text += fmt::format("e{}", static_cast<int>(next() % 61) - 30);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    const double got = read_json<double>(text);
    // Comparing bit patterns tells -0.0 from 0.0, which == would treat as equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected)) << text;
  }
}

TEST(JsonWrite, Numbers) {
  struct Case {
    double v;
    const char* text;
  };
  // Whole numbers keep ".0" so that they read back as floats. Plain digits are used for 1e15 and
  // an exponent from 1e16; on the small side 0.0001 is still plain and 1.5e-7 is not. JSON has no
  // NaN or infinity, so both become null.
  const Case cases[] = {
      {3.0, "3.0"},        {0.1, "0.1"},        {-0.0, "-0.0"},          {1e15, "1000000000000000.0"},
      {1e16, "1e16"},      {1.5e-7, "1.5e-7"},  {0.0001, "0.0001"},      {123.456, "123.456"},
      {1e300, "1e300"},    {5e-324, "5e-324"},  {9007199254740993.0, "9007199254740992.0"},
      {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json(c.v), c.text) << c.text;
  // The float has to be formatted as a float: widened to double first, it would print as
  // 0.10000000149011612.
  EXPECT_EQ(write_json(0.1f), "0.1");
  EXPECT_EQ(write_json(16777216.0f), "16777216.0");
  std::string plain;
  // This form spells out the zeros instead of using an exponent. It appends to the string, hence
  // the clear before the next value.
  append_f64_plain(plain, 1e23);
  EXPECT_EQ(plain, "100000000000000000000000.0");
  plain.clear();
  append_f64_plain(plain, 1.5e-7);
  EXPECT_EQ(plain, "0.00000015");
}

// Escapes that fall anywhere in or across the eight-byte words the writer steps by, beside a
// byte-at-a-time escaping.
TEST(JsonWrite, StringEscapesAtEveryOffset) {
  const auto one_by_one = [](std::string_view s) {
    std::string out = "\"";
    // The byte must be unsigned. As a signed char, the parts of a multi-byte character would be
    // negative, fall below 0x20 and be escaped.
    for (const unsigned char c : s) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20) out += fmt::format("\\u{:04x}", c);
          else out += static_cast<char>(c);
      }
    }
    return out + "\"";
  };
  // The last entry is a quote, a control byte and a backslash in a row, three neighbours that need
  // three different escapes.
  for (const std::string_view special : {"\"", "\\", "\n", "\x01", "\x1f", "\b", "\f", "\x7f", "\xc3\xa9", "\"\x02\\"}) {
    for (std::size_t at = 0; at < 18; ++at) {
      for (const std::size_t length : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9}, std::size_t{20}}) {
        std::string text(length, 'a');
        // Offsets beyond a short text are clamped to its end, so a length of 1 still gets the
        // special character as its last one.
        text.insert(std::min(at, text.size()), special);
        // Starting from "x" shows that the writer appends and leaves earlier output untouched.
        std::string out = "x";
        append_json_string(out, text);
        EXPECT_EQ(out, "x" + one_by_one(text)) << at << " " << length;
      }
    }
  }
  // A long text (room made ahead for what follows) with an escape every few bytes.
  std::string svg;
  for (int i = 0; i < 20000; ++i) svg += "<c x=\"" + std::to_string(i) + "\"/>\n";
  std::string out;
  append_json_string(out, svg);
  EXPECT_EQ(out, one_by_one(svg));
  // An empty view holds no buffer at all (its data() is null): the sanitizer build sees a copy from it.
  std::string empty = "x";
  append_json_string(empty, std::string_view{});
  JsonTextSink sink(empty);
  sink.string({});
  // The x, then one pair of quotes from the function and one from the sink, which writes to the
  // same string.
  EXPECT_EQ(empty, R"(x"""")");
}

// The pretty form of text that comes in pieces equals that of the whole, wherever it is cut:
// in a string, after an escape, between a bracket and its empty close.
TEST(JsonPretty, PiecesCutAnywhereLayOutAsTheWhole) {
  // The brace inside the string must not open a level, and empty brackets stay together on one
  // line.
  EXPECT_EQ(core::detail::pretty_json(R"({"a":[1,{}],"b":{"c":"x,\"{"},"d":[]})"),
            "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": {\n    \"c\": \"x,\\\"{\"\n  },\n  \"d\": []\n}");
  // Two of the texts break off, one after an open bracket and one inside an escape. They have no
  // proper layout; all that is asked is that pieces and whole agree.
  for (const std::string_view compact : {R"({"a":[1,{}],"b":{"c":"x,\"{\\"},"d":[[]]})", R"([)", R"(["\)", ""}) {
    const std::string whole = core::detail::pretty_json(compact);
    for (std::size_t cut = 0; cut <= compact.size(); ++cut) {
      std::string out;
      core::detail::PrettyJson pretty;
      pretty.write(out, compact.substr(0, cut));
      // An empty piece must change nothing, even in the middle of a string or right after a
      // backslash.
      pretty.write(out, "");
      pretty.write(out, compact.substr(cut));
      pretty.finish(out);
      EXPECT_EQ(out, whole) << compact << " cut at " << cut;
    }
    std::string out;
    core::detail::PrettyJson pretty;
    // One byte per call is the finest cut, so the layout has to carry its whole state from one
    // write to the next.
    for (const char c : compact) pretty.write(out, std::string_view(&c, 1));
    pretty.finish(out);
    EXPECT_EQ(out, whole) << compact;
  }
}

TEST(JsonWrite, RecordsAndRoundTrip) {
  Sample s;
  s.id = "q\"\n\x01";
  s.level = 9;
  s.tags = {"t"};
  s.inner = Inner{"a", std::nullopt};
  s.extra = {{"b", 1.0}, {"a", 0.5}};
  const std::string text = write_json(s);
  // inner.b and count are unset and leave no trace. The entries of extra come out as a, then b,
  // because std::map orders them, not because of the order given above.
  EXPECT_EQ(text, R"({"id":"q\"\n\u0001","level":9,"tags":["t"],"inner":{"a":"a"},"extra":{"a":0.5,"b":1.0}})");
  EXPECT_EQ(read_json<Sample>(text), s);

  std::map<std::uint8_t, std::uint64_t> by_level{{3, 1}, {200, 2}};
  const std::string keyed = write_json(by_level);
  // JSON keys must be strings, so the numbers are quoted. They keep their numeric order: as text
  // "200" would come before "3".
  EXPECT_EQ(keyed, R"({"3":1,"200":2})");
  EXPECT_EQ((read_json<std::map<std::uint8_t, std::uint64_t>>(keyed)), by_level);
}

TEST(JsonTree, SortedKeysAndSameRules) {
  Sample s;
  s.id = "x";
  s.level = 1;
  s.count = 5;
  const nlohmann::json j = to_value(s);
  // nlohmann::json sorts object keys, so the field order of the Record is lost here, unlike in
  // write_json. The unset inner is still left out.
  EXPECT_EQ(j.dump(), R"({"count":5,"extra":{},"id":"x","level":1,"tags":[]})");
  EXPECT_EQ(from_value<Sample>(j), s);

  const auto parsed = nlohmann::json::parse(R"({"id":"x","tags":[]})");
  if (const auto e = orvane::testing::catch_error<ReadError>([&] { from_value<Sample>(parsed); })) {
    EXPECT_STREQ(e->what(), "missing field `level`");
  }
  EXPECT_EQ(to_value(std::nan("")), nlohmann::json(nullptr));
}

// Each text is read three ways and compared with a Tree built by hand. Going through Holder makes
// the union a field with something after it.
TEST(JsonRead, NestedTaggedValuesReadAlikeFromTextTreeAndBuffer) {
  using K = Tree::Kind;
  const Tree leaf{};
  const auto num = [](std::uint64_t n) { return Tree{K::Num, n, {}}; };
  const auto box = [](Tree t) { return Tree{K::Box, 0, {std::move(t)}}; };
  const auto list = [](std::vector<Tree> ts) { return Tree{K::List, 0, std::move(ts)}; };
  const struct Case {
    const char* tree;
    Tree expected;
  } cases[] = {
      {R"("Leaf")", leaf},
      {R"({"Leaf":null})", leaf},
      {R"({"Num":5})", num(5)},
      {R"({"Box":"Leaf"})", box(leaf)},
      {R"({"Box":{"Box":{"Leaf":null}}})", box(box(leaf))},
      {R"({"Box":{"Box":{"Box":{"Num":7}}}})", box(box(box(num(7))))},
      {R"({ "List" : [ {"Box":"Leaf"}, {"Num":1}, "Leaf", {"List":[{"Box":{"Num":2}}]} ] })",
       list({box(leaf), num(1), leaf, list({box(num(2))})})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    const std::string text = std::string(R"({"tree":)") + c.tree + R"(,"after":"x"})";
    const Holder expected{c.expected, "x"};
    EXPECT_EQ(read_json<Holder>(text), expected);
    EXPECT_EQ(from_value<Holder>(nlohmann::json::parse(text)), expected);
    // The whole text is first taken in as generic content and then read from there, so tagged
    // values must work without the text behind them.
    const Content buffered = JsonTextSource(text).buffer();
    ContentSource content(buffered);
    Holder h;
    read_value(content, h);
    EXPECT_EQ(h, expected);
  }
  // A second member beside a nested variant is refused by every source.
  const std::string extra = R"({"tree":{"Box":{"Box":"Leaf","x":1}},"after":"x"})";
  // The inner Box object holds "x" beside its variant, while a tagged value may have a single
  // member.
  EXPECT_THROW(read_json<Holder>(extra), ReadError);
  EXPECT_THROW(from_value<Holder>(nlohmann::json::parse(extra)), ReadError);
}

TEST(JsonScan, ArraySizeAhead) {
  // at is where the scan starts; blanks and a colon may come before the bracket. A size of 0
  // stands both for an empty array and for no closed array at that place, so callers cannot tell
  // the two apart.
  const struct Case {
    const char* text;
    std::size_t at;
    std::size_t size;
  } cases[] = {
      {"[]", 0, 0},
      {" [ ] ", 0, 0},
      {"[1]", 0, 1},
      {R"([1,"a,b",[2,3],{"k":[4,5]},"q\"]",null])", 0, 6},
      {R"(["abcdefgh,ij]kl\"mn,op\\",["qrstuvwxyz{"],"0123456789abcdef\\\"]"])", 0, 3},  // long strings
      {R"({"r": [ {"id":"a"} , {"id":"b"} ]})", 4, 2},  // after the key: the colon comes first
      {R"({"r":[1,2]})", 5, 2},
      {"[1,2", 0, 0},   // not closed
      {"{\"a\":1}", 0, 0},  // not an array
      {"", 0, 0},
  };
  // The fourth row has five commas outside strings and inner brackets, hence six elements; the
  // commas in "a,b", [2,3] and [4,5] must not count.
  for (const auto& c : cases) EXPECT_EQ(scan_array_size(c.text, c.at), c.size) << c.text;
}

// Texts longer than the scan's 64-byte blocks: strings holding brackets, commas, escaped quotes
// and runs of backslashes, shifted so that each of them falls on every block boundary.
TEST(JsonScan, ArraySizeAheadAcrossBlocks) {
  // A quote closes a string after an even run of backslashes and is escaped after an odd one. The
  // third element has four before its closing quote; the fourth has five before a quote that
  // belongs to the text.
  const std::string elements[] = {
      R"("a,b]c}d[e{f")", R"("q\"],")", R"("\\\\")", R"("\\\\\",")", R"({"k":[1,2,"]"],"v":{"w":","}})",
      R"([[],{},"x"])", "12.5e3", "null",
  };
  // Seventy shifts are more than one block of 64, so every offset within a block is reached. Eight
  // elements in six rounds give a count of 48.
  for (std::size_t shift = 0; shift < 70; ++shift) {
    std::string text = "[" + std::string(shift, ' ');
    std::size_t count = 0;
    for (int round = 0; round < 6; ++round) {
      for (const std::string& e : elements) {
        if (count++ > 0) text += ',';
        text += e;
      }
    }
    EXPECT_EQ(scan_array_size(text + "]", 0), count) << "shift " << shift;
    EXPECT_EQ(scan_array_size(text, 0), 0u) << "not closed, shift " << shift;
    // Quotes are added before the closing bracket. An even number forms finished strings and
    // leaves the count alone; an odd number leaves one open, which swallows the bracket, so the
    // array is never closed.
    EXPECT_EQ(scan_array_size(text + std::string(shift, '"') + "]", 0), shift % 2 ? 0u : count) << "shift " << shift;
  }
}

// The generic value is built straight from the text: the same tree, number kinds and messages
// as the buffered road.
TEST(JsonValue, TextReadsLikeTheBufferedValue) {
  using nlohmann::json;
  const auto buffered = [](std::string_view text) {
    json out;
    detail::with_json_source(text, [&](Source& s) { out = content_to_value(s.buffer()); });
    return out;
  };
  const char* good[] = {
      R"({"b":[1,-2,2.5,"s",true,null],"a":{"k":1,"k":{"x":[]}},"c":18446744073709551616})",
      R"([{"y":1,"x":2},{"x":-0},[[]],{}])",
      R"("a\u00e9")",
      "  -9223372036854775808 ",
  };
  for (const char* text : good) {
    const json direct = read_json<JsonValue>(text).get();
    EXPECT_EQ(direct, buffered(text)) << text;
    // nlohmann compares 1 and 1.0 as equal, so the printed texts are compared as well.
    EXPECT_EQ(direct.dump(), buffered(text).dump()) << text;  // number kinds alike too
  }
  // The later value replaces the earlier one whole, even when an array gives way to an object.
  EXPECT_EQ(read_json<JsonValue>(R"({"k":[1],"k":{"z":2}})").get(), json::parse(R"({"k":{"z":2}})"));

  // One level more than the limit allows, since a record with 126 arrays inside it, 127 levels, is
  // still accepted.
  std::string deep(128, '[');
  deep.append(128, ']');
  const std::string bad[] = {"[1,]", R"({"a" 1})", R"({"a":1,})", "[1 2]", "{1:2}", "[01]", "[1e999]", "[tru]",
                             "[\"\\q\"]", "[1]x", "", "[", deep};
  for (const std::string& text : bad) {
    const std::string direct = orvane::testing::error_text<ReadError>([&] { return read_json<JsonValue>(text); });
    // Without this check the comparison below would also hold if both roads accepted the text.
    EXPECT_FALSE(direct.empty()) << text;
    EXPECT_EQ(direct, orvane::testing::error_text<ReadError>([&] { return buffered(text); })) << text;
  }
}

TEST(Content, BufferedValueReadsLikeText) {
  JsonTextSource src(R"({"id":"x","level":2,"tags":["a"],"id2":1})");
  const Content c = src.buffer();
  ASSERT_EQ(c.type(), Content::Type::Map);
  // The unknown id2 is kept in the buffer and skipped only when the record is read from it.
  EXPECT_EQ(c.map_size(), 4u);
  ContentSource cs(c);
  Sample s;
  read_value(cs, s);
  EXPECT_EQ(s.level, 2);

  // Buffering keeps both entries with the same key; dropping one would hide the duplicate from the
  // record reader.
  const Content dup = JsonTextSource(R"({"id":"x","id":"y"})").buffer();
  ContentSource ds(dup);
  if (const auto e = orvane::testing::catch_error<ReadError>([&] { read_value(ds, s); })) {
    EXPECT_STREQ(e->what(), "duplicate field `id`");
    EXPECT_FALSE(e->positioned());
  }
}

}  // namespace
}  // namespace orvane::core::serial
