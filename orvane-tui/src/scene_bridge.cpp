/*
 * Compiles a scene to a character grid for the size of the widget's area and copies it into the
 * buffer cell by cell; output that is not a terminal grid draws nothing.
 */
#include "orvane/tui/scene_bridge.hpp"

#include <utf8proc.h>

#include "orvane/render/terminal_compiler.hpp"

namespace orvane::tui {

void SceneWidget::render(Rect area, Buffer& buf) const {
  const render::TerminalCompiler compiler{area.width, area.height};
  const render::ModalityOutput out = compiler.compile(scene);
  const auto* grid = out.get_if<render::ModalityOutput::Terminal>();
  if (!grid) return;
  // The grid may have fewer or shorter rows than the area, or more; what lies outside either one
  // is left out.
  for (std::size_t r = 0; r < area.height && r < grid->rows.size(); ++r) {
    const auto& row = grid->rows[r];
    for (std::size_t c = 0; c < area.width && c < row.size(); ++c) {
      const char32_t ch = row[c];
      // A space is skipped rather than written, so what was drawn there before shows through.
      if (ch == U' ') continue;
      Cell& cell = buf.at(static_cast<std::uint16_t>(area.x + c), static_cast<std::uint16_t>(area.y + r));
      utf8proc_uint8_t bytes[4];
      const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(ch), bytes);
      // A control or invalid code point from the grid is drawn as the replacement character.
      cell.symbol = n > 0 && ch >= 0x20 && !(ch >= 0x7F && ch < 0xA0) ? std::string(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(n))
                                                                       : std::string("\xEF\xBF\xBD");
      cell.apply(style);
    }
  }
}

}  // namespace orvane::tui
