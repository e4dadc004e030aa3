// The text output: one readable block per material, and a batch's summary table at its end.
#include <algorithm>
#include <string>
#include <utility>

#include "report/circuit_render.h"
#include "report/fields.h"
#include "report/writer.h"
#include "text/escape.h"
#include "text/number_text.h"
#include "text/readable.h"
#include "text/utf8.h"

namespace corefit::report {
namespace {

using text::Rounded;
using text::ShortestNumber;

// The name as the catalogue or the command line gives it, with its control characters made
// visible, so that no name can move the cursor or forge a line of the output.
std::string Title(const MaterialRecord& r) {
  std::string title = r.name.empty() ? "(no name)" : text::Visible(r.name);
  if (r.row) title += " (row " + std::to_string(*r.row) + ")";
  return title;
}

// The entered values as "knee 0.3 T at 20 A/m, saturation ...": each option's values after its
// words, the first and second joined by " at ", any later one by " and "; two options a line.
std::string InputText(const MaterialInput& in) {
  constexpr std::string_view kIndent = "          ";
  std::string out = "Input:    ";
  std::size_t groups = 0;
  std::size_t in_group = 0;
  for (std::size_t i = 0; i < kInputValues.size(); ++i) {
    const InputValue& v = kInputValues[i];
    if (i == 0 || v.group != kInputValues[i - 1].group) {
      if (groups > 0) out += groups % 2 == 0 ? ",\n" + std::string(kIndent) : ", ";
      out += std::string(v.group) + " ";
      ++groups;
      in_group = 0;
    } else {
      out += in_group == 1 ? " at " : " and ";
    }
    out += ShortestNumber((in.*v.member).value) + " " + std::string(SiUnit(v.quantity));
    ++in_group;
  }
  if (in.density) {
    out += ",\n" + std::string(kIndent) + "density " + ShortestNumber(in.density->value) + " " +
           std::string(SiUnit(text::Quantity::kDensity)) + " (the loss given as " + in.loss_p.text +
           ")";
  }
  return out + "\n";
}

// The widths of the deviation table's columns: a label wide enough for "saturation field", then
// the figures.
constexpr std::size_t kLabel = 18, kEntered = 16, kModel = 18, kDeviation = 12;

std::string DeviationRow(std::string_view label, text::Quantity quantity, Stored entered,
                         Stored model, Stored deviation) {
  const std::string unit = " " + std::string(SiUnit(quantity));
  // A value that is no number (text::kNoNumber) stands without a unit.
  const auto with_unit = [&unit](Stored v) {
    return std::isfinite(v) ? text::Plain(v) + unit : text::Plain(v);
  };
  return "  " + Pad(std::string(label), kLabel) + PadLeft(with_unit(entered), kEntered) +
         PadLeft(with_unit(model), kModel) +
         PadLeft(text::DeviationPercent(deviation), kDeviation) + "\n";
}

// "core loss 2": the label of the loss figure numbered `figure` (1 for the first), as the
// input lines number them.
std::string LossLabel(std::size_t figure) {
  return "core loss " + std::to_string(figure);
}

// The further loss figures of the input, a line each: "loss 2:   60000 W/m3 at 0.1 T and ...".
std::string MoreLossesText(const MaterialInput& in) {
  std::string out;
  for (std::size_t k = 0; k < in.more_losses.size(); ++k) {
    std::string line = "loss " + std::to_string(k + 2) + ":";
    for (std::size_t i = 0; i < kLossValues.size(); ++i) {
      const LossValue& v = kLossValues[i];
      line = Pad(line, i == 0 ? 10 : 0) +
             (i == 0   ? ""
              : i == 1 ? " at "
                       : " and ") +
             ShortestNumber((in.more_losses[k].*v.member).value) + " " +
             std::string(SiUnit(v.quantity));
    }
    out += line + "\n";
  }
  return out;
}

// A row per further loss figure (the first is the table's "core loss" row), with the deviation
// (model - entered) / entered.
void MoreLossRows(std::string& out, const std::vector<Deviation>& losses) {
  for (std::size_t k = 2; k <= losses.size(); ++k) {
    const Deviation& d = losses[k - 1];
    out += DeviationRow(LossLabel(k), text::Quantity::kLoss, d.entered, d.model, d.deviation);
  }
}

// `text` wrapped in lines indented by 10 columns, the first too.
std::string Indented(const std::string& text, std::size_t indent = 10) {
  return Wrapped(text, indent, true);
}

// The further targets as entered: "curve:    20 points (curve.csv)", "figures:  remanence
// 0.12 T at 1200 A/m, ...".
std::string TargetsText(const MaterialInput& in) {
  std::string out;
  if (!in.curve.empty()) {
    out += "curve:    " + std::to_string(in.curve.size()) +
           (in.curve.size() == 1 ? " point" : " points") +
           (in.curve_file.empty() ? std::string(" (--point)") : " (" + in.curve_file + ")") + "\n";
  }
  std::vector<std::string> figures;
  const auto at = [](const LoopFigureInput& l, std::string_view unit) {
    return ShortestNumber(l.value.value) + " " + std::string(unit) + " at " +
           ShortestNumber(l.hmax.value) + " A/m";
  };
  if (in.remanence) figures.push_back("remanence " + at(*in.remanence, "T"));
  if (in.coercivity) figures.push_back("coercivity " + at(*in.coercivity, "A/m"));
  if (in.mu_i) figures.push_back("initial permeability " + ShortestNumber(in.mu_i->value));
  if (in.al) figures.push_back("AL " + ShortestNumber(in.al->value) + " nH");
  for (std::size_t i = 0; i < figures.size(); ++i) {
    out += (i == 0 ? "figures:  " : i % 2 == 0 ? ",\n          " : ", ") + figures[i];
  }
  if (!figures.empty()) out += "\n";
  return out;
}

// The rows of the further targets: the curve as its worst and root-mean-square deviation, the
// loop's figures and µi with their entered and model values.
void TargetRows(std::string& out, const Fit& fit) {
  if (fit.curve.points > 0) {
    const int worst = fit.curve.worst_index;
    const TargetDeviation* point = nullptr;
    for (const TargetDeviation& t : fit.targets) {
      if (t.kind == TargetKind::kCurve && t.index == worst) point = &t;
    }
    out += "  " + Pad("curve, " + std::to_string(fit.curve.points) + " points", kLabel) +
           "  worst " + text::DeviationPercent(fit.curve.worst);
    if (point != nullptr) {
      out += " (point " + std::to_string(worst + 1) + ": " + Rounded(point->at) + " T at " +
             Rounded(point->value.entered) + " A/m)";
    }
    out += ", RMS " + text::Percent(fit.curve.rms, {.digits = 2, .sign = false}) + "\n";
  }
  for (const TargetDeviation& t : fit.targets) {
    if (t.kind != TargetKind::kRemanence && t.kind != TargetKind::kCoercivity &&
        t.kind != TargetKind::kInitialPermeability) {
      continue;
    }
    const TargetKindRow& row = KindRow(t.kind);
    const bool al = t.kind == TargetKind::kInitialPermeability && t.index == 1;
    const std::string unit = al ? " nH" : row.unit.empty() ? "" : " " + std::string(row.unit);
    const std::string label = al                                           ? "AL"
                              : t.kind == TargetKind::kInitialPermeability ? "init. permeability"
                                                                           : std::string(row.label);
    out += "  " + Pad(label, kLabel) + PadLeft(Rounded(t.value.entered) + unit, kEntered) +
           PadLeft(Rounded(t.value.model) + unit, kModel) +
           PadLeft(text::DeviationPercent(t.value.deviation), kDeviation) + "\n";
  }
}

// What the fit error of a fit with further targets covers, with the weights.
std::string TargetErrorText(const Fit& fit) {
  std::string out = "root of the weighted sum of squares of every target's deviation: ";
  std::vector<std::string> parts;
  double curve_weight = 0;
  for (const TargetDeviation& t : fit.targets) {
    if (t.kind == TargetKind::kCurve) curve_weight += t.weight;
  }
  const auto weight = [&](TargetKind kind) {
    for (const TargetDeviation& t : fit.targets) {
      if (t.kind == kind) return t.weight;
    }
    return 0.0;
  };
  parts.push_back("knee and saturation " + Rounded(weight(TargetKind::kKnee), 3) + " and " +
                  Rounded(weight(TargetKind::kSaturation), 3));
  parts.push_back("each loss figure " + Rounded(weight(TargetKind::kLoss), 3));
  if (fit.curve.points > 0) {
    parts.push_back("the curve " + Rounded(curve_weight, 3) + " (" +
                    Rounded(curve_weight / fit.curve.points, 3) + " per point)");
  }
  for (const TargetKind kind :
       {TargetKind::kRemanence, TargetKind::kCoercivity, TargetKind::kInitialPermeability}) {
    for (const TargetDeviation& t : fit.targets) {
      if (t.kind == kind) {
        parts.push_back(std::string(KindRow(kind).label) + " " + Rounded(t.weight, 3));
      }
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : ", ") + parts[i];
  return out;
}

// The verdict line's words after the verdict's name.
std::string_view VerdictMeaning(Verdict verdict) {
  switch (verdict) {
    case Verdict::kGood:
      return "fitted, no warning";
    case Verdict::kCheck:
      return "fitted, with warnings: read them before using the result";
    case Verdict::kInvalid:
      return "not a usable fit: read the warnings";
    case Verdict::kNoFit:
      return "no parameter set came within 100 % of the data";
  }
  return "";
}

std::string Parameters(const Candidate& c) {
  return "Bs = " + ShortestNumber(c.Bs) + " T, Br = " + ShortestNumber(c.Br) +
         " T, Hc = " + ShortestNumber(c.Hc) + " A/m";
}

// Where the chosen fit comes from, the line under its parameters.
std::string Source(const FitResult& f) {
  if (f.chosen.source == FitSource::kRefined) {
    const std::int64_t targets = f.refined->targets ? f.refined->targets->evaluations : 0;
    return std::string(f.refined->targets ? "refined over every target" : "refined") +
           " from the grid search's best (" +
           std::to_string(f.refined->step.evaluations + targets) + " model evaluations)";
  }
  if (!f.refined) return "the grid search's best, not refined (--grid)";
  if (!f.refined->not_chosen.empty()) {
    return "the grid search's best: refining's best is not used, since " + f.refined->not_chosen;
  }
  return "the grid search's best: refining found nothing within 100 % of the data";
}

// The chosen fit: its parameters and where they come from, its fit error with a row per curve
// point and loss figure, any other exact fit, and its loop.
void FitText(std::string& out, const FitResult& f) {
  const Fit& c = f.chosen;
  if (!c.fitted) {
    out += "Result:   none: no parameter set came within 100 % of the data\n";
    out += Indented(Source(f));
    return;
  }
  out += "Result:   " + Parameters(c.parameters) + "\n";
  out += Indented(Source(f));
  const std::size_t terms = 2 + std::min(c.loss_terms, c.losses.size());
  if (c.targets.empty()) {
    out += "Fit error: " + Rounded(c.fit_error, 4) + " (root of the summed squares of the " +
           (terms == 3 ? std::string("three") : std::to_string(terms)) +
           " deviations, each the model's value\n"
           "           against the entered one: (model - entered) / entered)\n";
  } else {
    out += Wrapped("Fit error: " + Rounded(c.fit_error, 4) + " (" + TargetErrorText(c) +
                       "; each deviation (model - entered) / entered)",
                   11);
  }
  out += "  " + Pad("", kLabel) + PadLeft("entered", kEntered) + PadLeft("model", kModel) +
         PadLeft("vs entered", kDeviation) + "\n";
  for (const DeviationField& field : kDeviations) {
    const Deviation& d = c.*field.member;
    out += DeviationRow(field.label, field.quantity, d.entered, d.model, d.deviation);
  }
  MoreLossRows(out, c.losses);
  TargetRows(out, c);
  if (c.losses.size() > c.loss_terms) {
    out += "          the grid search fits the first loss figure; the others are shown\n";
  }
  if (c.source == FitSource::kRefined) {
    for (const RefinedFit& a : f.refined->step.alternatives) {
      out += "          also exact: " + Parameters(a.fit.parameters) + " (fit error " +
             Rounded(a.fit.FitError, 4) + ")\n";
    }
  }
  out += "Loop:     Br/Bs = " + Rounded(static_cast<double>(c.br_over_bs), 4) +
         ", initial permeability " + Rounded(static_cast<double>(c.initial_permeability), 5) +
         ", permeability at Hc " + Rounded(static_cast<double>(c.permeability_at_hc), 5) + "\n";
}

// The grid's search as the dialogue runs it: its result line verbatim, its own fit when the
// chosen one is another, its counts and its box ("none" when the coarse scan accepted no
// candidate: the bounds then keep their starting values).
void GridText(std::string& out, const FitResult& f) {
  const GridSearch& grid = f.grid;
  const Fit& g = grid.fit;
  out += "Grid search: the dialogue's own search and its result line\n";
  out += "          " + grid.result_line + "\n";
  if (f.chosen.source != FitSource::kGrid && g.fitted) {
    out += "          " + Parameters(g.parameters) + "\n";
    std::string verdict = std::string(VerdictName(g.verdict));
    if (!g.warnings.empty()) verdict += ": " + WarningCodes(g.warnings, ", ");
    out += Indented("fit error " + Rounded(g.fit_error, 4) + ", verdict " + verdict);
  }
  const std::size_t accepted = grid.bounds_scan.accepted;
  out += "          coarse scan: " + std::to_string(accepted) + " of " +
         std::to_string(grid.bounds_scan.evaluated) + " candidates accepted" +
         (accepted == 0 ? "; box: none\n" : ", in the box\n");
  if (accepted > 0) {
    const Bounds& b = grid.bounds_scan.bounds;
    out += Indented("Hc " + ShortestNumber(b.HcLow) + " .. " + ShortestNumber(b.HcHigh) +
                    " A/m, Bs " + ShortestNumber(b.BsLow) + " .. " + ShortestNumber(b.BsHigh) +
                    " T, Br " + ShortestNumber(b.BrLow) + " .. " + ShortestNumber(b.BrHigh) + " T");
  }
  out += "          fine search: " + std::to_string(grid.fine_search.evaluated) +
         " candidates evaluated (" + std::to_string(grid.fine_search.outer_passes) + " x " +
         std::to_string(grid.fine_search.middle_passes) + " x " +
         std::to_string(grid.fine_search.inner_passes) + ")\n";
}

// The check in ngspice: a row per figure with the model's value, ngspice's and their relative
// difference, then the warnings of the figures past their bounds.
void SimulatedText(std::string& out, const FitResult& f) {
  const Simulation& s = *f.simulated;
  if (!s.result) {
    out += Wrapped("Simulated: not checked in " + s.simulator + ": " + text::Visible(s.error), 11);
    return;
  }
  const spice::CheckResult& r = *s.result;
  const spice::Core core = BenchCore(f.input);
  out += Wrapped("Simulated: in " + s.simulator + ", " + std::to_string(r.steps_per_period) +
                     " steps per period, on a core of A = " + ShortestNumber(core.A) +
                     " m2, Lm = " + ShortestNumber(core.Lm) +
                     " m, Lg = " + ShortestNumber(core.Lg) + " m, N = " + ShortestNumber(core.N),
                 11);
  constexpr std::size_t kWhat = 30, kValue = 17, kDifference = 11;
  out += "  " + Pad("", kWhat) + PadLeft("model", kValue) + PadLeft(s.simulator, kValue) +
         PadLeft("difference", kDifference) + "\n";
  const auto row = [&](const std::string& what, const spice::Measured& m, std::string_view unit) {
    const std::string u = " " + std::string(unit);
    out += "  " + Pad(what, kWhat) + PadLeft(Rounded(m.model, 7) + u, kValue) +
           PadLeft(Rounded(m.simulated, 7) + u, kValue) +
           PadLeft(text::Percent(m.Difference(), {.digits = 4}), kDifference) + "\n";
  };
  for (std::size_t i = 0; i < r.losses.size(); ++i) {
    const spice::LossCheck& l = r.losses[i];
    const std::string figure = "loss " + std::to_string(i + 1) + " ";
    if (!l.skipped.empty()) {
      out += "  " + Pad(figure + "not simulated", kWhat) + l.skipped + "\n";
      continue;
    }
    for (const spice::LossQuantity& q : spice::kLossQuantities) {
      row(figure + std::string(q.label), l.*q.member, q.unit);
    }
  }
  for (std::size_t i = 0; i < r.curve.size() && i < kCheckedPoints.size(); ++i) {
    const spice::CurveCheck& p = r.curve[i];
    row(std::string(kCheckedPoints[i].label) + " B at " + Rounded(p.point.field) + " A/m",
        p.induction, spice::kCurveQuantity.unit);
  }
  if (s.warnings.empty()) out += "  every figure within its bound (loss 0.1 %, curve 0.5 %)\n";
  for (const std::string& w : s.warnings) out += Wrapped("Simulated warning: " + w, 10);
}

void TextBlock(std::string& out, const MaterialRecord& r) {
  out += "Material: " + Title(r) + "\n";
  if (!r.fit) {
    out += "Not fitted: " + text::Visible(r.error) + "\n";
    return;
  }
  const FitResult& f = *r.fit;
  const Fit& chosen = f.chosen;
  out += "Verdict:  " + std::string(VerdictName(chosen.verdict)) + " (" +
         std::string(VerdictMeaning(chosen.verdict)) + ")\n";
  out += InputText(f.input) + MoreLossesText(f.input) + TargetsText(f.input);
  FitText(out, f);
  // What the chosen fit means in the circuit (report/circuit_render.h); its warnings are the
  // chosen fit's, below.
  out += CoreText(f.circuit) + LossOverFrequencyText(f.circuit);
  if (chosen.warnings.empty()) out += "Warnings: none\n";
  for (const Warning& w : chosen.warnings) {
    out += Wrapped("Warning (" + std::string(WarningName(w.code)) + "): " + w.text, 10);
  }
  for (const Slip& slip : f.slips) out += Wrapped("Slip?     " + slip.text, 10);
  if (chosen.fitted) {
    // An invalid fit's parameters are shown for what they are, not as a line to use.
    if (chosen.verdict == Verdict::kInvalid) {
      out += "Simulator line, of an invalid fit (see the warnings before using it):\n";
    } else {
      out += chosen.simulator_placeholders
                 ? "Simulator line (fill in A, Lm, Lg and N, or give them with --core):\n"
                 : "Simulator line:\n";
    }
    out += "  " + chosen.simulator_line + "\n";
    out += "Inductor value (the simulator line from Hc= on, for a schematic's value field):\n";
    out += "  " + chosen.simulator_value + "\n";
  }
  GridText(out, f);
  if (f.simulated) SimulatedText(out, f);
}

std::size_t Characters(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A name for a one-line table cell: control characters shown as '?', cut to `width`
// characters with "..." when longer.
std::string Cell(std::string_view name, std::size_t width) {
  const std::string whole = text::PrintableLine(name, width + 1);
  if (Characters(whole) <= width) return whole;
  return text::PrintableLine(name, width - 3) + "...";
}

// A line of the summary table: the row, the name cut for the cell, the rest of the line; whether
// its material is usable and its figures those of the refined fit.
struct SummaryEntry {
  std::string row;
  std::string name;
  std::string rest;
};

// The name cell is cut to kLongestSummaryName characters; the table's name column is as wide as
// the longest cell, at least as wide as its heading.
constexpr std::size_t kLongestSummaryName = 30;

SummaryEntry TextSummaryEntry(const MaterialRecord& r) {
  SummaryEntry e;
  e.row = r.row ? std::to_string(*r.row) : "";
  e.name = Cell(r.name.empty() ? "(no name)" : r.name, kLongestSummaryName);
  if (!r.fit) {
    e.rest = "not read: " + text::Visible(r.error);
    return e;
  }
  const Fit& chosen = r.fit->chosen;
  e.rest = Pad(std::string(VerdictName(chosen.verdict)), 9);
  if (chosen.fitted) {
    const Candidate& c = chosen.parameters;
    e.rest += PadLeft(ShortestNumber(c.Bs), 12) + PadLeft(ShortestNumber(c.Br), 12) +
              PadLeft(ShortestNumber(c.Hc), 12) + PadLeft(Rounded(chosen.fit_error, 4), 11) + "  " +
              std::string(SourceName(chosen.source));
  } else {
    e.rest += PadLeft("-", 12) + PadLeft("-", 12) + PadLeft("-", 12) + PadLeft("-", 11);
  }
  return e;
}

std::size_t SummaryNameWidth(const SummaryEntry& entry) {
  return std::max<std::size_t>(4, Characters(entry.name));
}

std::string TextSummaryHead(const VerdictCounts& counts, std::size_t name_width) {
  std::string out = "Summary: " + counts.Text() + "\n";
  std::string name = "name";
  name.append(name_width - 4, ' ');
  return out + "  " + PadLeft("row", 5) + "  " + name + "  " + Pad("verdict", 9) +
         PadLeft("Bs (T)", 12) + PadLeft("Br (T)", 12) + PadLeft("Hc (A/m)", 12) +
         PadLeft("fit error", 11) + "  fit\n";
}

std::string TextSummaryLine(const SummaryEntry& entry, std::size_t name_width) {
  std::string name = entry.name;
  name.append(name_width - Characters(name), ' ');
  return "  " + PadLeft(entry.row, 5) + "  " + name + "  " + entry.rest + "\n";
}

class TextWriter : public Writer {
 public:
  explicit TextWriter(const WriterOptions& options)
      : batch_(options.batch), spools_(options.spools) {}

  void Start(const Emit&) override {}

  void Record(const MaterialRecord& record, const Emit& emit) override {
    std::string out = count_ > 0 ? "\n" : "";
    TextBlock(out, record);
    emit(out);
    ++count_;
    if (!batch_) return;
    if (!summary_) summary_ = spools_();
    const SummaryEntry entry = TextSummaryEntry(record);
    name_width_ = std::max(name_width_, SummaryNameWidth(entry));
    counts_.Add(record);
    summary_->Append(entry.row + '\t' + entry.name + '\t' + entry.rest + '\n');
  }

  void End(bool complete, const Emit& emit) override {
    if (!complete || !batch_) return;
    emit("\n" + TextSummaryHead(counts_, name_width_));
    if (!summary_) return;
    std::string line, lines;
    summary_->ReadBack([&](std::string_view piece) {
      for (const char c : piece) {
        if (c != '\n') {
          line += c;
          continue;
        }
        const std::size_t tab = line.find('\t');
        const std::size_t second = line.find('\t', tab + 1);
        const SummaryEntry entry{.row = line.substr(0, tab),
                                 .name = line.substr(tab + 1, second - tab - 1),
                                 .rest = line.substr(second + 1)};
        lines += TextSummaryLine(entry, name_width_);
        if (lines.size() >= 65536) emit(std::exchange(lines, {}));
        line.clear();
      }
    });
    if (!lines.empty()) emit(lines);
  }

 private:
  bool batch_;
  SpoolMaker spools_;
  std::size_t count_ = 0;
  std::unique_ptr<Spool> summary_;
  std::size_t name_width_ = 4;
  VerdictCounts counts_;
};

}  // namespace

std::unique_ptr<Writer> MakeTextWriter(const WriterOptions& options) {
  return std::make_unique<TextWriter>(options);
}

}  // namespace corefit::report
