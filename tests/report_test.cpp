/*
 * Checks the report's number formatting and the page it builds, mostly by looking for fragments in
 * the finished text. A datasheet goes through the real fit, the result is wrapped in a material
 * record, and the page made from one or several records is searched for values, escaped names,
 * plots and links. One ferrite fit is computed on first use and shared by the tests that need a
 * good result. The last test leaves out the search and fills in results by hand, so that extreme
 * parameters and fields reach the drawing code.
 */
#include "report/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fit/fit.h"
#include "report/writer.h"
#include "search/pool.h"

namespace corefit {
namespace {

// The report writes numbers in the form of the text and JSON outputs, with words for what is not
// finite.
TEST(Shortest, ReadsBackAsTheSameFloatInTheFormOfEveryOutput) {
  struct Case {
    Stored v;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{0.3f, "0.3"},
                                         {0.09148971f, "0.09148971"},
                                         {2.7999997f, "2.7999997"},
                                         {100000, "100000"},
                                         {1e9f, "1000000000"},
                                         {1e17f, "1e+17"},
                                         {2.5e-6f, "2.5e-06"},
                                         {5.2e-5f, "5.2e-05"},
                                         {-0.45f, "-0.45"},
                                         {0, "0"}}) {
    const std::string text = report::Shortest(c.v);
    EXPECT_EQ(text, c.text);
    // Equality after strtof shows that the digits identify the float. 2.7999997 needs all eight:
    // cut to 2.8 it would read back as a different float.
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), c.v) << text;
  }
  EXPECT_EQ(report::Shortest(std::numeric_limits<Stored>::infinity()), "\u221E");
  // Negative infinity takes the typographic minus U+2212, while the finite -0.45 above keeps the
  // ASCII hyphen, which strtof needs to read it back.
  EXPECT_EQ(report::Shortest(-std::numeric_limits<Stored>::infinity()), "\u2212\u221E");
  EXPECT_EQ(report::Shortest(std::numeric_limits<Stored>::quiet_NaN()), "not a number");
}

// Trailing zeros go after rounding: 2.7999997 gives 2.8, not 2.800. A prefix is not used for every
// value below one: 0.0768 T stays as it is, while 0.005 T becomes 5 mT. Negative values carry
// U+2212 here even when finite.
TEST(Approx, FourDigitsWithAMetricPrefix) {
  EXPECT_EQ(report::Approx(2.7999997, "A/m"), "2.8 A/m");
  EXPECT_EQ(report::Approx(100000, "Hz"), "100 kHz");
  EXPECT_EQ(report::Approx(2.5e6, "Hz"), "2.5 MHz");
  EXPECT_EQ(report::Approx(0.0768, "T"), "0.0768 T");
  EXPECT_EQ(report::Approx(0.005, "T"), "5 mT");
  EXPECT_EQ(report::Approx(-317.5, "A/m"), "\u2212317.5 A/m");
}

// Seven neighbouring parameters share one type, so swapped arguments still compile. The order is
// induction before field for knee and saturation, then loss, its peak induction and its frequency.
MaterialInput Input(std::string name, Stored knee_b, Stored knee_h, Stored sat_b, Stored sat_h,
                    Stored loss, Stored peak, Stored frequency) {
  MaterialInput in;
  in.name = std::move(name);
  in.knee_b = {knee_b, ""};
  in.knee_h = {knee_h, ""};
  in.sat_b = {sat_b, ""};
  in.sat_h = {sat_h, ""};
  in.loss_p = {loss, ""};
  in.loss_b = {peak, ""};
  in.loss_f = {frequency, ""};
  return in;
}

