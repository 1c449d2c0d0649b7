/*
 * Provides the HTTP building blocks: header fields, query parameters, cached encoded bodies,
 * simple responses, percent coding, text checks and dates. The decoders answer malformed input
 * with an empty optional and the checks with false. A date text passes through read_http_date,
 * which steps a DateScanner over one of three layouts and checks the field ranges, and
 * parse_http_date then turns the fields into a clock value. http_date does the reverse.
 */
#include "orvane/web/http.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

namespace orvane::web {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The order follows tm_wday, where Sunday is 0. Fixed tables keep the names English whatever the
// locale.
constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// Changes A to Z alone, independent of the locale; other bytes, including those of UTF-8
// sequences, stay as they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Returns the first field of that name, even if add has stored several. The view points into the
// stored value and is valid until the fields change.
std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [n, v] : fields_)
    if (ascii_iequal(n, name)) return std::string_view(v);
  return std::nullopt;
}

// Drops all fields of that name and appends the new one at the end. name must not point into a
// field stored here, since remove runs before it is copied.
void Headers::set(std::string_view name, std::string value) {
  remove(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

// Keeps existing fields of the same name, for headers that may occur more than once, such as
// set-cookie.
void Headers::add(std::string_view name, std::string value) { fields_.emplace_back(std::string(name), std::move(value)); }

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return ascii_iequal(f.first, name); });
}

// A missing parameter and an empty one both read as an empty view.
std::string_view Request::param(std::string_view name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string_view() : std::string_view(it->second);
}

