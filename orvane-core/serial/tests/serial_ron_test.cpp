/*
 * Checks reading and writing of RON, Rusty Object Notation, from single literals up to a whole
 * document. The ronrec namespace holds the sample types: Access, Summary and Doc are described by
 * Record specializations, while Layout, Id and Shape call the source or sink themselves. Generic
 * Content carries the tests of syntax, since it can hold a value without a type, and typed reads
 * cover records, options, newtypes and enums. Error cases run through read_error, which also
 * checks that the error knows its position. The document built by sample() serves both the exact
 * layout test and the round trip.
 */
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/testing/expect_error.hpp"
#include "orvane/core/serial/content.hpp"
#include "orvane/core/serial/record.hpp"
#include "orvane/core/serial/ron.hpp"

namespace ronrec {

namespace serial = orvane::core::serial;

enum class Layout { ForceDirected, Hierarchical };

// Takes the name first and confirms last that no payload follows. An unknown name is therefore
// reported as such even when it has parentheses, as with Circular() below.
void read_value(serial::Source& s, Layout& v) {
  const std::string name = s.enum_variant("enum Layout");
  if (name == "ForceDirected") v = Layout::ForceDirected;
  else if (name == "Hierarchical") v = Layout::Hierarchical;
  else s.fail_unknown_variant(name, serial::one_of({"ForceDirected", "Hierarchical"}));
  s.enum_unit();
}
void write_value(serial::Sink& s, Layout v) {
  // Whatever is not ForceDirected is written as Hierarchical, so a new enumerator needs a change
  // here as well as in the reader.
  s.unit_variant(v == Layout::ForceDirected ? "ForceDirected" : "Hierarchical");
}

// A newtype: one string wrapped in parentheses, with or without the name in front, so ("u") and
// Id("u") read alike. The bare "u" is accepted only when the document enables unwrap_newtypes.
struct Id {
  std::string uuid;
  bool operator==(const Id&) const = default;
};
void read_value(serial::Source& s, Id& v) {
  // The begin and end calls enclose exactly one value and must stay paired, on reading as on
  // writing.
  s.newtype_begin("Id");
  v.uuid = s.string("a string");
  s.newtype_end();
}
void write_value(serial::Sink& s, const Id& v) {
  s.newtype_begin("Id");
  s.string(v.uuid);
  s.newtype_end();
}

// Has no optional members, so leaving one out of the text is an error. The floats stay floats up
// to the writer, which is why 0.8 comes out as 0.8 and not with the digits of its double.
struct Access {
  std::string color_scheme;
  float font_size = 0;
  bool audio_enabled = false;
  float audio_volume = 0;
  bool operator==(const Access&) const = default;
};

struct Summary {
  std::uint64_t total = 0;
  // RON allows keys that are not strings, so these are written as bare numbers, 5: 2, where JSON
  // would need quotes.
  std::map<std::uint8_t, std::uint64_t> dist;
  bool operator==(const Summary&) const = default;
};

// Gathers the kinds of field a document may have: newtype, options, enum, lists, maps, tuples,
// both float widths and nested records. The order in its Record is the order in which they are
// written.
struct Doc {
  std::uint32_t version = 0;
  Id id;
  std::optional<std::string> name;
  // Stays unset in sample(), so the writer has to show an absent option as None. The empty list
  // and the empty map play the same part for [] and {}.
  std::optional<std::string> nothing;
  Layout layout = Layout::ForceDirected;
  std::vector<std::string> panels;
  std::vector<std::string> empty;
  std::map<std::string, std::pair<float, float>> positions;
  std::map<std::string, std::string> no_map;
  std::optional<std::pair<std::int32_t, std::int32_t>> window;
  double zoom = 0;
  float half = 0;
  double big = 0;
  Access access;
  std::optional<Summary> summary;
  bool operator==(const Doc&) const = default;
};

// A payload enum: a number, or the settings block.
struct Shape {
  // tag says which of the other members counts. A read sets the tag and the member that goes with
  // it and leaves the rest as they were. There is no equality operator, so tests look at the
  // members one by one.
  enum class Tag { Plain, Scaled, Boxed } tag = Tag::Plain;
  double scale = 0;
  Access boxed;
};
void read_value(serial::Source& s, Shape& v);

}  // namespace ronrec