const FitResult& Ferrite() {
  // A function-local static: the search runs at the first call only, and the reference stays valid
  // for later tests. The name holds angle brackets, an ampersand and quotes so that escaping is
  // exercised.
  static const FitResult fit = FitMaterial(
      Input("N<87> & \"co\"", 0.3f, 20, 0.45f, 200, 100000, 0.2f, 100000), DefaultWorkers());
  return fit;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Moving on by one character counts overlapping matches too: "aa" is found twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

TEST(Html, OneFitHasItsValuesAndThreePlotsAndNoScript) {
  MaterialRecord record;
  record.name = Ferrite().input.name;
  record.fit = Ferrite();
  const std::string html = report::Html({record});
  // With position 0, rfind can match only at the very start, so this demands that the page begins
  // with the doctype.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_EQ(Count(html, "<script"), 0u);
  EXPECT_EQ(Count(html, "<section class=\"material\""), 1u);
  EXPECT_EQ(Count(html, "<table class=\"summary\""), 0u);  // one material: no summary
  // The blank after the tag name limits the count to opening tags that carry attributes; closing
  // tags do not match.
  EXPECT_EQ(Count(html, "<svg "), 3u);
  // The name only ever appears escaped.
  EXPECT_EQ(Count(html, "N<87>"), 0u);
  // The title checked next accounts for one of these, so the name must also appear at least once
  // elsewhere.
  EXPECT_GE(Count(html, "N&lt;87&gt; &amp; &quot;co&quot;"), 2u);
  EXPECT_NE(html.find("<title>corefit report: N&lt;87&gt; &amp; &quot;co&quot;</title>"),
            std::string::npos);
  // The parameters exactly; the fit error in the one form of every output, its exact value
  // beside.
  for (const char* shown :
       {"data-key=\"Bs\">0.47673348<", "data-key=\"Br\">0.09148971<", "data-key=\"Hc\">2.7999997<",
        "data-key=\"fit_error\" data-value=\"0.059255183\">0.05926<"}) {
    EXPECT_NE(html.find(shown), std::string::npos) << shown;
  }
  EXPECT_NE(html.find(Ferrite().grid.result_line), std::string::npos);
}

TEST(Html, BatchHasASummaryLinkingEverySectionAndShowsFailedRows) {
  MaterialRecord good;
  good.row = 2;
  good.name = "Ferrite";
  good.fit = Ferrite();
  MaterialRecord bad;
  bad.row = 3;
  bad.name = "<i>bad</i>";
  bad.error = "knee_h: \"x\" is not a number";
  MaterialRecord none;
  none.row = 4;
  none.name = "No fit";
  none.fit = FitMaterial(Input("No fit", 0.3f, 20, 0.45f, 200, 1e9f, 0.1f, 100), DefaultWorkers());
  // Stops here if this datasheet ever gets a fit, since the plot count and the "no fit" label
  // below depend on it having none.
  ASSERT_FALSE(none.fit->grid.fit.fitted);
  const std::string html = report::Html({good, bad, none});
  EXPECT_EQ(Count(html, "<table class=\"summary\""), 1u);
  EXPECT_EQ(Count(html, "<section class=\"material\""), 3u);
  // The anchors count positions in the batch, not rows of the input: rows 2, 3 and 4 become m1, m2
  // and m3.
  for (const char* id : {"m1", "m2", "m3"}) {
    EXPECT_NE(html.find("href=\"#" + std::string(id) + "\""), std::string::npos) << id;
    EXPECT_NE(html.find("id=\"" + std::string(id) + "\""), std::string::npos) << id;
  }
  EXPECT_EQ(Count(html, "<i>bad"), 0u);
  EXPECT_NE(html.find("not fitted: knee_h: &quot;x&quot; is not a number"), std::string::npos);
  // Three plots for the fit; for the no-fit only the entered points; none for the failed row.
  EXPECT_EQ(Count(html, "<svg "), 4u);
  EXPECT_NE(html.find("<td>no fit</td>"), std::string::npos);  // the warning's label
}

}  // namespace
}  // namespace corefit

