// Test tool: runs one compiler on standard input and writes its result to standard output.
//   scene [--faceted]      {"grammar", "data"} -> scene JSON
//   report RULE,...        {"grammar", "data"} -> design-check report JSON
//   binding [--domain D]   a data channel -> rows (line 1) and scene (line 2)
//   describe               a data channel -> its description
//   dashboard              {"bindings", "max_columns", "title", "domain"} -> composed dashboard
//   equation               notation text -> primitives
// Unreadable input: the reader's message on standard error, exit status 2.

#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/compiler/binding_compiler.hpp"
#include "orvane/compiler/dashboard.hpp"
#include "orvane/compiler/describe.hpp"
#include "orvane/compiler/equation.hpp"
#include "orvane/compiler/grammar_compiler.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"
#include "orvane/scene/scene_json.hpp"
#include "orvane/types/data_binding.hpp"

namespace {

using namespace orvane;
namespace serial = core::serial;
using nlohmann::json;

// Signals a command-line mistake, kept apart from serial::ReadError so that main can answer with a
// different exit status.
struct UsageError {
  std::string message;
};

// Goes through the project's reader rather than json::parse, whose own exception types main does
// not catch.
json parse(const std::string& text) { return serial::read_json<serial::JsonValue>(text).get(); }

// A missing member and an explicit null look the same to callers. The result refers into `doc`, so
// `doc` must outlive it.
const json& key(const json& doc, const char* name) {
  // Static because a reference to it is returned; an ordinary local would be gone by then.
  static const json null_value;
  if (!doc.is_object()) throw serial::ReadError("invalid type: expected an object");
  const auto it = doc.find(name);
  return it == doc.end() ? null_value : *it;
}

// Missing or null data means zero rows, while any other non-array is an error. The elements
// themselves are not checked here.
compiler::Rows rows_of(const json& data) {
  if (data.is_null()) return {};
  if (!data.is_array()) throw serial::ReadError("invalid type: \"data\", expected an array");
  return compiler::Rows(data.begin(), data.end());
}

// Appends each row's JSON to one string, with a comma before all but the first; no rows give "[]".
std::string rows_text(const compiler::Rows& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    serial::JsonTextSink sink(out);
    serial::write_json_value(sink, rows[i]);
  }
  return out + "]";
}

// A number, null or other non-string counts as absent and raises no error.
std::optional<std::string> optional_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

// Returns 0 once a mode has written its result; failures leave as exceptions, which main turns
// into messages and exit statuses.
int run(const std::vector<std::string>& args, const std::string& input) {
  const std::string mode = args.empty() ? "" : args[0];
  if (mode == "scene" || mode == "report") {
    const json doc = parse(input);
    const compiler::GrammarExpr e = compiler::read_grammar(key(doc, "grammar"));
    const compiler::Rows rows = rows_of(key(doc, "data"));
    if (mode == "scene") {
      const bool faceted = args.size() > 1 && args[1] == "--faceted";
      std::cout << scene::write_scene_json(faceted ? compiler::GrammarCompiler::compile_faceted(e, rows)
                                                   : compiler::GrammarCompiler::compile(e, rows))
                << "\n";
      return 0;
    }
    std::vector<compiler::TufteConstraintImpl> rules;
    // "A,B" gives two rules, and a trailing comma adds no empty name. Without the argument the
    // list stays empty and the report is made with no rules.
    if (args.size() > 1) {
      std::stringstream list(args[1]);
      std::string name;
      while (std::getline(list, name, ',')) {
        // Holds no value until the lookup succeeds; the throw below keeps an unset rule out of the
        // list.
        compiler::TufteConstraintImpl rule;
        if (!compiler::constraint_from_name(name, rule)) throw UsageError{"unknown rule " + name};
        rules.push_back(rule);
      }
    }
    std::cout << compiler::write_report_json(compiler::GrammarCompiler::compile_with_constraints(e, rows, rules).second)
              << "\n";
    return 0;
  }
  if (mode == "binding" || mode == "describe") {
    const types::DataBinding binding = types::read_data_binding_json(input);
    if (mode == "describe") {
      std::cout << compiler::describe_binding(binding) << "\n";
      return 0;
    }
    std::optional<std::string> domain;
    // The flag counts only directly after the mode and with a value following; a bare "--domain"
    // leaves the domain unset.
    if (args.size() > 2 && args[1] == "--domain") domain = args[2];
    // The rows as asked for; the scene by the channel's own road, which skips them.
    const auto [e, rows] = compiler::DataBindingCompiler::compile(binding, domain);
    std::cout << rows_text(rows) << "\n"
              << scene::write_scene_json(compiler::DataBindingCompiler::compile_scene(binding, domain).scene) << "\n";
    return 0;
  }
  if (mode == "dashboard") {
    const json doc = parse(input);
    const std::vector<types::DataBinding> bindings = types::read_data_bindings(key(doc, "bindings"));
    compiler::DashboardConfig config;
    const json& columns = key(doc, "max_columns");
    // Only a number held as unsigned is used: -2, 2.5, "3" or a missing member gives one column.
    config.layout.value = compiler::DashboardGrid{columns.is_number_unsigned() ? columns.get<std::uint64_t>() : 1};
    config.title = optional_text(key(doc, "title"));
    config.domain = optional_text(key(doc, "domain"));
    const compiler::ComposedDashboard d = compiler::build_dashboard(bindings, config);
    // Assembled by hand because the scene arrives as finished JSON text; it is inserted unquoted,
    // so that it nests as an object and not as a string.
    std::cout << "{\"columns\":" << d.columns << ",\"panel_count\":" << d.panel_count << ",\"rows\":" << d.rows
              << ",\"scene\":" << scene::write_scene_json(d.scene) << "}\n";
    return 0;
  }
  if (mode == "equation") {
    // Drops the line ending that a shell or editor adds, so "x\r\n" compiles as "x"; line breaks
    // inside the text stay.
    std::string text = input;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const compiler::EquationCompiler eq{0.0, 0.0, 10.0, scene::Color{0.0f, 0.0f, 0.0f, 1.0f}};
    std::cout << serial::write_json(eq.compile(text)) << "\n";
    return 0;
  }
  // Reached for an unknown mode and also with no arguments, where the mode is the empty string.
  throw UsageError{"usage: orvane-compile-fixture scene|report|binding|describe|dashboard|equation"};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Standard input is read to its end before the arguments are looked at, so even a usage error
  // appears only after input closes. The extra parentheses keep this from being parsed as a
  // function declaration.
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  try {
    return run(args, input);
  } catch (const serial::ReadError& e) {
    std::cerr << e.what() << "\n";
    return 2;
  } catch (const UsageError& e) {
    std::cerr << e.message << "\n";
    return 64;
  }
}
