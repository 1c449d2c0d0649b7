#include "orvane/core/config/toml_keys.hpp"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

namespace orvane::core {

namespace {

// Walks the text as far as keys are concerned: strings, comments and line ends are stepped
// over, everything else that is no key is left to the TOML reader.
class KeyScanner {
 public:
  explicit KeyScanner(std::string_view text) : s_(text) {}

  bool done() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void step() { ++i_; }
  void newline() {
    ++i_;
    ++line_;
    line_start_ = i_;
  }
  void comment() {
    while (!done() && s_[i_] != '\n') ++i_;
  }
  std::string where() const { return fmt::format("line {} column {}", line_, i_ - line_start_ + 1); }

  // A basic or literal string, single-line or multi-line, from its opening quote.
  void string() {
    const char q = s_[i_];
    const bool escapes = q == '"';
    if (s_.substr(i_, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''")) {
      i_ += 3;
      while (!done()) {
        const char c = s_[i_];
        if (c == '\n') {
          newline();
        } else if (escapes && c == '\\') {
          ++i_;
          if (!done() && s_[i_] == '\n') newline();
          else if (!done()) ++i_;
        } else if (c == q && s_.substr(i_, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''")) {
          i_ += 3;
          // Up to two more quotes belong to the content.
          for (int k = 0; k < 2 && !done() && s_[i_] == q; ++k) ++i_;
          return;
        } else {
          ++i_;
        }
      }
      return;
    }
    ++i_;
    while (!done() && s_[i_] != q && s_[i_] != '\n') {
      if (escapes && s_[i_] == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] != '\n') ++i_;
      ++i_;
    }
    if (!done() && s_[i_] == q) ++i_;
  }

  // The parts of the dotted key that starts here (one even for a malformed key).
  std::size_t key_parts() {
    std::size_t parts = 1;
    for (;;) {
      blank();
      if (done()) break;
      if (s_[i_] == '"' || s_[i_] == '\'') string();
      else
        while (!done() && bare(s_[i_])) ++i_;
      blank();
      if (done() || s_[i_] != '.') break;
      ++i_;
      ++parts;
    }
    return parts;
  }

 private:
  static bool bare(char c) {
    return std::string_view(" \t\r\n=.[]{},#\"'").find(c) == std::string_view::npos;
  }
  void blank() {
    while (!done() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::size_t line_start_ = 0;
};

}  // namespace

std::optional<std::string> toml_key_depth_fault(std::string_view text) {
  KeyScanner sc(text);
  // An open array or inline table, with the path length of the key that holds it.
  struct Open {
    bool table;
    std::size_t base;
  };
  std::vector<Open> open;
  std::size_t header = 0;  // parts of the table header in force
  std::size_t holder = 0;  // path length of the key whose value is being read
  bool key_next = true;
  const auto too_deep = [&](std::size_t depth, const std::string& at) -> std::optional<std::string> {
    if (depth <= kMaxTomlKeyDepth) return std::nullopt;
    return fmt::format("key nested more than {} levels deep at {}", kMaxTomlKeyDepth, at);
  };
  while (!sc.done()) {
    const char c = sc.peek();
    if (c == ' ' || c == '\t' || c == '\r') {
      sc.step();
      continue;
    }
    if (c == '\n') {
      sc.newline();
      if (open.empty()) key_next = true;
      continue;
    }
    if (c == '#') {
      sc.comment();
      continue;
    }
    if (key_next) {
      key_next = false;
      if (!open.empty() && c == '}') {  // an empty inline table, or a trailing comma
        open.pop_back();
        sc.step();
        continue;
      }
      const std::string at = sc.where();
      if (open.empty() && c == '[') {
        sc.step();
        if (!sc.done() && sc.peek() == '[') sc.step();
        header = sc.key_parts();
        if (auto fault = too_deep(header, at)) return fault;
        continue;
      }
      holder = (open.empty() ? header : open.back().base) + sc.key_parts();
      if (auto fault = too_deep(holder, at)) return fault;
      continue;
    }
    switch (c) {
      case '"':
      case '\'': sc.string(); continue;
      case '[': open.push_back({false, holder}); break;
      case '{':
        open.push_back({true, holder});
        key_next = true;
        break;
      case ']':
      case '}':
        if (!open.empty()) open.pop_back();
        if (!open.empty()) holder = open.back().base;
        break;
      case ',': key_next = !open.empty() && open.back().table; break;
      default: break;
    }
    sc.step();
  }
  return std::nullopt;
}

}  // namespace orvane::core