namespace orvane::core::serial {
// The name matters on reading: a struct may be written with or without one, but Settings(...) is
// refused where Access is expected.
template <> struct Record<ronrec::Access> {
  static constexpr std::string_view name = "Access";
  static constexpr auto fields = std::make_tuple(field("color_scheme", &ronrec::Access::color_scheme),
                                                 field("font_size", &ronrec::Access::font_size),
                                                 field("audio_enabled", &ronrec::Access::audio_enabled),
                                                 field("audio_volume", &ronrec::Access::audio_volume));
};
template <> struct Record<ronrec::Summary> {
  static constexpr std::string_view name = "Summary";
  static constexpr auto fields =
      std::make_tuple(field("total", &ronrec::Summary::total), field("dist", &ronrec::Summary::dist));
};
// No field has a flag, unlike the records of the JSON tests, so unset options are written as None.
// On reading, a missing option is still taken as absent.
template <> struct Record<ronrec::Doc> {
  using D = ronrec::Doc;
  static constexpr std::string_view name = "Doc";
  static constexpr auto fields = std::make_tuple(
      field("version", &D::version), field("id", &D::id), field("name", &D::name), field("nothing", &D::nothing),
      field("layout", &D::layout), field("panels", &D::panels), field("empty", &D::empty),
      field("positions", &D::positions), field("no_map", &D::no_map), field("window", &D::window),
      field("zoom", &D::zoom), field("half", &D::half), field("big", &D::big), field("access", &D::access),
      field("summary", &D::summary));
};
}  // namespace orvane::core::serial

namespace ronrec {
// These bodies come after the specializations above because read_record and write_record need
// them, which is why the namespace is closed and opened again.
void read_value(serial::Source& s, Access& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const Access& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, Summary& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const Summary& v) { serial::write_record(s, v); }
void read_value(serial::Source& s, Doc& v) { serial::read_record(s, v); }
void write_value(serial::Sink& s, const Doc& v) { serial::write_record(s, v); }

void read_value(serial::Source& s, Shape& v) {
  const std::string name = s.enum_variant("enum Shape");
  if (name == "Plain") {
    v.tag = Shape::Tag::Plain;
    return s.enum_unit();
  }
  // Names are checked before the payload, so a bare Round is reported as an unknown variant and
  // not as one that lacks a value.
  if (name != "Scaled" && name != "Boxed") s.fail_unknown_variant(name, serial::one_of({"Plain", "Scaled", "Boxed"}));
  // Both remaining variants need a value; a bare Scaled stops here.
  if (!s.enum_has_payload()) s.fail_invalid_type("unit variant", "newtype variant");
  if (name == "Scaled") {
    v.tag = Shape::Tag::Scaled;
    v.scale = s.number("f64");
  } else {
    v.tag = Shape::Tag::Boxed;
    // The payload may stand in parentheses of its own or share those of the variant: Boxed((...))
    // and Boxed(...) both arrive here as an Access.
    read_value(s, v.boxed);
  }
  s.enum_end();
}

// Reads a u8 from buffered content: errors of the buffered read carry no position of their own.
struct Buffered {
  std::uint8_t v = 0;
};
void read_value(serial::Source& s, Buffered& b) {
  const serial::Content c = s.buffer();
  serial::ContentSource cs(c);
  // The upper limit of 255 is checked before the cast, so the cast loses nothing.
  b.v = static_cast<std::uint8_t>(cs.unsigned_int("u8", 255));
}
}  // namespace ronrec

