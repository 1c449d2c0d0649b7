#include "orvane/handlers/grammar_line.hpp"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/compiler/flat_rows.hpp"
#include "orvane/core/serial/json.hpp"
#include "orvane/core/serial/json_value.hpp"

namespace orvane::handlers {

namespace {

namespace od = simdjson::ondemand;

// Where the quick read stops: the strict reader reads the line instead.
struct HandBack {};

template <class T> T take(simdjson::simdjson_result<T>&& r) {
  T v;
  if (std::move(r).get(v) != simdjson::SUCCESS) throw HandBack{};
  return v;
}
std::string_view take(std::string_view v) { return v; }

std::string_view trimmed(std::string_view t) {
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
  return t;
}

// The text of a string whose bytes start at `p`, after its opening quote: only when it holds no
// escape and no control byte, so that it is the very bytes the strict reader gives (the scanner
// has checked the UTF-8 of the whole line).
std::string_view plain_string(const char* p, const char* end) {
  const auto* q = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
  if (q == nullptr) throw HandBack{};
  const std::string_view s(p, static_cast<std::size_t>(q - p));
  for (const char c : s) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) throw HandBack{};
  }
  return s;
}

// Deepest nesting of arrays and objects in a value's text.
int nesting(std::string_view raw) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The whole text of a value. A value nested far enough to come near the strict reader's limit
// counted from the line's start is left to it.
std::string_view raw_of(od::value& v) {
  std::string_view raw;
  switch (take(v.type())) {
    case od::json_type::object: {
      od::object o = take(v.get_object());
      raw = take(o.raw_json());
      break;
    }
    case od::json_type::array: {
      od::array a = take(v.get_array());
      raw = take(a.raw_json());
      break;
    }
    default: return trimmed(take(v.raw_json_token()));
  }
  if (nesting(raw) > 100) throw HandBack{};
  return raw;
}

// A member read by the strict reader from its own text: the same value by construction.
template <class T> void read_strict(od::value& v, T& out) { out = core::serial::read_json<T>(raw_of(v)); }

// A number as the strict reader reads it: an integer keeps the kind of its sign, anything else
// (an integer past 64 bits too) is a float; a float past the range of doubles is its error. The
// token's form is checked here. A float of at most 19 digits is read by the scanner, whose
// reading of such digits is correctly rounded, the strict reader's double; longer ones (which it
// misreads: 0.1000000000000000055511151231257827 came back as 4e-16) and its failures are read
// here as the strict reader reads them.
void put_number(compiler::FlatRows& rows, std::size_t column, std::string_view t, od::value& value) {
  // A token of at most 20 bytes is an integer of at most 20 digits, or a float of at most 19 (its
  // point or exponent takes a byte): the scanner reads it in one pass as the strict reader does,
  // checking its form; what it refuses (a 20-digit integer past 64 bits, a float past the range
  // of doubles, a malformed token) is read below.
  bool scanner_refused = false;
  if (t.size() <= 20) {
    od::number number;
    if (value.get_number().get(number) == simdjson::SUCCESS) {
      switch (number.get_number_type()) {
        case od::number_type::floating_point_number: return rows.set_float(column, number.get_double());
        case od::number_type::signed_integer: {
          const std::int64_t v = number.get_int64();
          if (t.front() == '-') return rows.set_signed(column, v);
          return rows.set_unsigned(column, static_cast<std::uint64_t>(v));
        }
        case od::number_type::unsigned_integer: return rows.set_unsigned(column, number.get_uint64());
        default: break;
      }
    }
    scanner_refused = true;
  }
  const char* d = t.data();
  const std::size_t n = t.size();
  std::size_t i = 0;
  const bool neg = n > 0 && d[0] == '-';
  if (neg) ++i;
  const auto digit = [&](std::size_t at) { return at < n && d[at] >= '0' && d[at] <= '9'; };
  std::uint64_t mag = 0;
  bool is_float = false;
  std::size_t digits = 0;  // before the exponent
  if (i < n && d[i] == '0') {
    digits = 1;
    if (digit(++i)) throw HandBack{};
  } else if (digit(i)) {
    for (; digit(i); ++i) {
      ++digits;
      const auto v = static_cast<unsigned>(d[i] - '0');
      if (mag > (UINT64_MAX - v) / 10) is_float = true;
      else mag = mag * 10 + v;
    }
  } else {
    throw HandBack{};
  }
  bool fraction = false;  // a point or an exponent
  if (i < n && d[i] == '.') {
    is_float = fraction = true;
    if (!digit(++i)) throw HandBack{};
    for (; digit(i); ++i) ++digits;
  }
  if (i < n && (d[i] == 'e' || d[i] == 'E')) {
    is_float = fraction = true;
    ++i;
    if (i < n && (d[i] == '+' || d[i] == '-')) ++i;
    if (!digit(i)) throw HandBack{};
    while (digit(i)) ++i;
  }
  if (i != n) throw HandBack{};
  if (!is_float) {
    if (!neg) return rows.set_unsigned(column, mag);
    if (mag <= (std::uint64_t{1} << 63)) {
      return rows.set_signed(column, mag == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(mag));
    }
  }
  double f = 0;
  // An integer past 64 bits is rare enough to be read as the strict reader reads it.
  if (!scanner_refused && fraction && digits <= 19 && value.get_double().get(f) == simdjson::SUCCESS)
    return rows.set_float(column, f);
  const auto [end, ec] = std::from_chars(d, d + n, f);
  if (ec == std::errc::result_out_of_range) {
    const std::size_t e = t.find_first_of("eE");
    if (e == std::string_view::npos || e + 1 >= n || d[e + 1] != '-') throw HandBack{};
    f = neg ? -0.0 : 0.0;  // underflow reads as zero
  } else if (ec != std::errc() || end != d + n) {
    throw HandBack{};
  }
  rows.set_float(column, f);
}

