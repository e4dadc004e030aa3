// Reading a digitised curve: the header forms and units a digitiser writes, both column orders,
// decimal commas, and each fault with its line.
#include "fit/curve_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corefit {
namespace {

// A curve text that must be accepted, and its points in file order, in T and A/m whatever units
// the text uses.
struct Good {
  std::string text;
  std::vector<CurvePoint> points;
};

TEST(CurveFile, ReadsTheHeaderFormsAndUnitsADigitiserWrites) {
  // Every case below spells these same two points, so only the notation varies: 100 mT must become
  // 0.1 T, and 0.01 kA/m must become 10 A/m.
  const std::vector<CurvePoint> two = {{.B = 0.1f, .H = 10}, {.B = 0.3f, .H = 40}};
  const Good cases[] = {
      {"H (A/m),B (T)\n10,0.1\n40,0.3\n", two},
      {"B [T],H [A/m]\n0.1,10\n0.3,40\n", two},
      {"Field / A/m,Induction / T\r\n10,0.1\r\n40,0.3\r\n", two},
      {"h / (A/m),flux density / (T)\n10,0.1\n40,0.3\n", two},
      {"H in A/m\tB in T\n10\t0.1\n40\t0.3\n", two},
      {"H (A/m);B (mT)\n10;100\n40;300\n", two},
      {"H (A/m);B (T)\n10;0,1\n40;0,3\n", two},
      {"point,H (A/m),B (T),note\n1,10,0.1,knee\n2,40,0.3,\n", two},
      {"H (kA/m),B (mT)\n0.01,100\n0.04,300\n", two},
      {"H (A/m),B (T)\n10,100 mT\n\n40,0.3\n", two},  // a cell's own unit, a blank line
  };
  for (const Good& c : cases) {
    const CurveReading r = ReadCurveCsv(c.text, "curve.csv");
    // An empty error string is how the reader reports success.
    EXPECT_EQ(r.error, "") << c.text;
    ASSERT_EQ(r.points.size(), c.points.size()) << c.text;
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      // Compared to within a few float steps rather than exactly, because scaling from mT or kA/m
      // can round differently from the literal.
      EXPECT_FLOAT_EQ(r.points[i].B, c.points[i].B) << c.text;
      EXPECT_FLOAT_EQ(r.points[i].H, c.points[i].H) << c.text;
    }
  }
}

// A curve text that must be refused. The message is matched as a substring, so a case can pin just
// the wording that matters to it.
struct Bad {
  std::string text;
  std::string message;  // a part of the error
};

TEST(CurveFile, NamesTheFileTheLineAndTheFix) {
  const Bad cases[] = {
      {"", "the curve file 'c.csv' is empty: give a header such as \"H (A/m),B (T)\""},
      {"10,0.1\n40,0.3\n", "line 1: the header has no field column"},
      {"H,B\n10,0.1\n",
       "line 1: the field column \"H\" names no unit: write it with its unit, as "
       "\"H (A/m)\""},
      {"H (A/m),B\n10,0.1\n", "the induction column \"B\" names no unit"},
      {"H (A/m),B (Tesla)\n10,0.1\n", "line 1: unknown induction unit \"Tesla\"; use one of T, mT"},
      {"H (A/m),H (Oe),B (T)\n10,0.1,0.1\n", "line 1: two field columns (1 and 2): keep one"},
      {"H (A/m),B (T)\n", "has a header but no point"},
      {"H (A/m),B (T)\n10,0.1\n40\n", "line 3: no induction (column 2)"},
      {"H (A/m),B (T)\n10,0.1\n4O,0.3\n", "line 3: field: "},
      {"H (A/m),B (T)\n0,0\n10,0.1\n",
       "line 2: the point 0 at 0: a curve point needs a field and "
       "an induction above 0 (leave out the origin"},
      {"H (A/m);B (T)\n10;0.1\n", "line 2: induction: "},
      {"H (A/m),B (T)\n10,\"0.1\n", "line 2: "},
  };
  for (const Bad& c : cases) {
    const CurveReading r = ReadCurveCsv(c.text, "c.csv");
    EXPECT_NE(r.error.find(c.message), std::string::npos) << c.text << " gave: " << r.error;
    // Checked separately because only the first case's expected part contains the file name.
    EXPECT_NE(r.error.find("c.csv"), std::string::npos) << r.error;
  }
}

}  // namespace
}  // namespace corefit