namespace {

namespace serial = orvane::core::serial;
using serial::Content;
using ronrec::Access;
using ronrec::Doc;

// Reads a document without a target type. Text left over after the value is an error too, as the
// case "1 2" shows.
Content read_content(std::string_view text) {
  Content out;
  serial::detail::with_ron_source(text, [&](serial::Source& s) { out = s.buffer(); });
  return out;
}

std::string write_content(const Content& c) {
  std::string out;
  serial::RonSink sink(out);
  c.write(sink);
  return out;
}

// Runs a read that should fail and returns its message. read is a plain function pointer, so the
// lambdas passed in cannot capture anything. The text returned on success equals none of the
// expected messages, so a missing error makes the comparison fail.
std::string read_error(std::string_view text, void (*read)(std::string_view)) {
  if (const auto e = orvane::testing::catch_error<serial::ReadError>([&] { read(text); }, true)) {
    EXPECT_TRUE(e->positioned());
    return e->what();
  }
  return "(no error)";
}

std::string content_error(std::string_view text) {
  return read_error(text, [](std::string_view t) { (void)read_content(t); });
}

std::string doc_error(std::string_view text) {
  return read_error(text, [](std::string_view t) { (void)serial::read_ron<Doc>(t); });
}

// Takes a C string, which ends at the first zero byte; the case with \0 in it builds its Content
// from a std::string instead.
Content str(const char* s) { return Content::string(s); }
Content u(std::uint64_t v) { return Content::unsigned_int(v); }

TEST(RonReader, ValueForms) {
  const std::string smile = "\xF0\x9F\x98\x80";
  // Parentheses hold three kinds of value: () is a unit, (1, "a") a sequence and (a: 1) a map,
  // with a struct name in front dropped. Numbers without a minus are unsigned, even +7, and those
  // with one are signed. Underscores between digits are ignored, so 1_0.2_5 is 10.25. 1e400
  // becomes infinity here, while the JSON reader refuses such a number.
  struct Case {
    std::string text;
    Content want;
  } cases[] = {
      {"()", Content::unit()},
      {"(1, \"a\")", Content::seq({u(1), str("a")})},
      {"(a: 1, b: -2,)", Content::map({str("a"), u(1), str("b"), Content::signed_int(-2)})},
      {"Named ( a: 1 )", Content::map({str("a"), u(1)})},
      {"(r#type: 1)", Content::map({str("type"), u(1)})},
      {"{\"k\": [1, 2,], 3: true, (1, 2): 'x'}",
       Content::map({str("k"), Content::seq({u(1), u(2)}), u(3), Content::boolean(true), Content::seq({u(1), u(2)}),
                     Content::character(U'x')})},
      {"[]", Content::seq({})},
      {"{}", Content::map({})},
      {"Some(1.5)", Content::some(Content::floating(1.5))},
      {"Some ( None )", Content::some(Content::null())},
      {"None", Content::null()},
      {"Healthy", str("Healthy")},
      {"false", Content::boolean(false)},
      {"0x1F", u(31)},
      {"0o17", u(15)},
      {"0b1010_1010", u(170)},
      {"1_000_000", u(1000000)},
      {"-0x10", Content::signed_int(-16)},
      {"+7", u(7)},
      {"18446744073709551615", u(UINT64_MAX)},
      {"-9223372036854775808", Content::signed_int(INT64_MIN)},
      {"1e3", Content::floating(1000.0)},
      {"-1.5E-3", Content::floating(-0.0015)},
      {".5", Content::floating(0.5)},
      {"1_0.2_5", Content::floating(10.25)},
      {"1e400", Content::floating(INFINITY)},
      {"1e-400", Content::floating(0.0)},
      {"inf", Content::floating(INFINITY)},
      {"-inf", Content::floating(-INFINITY)},
      {"NaN", Content::floating(NAN)},
      {R"("a\nb\t\"\\\/\0\u{1F600}\x41\u00e9\ud83d\ude00")",
       Content::string("a\nb\t\"\\/" + std::string(1, '\0') + smile + "A\xC3\xA9" + smile)},
      {"\"multi\nline\"", str("multi\nline")},
      {"\"cont\\\n     inued\"", str("continued")},
      {R"(r"a\b")", str("a\\b")},
      {R"(r#"say "hi""#)", str("say \"hi\"")},
      {R"(r##"a"#b"##)", str("a\"#b")},
      {"'c'", Content::character(U'c')},
      {R"('\'')", Content::character(U'\'')},
      {R"('\n')", Content::character(U'\n')},
      {"'\xC3\xA9'", Content::character(U'\u00e9')},
      {"/* a /* nested */ b */ [1, // two\n 2 /**/ ] // end", Content::seq({u(1), u(2)})},
      {"\r\n\t [ 1 ]\n", Content::seq({u(1)})},
  };
  for (const auto& c : cases) {
    // The NaN row can pass only if Content treats NaN as equal to itself, which == on doubles does
    // not.
    EXPECT_EQ(read_content(c.text), c.want) << c.text;
  }
}

TEST(RonReader, PeekReportsKinds) {
  struct Case {
    const char* text;
    serial::Kind kind;
  } cases[] = {
      {"None", serial::Kind::Null},      {"()", serial::Kind::Unit},        {"true", serial::Kind::Bool},
      {"5", serial::Kind::Unsigned},     {"-5", serial::Kind::Signed},      {"5.0", serial::Kind::Float},
      {"NaN", serial::Kind::Float},      {"'c'", serial::Kind::Char},       {"r\"x\"", serial::Kind::String},
      {"[1]", serial::Kind::Seq},        {"(1, 2)", serial::Kind::Seq},     {"(a: 1)", serial::Kind::Map},
      {"{1: 2}", serial::Kind::Map},     {"Some(1)", serial::Kind::Some},   {"Healthy", serial::Kind::Ident},
      {"Named(a: 1)", serial::Kind::Map}, {"  // only a comment", serial::Kind::End},
  };
  // The kind has to be known before anything is read, so peek must look beyond an opening
  // parenthesis or a name: (1, 2) is a sequence, (a: 1) a map, Some(1) an option and Healthy alone
  // an identifier. A text with nothing but a comment counts as the end.
  for (const auto& c : cases) {
    serial::RonSource src(c.text);
    EXPECT_EQ(src.peek(), c.kind) << c.text;
  }
}

TEST(RonReader, SyntaxErrorsCarryLineAndColumn) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"[1 2]", "1:4: expected `,` or `]`, found `2`"},
      {"[1,", "1:4: unexpected end of input, expected a value"},
      {"(\n  a: 1,\n  b 2)", "3:5: expected `:`, found `2`"},
      {"\"abc", "1:1: unterminated string"},
      {"[1] /* open /* */", "1:5: unterminated block comment"},
      {"'ab'", "1:1: a character literal holds exactly one character"},
      {"''", "1:1: empty character literal"},
      {R"("\q")", "1:2: invalid escape: unknown escape character `q`"},
      {R"("\u{D800}")", "1:2: invalid escape: not a Unicode scalar value"},
      {R"("\x80")", R"(1:2: invalid escape: `\x` takes values up to 7f)"},
      {"18446744073709551616", "1:1: integer out of range"},
      {"12abc", "1:3: invalid number"},
      {"1 2", "1:3: trailing characters"},
      {"\"\xFF\"", "1:2: invalid UTF-8 in string"},
      {"\"\xC3\xA9\" x", "1:5: trailing characters"},  // the column counts characters
      {"#![enable(bogus)] 1", "1:11: unknown extension `bogus`"},
      {"#![allow(x)] 1", "1:4: unknown attribute `allow`, expected `enable`"},
      {"", "1:1: unexpected end of input, expected a value"},
      {"@", "1:1: expected a value, found `@`"},
  };
  for (const auto& c : cases) {
    const std::string got = content_error(c.text);
    // Only the start of the message is compared, so the text may go on after the expected part.
    EXPECT_EQ(got.substr(0, std::string(c.want).size()), c.want) << c.text;
  }
}