// Where each field of a row goes: rows of one dataset mostly list the same fields in the same
// order, so the field at a row's position k is compared with the one at k in the row before,
// and its column is looked up by name only when they differ.
class RowColumns {
 public:
  explicit RowColumns(compiler::FlatRows& rows) : rows_(rows) {}
  /// The column of the key whose bytes start at `raw` (after its opening quote).
  std::size_t at(std::size_t k, const char* raw, const char* end) {
    if (k < known_.size()) {
      // The key of the row before, with no escape in it: the same bytes up to the closing quote.
      const std::string_view before = known_[k].key;
      if (static_cast<std::size_t>(end - raw) > before.size() && raw[before.size()] == '"' &&
          std::memcmp(raw, before.data(), before.size()) == 0) {
        return known_[k].column;
      }
    }
    const std::string_view key = plain_string(raw, end);
    const std::optional<std::size_t> column = rows_.column_for(key);
    if (!column) throw HandBack{};  // too many columns: the generic rows take them
    if (k < known_.size()) known_[k] = {key, *column};
    else known_.push_back({key, *column});
    return *column;
  }

 private:
  struct Known {
    std::string_view key;  // in the request's text
    std::size_t column;
  };
  compiler::FlatRows& rows_;
  std::vector<Known> known_;
};

void read_rows(od::value& v, compiler::FlatRows& rows, const char* end) {
  od::array list = take(v.get_array());
  RowColumns columns(rows);
  for (auto item : list) {
    od::object row = take(take(std::move(item)).get_object());
    rows.begin_row();
    std::size_t k = 0;
    for (auto member : row) {
      od::field f = take(std::move(member));
      const std::size_t column = columns.at(k++, f.key().raw(), end);
      od::value& value = f.value();
      switch (take(value.type())) {
        case od::json_type::number: put_number(rows, column, trimmed(take(value.raw_json_token())), value); break;
        case od::json_type::string:
          if (!rows.set_string(column, plain_string(take(value.get_raw_json_string()).raw(), end))) throw HandBack{};
          break;
        case od::json_type::boolean: {
          const std::string_view t = trimmed(take(value.raw_json_token()));
          if (t != "true" && t != "false") throw HandBack{};
          rows.set_bool(column, t == "true");
          break;
        }
        case od::json_type::null:
          if (trimmed(take(value.raw_json_token())) != "null") throw HandBack{};
          rows.set_null(column);
          break;
        default: throw HandBack{};  // nested values go to the generic rows
      }
    }
  }
}

