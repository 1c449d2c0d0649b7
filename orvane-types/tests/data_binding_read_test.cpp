// Reading data channels from JSON text, from a parsed value and from buffered content.

#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_tree.hpp"
#include "orvane/types/data_binding.hpp"
#include "orvane/testing/expect_error.hpp"

namespace orvane::types {
namespace {

namespace serial = core::serial;
using nlohmann::json;

// Buffers the text through a JsonTextSource, so the result is content taken from JSON text rather
// than from a json value. Repeated keys and the order in which members were written survive this
// step, which is why the buffered form reports duplicates that a parsed value has already dropped.
serial::Content buffered(std::string_view text) {
  serial::JsonTextSource s(text);
  return s.buffer();
}

using orvane::testing::error_text;

// Runs the text reader on a single channel and hands back the message of the ReadError it raises,
// so a test can compare the full wording, with the line and column where there is one.
std::string text_error(std::string_view text) {
  return error_text<serial::ReadError>([&] { read_data_binding_json(text); });
}
// The input must be well-formed JSON: json::parse runs first and throws its own exception type on
// malformed text, before the channel reader is reached. Tests of broken text therefore go through
// text_error.
std::string tree_error(std::string_view text) {
  return error_text<serial::ReadError>([&] { read_data_binding(json::parse(text)); });
}
// The buffering happens inside the lambda too, so a ReadError raised while the content is being
// built is caught in the same way as one raised while the channel is read from it.
std::string content_error(std::string_view text) {
  return error_text<serial::ReadError>([&] { read_data_binding(buffered(text)); });
}

// The tail of the unknown variant message. The names stand in the order of the variant indices,
// the same order as the rows of kKindCases, so a new kind has to be added at the same place in
// both.
const std::string kKinds =
    "one of `timeseries`, `distribution`, `bar`, `gauge`, `heatmap`, `scatter3d`, `scatter`, `fieldmap`, "
    "`game_scene`, `soundscape`, `spectrum`, `genome_track`, `circular_map`, `color_grid`";

// One row per kind. The row's position in kKindCases must equal DataBinding::index() for that
// kind, because the test counts rows and compares the count with the index.
struct KindCase {
  // Members come in varying order and include keys the kind doesn't have, such as `x_values` with
  // a string value in the bar row. A misfit there must not matter, since an unknown member is
  // skipped without being matched to a type.
  const char* object;
  // The tag comes first, then the field values by position. A defaulted field can be dropped at
  // the end, as color_grid does with its sixth field, but not in the middle: scatter3d spells out
  // `[],"","",""` because the required unit comes after them.
  const char* array;
  // The writer puts the tag first and the fields in a fixed order. Float fields gain a fraction,
  // so 3.5e2 becomes 350.0, while `cols` stays 2. The alias `patient_value` comes out as
  // `comparison_value`, and an empty `point_labels` is left out, as the scatter3d row shows.
  const char* written;
};

// One channel of every kind, as an object (tag anywhere, unknown keys, defaults, the alias) and
// as an array, with the text the writer gives for it.
const KindCase kKindCases[] = {
    {R"({"channel_type":"timeseries","id":"t","label":"T","x_label":"s","y_label":"v","unit":"u","x_values":[0,1,2],"y_values":[1.5]})",
     R"(["timeseries","t","T","s","v","u",[0,1,2],[1.5]])",
     R"({"channel_type":"timeseries","id":"t","label":"T","x_label":"s","y_label":"v","unit":"u","x_values":[0.0,1.0,2.0],"y_values":[1.5]})"},
    {R"({"id":"d","label":"D","channel_type":"distribution","unit":"mg","values":[1,-2,3.5e2],"mean":3,"std":-1.5,"patient_value":42})",
     R"(["distribution","d","D","mg",[1,-2,3.5e2],3,-1.5,42])",
     R"({"channel_type":"distribution","id":"d","label":"D","unit":"mg","values":[1.0,-2.0,350.0],"mean":3.0,"std":-1.5,"comparison_value":42.0})"},
    {R"({"label":"L","id":"b","categories":["a","b"],"color":{"deep":[1,{"x":null}]},"x_values":"junk","values":[1,2],"unit":"u","color":5,"channel_type":"bar"})",
     R"(["bar","b","L",["a","b"],[1,2],"u"])",
     R"({"channel_type":"bar","id":"b","label":"L","categories":["a","b"],"values":[1.0,2.0],"unit":"u"})"},
    {R"({"channel_type":"gauge","id":"g","label":"G","value":42,"min":100,"max":0,"unit":"%","normal_range":[0,70],"warning_range":[90,70],"Value":"x"})",
     R"(["gauge","g","G",42,100,0,"%",[0,70],[90,70]])",
     R"({"channel_type":"gauge","id":"g","label":"G","value":42.0,"min":100.0,"max":0.0,"unit":"%","normal_range":[0.0,70.0],"warning_range":[90.0,70.0]})"},
    {R"({"channel_type":"heatmap","id":"h","label":"H","x_labels":["a","b"],"y_labels":["r1","r2","r3"],"values":[1,2,3,4],"unit":"u"})",
     R"(["heatmap","h","H",["a","b"],["r1","r2","r3"],[1,2,3,4],"u"])",
     R"({"channel_type":"heatmap","id":"h","label":"H","x_labels":["a","b"],"y_labels":["r1","r2","r3"],"values":[1.0,2.0,3.0,4.0],"unit":"u"})"},
    {R"({"channel_type":"scatter3d","id":"s","label":"S","x":[1],"y":[2],"z":[3],"unit":"u"})",
     R"(["scatter3d","s","S",[1],[2],[3],[],"","","","u"])",
     R"({"channel_type":"scatter3d","id":"s","label":"S","x":[1.0],"y":[2.0],"z":[3.0],"x_label":"","y_label":"","z_label":"","unit":"u"})"},
    {R"({"channel_type":"scatter","id":"s","label":"S","x":[1,-3],"y":[2],"point_labels":["p","q","r"],"unit":"u","color":"red"})",
     R"(["scatter","s","S",[1,-3],[2],["p","q","r"],"","","u"])",
     R"({"channel_type":"scatter","id":"s","label":"S","x":[1.0,-3.0],"y":[2.0],"point_labels":["p","q","r"],"x_label":"","y_label":"","unit":"u"})"},
    {R"({"channel_type":"fieldmap","id":"f","label":"F","grid_x":[0,1],"grid_y":[0],"values":[5],"unit":"T"})",
     R"(["fieldmap","f","F",[0,1],[0],[5],"T"])",
     R"({"channel_type":"fieldmap","id":"f","label":"F","grid_x":[0.0,1.0],"grid_y":[0.0],"values":[5.0],"unit":"T"})"},
    {R"({"channel_type":"game_scene","id":"g","label":"G","scene":{"b":1,"a":2,"a":3,"n":[3,3.0,-4]}})",
     R"(["game_scene","g","G",{"b":1,"a":3,"n":[3,3.0,-4]}])",
     R"({"channel_type":"game_scene","id":"g","label":"G","scene":{"a":3,"b":1,"n":[3,3.0,-4]}})"},
    {R"({"channel_type":"soundscape","id":"s","label":"S","definition":null})",
     R"(["soundscape","s","S",null])",
     R"({"channel_type":"soundscape","id":"s","label":"S","definition":null})"},
    {R"({"channel_type":"spectrum","id":"p","label":"P","frequencies":[],"amplitudes":[],"unit":"dB"})",
     R"(["spectrum","p","P",[],[],"dB"])",
     R"({"channel_type":"spectrum","id":"p","label":"P","frequencies":[],"amplitudes":[],"unit":"dB"})"},
    {R"({"unit":"bp","channel_type":"genome_track","id":"g","label":"G","sequence_length":5000,"tracks":["t1","t2"],"segments":[{"track":"t1","start":0},7,null]})",
     R"(["genome_track","g","G",5e3,["t1","t2"],[{"start":0,"track":"t1"},7,null],"bp"])",
     R"({"channel_type":"genome_track","id":"g","label":"G","sequence_length":5000.0,"tracks":["t1","t2"],"segments":[{"start":0,"track":"t1"},7,null],"unit":"bp"})"},
    {R"({"channel_type":"circular_map","id":"c","label":"C","sequence_length":5386,"rings":["r"],"arcs":[],"unit":"bp","tracks":5})",
     R"(["circular_map","c","C",5386,["r"],[],"bp"])",
     R"({"channel_type":"circular_map","id":"c","label":"C","sequence_length":5386.0,"rings":["r"],"arcs":[],"unit":"bp"})"},
    {R"({"channel_type":"color_grid","id":"c","label":"C","cols":2,"rows":1,"colors":[[1,0,0,1],[0,0.5,1,255]],"ROWS":9})",
     R"(["color_grid","c","C",2,1,[[1,0,0,1],[0,0.5,1,255]]])",
     R"({"channel_type":"color_grid","id":"c","label":"C","cols":2,"rows":1,"colors":[[1.0,0.0,0.0,1.0],[0.0,0.5,1.0,255.0]],"reveal_fraction":1.0})"},
};

// Sends both spellings of each row through the three readers and expects the same written text,
// six reads per row in all. The written form serves as the common yardstick, so a difference in
// any written field shows up as a text difference.
TEST(DataBindingRead, EveryKindReadsTheSameFromEveryForm) {
  std::size_t index = 0;
  for (const auto& c : kKindCases) {
    // The trace names the object spelling even while the array spelling is being read, so a
    // failure points to the row and not to which of the two inputs failed.
    SCOPED_TRACE(c.object);
    for (const char* input : {c.object, c.array}) {
      const DataBinding from_text = read_data_binding_json(input);
      // Catches a tag mapped to the wrong kind, and also a row placed out of order. Bar, the third
      // row, must give index 2.
      EXPECT_EQ(from_text.index(), index);
      EXPECT_EQ(write_json(from_text), c.written);
      // Parsing into json drops repeated keys and sorts the rest, and the text must still agree.
      // In the game_scene row `"a":2,"a":3` becomes 3 here, the value the text reader also keeps
      // inside free JSON.
      EXPECT_EQ(write_json(read_data_binding(json::parse(input))), c.written);
      EXPECT_EQ(write_json(read_data_binding(buffered(input))), c.written);
    }
    // Advances once per row, after both spellings, because both must produce the same kind.
    ++index;
  }
  // The whole text may be surrounded by white space and line breaks.
  EXPECT_EQ(write_json(read_data_binding_json(std::string(" \n\t") + kKindCases[2].array + "\r\n ")),
            kKindCases[2].written);
}

// Faults of the fields: one message on every input form, without a position for a whole text.
TEST(DataBindingRead, FieldFaultsReadAlikeOnEveryForm) {
  // A single message serves the three input forms, so a fault whose wording or choice depends on
  // the form belongs in one of the later tests instead.
  struct Case {
    const char* input;
    // The exact and complete message. A position appended to it would make the comparison fail,
    // which is how the rows show that field faults of a whole text carry none.
    const char* message;
  };
  // In the array form the reported length counts values after the tag, so `["bar","b","L"]` has
  // length 2. Defaulted fields are passed over before a shortage is reported: scatter with four
  // values fills positions 4, 5 and 6 from defaults and fails at the required unit, hence length
  // 7. A fixed-size array checks its elements as it goes, so `[1,"x"]` is a type fault, but a
  // surplus fifth element is a length fault whatever its type.
  const Case cases[] = {
      // text, number and list forms
      {R"({"channel_type":"timeseries","id":"t","label":"T","y_label":"v","unit":"u","x_values":[],"y_values":[]})", "missing field `x_label`"},
      {R"({"channel_type":"timeseries","id":"t","label":"T","x_label":null,"y_label":"v","unit":"u","x_values":[],"y_values":[]})", "invalid type: null, expected a string"},
      {R"({"channel_type":"timeseries","id":"t","x_label":"s","y_label":"v","x_values":[],"y_values":[]})", "missing field `label`"},
      {R"({"channel_type":"timeseries","label":"T","x_label":"s","y_label":"v","unit":"u","y_values":[]})", "missing field `id`"},
      {R"({"channel_type":"timeseries","id":"t","label":"T","x_label":"s","y_label":"v","unit":"u","x_values":[1],"y_values":[1,"a"]})", R"(invalid type: string "a", expected f64)"},
      {R"({"channel_type":"distribution","id":"d","label":"D","unit":"u","values":[],"mean":"5","std":1,"comparison_value":1})", R"(invalid type: string "5", expected f64)"},
      {R"({"channel_type":"distribution","id":"d","label":"D","unit":"u","values":[],"mean":5,"std":1})", "missing field `comparison_value`"},
      {R"({"channel_type":"bar","id":1,"label":"L","categories":[],"values":[],"unit":"u"})", "invalid type: integer `1`, expected a string"},
      {R"({"channel_type":"bar","id":"b","label":"L","categories":["a",1],"values":[],"unit":"u"})", "invalid type: integer `1`, expected a string"},
      {R"({"channel_type":"bar","id":"b","label":"L","categories":[],"values":[true],"unit":"u"})", "invalid type: boolean `true`, expected f64"},
      {R"({"channel_type":"bar","categories":[]})", "missing field `id`"},
      {R"({"channel_type":"bar","id":"b","categories":[],"values":[]})", "missing field `label`"},
      {R"({"channel_type":"bar"})", "missing field `id`"},
      {R"({"channel_type":"spectrum","id":"p","label":"P","frequencies":{},"amplitudes":[],"unit":"u"})", "invalid type: map, expected a sequence"},
      {R"({"channel_type":"scatter","id":"s","label":"S","x":[1],"y":[2]})", "missing field `unit`"},
      {R"({"channel_type":"scatter","id":"s","label":"S","y":[2]})", "missing field `x`"},
      {R"({"channel_type":"scatter","id":"s","label":"S","x":[1.5,"2"],"y":[2],"unit":"u"})", R"(invalid type: string "2", expected f64)"},
      {R"({"channel_type":"scatter3d","id":"s","label":"S","x":[1],"y":[2],"unit":"u"})", "missing field `z`"},
      {R"({"channel_type":"heatmap","id":"h","label":"H","x_labels":[],"y_labels":[],"values":[[1,2]],"unit":"u"})", "invalid type: sequence, expected f64"},
      {R"({"channel_type":"heatmap","id":"h","label":"H","x_labels":[],"y_labels":[],"values":[]})", "missing field `unit`"},
      // gauge bands
      {R"({"channel_type":"gauge","id":"g","label":"G","value":1,"min":0,"max":2,"unit":"u","normal_range":[70],"warning_range":[0,1]})", "invalid length 1, expected an array of length 2"},
      {R"({"channel_type":"gauge","id":"g","label":"G","value":1,"min":0,"max":2,"unit":"u","normal_range":[0,70,90],"warning_range":[0,1]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"channel_type":"gauge","id":"g","label":"G","value":1,"min":0,"max":2,"unit":"u","normal_range":{"a":1,"b":2},"warning_range":[0,1]})", "invalid type: map, expected an array of length 2"},
      {R"({"channel_type":"gauge","id":"g","label":"G","value":"42","min":0,"max":2,"unit":"u","normal_range":[0,1],"warning_range":[0,1]})", R"(invalid type: string "42", expected f64)"},
      {R"({"channel_type":"gauge","id":"g","label":"G","Value":1,"min":0,"max":2,"unit":"u","normal_range":[0,1],"warning_range":[0,1]})", "missing field `value`"},
      {R"({"channel_type":"gauge","id":"g","label":"G","value":1,"max":2,"normal_range":[0,1],"warning_range":[0,1]})", "missing field `min`"},
      {R"({"channel_type":"gauge","id":"g","label":"G","value":1,"min":0,"max":2,"unit":"u","normal_range":[0,1]})", "missing field `warning_range`"},
      {R"({"channel_type":"fieldmap","id":"f","label":"F","grid_x":[],"grid_y":[],"values":[]})", "missing field `unit`"},
      // genome tracks, circular maps, media
      {R"({"channel_type":"genome_track","id":"g","label":"G","sequence_length":"1000","tracks":[],"segments":[],"unit":"u"})", R"(invalid type: string "1000", expected f64)"},
      {R"({"channel_type":"genome_track","id":"g","label":"G","sequence_length":true,"tracks":[],"segments":[],"unit":"u"})", "invalid type: boolean `true`, expected f64"},
      {R"({"channel_type":"genome_track","id":"g","label":"G","sequence_length":1,"tracks":["a",2],"segments":[],"unit":"u"})", "invalid type: integer `2`, expected a string"},
      {R"({"channel_type":"genome_track","id":"g","label":"G","sequence_length":1,"tracks":[],"segments":{},"unit":"u"})", "invalid type: map, expected a sequence"},
      {R"({"channel_type":"genome_track","id":"g","label":"G","sequence_length":1,"segments":[]})", "missing field `tracks`"},
      {R"({"channel_type":"circular_map","id":"c","label":"C","sequence_length":1,"tracks":[],"segments":[],"unit":"u"})", "missing field `rings`"},
      {R"({"channel_type":"circular_map","label":"C","sequence_length":1,"arcs":[],"unit":"u"})", "missing field `id`"},
      {R"({"channel_type":"game_scene","id":"g","label":"G"})", "missing field `scene`"},
      {R"({"channel_type":"soundscape","id":"s","label":"S"})", "missing field `definition`"},
      // colour grids
      {R"({"channel_type":"color_grid","id":"c","label":"C","cols":2.0,"rows":1,"colors":[]})", "invalid type: floating point `2.0`, expected usize"},
      {R"({"channel_type":"color_grid","id":"c","label":"C","cols":2,"rows":-1,"colors":[]})", "invalid value: integer `-1`, expected usize"},
      {R"({"channel_type":"color_grid","id":"c","label":"C","cols":"2","rows":1,"colors":[]})", R"(invalid type: string "2", expected usize)"},
      {R"({"channel_type":"color_grid","id":"c","label":"C","cols":null,"rows":1,"colors":[]})", "invalid type: null, expected usize"},
      {R"({"channel_type":"color_grid","id":"c","label":"C","cols":1,"rows":1,"colors":[[1,0,0]]})", "invalid length 3, expected an array of length 4"},
      {R"({"channel_type":"color_grid","id":"c","label":"C","cols":1,"rows":1,"colors":[[1,0,0,1,1]]})", "invalid length 5, expected 4 elements in sequence"},
      {R"({"channel_type":"color_grid","id":"c","label":"C","cols":1,"rows":1,"colors":[{}]})", "invalid type: map, expected an array of length 4"},
      {R"({"channel_type":"color_grid","id":"c","label":"C","cols":1,"rows":1,"colors":[[1,"x"]]})", R"(invalid type: string "x", expected f32)"},
      {R"({"channel_type":"color_grid","id":"c","label":"C","cols":1,"rows":1,"colors":[[1,0,0,1,"x"]]})", "invalid length 5, expected 4 elements in sequence"},
      {R"({"channel_type":"color_grid","id":"c","label":"C","cols":1,"rows":1,"colors":{}})", "invalid type: map, expected a sequence"},
      {R"({"channel_type":"color_grid","id":"c","label":"C","cols":1})", "missing field `rows`"},
      {R"({"channel_type":"color_grid","id":"c","label":"C","cols":1,"rows":1,"colors":[],"reveal_fraction":"1"})", R"(invalid type: string "1", expected f64)"},
      // the array form: a short array names the missing field's position, a long one its length
      {R"(["bar","b","L"])", "invalid length 2, expected struct variant DataBinding::Bar with 5 elements"},
      {R"(["bar","b","L",["a"],[1],"u","x"])", "invalid length 6, expected 5 elements in sequence"},
      {R"(["bar"])", "invalid length 0, expected struct variant DataBinding::Bar with 5 elements"},
      {R"(["timeseries","t","T","s","v","u",[]])", "invalid length 6, expected struct variant DataBinding::TimeSeries with 7 elements"},
      {R"(["distribution","d","D","u",[],1,2,3,4])", "invalid length 8, expected 7 elements in sequence"},
      {R"(["gauge","g","G",1,0,2,"u",[0,1]])", "invalid length 7, expected struct variant DataBinding::Gauge with 8 elements"},
      {R"(["gauge","g","G",1,0,2,"u",[0,1],[0,1],9])", "invalid length 9, expected 8 elements in sequence"},
      {R"(["heatmap","h","H",[],[],[]])", "invalid length 5, expected struct variant DataBinding::Heatmap with 6 elements"},
      {R"(["spectrum","p","P",[],[]])", "invalid length 4, expected struct variant DataBinding::Spectrum with 5 elements"},
      {R"(["scatter","s","S"])", "invalid length 2, expected struct variant DataBinding::Scatter with 8 elements"},
      {R"(["scatter","s","S",[1],[2]])", "invalid length 7, expected struct variant DataBinding::Scatter with 8 elements"},
      {R"(["scatter","s","S",[1],[2],[],"x",""])", "invalid length 7, expected struct variant DataBinding::Scatter with 8 elements"},
      {R"(["scatter","s","S",[1],[2],[],"","","u",1])", "invalid length 9, expected 8 elements in sequence"},
      {R"(["scatter3d","s","S",[1],[2]])", "invalid length 4, expected struct variant DataBinding::Scatter3D with 10 elements"},
      {R"(["scatter3d","s","S",[1],[2],[3]])", "invalid length 9, expected struct variant DataBinding::Scatter3D with 10 elements"},
      {R"(["circular_map","c","C",5386,["r"],[]])", "invalid length 5, expected struct variant DataBinding::CircularMap with 6 elements"},
      {R"(["circular_map","c","C",5386,["r"],[],"bp",0])", "invalid length 7, expected 6 elements in sequence"},
      {R"(["genome_track","g","G",1,[2],[],"u"])", "invalid type: integer `2`, expected a string"},
      {R"(["game_scene","g","G"])", "invalid length 2, expected struct variant DataBinding::GameScene with 3 elements"},
      {R"(["game_scene","g","G",{},1])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["soundscape","s","S"])", "invalid length 2, expected struct variant DataBinding::Soundscape with 3 elements"},
      {R"(["color_grid","c","C",3,2])", "invalid length 4, expected struct variant DataBinding::ColorGrid with 6 elements"},
      {R"(["color_grid","c","C",3,2,[],1,0])", "invalid length 7, expected 6 elements in sequence"},
  };
  // The rows avoid having two members of the wrong type. A parsed value presents its keys sorted,
  // so two such faults could be met in a different order and give different messages. Several
  // missing fields are fine: they are reported in the order of the fields, so
  // `{"channel_type":"bar"}` names `id`.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(text_error(c.input), c.message);
    EXPECT_EQ(tree_error(c.input), c.message);
    EXPECT_EQ(content_error(c.input), c.message);
  }
}

// Faults of the tag stage: positioned in text, bare elsewhere; a number selects a kind only
// in buffered content.
TEST(DataBindingRead, TagFaultsPerForm) {
  // Unlike the field faults, these need a separate expectation for each form, since the position
  // and the treatment of numeric tags differ.
  struct Case {
    const char* input;
    // The column is that of the last character read. In `{"channel_type":14}` the brace is column
    // 1, the key covers 2 to 15, the colon is 16 and the digits are 17 and 18, so the fault is at
    // column 18. Null means the row makes no check on text.
    const char* text;
    // The same wording as for text but without a position, as a parsed value no longer knows where
    // it came from. Null skips the check.
    const char* tree;
    // A std::string because one row joins a prefix with kKinds at run time. It can't be null,
    // unlike its two neighbours, so this check runs for each row.
    std::string content;
  };
  // The numeric rows show the difference in buffered content. There 2 selects bar, so reading goes
  // on and stops at the missing `id`; 14 is one past the last index and is out of range; -1 can't
  // be an index and gets the same message as in the other forms.
  const Case cases[] = {
      {R"({"id":"x"})", "missing field `channel_type` at line 1 column 10", "missing field `channel_type`",
       "missing field `channel_type`"},
      {"{}", "missing field `channel_type` at line 1 column 2", "missing field `channel_type`",
       "missing field `channel_type`"},
      {"[]", "missing field `channel_type` at line 1 column 2", "missing field `channel_type`",
       "missing field `channel_type`"},
      {R"({"channel_type":2})", "invalid type: integer `2`, expected variant identifier at line 1 column 17",
       "invalid type: integer `2`, expected variant identifier", "missing field `id`"},
      {R"({"channel_type":14})", "invalid type: integer `14`, expected variant identifier at line 1 column 18",
       "invalid type: integer `14`, expected variant identifier",
       "invalid value: integer `14`, expected variant index 0 <= i < 14"},
      {R"({"channel_type":-1})", "invalid type: integer `-1`, expected variant identifier at line 1 column 18",
       "invalid type: integer `-1`, expected variant identifier",
       "invalid type: integer `-1`, expected variant identifier"},
      {R"([2,"b","L",[],[],"u"])", "invalid type: integer `2`, expected variant identifier at line 1 column 2",
       "invalid type: integer `2`, expected variant identifier", ""},
      {R"({"channel_type":"Bar"})", nullptr, nullptr, "unknown variant `Bar`, expected " + kKinds},
      {R"("bar")", R"(invalid type: string "bar", expected internally tagged enum DataBinding at line 1 column 5)",
       R"(invalid type: string "bar", expected internally tagged enum DataBinding)",
       R"(invalid type: string "bar", expected internally tagged enum DataBinding)"},
      {"null", "invalid type: null, expected internally tagged enum DataBinding at line 1 column 4",
       "invalid type: null, expected internally tagged enum DataBinding",
       "invalid type: null, expected internally tagged enum DataBinding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Skips the row whose text message contains kKinds. That message can't be held in a plain
    // character pointer and is checked after the loop.
    if (c.text) {
      EXPECT_EQ(text_error(c.input), c.text);
    }
    if (c.tree) {
      EXPECT_EQ(tree_error(c.input), c.tree);
    }
    EXPECT_EQ(content_error(c.input), c.content);
  }
  // Tag names are case-sensitive. The quoted tag covers columns 17 to 21, and the fault is placed
  // at its closing quote.
  EXPECT_EQ(text_error(R"({"channel_type":"Bar"})"), "unknown variant `Bar`, expected " + kKinds + " at line 1 column 21");
  EXPECT_EQ(tree_error(R"({"channel_type":"Bar"})"), "unknown variant `Bar`, expected " + kKinds);
  // The tag's escapes are decoded before it is compared.
  EXPECT_TRUE(read_data_binding_json(R"(["b\u0061r","b","L",[],[],"u"])").is<DataBinding::Bar>());
}

// Where the forms differ: repeated keys (a parsed value keeps the last) and member order (a
// parsed value presents its keys sorted).
TEST(DataBindingRead, RepeatedKeysAndMemberOrder) {
  // The remaining members fit a spectrum and not a bar, so reading succeeds only if the second tag
  // is the one that counts.
  const char* twice_tag =
      R"({"channel_type":"bar","channel_type":"spectrum","id":"x","label":"L","frequencies":[],"amplitudes":[],"unit":"u"})";
  // Column 36 is the closing quote of the second key: the first tag ends at 21, the comma is 22
  // and the key covers 23 to 36. The repetition is noticed at the key, before its value is read.
  EXPECT_EQ(text_error(twice_tag), "duplicate field `channel_type` at line 1 column 36");
  EXPECT_EQ(content_error(twice_tag), "duplicate field `channel_type`");
  // json::parse has already replaced the first tag with the second, so the reader sees one tag and
  // has no duplicate to report.
  EXPECT_TRUE(read_data_binding(json::parse(twice_tag)).is<DataBinding::Spectrum>());

  // Both labels hold the same value, which shows that repeating a field is itself the fault,
  // whether or not the values agree.
  const char* twice_label = R"({"channel_type":"bar","id":"b","label":"L","label":"L","categories":[],"values":[],"unit":"u"})";
  // No position here, in contrast to the repeated tag above: this is a fault of a field, and those
  // are bare when a whole text is read.
  EXPECT_EQ(text_error(twice_label), "duplicate field `label`");
  EXPECT_EQ(content_error(twice_label), "duplicate field `label`");
  EXPECT_EQ(read_data_binding(json::parse(twice_label)).label(), "L");

  // The duplicate is found before the second value is looked at.
  const char* twice_arcs = R"({"channel_type":"circular_map","id":"c","label":"C","sequence_length":1,"rings":[],"arcs":[],"arcs":7,"unit":"u"})";
  // The second value, 7, would be a type fault for a sequence. Getting the duplicate message
  // instead proves the order of the two checks.
  EXPECT_EQ(text_error(twice_arcs), "duplicate field `arcs`");

  // The alias names the field it stands for, in either order and on every form.
  for (const char* both : {
           R"({"channel_type":"distribution","id":"d","label":"D","unit":"u","values":[],"mean":1,"std":1,"comparison_value":1,"patient_value":2})",
           R"({"channel_type":"distribution","id":"d","label":"D","unit":"u","values":[],"mean":1,"std":1,"patient_value":2,"comparison_value":1})"}) {
    EXPECT_EQ(text_error(both), "duplicate field `comparison_value`");
    // The alias and the field name are different keys to json::parse, so both survive parsing.
    // That's why a parsed value reports this duplicate although it can't report a repeated
    // `label`.
    EXPECT_EQ(tree_error(both), "duplicate field `comparison_value`");
  }

  // Two faults: text reports the one written first, a parsed value the one whose key sorts first.
  const char* two_faults = R"({"channel_type":"bar","unit":2,"id":1,"label":"L","categories":[],"values":[]})";
  // `unit` is written before `id`, so its value 2 is the one named.
  EXPECT_EQ(text_error(two_faults), "invalid type: integer `2`, expected a string");
  EXPECT_EQ(content_error(two_faults), "invalid type: integer `2`, expected a string");
  // Sorted, the keys run categories, channel_type, id, label, unit, values, so `id` with its 1 is
  // met before `unit`.
  EXPECT_EQ(tree_error(two_faults), "invalid type: integer `1`, expected a string");
}

// Text: a fault of the text or of the tag anywhere in the channel is reported before any fault
// of a field, whatever their order; after the channel only white space may follow.
TEST(DataBindingRead, TextFaultsComeBeforeFieldFaults) {
  // The wrong `id` is met first, at column 28, yet the broken syntax at column 42 wins. The reader
  // must therefore get to the end of the channel before it reports a field fault.
  EXPECT_EQ(text_error(R"({"channel_type":"bar","id":5,"label":"L",])"), "key must be a string at line 1 column 42");
  // The text stops right after the 5, so the end is reported at column 28, the last character
  // present, and the wrong type of `id` is not mentioned.
  EXPECT_EQ(text_error(R"({"channel_type":"bar","id":5)"), "EOF while parsing an object at line 1 column 28");
  // The tag comes after the bad field here, so the field can't be judged when it is met. The
  // second tag is found at its key, which ends at column 55.
  EXPECT_EQ(text_error(R"({"id":5,"channel_type":"bar","label":"L","channel_type":"bar"})"),
            "duplicate field `channel_type` at line 1 column 55");
  // With an unknown kind there are no fields to check `id` against, so the tag fault is the one
  // reported, at the closing quote of `"pie"`.
  EXPECT_EQ(text_error(R"({"id":5,"label":"L","channel_type":"pie"})"),
            "unknown variant `pie`, expected " + kKinds + " at line 1 column 40");
  // Column 0 because no character has been read.
  EXPECT_EQ(text_error(""), "EOF while parsing a value at line 1 column 0");
  // The channel ends at column 25 and the space is 26, so the fault is placed at the bracket that
  // opens the second value.
  EXPECT_EQ(text_error(R"(["bar","b","L",[],[],"u"] [])"), "trailing characters at line 1 column 27");
  // A field fault still comes before trailing characters.
  EXPECT_EQ(text_error(R"(["bar",1,"L",[],[],"u"] x)"), "invalid type: integer `1`, expected a string");

  // Nesting is bounded, also inside an ignored member and behind a field fault.
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The members without their braces, so that a further member can be appended inside the same
  // object.
  const std::string bar = R"("channel_type":"bar","id":"b","label":"L","categories":[],"values":[],"unit":"u")";
  // An ignored member is still walked through for syntax and depth. A hundred arrays inside the
  // channel's own object are within the limit.
  EXPECT_NO_THROW(read_data_binding_json("{" + bar + R"(,"deep":)" + nested(100) + "}"));
  // `id` has the wrong type and comes first, so the depth fault must win over it, like the other
  // faults of the text.
  const std::string too_deep = std::string(R"({"channel_type":"bar","id":5,"deep":)") + nested(200) + "}";
  // Searching backwards from position 0 can match only at the start, which makes this a test for a
  // prefix. The column is left open, so the test doesn't fix the exact depth at which reading
  // stops; the full message is printed on failure.
  EXPECT_EQ(text_error(too_deep).rfind("recursion limit exceeded at line 1 column ", 0), 0u) << text_error(too_deep);
}

// Covers the list readers, where positions differ from those of a single channel, along with empty
// lists and lists that mix the object and array spellings.
TEST(DataBindingRead, Lists) {
  const char* good = R"({"channel_type":"bar","id":"a","label":"L","categories":[],"values":[],"unit":"u"})";
  // The good channel is 82 characters long and fills columns 2 to 83. After the comma at 84, the
  // second one takes 85 to 113, which gives the column expected below.
  const std::string list = std::string("[") + good + R"(,{"channel_type":"bar","id":5}])";
  // Inside a list every fault carries a position: a field's the one just after its channel.
  EXPECT_EQ(error_text<serial::ReadError>([&] { read_data_bindings_json(list); }),
            "invalid type: integer `5`, expected a string at line 1 column 113");
  // A parsed list has no positions to offer, so the message is the same as for a single channel.
  EXPECT_EQ(error_text<serial::ReadError>([&] { read_data_bindings(json::parse(list)); }), "invalid type: integer `5`, expected a string");
  // A tag fault keeps its own place at the closing quote of `"pie"`, column 22, rather than moving
  // to the end of the channel.
  EXPECT_EQ(error_text<serial::ReadError>([&] { read_data_bindings_json(R"([{"channel_type":"pie"}])"); }),
            "unknown variant `pie`, expected " + kKinds + " at line 1 column 22");
  // A lone channel is not taken as a list of one. The type is judged before the brace is consumed,
  // hence column 0.
  EXPECT_EQ(error_text<serial::ReadError>([&] { read_data_bindings_json(good); }), "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(error_text<serial::ReadError>([&] { read_data_bindings(json::parse(good)); }), "invalid type: map, expected a sequence");

  EXPECT_TRUE(read_data_bindings_json(" [ ] ").empty());
  // json::array() is needed here: a default-constructed json is null, not an empty list.
  EXPECT_TRUE(read_data_bindings(json::array()).empty());
  // Rows 0 and 13 are picked by position, so the checks below depend on color_grid staying at
  // index 13 in the table.
  const auto three = read_data_bindings_json(std::string("[\n") + kKindCases[0].object + ",\n" + kKindCases[13].array +
                                             ",\n" + good + "\n]");
  // An assertion that ends the test, because the next lines index into the vector.
  ASSERT_EQ(three.size(), 3u);
  EXPECT_TRUE(three[1].is<DataBinding::ColorGrid>());
  EXPECT_EQ(three[2].id(), "a");
}

// Free JSON inside a channel must keep the difference between integer and float and between signed
// and unsigned, since the writer relies on it to give back 3 and 3.0 as they came.
TEST(DataBindingRead, FreeJsonValuesKeepTheirKinds) {
  const DataBinding b = read_data_binding_json(
      R"({"channel_type":"genome_track","id":"g","label":"G","sequence_length":-2.5,"tracks":[],"segments":[3,3.0,-4,null,"s",[1,[2]],{"z":{"y":1,"x":2},"a":1,"a":[]}],"unit":""})");
  // The reference points into b, so it stays usable for the rest of the test, including the check
  // made after the copy has been changed. The tag in the text makes the pointer non-null.
  const auto& g = *b.get_if<DataBinding::GenomeTrack>();
  EXPECT_EQ(g.sequence_length, -2.5);
  ASSERT_EQ(g.segments.size(), 7u);
  EXPECT_TRUE(g.segments[0].get().is_number_unsigned());
  EXPECT_TRUE(g.segments[1].get().is_number_float());
  // nlohmann's is_number_integer is true for signed and unsigned integers alike. For -4 it rules
  // out a float.
  EXPECT_TRUE(g.segments[2].get().is_number_integer());
  EXPECT_TRUE(g.segments[3].is_null());
  // The repeated `a` inside a segment keeps its last value even when read from text. The duplicate
  // check applies to the channel's own fields, not to keys within free JSON.
  EXPECT_EQ(g.segments[6].get(), json::parse(R"({"a":[],"z":{"x":2,"y":1}})"));
  EXPECT_EQ(write_json(b),
            R"({"channel_type":"genome_track","id":"g","label":"G","sequence_length":-2.5,"tracks":[],"segments":[3,3.0,-4,null,"s",[1,[2]],{"a":[],"z":{"x":2,"y":1}}],"unit":""})");

  // A copy shares nothing with its original.
  DataBinding copy = b;
  // Changes a nested value, which would show through in the original if the copy shared its JSON
  // storage.
  copy.get_if<DataBinding::GenomeTrack>()->segments[6].get()["a"] = 1;
  EXPECT_EQ(g.segments[6].get()["a"], json::array());
}

// A stored channel with a non-finite number (written as null) reads back, the number as NaN.
TEST(DataBindingRead, NullInAFloatPlaceReadsAsNaN) {
  // Null is placed in single numbers, in lists, in fixed-size bands and colours, and in a field
  // that has a default, with both the object and the array spelling.
  const char* cases[] = {
      R"({"channel_type":"distribution","id":"d","label":"D","unit":"u","values":[1,null],"mean":null,"std":null,"comparison_value":null})",
      R"({"channel_type":"gauge","id":"g","label":"G","value":null,"min":0,"max":1,"unit":"u","normal_range":[null,1.0],"warning_range":[0.0,null]})",
      R"(["genome_track","g","G",null,[],[],"u"])",
      R"(["color_grid","c","C",1,1,[[null,0.0,0.0,1.0]],null])",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const DataBinding b = read_data_binding_json(text);
    // Three ways back: through the written text, through the value form, and from the parsed
    // original. Each must write the same text as b.
    for (const DataBinding& again : {read_data_binding_json(write_json(b)), read_data_binding(to_value(b)),
                                     read_data_binding(json::parse(text))}) {
      // Compares the text and not the numbers, because NaN is unequal to itself and a comparison
      // of values would fail on a correct result.
      EXPECT_EQ(write_json(again), write_json(b));
    }
  }
  const DataBinding d = read_data_binding_json(cases[0]);
  EXPECT_TRUE(std::isnan(d.get_if<DataBinding::Distribution>()->values[1]));
  EXPECT_TRUE(std::isnan(d.get_if<DataBinding::Distribution>()->comparison_value));
  const DataBinding c = read_data_binding_json(cases[3]);
  EXPECT_TRUE(std::isnan(c.get_if<DataBinding::ColorGrid>()->colors[0][0]));
  // An explicit null is not the same as an absent field: leaving `reveal_fraction` out gives 1.0,
  // while null gives NaN.
  EXPECT_TRUE(std::isnan(c.get_if<DataBinding::ColorGrid>()->reveal_fraction));

  // Written from non-finite values, read back.
  DataBinding::Gauge g;
  g.value = INFINITY;
  // One bound is infinite and the other finite, so the written band holds a null next to a number
  // and must still read as an array of length 2.
  g.normal_range = {-INFINITY, 1.0};
  const std::string written = write_json(DataBinding(g));
  EXPECT_NE(written.find(R"("value":null)"), std::string::npos);
  // Infinity doesn't survive the round trip. It is written as null, and null reads as NaN, so the
  // sign and the size are lost.
  EXPECT_TRUE(std::isnan(read_data_binding_json(written).get_if<DataBinding::Gauge>()->value));
}

// Colour components are stored as f32 although JSON numbers are read as doubles. A value too large
// for f32 becomes infinite instead of being refused.
TEST(DataBindingRead, ColourComponentsNarrowToSinglePrecision) {
  const DataBinding b = read_data_binding_json(R"(["color_grid","c","C",1,1,[[0.1,1e39,-1e39,3.4028235e38]],0.25])");
  const auto& grid = *b.get_if<DataBinding::ColorGrid>();
  // The f suffix matters: 0.1 as a double differs from 0.1f, so comparing with a plain 0.1 would
  // fail.
  EXPECT_EQ(grid.colors[0][0], 0.1f);
  // 1e39 is a finite double but lies above the largest float, about 3.4e38.
  EXPECT_EQ(grid.colors[0][1], INFINITY);
  EXPECT_EQ(grid.colors[0][2], -INFINITY);
  // The largest finite float must stay finite, which marks the upper edge of the range that
  // narrows without overflow.
  EXPECT_EQ(grid.colors[0][3], 3.4028235e38f);
  EXPECT_EQ(grid.reveal_fraction, 0.25);
}

// Grid channels multiply their axes into cells: more than 16 Mi cells, or a product that
// overflows, is refused on every form; the limit itself is accepted.
TEST(DataBindingRead, GridCellCountIsBounded) {
  // Takes the sizes as text so that values up to the top of the 64-bit range can be written as
  // they are. The colours are left empty: the bound is on cols times rows, not on the number of
  // colours supplied.
  auto grid = [](std::string cols, std::string rows) {
    return R"(["color_grid","c","C",)" + cols + "," + rows + ",[]]";
  };
  // 4096 x 4096 is 16777216, exactly the limit, so the comparison must be inclusive.
  EXPECT_NO_THROW(read_data_binding_json(grid("4096", "4096")));
  // 4097 x 4096 is 16781312, just over. 9223372036854775808 is 2^63, and times 4 it is 2^65, which
  // wraps to 0 in 64 bits and would pass a check made on the wrapped product. The last row doesn't
  // overflow at all, but its product is the largest 64-bit number.
  for (const auto& [input, message] : std::vector<std::pair<std::string, std::string>>{
           {grid("4097", "4096"), "invalid value: grid of 4097 x 4096 cells, expected at most 16777216 cells"},
           {grid("9223372036854775808", "4"),
            "invalid value: grid of 9223372036854775808 x 4 cells, expected at most 16777216 cells"},
           {grid("1", "18446744073709551615"),
            "invalid value: grid of 1 x 18446744073709551615 cells, expected at most 16777216 cells"}}) {
    EXPECT_EQ(text_error(input), message);
    EXPECT_EQ(tree_error(input), message);
    EXPECT_EQ(content_error(input), message);
  }

  // Builds a list of n empty strings. The bound depends on the number of labels alone, so empty
  // ones keep the text short.
  auto labels = [](std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += i ? ",\"\"" : "\"\"";
    return out + "]";
  };
  // The same for numeric axes: n zeros, with a comma before each one but the first.
  auto numbers = [](std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += i ? ",0" : "0";
    return out + "]";
  };
  // Here the sizes come from the lengths of the label lists and not from stated numbers. `values`
  // is empty, so the refusal can't stem from the amount of data.
  const std::string heatmap = R"({"channel_type":"heatmap","id":"h","label":"H","x_labels":)" + labels(4097) +
                              R"(,"y_labels":)" + labels(4096) + R"(,"values":[],"unit":"u"})";
  EXPECT_EQ(text_error(heatmap), "invalid value: grid of 4097 x 4096 cells, expected at most 16777216 cells");
  // 5000 x 5000 makes 25000000 cells. This one goes through the parsed value and the heatmap
  // through text, so both axis-based kinds are covered.
  const std::string fieldmap = R"({"channel_type":"fieldmap","id":"f","label":"F","grid_x":)" + numbers(5000) +
                               R"(,"grid_y":)" + numbers(5000) + R"(,"values":[],"unit":"u"})";
  EXPECT_EQ(tree_error(fieldmap), "invalid value: grid of 5000 x 5000 cells, expected at most 16777216 cells");
}

// Inside other records: a channel member read through the record tables of the toolkit.
struct Envelope {
  std::vector<DataBinding> bindings;
  // A required member: leaving it out is a fault of the envelope itself, not of a channel.
  DataBinding binding;
};
// Declared here and defined further down, because its body needs the Record specialization. That
// has to sit outside the unnamed namespace, which is why the namespaces are closed and opened
// again around it.
void read_value(serial::Source& s, Envelope& v);

}  // namespace
}  // namespace orvane::types

// The table that read_record works from. Envelope lives in an unnamed namespace, yet its members
// are visible in the enclosing one, so the qualified name orvane::types::Envelope finds it within
// this source file.
template <> struct orvane::core::serial::Record<orvane::types::Envelope> {
  static constexpr std::string_view name = "Envelope";
  // Pairs each JSON key with a member pointer. The key is what the input must contain and what a
  // missing field message names.
  static constexpr auto fields = std::make_tuple(field("bindings", &orvane::types::Envelope::bindings),
                                                 field("binding", &orvane::types::Envelope::binding));
};

namespace orvane::types {
namespace {

void read_value(serial::Source& s, Envelope& v) { serial::read_record(s, v); }

// Reads channels as members of another record, both singly and in a vector, and checks where
// faults are placed once a channel is no longer the whole input.
TEST(DataBindingRead, AsAMemberOfAnotherRecord) {
  const std::string bar = R"({"channel_type":"bar","id":"b","label":"L","categories":[],"values":[],"unit":"u"})";
  const std::string text = R"({"bindings":[)" + bar + "]," + R"("binding":)" + bar + "}";
  const Envelope e = serial::read_json<Envelope>(text);
  EXPECT_EQ(e.bindings.size(), 1u);
  EXPECT_EQ(serial::from_value<Envelope>(json::parse(text)).binding.id(), "b");
  // The envelope's own missing field does carry a position, the closing brace at column 15,
  // although the text is read as a whole.
  EXPECT_EQ(error_text<serial::ReadError>([&] { serial::read_json<Envelope>(R"({"bindings":[]})"); }), "missing field `binding` at line 1 column 15");
  // A fault of the channel's fields is placed just after the channel.
  EXPECT_EQ(error_text<serial::ReadError>([&] { serial::read_json<Envelope>(R"({"bindings":[{"channel_type":"bar","id":5}],"binding":null})"); }),
            "invalid type: integer `5`, expected a string at line 1 column 42");

  // Buffered by an enclosing record, the tag may be the variant index; not in a parsed value.
  const json numeric = json::parse(R"({"bindings":[],"binding":{"channel_type":2,"id":"b","label":"L","categories":[],"values":[],"unit":"u"}})");
  // Converts the parsed value into buffered content, the form in which a numeric tag is accepted.
  // The same json is used again below to show the refusal.
  const serial::Content op = serial::value_to_content(numeric);
  serial::ContentSource buffered_op(op);
  Envelope from_content;
  // Calls the reader directly on the content source, so the envelope and the channel inside it are
  // both read from buffered content.
  read_value(buffered_op, from_content);
  // The tag 2 is the index of bar, counted from 0 after timeseries and distribution.
  EXPECT_TRUE(from_content.binding.is<DataBinding::Bar>());
  // The same data read straight from the parsed value is refused, without a position, so the
  // difference lies in the source and not in the record around the channel.
  EXPECT_EQ(error_text<serial::ReadError>([&] { serial::from_value<Envelope>(numeric); }),
            "invalid type: integer `2`, expected variant identifier");
}

}  // namespace
}  // namespace orvane::types