TEST(RonReader, NestingLimitIs128Levels) {
  // Gives n brackets open at once, so the first one beyond the limit of 128 stands at column 129,
  // the position expected below.
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_NO_THROW(read_content(nested(128)));
  EXPECT_EQ(content_error(nested(129)), "1:129: exceeded the nesting limit of 128 levels");
  // Skipped values count as well: an unknown field cannot smuggle deep nesting past the limit.
  const std::string text = "(color_scheme: \"x\", deep: " + nested(200) +
                           ", font_size: 1.0, audio_enabled: true, audio_volume: 0.5)";
  EXPECT_NE(read_error(text, [](std::string_view t) { (void)serial::read_ron<Access>(t); })
                .find("exceeded the nesting limit of 128 levels"),
            std::string::npos);
  // Options, structs and maps are levels too.
  std::string some;
  // Each Some( opens a level although it adds no list or struct, so 129 of them around a plain 1
  // are one too many.
  for (int i = 0; i < 129; ++i) some += "Some(";
  some += "1" + std::string(129, ')');
  EXPECT_NE(content_error(some).find("nesting limit"), std::string::npos);
}

// Exactly 79 characters long. RecordRules relies on this: with " x" added, the blank is column 80
// and the stray x is reported at 81. Other tests use the text as the access field of a Doc and as
// the payload of Boxed.
const char* const kAccess = "(color_scheme: \"dark\", font_size: 14.0, audio_enabled: true, audio_volume: 0.8)";

