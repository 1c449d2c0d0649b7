/*
 * Indents compact JSON by two spaces per level in one pass, without checking its syntax. String,
 * escape and bracket state stays in the object between calls, so text may arrive in pieces, with
 * finish called last.
 */
#include "orvane/core/serial/json_pretty.hpp"

namespace orvane::core {

std::string detail::pretty_json(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  PrettyJson pretty;
  pretty.write(out, compact);
  pretty.finish(out);
  return out;
}

void detail::PrettyJson::newline(std::string& out) const {
  out += '\n';
  out.append(static_cast<std::size_t>(2 * level_), ' ');
}

void detail::PrettyJson::write(std::string& out, std::string_view compact) {
  std::size_t i = 0;
  while (i < compact.size()) {
    if (in_string_) {
      // The run up to the next quote or backslash goes at once.
      const std::size_t start = i;
      // A character after a backslash is copied whatever it is, so an escaped quote doesn't end
      // the string, even when a piece ends between the two.
      while (i < compact.size() && (escaped_ || (compact[i] != '"' && compact[i] != '\\'))) {
        escaped_ = false;
        ++i;
      }
      if (i < compact.size()) {
        if (compact[i] == '\\') {
          escaped_ = true;
        } else {
          in_string_ = false;
        }
        ++i;
      }
      out.append(compact.substr(start, i - start));
      continue;
    }
    const char c = compact[i++];
    // The break after an opening bracket waits for the next character, so {"a":[]} keeps [] closed
    // up on its line.
    if (opened_) {
      opened_ = false;
      if (c == '}' || c == ']') {
        out += c;
        continue;
      }
      ++level_;
      newline(out);
    }
    switch (c) {
      case '"':
        out += c;
        in_string_ = true;
        break;
      case '{':
      case '[':
        out += c;
        opened_ = true;
        break;
      case '}':
      case ']':
        // Lowered first, so the bracket lines up with the line that opened it.
        --level_;
        newline(out);
        out += c;
        break;
      case ',':
        out += c;
        newline(out);
        break;
      case ':': out += ": "; break;
      default: out += c;
    }
  }
}

void detail::PrettyJson::finish(std::string& out) {
  // Text ending on an opening bracket still owes its break.
  if (!opened_) return;
  opened_ = false;
  ++level_;
  newline(out);
}

}  // namespace orvane::core
