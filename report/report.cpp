/*
 * Builds the report page as one string, with its style sheet inline. Html is the entry: it writes
 * the head, then for more than one material a count line and Summary's table, then a Section per
 * material. Section stops at the reason for a failed material; otherwise it joins the entered
 * values, the result, the notes and the plots. The helpers share no state but the constant tables
 * and return finished markup, so text from a material has to be escaped where it is inserted.
 * Summary and Section both derive ids from a material's position, which is what makes the links
 * work.
 */
#include "report/report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "report/plot.h"
#include "text/escape.h"

namespace corefit::report {
namespace {

using text::EscapeHtml;

// Goes into the style element unescaped. The class names here have to match those the functions
// below write. In print, a section starts a new page only if a summary table stands before it, so
// a lone material stays on the page with the heading.
constexpr std::string_view kStyle = R"css(
:root { color-scheme: light; }
body {
  margin: 0; background: #fff; color: #1a1a1a; font-size: 15px; line-height: 1.45;
  font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial,
    "Liberation Sans", "DejaVu Sans", sans-serif;
}
main { max-width: 1120px; margin: 0 auto; padding: 20px 28px 48px; }
h1 { font-size: 1.55rem; margin: 0 0 0.25rem; }
h2 { font-size: 1.3rem; margin: 0 0 0.6rem; }
h3 { font-size: 1rem; margin: 0 0 0.35rem; color: #333; }
p.lead { margin: 0 0 1rem; color: #444; }
section.material { border-top: 2px solid #bbb; margin-top: 1.8rem; padding-top: 1rem; }
.panels { display: grid; grid-template-columns: auto minmax(0, 1fr); gap: 0.8rem 2.6rem;
  margin-bottom: 1rem; }
.panels > .notes { grid-column: 1 / -1; }
table { border-collapse: collapse; }
th, td { text-align: left; padding: 2px 14px 2px 0; vertical-align: baseline; }
tbody th { font-weight: 600; white-space: nowrap; }
thead th { border-bottom: 1px solid #999; font-weight: 600; }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
td.si { color: #555; }
table.result { font-size: 1.1rem; margin: 0 0 0.4rem; }
table.result .v { font-weight: 600; }
table.result td:last-child { color: #555; font-size: 0.9rem; }
.fitted, .nofit { display: inline-block; padding: 0 0.45rem; border-radius: 3px;
  font-size: 0.85rem; font-weight: 600; vertical-align: 0.15rem; margin-left: 0.5rem; }
.fitted { border: 1px solid #2b6a2b; color: #2b6a2b; }
.nofit { border: 1px solid #a11; color: #a11; }
code, pre { font-family: ui-monospace, "DejaVu Sans Mono", "Liberation Mono", Menlo, Consolas,
  monospace; font-size: 0.9rem; }
pre { margin: 0.2rem 0 0.6rem; padding: 0.45rem 0.7rem; background: #f4f4f4;
  border: 1px solid #ddd; white-space: pre-wrap; overflow-wrap: anywhere; }
ul.warnings { margin: 0.2rem 0 0.6rem; padding: 0; list-style: none; }
ul.warnings li { border-left: 4px solid #b35806; background: #fdf1e4; padding: 0.3rem 0.6rem;
  margin-bottom: 0.3rem; }
p.none { color: #555; margin: 0.2rem 0 0.6rem; }
.plots { display: grid; grid-template-columns: minmax(0, 620fr) minmax(0, 440fr);
  gap: 14px 22px; align-items: start; }
figure { margin: 0; min-width: 0; }
figcaption { font-size: 0.9rem; color: #333; margin: 0 0 2px 4px; font-weight: 600; }
svg.plot { display: block; width: 100%; height: auto; font-family: inherit; }
@media (max-width: 900px) {
  .panels, .plots { grid-template-columns: minmax(0, 1fr); }
  .plots figure { max-width: 620px; }
}
table.summary td, table.summary th { padding-right: 18px; }
table.summary td.reason { color: #a11; }
.failure { border-left: 4px solid #a11; background: #fbeaea; padding: 0.4rem 0.7rem; }
@media print {
  body { font-size: 10.5pt; }
  main { max-width: none; padding: 0; }
  section.material { border-top: none; }
  table.summary ~ section.material { break-before: page; }
  figure, table, pre { break-inside: avoid; }
  a { color: inherit; text-decoration: none; }
  pre, ul.warnings li, .failure { background: none; }
}
)css";

// Row labels in the index order that kUnits, kKeys and InputValue share: index 2 is the saturation
// induction, in T, with key sat_b, read from in.sat_b. Nothing ties the four together, so a
// reordering has to be made in all of them.
const std::array<std::string_view, kValues> kValueNames = {
    "knee induction", "knee field", "saturation induction", "saturation field", "core loss",
    "peak induction", "frequency"};
const std::array<std::string_view, kValues> kUnits = {"T",         "A/m", "T", "A/m",
                                                      "W/m\u00B3", "T",   "Hz"};
// These become data-key attributes that tests search for, so renaming one breaks such a lookup.
// Value inserts them unescaped.
const std::array<std::string_view, kValues> kKeys = {"knee_b", "knee_h", "sat_b", "sat_h",
                                                     "loss_p", "loss_b", "loss_f"};

// Lets EnteredTable loop over separately named members. The index must lie in 0 .. kValues - 1, as
// the array access does not check it.
Stored InputValue(const Inputs& in, int i) {
  const std::array<Stored, kValues> all = {in.knee_b, in.knee_h, in.sat_b,    in.sat_h,
                                           in.loss,   in.peak_b, in.frequency};
  return all[static_cast<std::size_t>(i)];
}

// A value element the tests can find by its key; the text is the exact stored value.
std::string Value(std::string_view key, Stored v) {
  // The key is inserted as it stands, so it must hold no quote or markup character; the callers
  // here build theirs from literals.
  return "<span class=\"v\" data-key=\"" + std::string(key) + "\">" + EscapeHtml(Shortest(v)) +
         "</span>";
}

// "+5.52 %", or without the sign "5.93 %".
std::string Percent(Stored v, bool sign = true) {
  // An infinity or a NaN gets Shortest's wording and no percent sign.
  if (!std::isfinite(v)) return EscapeHtml(Shortest(v));
  char buffer[48];
  // Three significant digits: 0.0552 gives "+5.52 %". From about 1000 % on, the format changes to
  // an exponent, so 12.345 gives "+1.23e+03 %".
  std::snprintf(buffer, sizeof buffer, sign ? "%+.3g %%" : "%.3g %%", static_cast<double>(v) * 100);
  std::string s = buffer;
  // Only a leading ASCII hyphen becomes a true minus sign; one inside an exponent stays.
  if (s[0] == '-') s = "\u2212" + s.substr(1);
  return s;
}

// The id comes from the position, index 0 giving "m1", and not from the name, so materials with
// equal or empty names still get distinct ids.
std::string SectionId(std::size_t index) {
  std::string id = "m";
  id += std::to_string(index + 1);
  return id;
}

std::string Heading(const Material& m, std::size_t index) {
  std::string name = m.name.empty() ? "Material " + std::to_string(index + 1) : m.name;
  std::string out = "<h2>" + EscapeHtml(name);
  // Row 0 stands for a material without a row number.
  if (m.row != 0) out += " <small>(row " + std::to_string(m.row) + ")</small>";
  // A failed material gets no badge, since its section gives the failure text instead.
  if (m.failure.empty()) {
    out += Fitted(m.best) ? "<span class=\"fitted\">fitted</span>"
                          : "<span class=\"nofit\">no fit</span>";
  }
  return out + "</h2>\n";
}

std::string EnteredTable(const Material& m) {
  std::string out =
      "<h3>Entered</h3>\n<table class=\"entered\"><thead><tr><th></th><th class=\"num\">as "
      "given</th><th class=\"num\">stored</th></tr></thead><tbody>\n";
  for (int i = 0; i < kValues; ++i) {
    const auto k = static_cast<std::size_t>(i);
    // Without the text as given, the stored value and its unit fill this column too, for example
    // "20 A/m".
    const std::string given = m.given[k].empty()
                                  ? Shortest(InputValue(m.inputs, i)) + " " + std::string(kUnits[k])
                                  : m.given[k];
    out += "<tr><th>" + std::string(kValueNames[k]) + "</th><td class=\"num\">" +
           EscapeHtml(given) + "</td><td class=\"num si\">" +
           Value(kKeys[k], InputValue(m.inputs, i)) + " " + std::string(kUnits[k]) + "</td></tr>\n";
  }
  return out + "</tbody></table>\n";
}

std::string ResultPanel(const Material& m) {
  const BestResult& b = m.best;
  std::string out =
      "<h3>Result</h3>\n<table class=\"result\"><tbody>\n<tr><th>Bs</th><td class=\"num\">" +
      Value("Bs", b.BestBs) +
      " T</td><td>saturation induction</td></tr>\n<tr><th>Br</th><td class=\"num\">" +
      Value("Br", b.BestBr) + " T</td><td>remanence</td></tr>\n<tr><th>Hc</th><td class=\"num\">" +
      Value("Hc", b.BestHc) + " A/m</td><td>coercive force</td></tr>\n</tbody></table>\n";
  // The three parameters above are shown in either case, as zeros without a fit; the error and the
  // deviations mean something only with one.
  if (Fitted(b)) {
    out += "<p>Fit error " + Value("fit_error", b.BestError) + " (" + Percent(b.BestError, false) +
           "), the root of the summed squares of the three deviations:</p>\n";
    const Evaluation& e = m.evaluation;
    struct Row {
      const char* what;
      const char* key;
      Stored entered, model, deviation;
      const char* unit;
    };
    // The point numbers differ between the two accessors: the knee is PointH(5) but
    // PointDeviation(2), the saturation PointH(4) but PointDeviation(1). The keys give the
    // attributes "model_knee", "deviation_knee" and so on.
    const Row rows[] = {
        {"knee field", "knee", m.inputs.knee_h, e.PointH(5), e.PointDeviation(2), "A/m"},
        {"saturation field", "saturation", m.inputs.sat_h, e.PointH(4), e.PointDeviation(1), "A/m"},
        {"core loss", "loss", m.inputs.loss, e.Loss.LossModel, e.LossDeviation, "W/m\u00B3"},
    };
    out +=
        "<table class=\"deviations\"><thead><tr><th></th><th class=\"num\">entered</th><th "
        "class=\"num\">model</th><th class=\"num\">deviation</th></tr></thead><tbody>\n";
    for (const Row& r : rows) {
      // The deviation's visible text is rounded, so data-value carries the full number: 0.0552
      // beside "+5.52 %".
      out += "<tr><th>" + std::string(r.what) + "</th><td class=\"num\">" +
             EscapeHtml(Shortest(r.entered)) + " " + r.unit + "</td><td class=\"num\">" +
             Value(std::string("model_") + r.key, r.model) + " " + r.unit +
             "</td><td class=\"num\"><span class=\"v\" data-key=\"deviation_" + r.key +
             "\" data-value=\"" + EscapeHtml(Shortest(r.deviation)) + "\">" + Percent(r.deviation) +
             "</span></td></tr>\n";
    }
    out += "</tbody></table>\n";
  }
  return out;
}

std::string NotesPanel(const Material& m) {
  std::string out = "<h3>Warnings</h3>\n";
  if (m.warnings.empty()) {
    out += "<p class=\"none\">None.</p>\n";
  } else {
    out += "<ul class=\"warnings\">\n";
    // The full text stands here; the summary table uses the shorter label of the same warning.
    for (const Material::Warning& w : m.warnings) out += "<li>" + EscapeHtml(w.text) + "</li>\n";
    out += "</ul>\n";
  }
  out += "<h3>Result line, as the dialogue prints it</h3>\n<pre class=\"result-line\">" +
         EscapeHtml(m.result_line) + "</pre>\n";
  if (!m.simulator_line.empty()) {
    out += "<h3>Simulator line</h3>\n<pre class=\"simulator-line\">" +
           EscapeHtml(m.simulator_line) + "</pre>\n";
  }
  return out;
}

// The drawing is inserted unescaped and must be finished markup. An empty one yields nothing at
// all, so a plot that was not drawn leaves no caption behind.
std::string Figure(std::string_view caption, const std::string& svg) {
  if (svg.empty()) return {};
  return "<figure><figcaption>" + EscapeHtml(caption) + "</figcaption>\n" + svg + "</figure>\n";
}

std::string Section(const Material& m, std::size_t index) {
  const std::string id = SectionId(index);
  std::string out = "<section class=\"material\" id=\"" + id + "\" data-name=\"" +
                    EscapeHtml(m.name) + "\">\n" + Heading(m, index);
  // Returns before any input, result or plot is read, and closes the section itself.
  if (!m.failure.empty()) {
    return out + "<p class=\"failure\">Not fitted: " + EscapeHtml(m.failure) + "</p>\n</section>\n";
  }
  out += "<div class=\"panels\">\n<div>" + EnteredTable(m) + "</div>\n<div>" + ResultPanel(m) +
         "</div>\n<div class=\"notes\">" + NotesPanel(m) + "</div>\n</div>\n";
  out += "<div class=\"plots\">\n";
  // The section's id prefixes the element ids inside each plot, which keeps those of several
  // materials on one page apart.
  out += Figure("B\u2013H loop", LoopPlot(m, id));
  out += Figure("Near the origin: Br and Hc", ZoomPlot(m, id));
  out += Figure("Core loss", LossPlot(m, id));
  return out + "</div>\n</section>\n";
}

std::string Summary(const std::vector<Material>& materials) {
  std::string out =
      "<table class=\"summary\"><thead><tr><th class=\"num\">row</th><th>name</th><th "
      "class=\"num\">Bs (T)</th><th class=\"num\">Br (T)</th><th class=\"num\">Hc (A/m)</th><th "
      "class=\"num\">fit error</th><th>warnings</th></tr></thead><tbody>\n";
  for (std::size_t i = 0; i < materials.size(); ++i) {
    const Material& m = materials[i];
    const std::string name = m.name.empty() ? "(no name)" : m.name;
    out += "<tr><td class=\"num\">";
    if (m.row) out += std::to_string(m.row);
    out += "</td><td><a href=\"#";
    out += SectionId(i);
    out += "\">" + EscapeHtml(name) + "</a></td>";
    if (!m.failure.empty()) {
      // The reason spans the five columns after row and name: Bs, Br, Hc, fit error and warnings.
      // A column added to the table changes this count.
      out += "<td class=\"reason\" colspan=\"5\">not fitted: " + EscapeHtml(m.failure) +
             "</td></tr>\n";
      continue;
    }
    std::string warnings;
    for (const Material::Warning& w : m.warnings) {
      warnings += (warnings.empty() ? "" : ", ") + EscapeHtml(w.label);
    }
    // Without a fit the parameters appear as zeros, while the error becomes a dash so that it
    // cannot be read as a perfect fit.
    out += "<td class=\"num\">" + EscapeHtml(Shortest(m.best.BestBs)) + "</td><td class=\"num\">" +
           EscapeHtml(Shortest(m.best.BestBr)) + "</td><td class=\"num\">" +
           EscapeHtml(Shortest(m.best.BestHc)) + "</td><td class=\"num\">" +
           (Fitted(m.best) ? EscapeHtml(Shortest(m.best.BestError)) : std::string("\u2014")) +
           "</td><td>" + (warnings.empty() ? std::string("\u2014") : warnings) + "</td></tr>\n";
  }
  return out + "</tbody></table>\n";
}

}  // namespace

// No fit is marked by all three parameters being exactly zero; a single nonzero one counts as a
// fit. The badge, the deviation table, the summary and the fitted count all depend on this.
bool Fitted(const BestResult& best) {
  return !(best.BestBs == 0 && best.BestBr == 0 && best.BestHc == 0);
}

std::string Shortest(Stored v) {
  if (std::isnan(v)) return "not a number";
  if (std::isinf(v)) return v > 0 ? "\u221E" : "\u2212\u221E";
  std::array<char, 64> buffer{};
  const float magnitude = std::fabs(v);
  // Plain to_chars picks whichever form is shorter and would turn 100000 into "1e+05", so this
  // range is forced to fixed notation. Both forms give the fewest digits that read back as the
  // same value.
  const bool plain = v == 0 || (magnitude >= 1e-5f && magnitude < 1e7f);
  const auto r = plain ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), v,
                                       std::chars_format::fixed)
                       : std::to_chars(buffer.data(), buffer.data() + buffer.size(), v);
  std::string text(buffer.data(), r.ptr);
  // "1e+09" reads as "1e9", "2.5e-06" as "2.5e-6".
  if (const std::size_t e = text.find('e'); e != std::string::npos) {
    std::string exponent = text.substr(e + 1);
    const bool negative = exponent[0] == '-';
    // Drops the sign and the leading zeros, so "-06" becomes "6" and the minus is put back below,
    // while "+10" keeps its inner zero. The exponent cannot be all zeros, because such values are
    // in the fixed range.
    exponent.erase(0, exponent.find_first_not_of("+-0"));
    text = text.substr(0, e + 1) + (negative ? "-" : "") + exponent;
  }
  return text;
}

std::string Approx(double v, std::string_view unit) {
  int e3 = 0;
  if (v != 0 && std::isfinite(v) && (std::fabs(v) < 0.01 || std::fabs(v) >= 1e4)) {
    // Rounds the decimal exponent down to a multiple of three: 100000 has log10 5, giving 3 and
    // "100 k", and 0.0028 gives -3 and "2.8 m". The clamp keeps the index into kPrefix within 0 ..
    // 6, so larger or smaller values stay with G or n. Zero and non-finite values never reach the
    // logarithm.
    e3 = std::clamp(static_cast<int>(std::floor(std::log10(std::fabs(v)) / 3)) * 3, -9, 9);
  }
  static constexpr const char* kPrefix[] = {"n", "\u00B5", "m", "", "k", "M", "G"};
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.4g", v / std::pow(10.0, e3));
  std::string s = buffer;
  if (s.size() > 1 && s[0] == '-') s = "\u2212" + s.substr(1);
  // An exponent of -9 picks index 0, 0 picks the empty prefix at 3, and 9 picks index 6.
  return s + " " + kPrefix[e3 / 3 + 3] + std::string(unit);
}

std::string Html(const std::vector<Material>& materials, std::string_view title) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>" +
      EscapeHtml(title) + "</title>\n<style>" + std::string(kStyle) +
      "</style>\n</head>\n<body>\n<main>\n<h1>corefit report</h1>\n";
  if (materials.size() > 1) {
    std::size_t fitted = 0;
    // Adds 0 or 1 per material. The failure is tested too, so that a failed material is not
    // counted whatever its result holds.
    for (const Material& m : materials) fitted += m.failure.empty() && Fitted(m.best);
    out += "<p class=\"lead\">" + std::to_string(materials.size()) + " materials, " +
           std::to_string(fitted) + " fitted.</p>\n" + Summary(materials);
  }
  // Passes the same index as Summary's loop, so each link finds its section. An empty list leaves
  // just the heading.
  for (std::size_t i = 0; i < materials.size(); ++i) out += Section(materials[i], i);
  return out + "</main>\n</body>\n</html>\n";
}

}  // namespace corefit::report