// Index of `key` in `keys`, once: a key outside them or given again is handed back.
template <std::size_t N> std::size_t member(std::string_view key, const std::string_view (&keys)[N], unsigned& seen) {
  const auto at = static_cast<std::size_t>(std::find(std::begin(keys), std::end(keys), key) - std::begin(keys));
  if (at == N || (seen & (1u << at)) != 0) throw HandBack{};
  seen |= 1u << at;
  return at;
}

void read_params(od::value& v, viz::GrammarRenderRequest& out, const char* end) {
  static constexpr std::string_view kKeys[] = {"session_id", "grammar", "data", "modality", "validate_tufte", "domain"};
  od::object params = take(v.get_object());
  auto rows = std::make_shared<compiler::FlatRows>();
  unsigned seen = 0;
  for (auto m : params) {
    od::field f = take(std::move(m));
    od::value& value = f.value();
    switch (member(plain_string(f.key().raw(), end), kKeys, seen)) {
      case 0: read_strict(value, out.session_id); break;
      case 1: read_strict(value, out.grammar); break;
      case 2: read_rows(value, *rows, end); break;
      case 3: read_strict(value, out.modality); break;
      case 4: read_strict(value, out.validate_tufte); break;
      default: read_strict(value, out.domain); break;
    }
  }
  if ((seen & 7u) != 7u) throw HandBack{};  // session_id, grammar and data are required
  out.data.clear();
  out.flat_data = std::move(rows);
}

// Lines up to a connection's line limit (16 MiB) reuse the thread's scanner, so that each large
// request does not fault a new index in: the index reserves four bytes per byte of the longest
// line read so far, of which only the pages it wrote stay resident (about a byte per byte of row
// text). A longer line gets a scanner that is given back when the read is done.
constexpr std::size_t kKeptScanner = std::size_t{16} << 20;

}  // namespace

std::shared_ptr<viz::GrammarRenderRequest> read_grammar_line(std::string_view line, server::RequestHead& head,
                                                             std::size_t readable_past) {
  static constexpr std::string_view kKeys[] = {"jsonrpc", "method", "params", "id"};
  // A byte-order mark is no JSON to the strict reader.
  if (line.starts_with("\xEF\xBB\xBF")) return nullptr;
  try {
    thread_local od::parser kept;
    std::optional<od::parser> once;
    od::parser& parser = line.size() <= kKeptScanner ? kept : once.emplace();
    // The scanner reads in blocks past the text's end: a copy only when the bytes there are not ours to read.
    std::optional<simdjson::padded_string> copy;
    if (readable_past < simdjson::SIMDJSON_PADDING) copy.emplace(line);
    const simdjson::padded_string_view text =
        copy ? simdjson::padded_string_view(*copy) : simdjson::padded_string_view(line, line.size() + readable_past);
    const char* end = text.data() + text.size();
    od::document doc = take(parser.iterate(text));
    od::object top = take(doc.get_object());
    auto request = std::make_shared<viz::GrammarRenderRequest>();
    unsigned seen = 0;
    std::string jsonrpc;
    for (auto m : top) {
      od::field f = take(std::move(m));
      od::value& value = f.value();
      switch (member(plain_string(f.key().raw(), end), kKeys, seen)) {
        case 0: read_strict(value, jsonrpc); break;
        case 1: read_strict(value, head.method); break;
        case 2: read_params(value, *request, end); break;
        default: {
          const std::string_view raw = raw_of(value);
          // An array or object id past its bound is the strict reader's to refuse.
          if ((raw.front() == '[' || raw.front() == '{') && !server::id_fits(raw)) throw HandBack{};
          nlohmann::json id;
          core::serial::detail::with_json_source(raw, [&](core::serial::Source& s) {
            core::serial::read_json_value(s, id);
          });
          head.id = std::move(id);
        }
      }
    }
    const char* after = nullptr;
    if (doc.current_location().get(after) == simdjson::SUCCESS || (seen & 7u) != 7u) return nullptr;  // more text after
    head.notification = (seen & 8u) == 0;
    return request;
  } catch (const HandBack&) {
  } catch (const core::serial::ReadError&) {
  }
  return nullptr;
}

}  // namespace orvane::handlers
