/*
 * Turns tool capabilities into short text: the list overload joins the single form in square
 * brackets, and the stream operator prints that same form.
 */
#include "orvane/desktop/tool.hpp"

namespace orvane::desktop {

std::string debug_text(const ToolCapability& c) {
  using K = ToolCapability::Kind;
  switch (c.kind) {
    case K::Visual: return "Visual";
    case K::Audio: return "Audio";
    case K::TextInput: return "TextInput";
    case K::Progressive: return "Progressive";
    case K::Export: return "Export";
    case K::Custom: {
      std::string out = "Custom(\"";
      for (char ch : c.custom) {
        // A quote or backslash gets a backslash in front, so the closing quote stays recognisable:
        // a"b comes out as Custom("a\"b").
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
      }
      return out + "\")";
    }
  }
  return "?";
}

std::string debug_text(const std::vector<ToolCapability>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + debug_text(list[i]);
  return out + "]";
}

std::ostream& operator<<(std::ostream& os, const ToolCapability& c) { return os << debug_text(c); }

}  // namespace orvane::desktop