// Compares decoded keys, so "a%62=2" answers to "ab". The first match decides: "ab" without '='
// gives an empty string, and a value with a broken escape gives nothing, as if it were absent.
std::optional<std::string> Request::query_param(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    auto eq = pair.find('=');
    auto key = percent_decode(pair.substr(0, eq), true);
    if (!key || *key != name) continue;
    if (eq == std::string_view::npos) return std::string();
    return percent_decode(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

const std::optional<std::string>& EncodedForms::get(
    std::size_t slot, const std::function<std::optional<std::string>(std::string_view)>& make) const {
  // Concurrent callers for one slot wait for a single run of make. An empty result is kept too, so
  // a failed encoding is not tried again, but an exception leaves the flag unset and the next call
  // retries. at throws for a slot out of range before forms_ is indexed.
  std::call_once(once_.at(slot), [&] { forms_[slot] = make(body_); });
  return forms_[slot];
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

Response text_response(unsigned status, std::string body) {
  Response r;
  r.status = status;
  r.headers.set("content-type", "text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}

Response json_response(std::string body) {
  Response r;
  r.headers.set("content-type", "application/json");
  r.body = std::move(body);
  return r;
}

Response empty_response(unsigned status) {
  Response r;
  r.status = status;
  return r;
}

// plus_space is for query strings, where '+' means a space; elsewhere it stays a plus sign. The
// result can hold any byte, including NUL and '/', so checks on the content belong after decoding.
std::optional<std::string> percent_decode(std::string_view text, bool plus_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Two more characters must follow the percent sign: "%41" passes with its last index 2 below
      // the size 3, and "%4" fails.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string percent_encode_segment(std::string_view text) {
  std::string out;
  // The unsigned type keeps bytes from 0x80 up positive, so each gives exactly two hexadecimal
  // digits.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else return false;
    // The last continuation byte would be at i + n, so reaching the size means that the sequence
    // is cut off.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range and surrogates. The bytes C0 AF decode
    // to 0x2F, which fits in one byte, so they fail here.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// Refuses control characters other than tab. CR and LF are among them and would otherwise end the
// header line early; bytes from 0x80 up pass.
bool valid_header_value(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

std::string http_date(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

namespace {

constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// Fixed-width fields of a date text; every reader fails on the first byte out of place.
struct DateScanner {
  std::string_view text;
  std::size_t at = 0;
  // Once false it stays false and the readers stop matching, so a caller can chain reads and test
  // once at the end. at moves only over matched text and thus stays within it.
  bool ok = true;

  bool literal(std::string_view s) {
    ok = ok && text.substr(at, s.size()) == s;
    if (ok) at += s.size();
    return ok;
  }
  // Needs exactly n digits. After a failure the returned number is partial and means nothing.
  int digits(std::size_t n) {
    int v = 0;
    for (std::size_t i = 0; ok && i < n; ++i) {
      ok = at < text.size() && text[at] >= '0' && text[at] <= '9';
      if (ok) v = v * 10 + (text[at++] - '0');
    }
    return v;
  }
  template <std::size_t N>
  int name(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; ok && i < N; ++i)
      if (text.substr(at, names[i].size()) == names[i]) {
        at += names[i].size();
        return static_cast<int>(i);
      }
    ok = false;
    return -1;
  }
  void time_of_day(std::tm& tm) {
    tm.tm_hour = digits(2);
    literal(":");
    tm.tm_min = digits(2);
    literal(":");
    tm.tm_sec = digits(2);
  }
  // Also fails on text left over after the last field.
  bool done() const { return ok && at == text.size(); }
};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool valid_fields(const std::tm& tm, int year) {
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1) return false;
  const int days = kMonthDays[tm.tm_mon] + (tm.tm_mon == 1 && leap(year) ? 1 : 0);
  // Second 60 allows for a leap second. Lower bounds are not needed for the time because digits
  // yields no negative number.
  return tm.tm_mday <= days && tm.tm_hour <= 23 && tm.tm_min <= 59 && tm.tm_sec <= 60;
}

// The three forms a recipient accepts, each in GMT: "Sun, 06 Nov 1994 08:49:37 GMT",
// "Sunday, 06-Nov-94 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994". Anything else is no date.
std::optional<std::tm> read_http_date(std::string_view text) {
  std::tm tm{};
  int year = 0;
  // The short day name and what follows it tell the form.
  const auto after_day = [&](std::string_view sep) {
    DateScanner s{text};
    s.name(kDays);
    s.literal(sep);
    return s;
  };
  // "Sun, 06" matches here and "Sun Nov" matches the next try. "Sunday," fails both, because a 'd'
  // follows the short name, and so reaches the last branch.
  DateScanner a = after_day(", ");
  if (a.ok) {  // IMF-fixdate
    tm.tm_mday = a.digits(2);
    a.literal(" ");
    tm.tm_mon = a.name(kMonths);
    a.literal(" ");
    year = a.digits(4);
    a.literal(" ");
    a.time_of_day(tm);
    a.literal(" GMT");
  } else if (a = after_day(" "); a.ok) {  // asctime
    tm.tm_mon = a.name(kMonths);
    a.literal(" ");
    // This form pads a one-digit day with a space: in "Nov  6" the first space is the separator
    // and the second the padding, which is consumed before the single digit is read.
    tm.tm_mday = a.text.substr(a.at, 1) == " " ? (a.literal(" "), a.digits(1)) : a.digits(2);
    a.literal(" ");
    a.time_of_day(tm);
    a.literal(" ");
    year = a.digits(4);
  } else {  // obsolete RFC 850 form, its two-digit year within 50 years from now
    a = DateScanner{text};
    a.name(kLongDays);
    a.literal(", ");
    tm.tm_mday = a.digits(2);
    a.literal("-");
    tm.tm_mon = a.name(kMonths);
    a.literal("-");
    const int yy = a.digits(2);
    a.literal(" ");
    a.time_of_day(tm);
    a.literal(" GMT");
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    gmtime_r(&now, &today);
    const int this_year = today.tm_year + 1900;
    // Puts the two digits into the current century, then steps back if that is too far ahead. In
    // 2030, 94 gives 2094, which is past 2080 and becomes 1994, while 40 stays 2040.
    year = this_year - this_year % 100 + yy;
    if (year > this_year + 50) year -= 100;
  }
  // The day name must be well formed but is not compared with the date.
  if (!a.done() || !valid_fields(tm, year)) return std::nullopt;
  tm.tm_year = year - 1900;
  return tm;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text) {
  auto fields = read_http_date(text);
  if (!fields) return std::nullopt;
  std::tm tm = *fields;
  // timegm reads the fields as UTC, where mktime would apply the local time zone.
  std::time_t secs = timegm(&tm);
  if (secs == -1) return std::nullopt;
  // The clock holds about ±292 years around 1970: dates past that count as its ends.
  using Clock = std::chrono::system_clock;
  constexpr auto kMaxSecs = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count();
  constexpr auto kMinSecs = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::min()).count();
  // Compared in seconds because from_time_t would overflow when converting to the clock's finer
  // unit.
  if (secs >= kMaxSecs) return Clock::time_point::max();
  if (secs <= kMinSecs) return Clock::time_point::min();
  return Clock::from_time_t(secs);
}

}  // namespace orvane::web