TEST(RonReader, RecordRules) {
  const Access want{"dark", 14.0f, true, 0.8f};
  auto read = [](std::string_view t) { return serial::read_ron<Access>(t); };
  EXPECT_EQ(read(kAccess), want);
  EXPECT_EQ(read(std::string("Access") + kAccess), want);
  // Fields in another order, an unknown field skipped with its nested value, comments anywhere.
  EXPECT_EQ(read("/* head */ Access /* name */ (\n"
                 "  audio_volume: 0.8, // last first\n"
                 "  extra: {\"x\": [1, (a: Some(2), b: r#\"raw\"#)], 2: Variant(3)},\n"
                 "  audio_enabled: true, font_size: 14, color_scheme: \"dark\",\n"
                 ") // tail"),
            want);

  auto access_error = [](std::string_view t) {
    return read_error(t, [](std::string_view x) { (void)serial::read_ron<Access>(x); });
  };
  // A wrong value is reported where it starts: the 3 after "(color_scheme: " is column 16. A
  // missing field is noticed just past the closing parenthesis, column 38 of the second line. The
  // last but one row shows that a record cannot be given by position here, as it can in JSON.
  struct Case {
    std::string text;
    const char* want;
  } cases[] = {
      {std::string("Settings") + kAccess, "1:1: unexpected struct name `Settings`, expected `Access`"},
      {"(color_scheme: \"a\", font_size: 1.0, font_size: 2.0, audio_enabled: true, audio_volume: 1.0)",
       "1:47: duplicate field `font_size` in `Access`"},
      {"(color_scheme: \"a\",\n font_size: 1.0, audio_enabled: true)",
       "2:38: missing field `audio_volume` in `Access`"},
      {"(color_scheme: 3, font_size: 1.0, audio_enabled: true, audio_volume: 1.0)",
       "1:16: invalid type: integer `3`, expected a string"},
      {"(color_scheme: \"a\", font_size: 1.0, audio_enabled: 1, audio_volume: 1.0)",
       "1:52: invalid type: integer `1`, expected a boolean"},
      {"[\"a\", 1.0, true, 1.0]", "1:1: invalid type: sequence, expected struct Access"},
      {"(\"a\", 1.0, true, 1.0)", "1:2: expected a field name, found `\"`"},
      {std::string(kAccess) + " x", "1:81: trailing characters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(access_error(c.text), c.want) << c.text;
  }
}

TEST(RonReader, OptionsNewtypesAndExtensions) {
  // The tail shared by the documents below. It leaves out summary, so each successful read also
  // passes over a missing option.
  const std::string rest = std::string("nothing: None, layout: Hierarchical, panels: [], empty: [], positions: {}, ") +
                           "no_map: {}, zoom: 1.0, half: 0.5, big: 2.0, access: " + kAccess;
  // head takes the extension line, and fields must end in a comma because rest follows directly.
  // The opening "(version: 1, " has 13 characters, so with an empty head the fields start at
  // column 14.
  auto doc = [&](std::string head, std::string fields) { return head + "(version: 1, " + fields + rest + ")"; };

  const Doc plain = serial::read_ron<Doc>(doc("", "id: (\"u\"), name: Some(\"x\"), window: None, "));
  EXPECT_EQ(plain.id.uuid, "u");
  EXPECT_EQ(plain.name, "x");
  EXPECT_FALSE(plain.window);
  EXPECT_FALSE(plain.summary);  // a missing optional field reads as absent
  EXPECT_EQ(plain.layout, ronrec::Layout::Hierarchical);
  EXPECT_EQ(serial::read_ron<Doc>(doc("", "id: Id(\"u\"), window: Some((1, -2)),")).window,
            std::make_pair(1, -2));

  // Bare values for options and newtypes only when the document enables them.
  const std::string bare = doc("", "id: (\"u\"), name: \"x\", ");
  // Counting from column 14, id: ("u"), and a blank reach column 24 and name: and its blank reach
  // 30, so the bare "x" is found at 31.
  EXPECT_EQ(doc_error(bare), "1:31: invalid type: string \"x\", expected an option (`None` or `Some(...)`)");
  const Doc implicit = serial::read_ron<Doc>("#![enable(implicit_some)]\n" + bare);
  EXPECT_EQ(implicit.name, "x");
  const std::string bare_id = doc("", "id: \"u\", ");
  EXPECT_EQ(doc_error(bare_id), "1:18: invalid type: string \"u\", expected newtype struct Id");
  // Two extensions in one attribute, with a comma after the last. With unwrap_newtypes on, the
  // same id that failed above is accepted.
  EXPECT_EQ(serial::read_ron<Doc>("#![enable(unwrap_newtypes, implicit_some,)] " + bare_id).id.uuid, "u");
  EXPECT_EQ(doc_error(doc("", "id: Key(\"u\"), ")), "1:18: unexpected struct name `Key`, expected `Id`");

  // Unknown variant names the identifier found and the expected names.
  EXPECT_EQ(doc_error("(version: 1, id: (\"u\"), layout: Spiral)"),
            "1:39: unknown variant `Spiral`, expected `ForceDirected` or `Hierarchical`");
  EXPECT_EQ(doc_error("(version: \"1\")"), "1:11: invalid type: string \"1\", expected u32");
  // The sign is no syntax error: -1 is read as an integer and then found not to fit u32, hence an
  // invalid value and not an invalid type.
  EXPECT_EQ(doc_error("(version: -1)"), "1:11: invalid value: integer `-1`, expected u32");
  EXPECT_NE(doc_error("(version: 1, layout: Circular())").find("unknown variant `Circular`"), std::string::npos);
}

TEST(RonReader, EnumPayloads) {
  using ronrec::Shape;
  const auto scaled = serial::read_ron<Shape>("Scaled(2.5)");
  EXPECT_EQ(scaled.tag, Shape::Tag::Scaled);
  EXPECT_EQ(scaled.scale, 2.5);
  EXPECT_EQ(serial::read_ron<Shape>("Plain").tag, Shape::Tag::Plain);
  // A struct payload in its own parentheses, or sharing the variant's.
  const Access want{"dark", 14.0f, true, 0.8f};
  // Three spellings of one payload: a struct inside the variant's parentheses, a struct sharing
  // them, and a named struct followed by a comma.
  EXPECT_EQ(serial::read_ron<Shape>(std::string("Boxed(") + kAccess + ")").boxed, want);
  EXPECT_EQ(serial::read_ron<Shape>(std::string("Boxed") + kAccess).boxed, want);
  EXPECT_EQ(serial::read_ron<Shape>(std::string("Boxed(Access") + kAccess + ",)").boxed, want);
  auto shape_error = [](std::string_view t) {
    return read_error(t, [](std::string_view x) { (void)serial::read_ron<Shape>(x); });
  };
  // A payload that should not be there is reported at its parenthesis, column 6. An unknown name
  // is reported just behind its last letter, which for Round is column 6 as well.
  EXPECT_EQ(shape_error("Plain(1)"), "1:6: invalid type: newtype variant, expected unit variant");
  EXPECT_EQ(shape_error("Round"), "1:6: unknown variant `Round`, expected one of `Plain`, `Scaled`, `Boxed`");
  EXPECT_EQ(shape_error("Scaled(1.0, 2.0)"), "1:13: expected `)`, found `2`");
  // JSON writes a variant name as a string, but in RON it has to be an identifier.
  EXPECT_EQ(shape_error("\"Plain\""), "1:1: invalid type: string \"Plain\", expected enum Shape");
}

TEST(RonReader, BufferedErrorsGetThePosition) {
  EXPECT_EQ(serial::read_ron<ronrec::Buffered>("  200").v, 200);
  EXPECT_EQ(read_error("\n  300", [](std::string_view t) { (void)serial::read_ron<ronrec::Buffered>(t); }),
            "2:6: invalid value: integer `300`, expected u8");
}

// nothing, empty and no_map are left untouched on purpose of the layout test, which expects None,
// [] and {} for them. The key b" needs an escape, and big would tempt a writer to use an exponent.
Doc sample() {
  Doc d;
  d.version = 1;
  d.id.uuid = "3f2b8c1e-0000-4000-8000-00000000000a";
  d.name = "demo";
  d.layout = ronrec::Layout::Hierarchical;
  d.panels = {"graph", "log"};
  d.positions = {{"a", {1.0f, -2.5f}}, {"b\"", {0.1f, 30.0f}}};
  d.window = std::make_pair(10, -20);
  d.zoom = 1;
  d.half = 0.5f;
  d.big = 1e300;
  d.access = Access{"dark", 14.0f, false, 0.8f};
  d.summary = ronrec::Summary{3, {{5, 2}, {200, 1}}};
  return d;
}

TEST(RonWriter, PrettyLayout) {
  // Lines end in \r\n with four blanks per level and a comma after every entry, but no line break
  // at the very end. Lists, maps and structs take a line per entry, while tuples stay on one line.
  // Some adds no level of its own: the fields inside summary are indented by eight, not twelve.
  // Struct names are not written.
  const std::string want =
      "(\r\n"
      "    version: 1,\r\n"
      "    id: (\"3f2b8c1e-0000-4000-8000-00000000000a\"),\r\n"
      "    name: Some(\"demo\"),\r\n"
      "    nothing: None,\r\n"
      "    layout: Hierarchical,\r\n"
      "    panels: [\r\n"
      "        \"graph\",\r\n"
      "        \"log\",\r\n"
      "    ],\r\n"
      "    empty: [],\r\n"
      "    positions: {\r\n"
      "        \"a\": (1.0, -2.5),\r\n"
      "        \"b\\\"\": (0.1, 30.0),\r\n"
      "    },\r\n"
      "    no_map: {},\r\n"
      "    window: Some((10, -20)),\r\n"
      "    zoom: 1.0,\r\n"
      "    half: 0.5,\r\n"
      "    big: 1" + std::string(300, '0') + ".0,\r\n"
      "    access: (\r\n"
      "        color_scheme: \"dark\",\r\n"
      "        font_size: 14.0,\r\n"
      "        audio_enabled: false,\r\n"
      "        audio_volume: 0.8,\r\n"
      "    ),\r\n"
      "    summary: Some((\r\n"
      "        total: 3,\r\n"
      "        dist: {\r\n"
      "            5: 2,\r\n"
      "            200: 1,\r\n"
      "        },\r\n"
      "    )),\r\n"
      ")";
  EXPECT_EQ(serial::write_ron(sample()), want);
}

TEST(RonWriter, ScalarForms) {
  struct Case {
    // Floats are spelled out without an exponent and keep a ".0" when whole. Unlike in JSON, NaN
    // and the infinities have forms of their own and need no null.
    Content value;
    const char* want;
  } cases[] = {
      {Content::floating(1.0), "1.0"},
      {Content::floating(-0.5), "-0.5"},
      {Content::floating(1e-7), "0.0000001"},
      {Content::floating(1e23), "100000000000000000000000.0"},  // shortest digits, not the binary value
      {Content::floating(123456.789e3), "123456789.0"},
      {Content::floating(-0.0), "-0.0"},
      {Content::floating(NAN), "NaN"},
      {Content::floating(INFINITY), "inf"},
      {Content::floating(-INFINITY), "-inf"},
      {Content::signed_int(-42), "-42"},
      {Content::unit(), "()"},
      {Content::null(), "None"},
      {Content::character(U'\''), "'\\''"},
      {Content::seq({}), "[]"},
      {Content::map({}), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_content(c.value), c.want) << c.want;

  std::string out;
  serial::RonSink sink(out);
  // The sink is driven by hand because Content has no struct. The name is dropped, and with no
  // fields the parentheses stay on one line.
  sink.struct_begin("Empty");
  sink.struct_end();
  EXPECT_EQ(out, "()");
  // The sink keeps appending to this string, so it has to be emptied before the next value is
  // checked alone.
  out.clear();
  sink.f32(0.1f);
  EXPECT_EQ(out, "0.1");  // from the float itself, not its widened double
  out.clear();
  // Close to the largest float, about 3.4e38; the digits are a 3 and 38 zeros, not the longer
  // expansion of the stored value.
  sink.f32(3e38f);
  EXPECT_EQ(out, "3" + std::string(38, '0') + ".0");
}

TEST(RonWriter, StringEscapes) {
  struct Case {
    std::string value;
    const char* want;
  } cases[] = {
      {std::string("q\"s'b\\z\0t\tr\rn\n", 14), R"("q\"s\'b\\z\0t\tr\rn\n")"},
      {"\x01\x1F\x7F", R"("\u{1}\u{1f}\u{7f}")"},
      {"e\xCC\x81", R"("e\u{301}")"},                          // combining acute accent
      {"\xE0\xA4\x95\xE0\xA4\xBF", R"("क\u{93f}")"},            // Devanagari vowel sign (spacing mark)
      {"a\xC2\xA0" "b\xE2\x80\x8B" "c\xE2\x80\xA8", R"("a\u{a0}b\u{200b}c\u{2028}")"},
      {"\xC2\x85", R"("\u{85}")"},                              // C1 control
      {"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE4\xB8\xAD", "\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE4\xB8\xAD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    serial::RonSink sink(out);
    sink.string(c.value);
    EXPECT_EQ(out, c.want);
    // Reading the text back shows that each escape the writer chooses is one the reader
    // understands.
    EXPECT_EQ(serial::read_ron<std::string>(out), c.value) << out;
  }
  // Bytes that are not UTF-8 become U+FFFD so that the file stays readable.
  std::string out;
  serial::RonSink sink(out);
  // The literal is split because a \x escape takes as many hex digits as follow: in "\xFFb" the b
  // would become part of the number.
  sink.string("a\xFF" "b");
  EXPECT_EQ(out, "\"a\xEF\xBF\xBD" "b\"");
}

TEST(RonWriter, NestingLimitIs128Levels) {
  auto nested = [](int n) {
    // The empty sequence is already one level, so the loop starts at 1 and adds n - 1 more around
    // it.
    Content c = Content::seq({});
    for (int i = 1; i < n; ++i) c = Content::seq({std::move(c)});
    return c;
  };
  const std::string ok = write_content(nested(128));
  EXPECT_EQ(read_content(ok), nested(128));
  // The writer refuses at the same depth as the reader, so it does not produce a text that could
  // not be read again.
  EXPECT_THROW(write_content(nested(129)), serial::RonWriteError);
}

TEST(RonRoundTrip, WriteThenRead) {
  const Doc d = sample();
  const std::string text = serial::write_ron(d);
  // Exact equality holds for the floats too: the shortest digits that identify a value, such as
  // 0.8 for 0.8f, read back as the same value.
  EXPECT_EQ(serial::read_ron<Doc>(text), d);

  // A generic value: buffered, written, read back equal.
  const char* generic =
      "{\"k\": [1, -2, 3.25, NaN, -inf, \"s\\u{301}\", 'c', true, (), None, Some((1, \"x\"))], 7: {}}";
  const Content c = read_content(generic);
  // Compares two readings with each other, which is enough to show that writing loses nothing;
  // what the first reading should contain is settled in ValueForms.
  EXPECT_EQ(read_content(write_content(c)), c);
}

}  // namespace