namespace corefit {
namespace {

// Odd results and inputs still give a whole page whose drawing holds only finite numbers.
TEST(Html, DegenerateFitsStillDrawWithFiniteCoordinates) {
  const Stored nan = std::numeric_limits<Stored>::quiet_NaN();
  const Stored inf = std::numeric_limits<Stored>::infinity();
  struct Case {
    const char* what;
    // Filled by position as Bs, Br, Hc, error: the row "Br above Bs" gives 0.4, 0.6, 3 and 0.5.
    BestResult best;
    MaterialInput inputs;
    Stored peak_field, knee_field, sat_field;
  };
  const MaterialInput ferrite = Input("", 0.3f, 20, 0.45f, 200, 100000, 0.2f, 100000);
  const std::vector<Case> cases = {
      {"Hc = 0", {0.5f, 0.2f, 0, 0.5f}, ferrite, 10, 20, 200},
      {"Br above Bs", {0.4f, 0.6f, 3, 0.5f}, ferrite, 10, 20, 200},
      {"Br = Bs", {0.45f, 0.45f, 20, 0.5f}, ferrite, 20, 20, 20},
      {"fields not finite", {0.47f, 0.09f, 2.8f, 0.5f}, ferrite, nan, inf, -inf},
      {"no frequency, no loss",
       {0.47f, 0.09f, 2.8f, 0.5f},
       Input("", 0.3f, 20, 0.45f, 200, 0, 0.2f, 0),
       9,
       20,
       200},
      {"peak induction 0",
       {0.47f, 0.09f, 2.8f, 0.5f},
       Input("", 0.3f, 20, 0.45f, 200, 1e5f, 0, 1e5f),
       nan,
       20,
       200},
      {"negative values",
       {0.47f, 0.09f, 2.8f, 0.5f},
       Input("", -0.3f, -20, 0.45f, 200, -1, -0.2f, -5),
       9,
       20,
       200},
      {"huge field",
       {1.9f, 1.2f, 1e6f, 0.5f},
       Input("", 1.3f, 1e6f, 1.7f, 3e7f, 1e9f, 1.5f, 1e6f),
       2e7f,
       1e6f,
       3e7f},
  };
  for (const Case& c : cases) {
    FitResult f;
    f.input = c.inputs;
    f.input.name = c.what;
    f.grid.fit.fitted = true;
    f.grid.fine_search.best = c.best;
    // The same three numbers go into the search's best and the fit's parameters, so the two agree
    // whichever one the page reads.
    f.grid.fit.parameters = {.Hc = c.best.BestHc, .Br = c.best.BestBr, .Bs = c.best.BestBs};
    f.grid.fit.loss.entered = c.inputs.loss_p.value;
    f.grid.fit.saturation.model = c.sat_field;
    f.grid.fit.knee.model = c.knee_field;
    f.grid.fit.peak_h = c.peak_field;
    f.grid.fit.loss.model =
        ModelLoss(f.grid.fit.parameters, c.peak_field, c.inputs.loss_f.value).LossModel;
    // Must follow the assignments to grid.fit above, or the chosen fit would lack the values set
    // after it.
    f.chosen = f.grid.fit;
    MaterialRecord record;
    record.name = c.what;
    record.fit = f;
    const std::string html = report::Html({record});
    EXPECT_NE(html.find("</html>"), std::string::npos) << c.what;
    // Every number in a drawing attribute is finite.
    // And no text reads "nan" or "inf" where a number was meant.
    for (const char* bad : {">nan", ">inf", "= nan", "\u00B1nan", " nan ", " inf "}) {
      EXPECT_EQ(html.find(bad), std::string::npos) << c.what << ": " << bad;
    }
    for (const char* bad : {"nan", "inf", "NaN"}) {
      // The leading blank keeps " x=" from matching inside "cx=", and " d=" from matching inside
      // "id=".
      for (const char* attribute : {" d=\"", " x=\"", " y=\"", " cx=\"", " cy=\"", "points=\""}) {
        for (std::size_t at = html.find(attribute); at != std::string::npos;
             at = html.find(attribute, at + 1)) {
          // The attribute text includes its opening quote, so the search for the closing one
          // starts behind it. For ' x="12"' at 0 it starts at 4 and ends at 6.
          const std::size_t end = html.find('"', at + std::strlen(attribute));
          const std::string value = html.substr(at, end - at);
          EXPECT_EQ(value.find(bad), std::string::npos) << c.what << ": " << value;
        }
      }
    }
  }
}

}  // namespace
}  // namespace corefit
