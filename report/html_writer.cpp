// The HTML report: one page of the materials, with a summary table for more than one, each
// material's values, warnings and plots.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "report/circuit_plots.h"
#include "report/circuit_render.h"
#include "report/fields.h"
#include "report/plot.h"
#include "report/report.h"
#include "report/writer.h"
#include "text/escape.h"
#include "text/number_text.h"
#include "text/readable.h"

namespace corefit::report {
namespace {

using text::EscapeHtml;

// PageStart pastes this text unescaped into the page's style element. Its selectors are tied by
// spelling to what the functions below write: "verdict-" plus VerdictName from Badge, data-failed
// and "cored" from Section, "param" from NotesPanel. Renaming one side drops the styling without
// an error. In print, a section starts a new page when the summary wrapper comes before it among
// its siblings, so a page for one material, which has no summary, starts without a break.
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
table.deviations { margin-bottom: 0.9rem; }
table.result .v { font-weight: 600; }
table.result td:last-child { color: #555; font-size: 0.9rem; }
.badge { display: inline-block; padding: 0 0.45rem; border-radius: 3px; border: 1px solid;
  font-size: 0.85rem; font-weight: 600; vertical-align: 0.15rem; margin-left: 0.5rem; }
.verdict-good { color: #1d5e1d; background: #e6f2e6; }
.verdict-check { color: #7a4b00; background: #fff1cc; }
.verdict-invalid { color: #fff; background: #b2182b; border-color: #b2182b; }
.verdict-no_fit { color: #444; background: #e4e4e4; }
table.summary .badge { margin-left: 0; }
.summary-wrap { overflow-x: auto; }
p.provenance { margin: 0 0 1rem; color: #555; font-size: 0.85rem; overflow-wrap: anywhere; }
code, pre { font-family: ui-monospace, "DejaVu Sans Mono", "Liberation Mono", Menlo, Consolas,
  monospace; font-size: 0.9rem; }
pre { margin: 0.2rem 0 0.6rem; padding: 0.45rem 0.7rem; background: #f4f4f4;
  border: 1px solid #ddd; white-space: pre-wrap; overflow-wrap: anywhere; }
pre.simulator-line, pre.simulator-value { overflow-wrap: normal; overflow-x: auto; }
.plots > figure.circuit { grid-column: 1 / -1; }
figure.circuit pre { white-space: pre; overflow-wrap: normal; overflow-x: auto; font-size: 0.8rem; }
pre .param { white-space: nowrap; }
figure ul.warnings, .notes ul.warnings.beside { margin-top: 0.4rem; }
ul.warnings { margin: 0.2rem 0 0.6rem; padding: 0; list-style: none; }
ul.warnings li { border-left: 4px solid #b35806; background: #fdf1e4; padding: 0.3rem 0.6rem;
  margin-bottom: 0.3rem; }
p.none { color: #555; margin: 0.2rem 0 0.6rem; }
.plots { display: grid; grid-template-columns: repeat(2, minmax(0, 1fr));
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
  @page { margin: 12mm; }
  body { font-size: 9.5pt; line-height: 1.3; }
  main { max-width: none; padding: 0; }
  h2 { font-size: 1.15rem; }
  section.material { border-top: none; margin-top: 0; padding-top: 0; }
  .summary-wrap ~ section.material { break-before: page; }
  /* A row that could not be read is its line in the summary, not a page. */
  section.material[data-failed] { display: none; }
  .panels { grid-template-columns: auto minmax(0, 1fr); gap: 0.4rem 1.6rem; }
  .plots { grid-template-columns: repeat(2, minmax(0, 1fr)); gap: 6px 14px; }
  .plots figure { max-width: none; }
  .plots.cored { grid-template-columns: repeat(3, minmax(0, 1fr)); }
  figure.circuit pre { font-size: 6.5pt; }
  figure, table, pre, li { break-inside: avoid; }
  a { color: inherit; text-decoration: none; }
  pre, ul.warnings li, .failure { background: none; }
  .badge { print-color-adjust: exact; -webkit-print-color-adjust: exact; }
}
)css";

// A unit as a page shows it: "W/m³" for the stored "W/m3".
std::string PageUnit(text::Quantity quantity) {
  std::string unit(SiUnit(quantity));
  // Just the end of the unit is tested, and the size check keeps the subtraction from wrapping on
  // a unit shorter than two characters.
  if (unit.size() >= 2 && unit.compare(unit.size() - 2, 2, "m3") == 0) {
    // The last byte, the digit, gives way to the superscript character, which takes two bytes in
    // UTF-8; the page declares that charset in PageStart. The "m" before it stays.
    unit.replace(unit.size() - 1, 1, "\u00B3");
  } else if (unit.size() >= 2 && unit.compare(unit.size() - 2, 2, "m2") == 0) {
    unit.replace(unit.size() - 1, 1, "\u00B2");
  }
  return unit;
}

// A value element the tests can find by its key; the text is the exact stored value.
std::string Value(std::string_view key, Stored v) {
  // The key goes into the attribute unescaped, so it must hold no quote or markup character. Units
  // are added by the callers outside the span, which leaves the number alone as its text.
  return "<span class=\"v\" data-key=\"" + std::string(key) + "\">" + EscapeHtml(Shortest(v)) +
         "</span>";
}

// A deviation in the one form every output gives it: "+5.52 %", "\u22121.73 %", "0.00 %".
std::string Percent(Stored v) {
  // The result is inserted into the table as markup, without another escape by the caller, so the
  // text of a value that is not finite is escaped here.
  if (!std::isfinite(v)) return EscapeHtml(Shortest(v));
  return text::DeviationPercent(v, true);
}

// A value for reading in a table, rounded to six significant digits without an exponent.
std::string Readable(Stored v) {
  // Unlike Percent, this returns plain text: ShownValue and the rows of ResultPanel escape it
  // themselves. Escaping here too would escape it twice.
  if (!std::isfinite(v)) return Shortest(v);
  return text::Plain(v);
}

// A value element for reading, with the exact stored value in data-value.
std::string ShownValue(std::string_view key, Stored v) {
  // The rounded text is for the eye and loses digits, so whatever needs the stored number has to
  // read data-value and not the element's text.
  return "<span class=\"v\" data-key=\"" + std::string(key) + "\" data-value=\"" +
         EscapeHtml(Shortest(v)) + "\">" + EscapeHtml(Readable(v)) + "</span>";
}

// A fit error in the one form of every output, four significant digits, the exact value in
// data-value.
std::string ErrorValue(std::string_view key, Stored v) {
  return "<span class=\"v\" data-key=\"" + std::string(key) + "\" data-value=\"" +
         EscapeHtml(Shortest(v)) + "\">" + EscapeHtml(text::Rounded(v, 4)) + "</span>";
}

// "1,000": a count with its thousands grouped.
std::string Count(std::size_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits from it to the end are a multiple of three. For
    // "1000" that is i = 1, with 4 - 1 = 3 left, giving "1,000". For "123456" it is i = 3; i = 0
    // has six left too, and the i > 0 test keeps it from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// Turns the index counted from 0 into an id counted from 1, so index 0 gives "m1". Section uses it
// as its anchor and as the prefix of its warnings' ids, and SummaryRow links to it, so both must
// pass the same index for a material.
std::string SectionId(std::size_t index) {
  std::string id = "m";
  id += std::to_string(index + 1);
  return id;
}

// The badge of a verdict: its words, and a colour of its own (told apart by its words in print).
std::string Badge(Verdict verdict) {
  struct Look {
    Verdict verdict;
    const char* words;
    const char* meaning;
  };
  // One row per verdict, with its words and the tooltip. A further verdict needs a row here and a
  // "verdict-" class in kStyle.
  static constexpr Look kLooks[] = {
      {Verdict::kGood, "good fit", "fitted, no warning"},
      {Verdict::kCheck, "check", "fitted, with warnings to read"},
      {Verdict::kInvalid, "invalid", "not a usable fit: read the warnings"},
      {Verdict::kNoFit, "no fit", "no parameter set came within 100 % of the data"},
  };
  for (const Look& look : kLooks) {
    if (look.verdict != verdict) continue;
    const std::string name(VerdictName(verdict));
    return "<span class=\"badge verdict-" + name + "\" data-verdict=\"" + name + "\" title=\"" +
           look.meaning + "\">" + look.words + "</span>";
  }
  // Reached for a verdict without a row in kLooks: the heading or table cell then stands without a
  // badge.
  return {};
}

std::string Heading(const MaterialRecord& r, std::size_t index) {
  std::string name = r.name.empty() ? "Material " + std::to_string(index + 1) : r.name;
  std::string out = "<h2>" + EscapeHtml(name);
  // A missing row number and the number 0 are treated alike: neither is shown. The dereference is
  // reached just when the optional holds a number other than 0.
  if (r.row.value_or(0) != 0) out += " <small>(row " + std::to_string(*r.row) + ")</small>";
  if (r.fit) out += Badge(r.fit->chosen.verdict);
  return out + "</h2>\n";
}

// Sets the text as the user gave it beside the number the program stored, so that a converted unit
// or a misread figure can be seen. The rows come in three groups: the fixed input values, the
// density if there is one, and the further loss figures.
std::string EnteredTable(const MaterialInput& in) {
  std::string out =
      "<h3>Entered</h3>\n<table class=\"entered\"><thead><tr><th></th><th class=\"num\">as "
      "given</th><th class=\"num\">stored</th></tr></thead><tbody>\n";
  const auto row = [&](const ValueInfo& v, const GivenValue& g) {
    const std::string unit = PageUnit(v.quantity);
    // A value that came without a text falls back to its stored number and unit. A given text is
    // shown as it stands with no unit added, since it may carry its own.
    const std::string given = g.text.empty() ? Shortest(g.value) + " " + unit : g.text;
    out += "<tr><th>" + std::string(v.label) + "</th><td class=\"num\">" + EscapeHtml(given) +
           "</td><td class=\"num si\">" + Value(v.key, g.value) + " " + unit + "</td></tr>\n";
  };
  for (const InputValue& v : kInputValues) row(v, in.*v.member);
  // The density, when the loss was given per mass: the stored loss is per volume through it.
  constexpr const MaterialValue& density = MaterialValueOf("density");
  // find gives a null pointer when the input has no density, and the row is then left out.
  if (const GivenValue* g = density.find(in)) row(density, *g);
  // The further loss figures, numbered from 2.
  for (std::size_t k = 0; k < in.more_losses.size(); ++k) {
    // Numbering starts at 2 because the first loss figure is not in more_losses: k = 0 is labelled
    // and keyed as figure 2. LossKey gets the same k + 2, so label and data-key agree.
    for (const LossValue& v : kLossValues) {
      const GivenValue& g = in.more_losses[k].*v.member;
      const std::string unit = PageUnit(v.quantity);
      const std::string given = g.text.empty() ? Shortest(g.value) + " " + unit : g.text;
      out += "<tr><th>" + std::string(v.label) + " " + std::to_string(k + 2) +
             "</th><td class=\"num\">" + EscapeHtml(given) + "</td><td class=\"num si\">" +
             Value(LossKey(v, k + 2), g.value) + " " + unit + "</td></tr>\n";
    }
  }
  return out + "</tbody></table>\n";
}

// "refined from the grid search's best in 112 model evaluations": where the chosen fit comes
// from.
std::string SourceText(const FitResult& f) {
  // The order of the tests matters. A refined source implies that f.refined is set, and it is read
  // here without a check; the next test returns when it is not set, so that the later ones may
  // read not_chosen. The result is plain text, which ResultPanel escapes.
  if (f.chosen.source == FitSource::kRefined) {
    return "Refined from the grid search's best in " + std::to_string(f.refined->step.evaluations) +
           " model evaluations.";
  }
  if (!f.refined) return "The grid search's best, not refined (--grid).";
  if (!f.refined->not_chosen.empty()) {
    return "The grid search's best: refining's best is not used, since " + f.refined->not_chosen +
           ".";
  }
  return "The grid search's best: refining found nothing within 100 % of the data.";
}

// The chosen fit: its parameters large, where they come from, its fit error and a row per curve
// point and loss figure, and any other exact fit.
std::string ResultPanel(const FitResult& f) {
  const Fit& c = f.chosen;
  std::string out = "<h3>Result</h3>\n";
  // Without a fit the parameters and deviations have nothing to show, so the panel ends here with
  // the reason in place of the tables.
  if (!c.fitted) {
    return out + "<p class=\"none\">None: no parameter set came within 100 % of the data. " +
           EscapeHtml(SourceText(f)) + "</p>\n";
  }
  const Candidate& p = c.parameters;
  out += "<table class=\"result\"><tbody>\n<tr><th>Bs</th><td class=\"num\">" + Value("Bs", p.Bs) +
         " T</td><td>saturation induction</td></tr>\n<tr><th>Br</th><td class=\"num\">" +
         Value("Br", p.Br) + " T</td><td>remanence</td></tr>\n<tr><th>Hc</th><td class=\"num\">" +
         Value("Hc", p.Hc) + " A/m</td><td>coercive force</td></tr>\n</tbody></table>\n";
  out += "<p class=\"source\" data-source=\"" + std::string(SourceName(c.source)) + "\">" +
         EscapeHtml(SourceText(f)) + "</p>\n";
  // The explanation follows the way the error was formed: without targets it is a plain root of
  // summed squares, with targets each deviation carries a weight. The heading's formula gives the
  // sign of the rows below: entered 100 and model 105 is a deviation of +5 %.
  out += "<p>Fit error " + ErrorValue("fit_error", c.fit_error) +
         (c.targets.empty()
              ? ", the root of the summed squares of the deviations of the model from the "
                "datasheet, "
              : ", the root of the weighted sum of squares of the deviations from every target "
                "(each datasheet figure weighing 1 and a curve as much as one figure unless "
                "weighted otherwise), ") +
         "(model \u2212 entered) / entered:</p>\n";
  out +=
      "<table class=\"deviations\"><thead><tr><th></th><th class=\"num\">entered</th><th "
      "class=\"num\">model</th><th class=\"num\">vs entered</th></tr></thead><tbody>\n";
  // Writes one line of the table from a deviation. One key yields two elements, "model_" and
  // "deviation_" in front of it, so keys must differ between rows or two elements would share a
  // data-key. The label is escaped here, the key is not.
  const auto row = [&](const std::string& label, const std::string& key, text::Quantity quantity,
                       const Deviation& d) {
    const std::string unit = PageUnit(quantity);
    out += "<tr><th>" + EscapeHtml(label) + "</th><td class=\"num\">" +
           EscapeHtml(Readable(d.entered)) + " " + unit + "</td><td class=\"num\">" +
           ShownValue("model_" + key, d.model) + " " + unit +
           "</td><td class=\"num\"><span class=\"v\" data-key=\"deviation_" + key +
           "\" data-value=\"" + EscapeHtml(Shortest(d.deviation)) + "\">" + Percent(d.deviation) +
           "</span></td></tr>\n";
  };
  for (const DeviationField& field : kDeviations) {
    row(std::string(field.label), std::string(field.key), field.quantity, c.*field.member);
  }
  // Starts at the second figure, leaving the first to the fields above. For k = 1 the label is
  // "core loss 2" and the key "loss2", the same numbering as in EnteredTable.
  for (std::size_t k = 1; k < c.losses.size(); ++k) {
    row("core loss " + std::to_string(k + 1), "loss" + std::to_string(k + 1), text::Quantity::kLoss,
        c.losses[k]);
  }
  // The further targets (fit/targets.h), each curve point among them.
  for (const TargetDeviation& t : c.targets) {
    // Targets of these kinds are left to the two loops above; a row here as well would list them
    // twice.
    if (t.kind == TargetKind::kSaturation || t.kind == TargetKind::kKnee ||
        t.kind == TargetKind::kLoss) {
      continue;
    }
    // Curve points share one target key, so the point's number is added to tell them apart: index
    // 0 ends in "1", index 1 in "2". Other kinds use their key unchanged.
    const std::string key = std::string(TargetKey(t)) +
                            (t.kind == TargetKind::kCurve ? std::to_string(t.index + 1) : "");
    // AL is recognised by its key because the label of the other targets is looked up by kind,
    // which would not name it. Its unit stands in the label, since its quantity below is a plain
    // number.
    const bool al = key == "al";
    const std::string label =
        t.kind == TargetKind::kCurve
            ? "curve point " + std::to_string(t.index + 1) + " at " + Shortest(t.at) + " T"
        : al ? std::string("AL (nH)")
             : std::string(KindRow(t.kind).label);
    // The quantity decides the unit shown. A curve point is given at an induction, named in its
    // label in T, and what is compared there is the field, so it takes the field's unit as the
    // coercivity does.
    const text::Quantity quantity =
        t.kind == TargetKind::kRemanence ? text::Quantity::kInduction
        : t.kind == TargetKind::kCurve || t.kind == TargetKind::kCoercivity
            ? text::Quantity::kField
            : text::Quantity::kNumber;
    row(label, key, quantity, t.value);
  }
  out += "</tbody></table>\n";
  // loss_terms is how many of the figures took part in the fit. With three figures and one term
  // the note appears; with as many terms as figures it does not.
  if (c.losses.size() > c.loss_terms) {
    out +=
        "<p class=\"note\">The grid search fits the first loss figure; the others are "
        "shown.</p>\n";
  }
  // Other exact solutions come from the refine step, so they are listed when its fit is the chosen
  // one. Beside a grid result they would not be alternatives to what the panel shows.
  if (c.source == FitSource::kRefined) {
    for (const RefinedFit& a : f.refined->step.alternatives) {
      out += "<p>Also exact: Bs = " + EscapeHtml(Shortest(a.fit.parameters.Bs)) +
             " T, Br = " + EscapeHtml(Shortest(a.fit.parameters.Br)) +
             " T, Hc = " + EscapeHtml(Shortest(a.fit.parameters.Hc)) + " A/m.</p>\n";
    }
  }
  return out;
}

// The grid's search as the dialogue runs it: its result line verbatim, its own fit when the
// chosen one is another, its box and its counts.
std::string GridPanel(const FitResult& f) {
  const GridSearch& grid = f.grid;
  const Fit& g = grid.fit;
  std::string out =
      "<h3>Grid search</h3>\n<p>The dialogue's own search; its result line:</p>\n"
      "<pre class=\"result-line\">" +
      EscapeHtml(grid.result_line) + "</pre>\n<p class=\"grid\">";
  // When the grid's fit is the chosen one, ResultPanel has already given these numbers, so they
  // are left out. They are also left out when the grid fitted nothing.
  if (f.chosen.source != FitSource::kGrid && g.fitted) {
    out += "Its best: Bs = " + Value("grid_Bs", g.parameters.Bs) +
           " T, Br = " + Value("grid_Br", g.parameters.Br) +
           " T, Hc = " + Value("grid_Hc", g.parameters.Hc) + " A/m, fit error " +
           ErrorValue("grid_fit_error", g.fit_error) + ", verdict " +
           std::string(VerdictName(g.verdict));
    if (!g.warnings.empty()) out += " (" + EscapeHtml(WarningCodes(g.warnings)) + ")";
    out += ".<br>\n";
  }
  const Bounds& b = grid.bounds_scan.bounds;
  out += "Box: ";
  // With no accepted candidate there is nothing to draw a box around, so the bounds must not be
  // printed as if they were a result. The JSON output makes the same test and writes null.
  if (grid.bounds_scan.accepted == 0) {
    out += "none (the coarse scan accepted no candidate)";
  } else {
    out += "Hc " + EscapeHtml(Shortest(b.HcLow)) + " .. " + EscapeHtml(Shortest(b.HcHigh)) +
           " A/m, Bs " + EscapeHtml(Shortest(b.BsLow)) + " .. " + EscapeHtml(Shortest(b.BsHigh)) +
           " T, Br " + EscapeHtml(Shortest(b.BrLow)) + " .. " + EscapeHtml(Shortest(b.BrHigh)) +
           " T";
  }
  // Both counts of the coarse scan are given, accepted out of evaluated, so that a box resting on
  // few candidates can be recognised.
  out += ".<br>\nCoarse scan: " + Count(grid.bounds_scan.accepted) + " of " +
         Count(grid.bounds_scan.evaluated) +
         " candidates accepted; fine search: " + Count(grid.fine_search.evaluated) +
         " candidates evaluated.</p>\n";
  return out;
}

// The warnings of the chosen fit that concern `concern`, as a list to stand beside it; empty
// without any.
std::string WarningsOn(const FitResult& f, Concern concern, std::string_view id) {
  // The concern filters the list but does not renumber it. Section and NotesPanel between them ask
  // for the fit, core, curve and loss concerns; a further concern that no caller asks for would
  // leave its link in NotesPanel without a target.
  const std::vector<Warning>& warnings = f.chosen.warnings;
  std::string out;
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    const Warning& w = warnings[i];
    if (WarningConcern(w.code) != concern) continue;
    // The number is the warning's place in the whole list, which NotesPanel uses for its links.
    // The third warning of section "m2" is "m2-w3" even when it stands alone in its list.
    out += "<li id=\"" + std::string(id) + "-w" + std::to_string(i + 1) + "\" data-code=\"" +
           std::string(WarningName(w.code)) + "\">" + EscapeHtml(w.text) + "</li>\n";
  }
  return out.empty() ? out : "<ul class=\"warnings\">\n" + out + "</ul>\n";
}

// The circuit figures' warnings (the chosen fit's of scope kCircuit), as a list.
std::string CircuitWarnings(const FitResult& f, std::string_view id) {
  std::string out;
  const std::vector<Warning>& warnings = f.chosen.warnings;
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    const Warning& w = warnings[i];
    if (WarningScope(w.code) != Scope::kCircuit) continue;
    // The suffix is "-c" where WarningsOn has "-w". Scope and concern are separate filters, so one
    // warning can pass both, and a shared suffix would then give two elements of the page the same
    // id.
    out += "<li id=\"" + std::string(id) + "-c" + std::to_string(i + 1) + "\" data-code=\"" +
           std::string(WarningName(w.code)) + "\">" + EscapeHtml(w.text) + "</li>\n";
  }
  return out.empty() ? out : "<ul class=\"warnings\">\n" + out + "</ul>\n";
}

// The warnings at a glance, each linking to where it stands, then the lines to copy.
std::string NotesPanel(const FitResult& f, std::string_view id) {
  const std::vector<Warning>& warnings = f.chosen.warnings;
  const Fit& chosen = f.chosen;
  std::string out = "<h3>Warnings</h3>\n";
  if (warnings.empty()) {
    out += "<p class=\"none\">None.</p>\n";
  } else {
    out += "<p class=\"warning-list\">";
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      if (i > 0) out += ", ";
      // Built from the same prefix and position as the ids in WarningsOn; the two must change
      // together.
      out += "<a href=\"#" + std::string(id) + "-w" + std::to_string(i + 1) + "\">" +
             EscapeHtml(WarningLabel(warnings[i].code)) + "</a>";
    }
    out += " (each beside what it concerns)</p>\n";
  }
  // Warnings about the fit as a whole have no plot or line to stand beside, so they follow the
  // list directly.
  out += WarningsOn(f, Concern::kFit, id);
  if (!f.slips.empty()) {
    out += "<ul class=\"slips\">\n";
    for (const Slip& slip : f.slips) {
      out += "<li data-key=\"" + EscapeHtml(slip.key) + "\">Slip? " + EscapeHtml(slip.text) +
             "</li>\n";
    }
    out += "</ul>\n";
  }
  if (!chosen.simulator_line.empty()) {
    // Each parameter in one piece, so that a narrow page breaks the line only between them. A
    // placeholder such as "Lg=<gap m>" holds a blank of its own: a piece ends only at a blank
    // outside the angle brackets.
    const auto pieces = [](const std::string& line) {
      std::string out;
      std::size_t at = 0;
      // The comparison includes the end of the line, so a trailing blank yields a last, empty
      // piece and no blank is lost from the text to copy. In "A=1 Lg=<gap m>" the first piece ends
      // at 3, the second runs from 4 through the bracketed blank to 14, and at = 15 ends the loop.
      while (at <= line.size()) {
        std::size_t end = at;
        int open = 0;
        for (; end < line.size() && (line[end] != ' ' || open > 0); ++end) {
          if (line[end] == '<') ++open;
          // The count stays at zero for a ">" without an opening bracket; below zero it would make
          // a later "<" fail to protect its blank.
          if (line[end] == '>' && open > 0) --open;
        }
        // The blank goes between the spans and not into one: kStyle forbids a break inside a
        // piece, so the line can wrap just here.
        if (at > 0) out += ' ';
        out += "<span class=\"param\">" + EscapeHtml(line.substr(at, end - at)) + "</span>";
        at = end + 1;
      }
      return out;
    };
    // An invalid fit still gets its line, but under a heading that says so. The conversion to
    // std::string is needed because both choices are literals, and two character pointers cannot
    // be joined with "+".
    out += std::string(chosen.verdict == Verdict::kInvalid
                           ? "<h3>Simulator line, of an invalid fit: see the warnings</h3>\n"
                           : "<h3>Simulator line</h3>\n") +
           "<pre class=\"simulator-line\">" + pieces(chosen.simulator_line) + "</pre>\n";
    out +=
        "<h3>Inductor value, for a schematic's value field</h3>\n<pre "
        "class=\"simulator-value\">" +
        pieces(chosen.simulator_value) + "</pre>\n";
    // Section writes these same warnings when the simulator line is empty. The two conditions are
    // opposites, which puts the warnings on the page once and gives their links one target.
    out += WarningsOn(f, Concern::kCore, id);
  }
  return out;
}

// A plot with its caption and the warnings that concern it beneath.
std::string Captioned(std::string_view caption, const std::string& svg,
                      const std::string& warnings = {}) {
  // An empty plot drops its caption and also the warnings passed with it, so a caller whose plot
  // may be missing has to place them elsewhere, as Section does for the loss. The plot and the
  // warnings are inserted as markup; the caption is escaped.
  if (svg.empty()) return {};
  return "<figure><figcaption>" + EscapeHtml(caption) + "</figcaption>\n" + svg + warnings +
         "</figure>\n";
}

}  // namespace

// Builds one material's part of the page: a heading, then either the reason it was not fitted or
// the panels followed by the plots and circuit text. It also decides where each group of warnings
// stands, so that the links in NotesPanel find them.
std::string Section(const MaterialRecord& r, std::size_t index) {
  const std::string id = SectionId(index);
  std::string out = "<section class=\"material\" id=\"" + id + "\" data-name=\"" +
                    EscapeHtml(r.name) + "\"" + (r.fit ? "" : " data-failed=\"true\"") + ">\n" +
                    Heading(r, index);
  // A record without a fit result has an error text in its place. Its section carries data-failed,
  // which the print style uses to hide it.
  if (!r.fit) {
    return out + "<p class=\"failure\">Not fitted: " + EscapeHtml(r.error) + "</p>\n</section>\n";
  }
  const FitResult& f = *r.fit;
  out += "<div class=\"panels\">\n<div>" + EnteredTable(f.input) + "</div>\n<div>" +
         ResultPanel(f) + GridPanel(f) + "</div>\n<div class=\"notes\">" + NotesPanel(f, id) +
         "</div>\n</div>\n";
  // A section with the core's two plots prints them three in a row, to keep to two pages.
  out += f.circuit.core ? "<div class=\"plots cored\">\n" : "<div class=\"plots\">\n";
  // Without a loss plot (no fit), what concerns the loss stands under the loop.
  const std::string loss_plot = LossPlot(f, id);
  // The loss warnings join the loop when there is no loss plot, because Captioned below would then
  // return nothing and drop them. With a loss plot they stand under it, so the two places do not
  // both show them.
  out += Captioned("B\u2013H loop", LoopPlot(f, id),
                   WarningsOn(f, Concern::kCurve, id) +
                       (loss_plot.empty() ? WarningsOn(f, Concern::kLoss, id) : ""));
  out += Captioned("Near the origin: Br and Hc", ZoomPlot(f, id));
  out += Captioned("Core loss", loss_plot, WarningsOn(f, Concern::kLoss, id));
  // The core in the circuit: L(I) and B(I) along the first magnetisation curve, with the
  // circuit figures' warnings beside them.
  if (f.circuit.core && f.chosen.fitted) {
    const Candidate& c = f.chosen.parameters;
    out += Captioned("Incremental inductance against current",
                     InductancePlot(*f.circuit.core, c, id), CircuitWarnings(f, id));
    out += Captioned("Induction against current", FluxPlot(*f.circuit.core, c, id));
  }
  const std::string circuit = CoreText(f.circuit) + LossOverFrequencyText(f.circuit);
  // Either text may be empty; the figure is left out when both are.
  if (!circuit.empty()) {
    // Without a core there is no inductance plot to carry the circuit warnings, so they follow
    // this text.
    out += "<figure class=\"circuit\"><figcaption>In the circuit</figcaption>\n<pre>" +
           EscapeHtml(circuit) + "</pre>\n" + (f.circuit.core ? "" : CircuitWarnings(f, id)) +
           "</figure>\n";
  }
  if (f.chosen.simulator_line.empty()) out += WarningsOn(f, Concern::kCore, id);
  return out + "</div>\n</section>\n";
}

// A null pointer means the page is not about one material, and the title then stays general. The
// result is plain text: PageStart escapes it.
std::string Title(const MaterialRecord* single) {
  std::string title = "corefit report";
  if (single != nullptr && !single->name.empty()) {
    title += ": ";
    title += single->name;
  }
  return title;
}

// Opens html, body and main, which PageEnd closes, so the two belong in one page in this order.
// Title and provenance are escaped here, and an empty provenance leaves its paragraph out.
std::string PageStart(std::string_view title, std::string_view provenance) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>" +
      EscapeHtml(title) + "</title>\n<style>" + std::string(kStyle) +
      "</style>\n</head>\n<body>\n<main>\n<h1>corefit report</h1>\n";
  if (!provenance.empty()) {
    out += "<p class=\"provenance\">Made by " + EscapeHtml(provenance) + "</p>\n";
  }
  return out;
}

std::string Lead(const VerdictCounts& counts) {
  std::string out = "<p class=\"lead\">" + EscapeHtml(counts.Text()) + ".";
  // Exactly kMaxSections materials still all have sections, so the remark starts with one more
  // than that.
  if (counts.materials > kMaxSections) {
    out += " The summary lists every material; the page has the sections of the first " +
           Count(kMaxSections) + ", and the text, JSON or CSV output has them all.";
  }
  return out + "</p>\n";
}

// Opens nine columns, along with the wrapper, table and body that SummaryEnd closes. Every form of
// SummaryRow has to fill the same nine.
std::string SummaryStart() {
  return "<div class=\"summary-wrap\"><table class=\"summary\"><thead><tr><th "
         "class=\"num\">row</th><th>name</th><th "
         "class=\"num\">Bs (T)</th><th class=\"num\">Br (T)</th><th class=\"num\">Hc (A/m)</th><th "
         "class=\"num\">fit error</th><th>fit</th><th>verdict</th><th>warnings</th></tr></thead>"
         "<tbody>\n";
}

// Writes the row number and name, then one of three endings: an error, a search that fitted
// nothing, or a fit. The index must be the one given to Section, since the link is made from it.
std::string SummaryRow(const MaterialRecord& r, std::size_t index) {
  const std::string name = r.name.empty() ? "(no name)" : r.name;
  std::string out = "<tr><td class=\"num\">";
  if (r.row.value_or(0) != 0) out += std::to_string(*r.row);
  out += "</td><td>";
  // Beyond the sections on the page the name has nothing to link to.
  if (index < kMaxSections) {
    out += "<a href=\"#";
    out += SectionId(index);
    out += "\">" + EscapeHtml(name) + "</a></td>";
  } else {
    out += EscapeHtml(name) + "</td>";
  }
  if (!r.fit) {
    // Seven columns are spanned because two of the nine, the row and the name, are already
    // written.
    return out + "<td class=\"reason\" colspan=\"7\">not fitted: " + EscapeHtml(r.error) +
           "</td></tr>\n";
  }
  // The chosen fit: its figures, verdict and warnings.
  const Fit& chosen = r.fit->chosen;
  std::string warnings;
  for (const Warning& w : chosen.warnings) {
    warnings += (warnings.empty() ? "" : ", ") + EscapeHtml(WarningLabel(w.code));
  }
  const Candidate& c = chosen.parameters;
  // This differs from the missing result above: the search ran and has a verdict and perhaps
  // warnings, but no parameters. Four dashes, an empty source cell, the badge and the warnings
  // make up the seven remaining cells.
  if (!chosen.fitted) {
    return out +
           "<td class=\"num\">\u2014</td><td class=\"num\">\u2014</td><td "
           "class=\"num\">\u2014</td><td class=\"num\">\u2014</td><td></td><td>" +
           Badge(chosen.verdict) + "</td><td>" +
           (warnings.empty() ? std::string("\u2014") : warnings) + "</td></tr>\n";
  }
  return out + "<td class=\"num\">" + EscapeHtml(Shortest(c.Bs)) + "</td><td class=\"num\">" +
         EscapeHtml(Shortest(c.Br)) + "</td><td class=\"num\">" + EscapeHtml(Shortest(c.Hc)) +
         "</td><td class=\"num\">" + EscapeHtml(text::Rounded(chosen.fit_error, 4)) + "</td><td>" +
         std::string(SourceName(chosen.source)) + "</td><td>" + Badge(chosen.verdict) +
         "</td><td>" + (warnings.empty() ? std::string("\u2014") : warnings) + "</td></tr>\n";
}

std::string SummaryEnd() {
  return "</tbody></table></div>\n";
}

std::string PageEnd() {
  return "</main>\n</body>\n</html>\n";
}

namespace {

// The page as its records come: the summary row and the section of each record wait in spools
// (the sections of the first kMaxSections), and End writes the page, which needs to know how
// many materials it holds before it starts (its title, the summary table).
class HtmlWriter : public Writer {
 public:
  explicit HtmlWriter(const WriterOptions& options)
      : provenance_(options.provenance), spools_(options.spools) {}

  // Nothing can be written yet, since the title and the summary depend on how many records will
  // follow.
  void Start(const Emit&) override {}

  void Record(const MaterialRecord& record, const Emit&) override {
    // The spools are made with the first record, both at once, so a run without records creates
    // none and End can tell from sections_ whether there is something to read back.
    if (!summary_) {
      summary_ = spools_();
      sections_ = spools_();
    }
    // count_ is still the number of earlier records here and so serves as this one's index. It is
    // raised after both calls, which keeps the row's link and the section's id equal.
    summary_->Append(SummaryRow(record, count_));
    // The same limit decides in SummaryRow whether the name is a link, so no link points to a
    // section left out here.
    if (count_ < kMaxSections) sections_->Append(Section(record, count_));
    // The record is copied because End needs its name after this call has returned. A second
    // record makes the title general, and the copy is released.
    if (count_ == 0) {
      first_ = record;
    } else {
      first_.reset();
    }
    counts_.Add(record);
    ++count_;
  }

  // A page cut short is not written.
  void End(bool complete, const Emit& emit) override {
    if (!complete) return;
    // first_ holds a value exactly when count_ is 1, so the dereference is made just in that case.
    emit(PageStart(Title(count_ == 1 ? &*first_ : nullptr), provenance_));
    // A single material gets neither lead nor summary; the row already spooled for it is then not
    // read back.
    if (count_ > 1) {
      emit(Lead(counts_));
      emit(SummaryStart());
      summary_->ReadBack(emit);
      emit(SummaryEnd());
    }
    // Null when no record came. The page is then still complete, with its head and its end but no
    // material.
    if (sections_) sections_->ReadBack(emit);
    emit(PageEnd());
  }

 private:
  std::string provenance_;
  // Kept as a maker and not as spools, so that Record can create them when the first one is
  // needed.
  SpoolMaker spools_;
  std::unique_ptr<Spool> summary_, sections_;
  std::optional<MaterialRecord> first_;  // kept while it is the only one, for the title
  std::size_t count_ = 0;
  VerdictCounts counts_;
};

}  // namespace

// Takes the provenance and the spool maker from the options; the caller owns the writer and must
// call End with true to get a page, since Record emits nothing.
std::unique_ptr<Writer> MakeHtmlWriter(const WriterOptions& options) {
  return std::make_unique<HtmlWriter>(options);
}

}  // namespace corefit::report
