/*
 * Lays out equation strings and compares the marks with short texts of glyph, position and size.
 * The table starts at 0,0 with size 10, so its numbers read as offsets from the start, with y
 * growing downward.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/compiler/equation.hpp"

namespace orvane::compiler {
namespace {

using scene::Primitive;

// Each mark as "glyph@x,y/size" (italic marked with *) or "line x0,y0-x1,y1".
std::string layout(const std::string& input) {
  const EquationCompiler eq{0.0, 0.0, 10.0, {}};
  std::string out;
  for (const Primitive& p : eq.compile(input)) {
    char buf[128];
    if (const auto* t = p.get_if<Primitive::Text>()) {
      std::snprintf(buf, sizeof buf, "%s%s@%g,%g/%g ", t->content.c_str(), t->italic ? "*" : "", t->x, t->y, t->font_size);
    } else {
      const auto& l = *p.get_if<Primitive::Line>();
      std::snprintf(buf, sizeof buf, "line %g,%g-%g,%g ", l.points[0].x, l.points[0].y, l.points[1].x, l.points[1].y);
    }
    out += buf;
  }
  return out;
}

TEST(Equation, Layouts) {
  struct Case {
    const char* input;
    const char* marks;
  };
  // Scripts take seven tenths of the size, raised by 4 or lowered by 3. A command name is the
  // longest run of letters, so \alpha2 ends at the digit, while \alphax is unknown and drawn as a
  // question mark.
  const std::vector<Case> cases = {
      {"x^2", "x*@0,0/10 2*@6,-4/7 "},
      {"a_{ij}", "a*@0,0/10 i*@6,3/7 j*@10.2,3/7 "},
      {"\\frac{a}{b}", "a*@1.5,-5/8 line 0,0-15,0 b*@1.5,6/8 "},
      {"\\sqrt{x}", "\u221A@0,0/12 x*@8,0/10 line 7,-5-14,-5 "},
      {"\\alpha+\\beta", "\u03B1@0,0/10 +*@5,0/10 \u03B2@11,0/10 "},
      {"\\foo\\{", "?@0,0/10 ?@6,0/10 "},
      {"{x}", "x*@0,0/10 "},
      {"a b", "a*@0,0/10 b*@8.5,0/10 "},
      {"\\alpha2\\alphax", "\u03B1@0,0/10 2*@5,0/10 ?@11,0/10 "},
      {"x^", "x*@0,0/10 "},
  };
  for (const Case& c : cases) EXPECT_EQ(layout(c.input), c.marks) << c.input;
}

TEST(Equation, DeepNestingIsLaidOutFlat) {
  std::string deep;
  // Groups open 100000 deep and never close; a nested call per level could exhaust the stack.
  for (int i = 0; i < 100000; ++i) deep += "^{";
  deep += "x";
  const EquationCompiler eq;
  const auto marks = eq.compile(deep);
  EXPECT_FALSE(marks.empty());
}

}  // namespace
}  // namespace orvane::compiler
