#pragma once
// Pretty JSON text from the compact writer's output, for files people read.

#include <string>
#include <string_view>

namespace orvane::core::detail {

/// Re-indents compact JSON text: two spaces per level, one member per line, ": " after keys,
/// empty containers kept as "{}" and "[]", no final line break.
std::string pretty_json(std::string_view compact);

/// The same, for compact text that comes in pieces cut anywhere: each piece's pretty form is
/// appended as it comes, so that the compact text never stands whole.
class PrettyJson {
 public:
  void write(std::string& out, std::string_view compact);
  /// After the last piece.
  void finish(std::string& out);

 private:
  void newline(std::string& out) const;

  int level_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  bool opened_ = false;  // the last character opened a container: "{}" or "[]" if it closes next
};

}  // namespace orvane::core::detail
