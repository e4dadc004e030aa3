#include "report/render.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>

#include "text/escape.h"
#include "text/figure.h"
#include "text/number_text.h"
#include "text/utf8.h"

namespace corefit {
namespace {

using Json = nlohmann::ordered_json;
using text::Figure;
using text::ShortestNumber;

// A stored real as the JSON number whose text is its shortest read-back decimal; a value that
// is not finite has no JSON number and becomes null.
Json Number(Stored value) {
  if (!std::isfinite(value)) return nullptr;
  const std::string text = ShortestNumber(value);
  double number = 0;
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

Json Number(Extended value) {
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

// The figures of the text output: deviations with two decimals.
constexpr text::PercentForm kDeviationForm{.digits = 2};

// The name as the catalogue or the command line gives it, with its control characters made
// visible, so that no name can move the cursor or forge a line of the output.
std::string Title(const MaterialRecord& r) {
  std::string title = r.name.empty() ? "(no name)" : text::Visible(r.name);
  if (r.row) title += " (row " + std::to_string(*r.row) + ")";
  return title;
}

std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string PadLeft(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// `text` in lines of at most 80 columns, broken at blanks, the lines after the first indented.
std::string Wrapped(const std::string& text, std::size_t indent) {
  constexpr std::size_t kWidth = 80;
  std::string out;
  std::size_t column = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view word(text.data() + at, end - at);
    if (column > indent && column + 1 + word.size() > kWidth) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
    } else if (column > 0) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    at = end + 1;
  }
  return out + "\n";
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
  return "  " + Pad(std::string(label), kLabel) + PadLeft(Figure(entered) + unit, kEntered) +
         PadLeft(Figure(model) + unit, kModel) +
         PadLeft(text::Percent(deviation, kDeviationForm), kDeviation) + "\n";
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

// The refined fit beside the grid's: its parameters, its fit error over every figure, a row per
// curve point and loss figure, and its warnings.
void RefinedText(std::string& out, const FitResult& f) {
  const RefineResult& r = *f.refined;
  if (!r.refined) {
    out += "Refined:  nothing to refine (no start lies where the model's formulas hold)\n";
    return;
  }
  const ScoredCandidate& s = r.best.fit;
  out += "Refined:  Bs = " + ShortestNumber(s.parameters.Bs) +
         " T, Br = " + ShortestNumber(s.parameters.Br) +
         " T, Hc = " + ShortestNumber(s.parameters.Hc) + " A/m (verdict " +
         std::string(VerdictName(RefinedVerdict(r))) + ")\n";
  out += "Refined fit error: " + Figure(s.FitError, 4) + " (over the two curve points and " +
         std::to_string(s.losses.size()) +
         (s.losses.size() == 1 ? " loss figure" : " loss figures") + ", " +
         std::to_string(r.evaluations) + " model evaluations)\n";
  out += "  " + Pad("", kLabel) + PadLeft("entered", kEntered) + PadLeft("refined model", kModel) +
         PadLeft("vs entered", kDeviation) + "\n";
  out += DeviationRow("knee field", text::Quantity::kField, s.knee.entered, s.knee.model,
                      s.knee.deviation);
  out += DeviationRow("saturation field", text::Quantity::kField, s.saturation.entered,
                      s.saturation.model, s.saturation.deviation);
  for (std::size_t k = 1; k <= s.losses.size(); ++k) {
    const Deviation& d = s.losses[k - 1];
    out += DeviationRow(s.losses.size() == 1 ? std::string("core loss") : LossLabel(k),
                        text::Quantity::kLoss, d.entered, d.model, d.deviation);
  }
  for (const RefinedFit& a : r.alternatives) {
    out += "          also exact: Bs = " + ShortestNumber(a.fit.parameters.Bs) +
           " T, Br = " + ShortestNumber(a.fit.parameters.Br) +
           " T, Hc = " + ShortestNumber(a.fit.parameters.Hc) + " A/m (fit error " +
           Figure(a.fit.FitError, 4) + ")\n";
  }
  for (const Warning& w : r.warnings) {
    out += Wrapped("Refined warning (" + std::string(WarningName(w.code)) + "): " + w.text, 10);
  }
}

// The verdict line's words after the verdict's name.
std::string_view VerdictMeaning(Verdict verdict) {
  switch (verdict) {
    case Verdict::kGood:
      return "fitted, no warning";
    case Verdict::kCheck:
      return "fitted, with warnings: read them before using the result";
    case Verdict::kInvalid:
      return "not a usable fit: the loss figure lies where the model's loss means nothing";
    case Verdict::kNoFit:
      return "no parameter set came within 100 % of the data";
  }
  return "";
}

void TextBlock(std::string& out, const MaterialRecord& r) {
  out += "Material: " + Title(r) + "\n";
  if (!r.fit) {
    out += "Not fitted: " + text::Visible(r.error) + "\n";
    return;
  }
  const FitResult& f = *r.fit;
  out += "Verdict:  " + std::string(VerdictName(f.verdict)) + " (" +
         std::string(VerdictMeaning(f.verdict)) + ")\n";
  out += InputText(f.input) + MoreLossesText(f.input);
  out += "Result:   " + f.result_line + "\n";
  if (f.fitted) {
    out += "          Bs = " + ShortestNumber(f.best.Bs) + " T, Br = " + ShortestNumber(f.best.Br) +
           " T, Hc = " + ShortestNumber(f.best.Hc) + " A/m\n";
    out += "Fit error: " + Figure(f.fine_search.best.BestError, 4) +
           " (root of the summed squares of the three deviations, each the model's value\n"
           "           against the entered one: (model - entered) / entered)\n";
    out += "  " + Pad("", kLabel) + PadLeft("entered", kEntered) + PadLeft("model", kModel) +
           PadLeft("vs entered", kDeviation) + "\n";
    for (const DeviationField& field : kDeviations) {
      const Deviation& d = f.*field.member;
      const std::string unit = " " + std::string(SiUnit(field.quantity));
      out += "  " + Pad(std::string(field.label), kLabel) +
             PadLeft(Figure(d.entered) + unit, kEntered) + PadLeft(Figure(d.model) + unit, kModel) +
             PadLeft(text::Percent(d.deviation, kDeviationForm), kDeviation) + "\n";
    }
    MoreLossRows(out, f.losses);
    out += "Loop:     Br/Bs = " + Figure(static_cast<double>(f.br_over_bs), 4) +
           ", initial permeability " + Figure(static_cast<double>(f.initial_permeability), 5) +
           ", permeability at Hc " + Figure(static_cast<double>(f.permeability_at_hc), 5) + "\n";
  }
  if (f.refined) RefinedText(out, f);
  const Bounds& b = f.bounds_scan.bounds;
  out += "Search:   box Hc " + ShortestNumber(b.HcLow) + " .. " + ShortestNumber(b.HcHigh) +
         " A/m, Bs " + ShortestNumber(b.BsLow) + " .. " + ShortestNumber(b.BsHigh) + " T, Br " +
         ShortestNumber(b.BrLow) + " .. " + ShortestNumber(b.BrHigh) + " T\n";
  out += "          coarse scan: " + std::to_string(f.bounds_scan.accepted) + " of " +
         std::to_string(f.bounds_scan.evaluated) + " candidates accepted" +
         (f.bounds_scan.accepted == 0 ? " (the box keeps the scan's starting bounds)" : "") + "\n";
  out += "          fine search: " + std::to_string(f.fine_search.evaluated) +
         " candidates evaluated (" + std::to_string(f.fine_search.outer_passes) + " x " +
         std::to_string(f.fine_search.middle_passes) + " x " +
         std::to_string(f.fine_search.inner_passes) + ")\n";
  if (f.warnings.empty()) out += "Warnings: none\n";
  for (const Warning& w : f.warnings) {
    out += Wrapped("Warning (" + std::string(WarningName(w.code)) + "): " + w.text, 10);
  }
  if (f.fitted) {
    // An invalid fit's parameters are shown for what they are, not as a line to use.
    if (f.verdict == Verdict::kInvalid) {
      out += "Simulator line, of an invalid fit (see the warning before using it):\n";
    } else {
      out += f.simulator_placeholders
                 ? "Simulator line (fill in A, Lm, Lg and N, or give them with --core):\n"
                 : "Simulator line:\n";
    }
    out += "  " + f.simulator_line + "\n";
    out += "Inductor value (the simulator line from Hc= on, for a schematic's value field):\n";
    out += "  " + f.simulator_value + "\n";
  }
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

}  // namespace

// The name cell is cut to kLongestSummaryName characters; the table's name column is as wide as
// the longest cell, at least as wide as its heading.
constexpr std::size_t kLongestSummaryName = 30;

SummaryEntry TextSummaryEntry(const MaterialRecord& r) {
  SummaryEntry e;
  e.row = r.row ? std::to_string(*r.row) : "";
  e.name = Cell(r.name.empty() ? "(no name)" : r.name, kLongestSummaryName);
  e.usable = Usable(r);
  if (!r.fit) {
    e.rest = "not read: " + text::Visible(r.error);
    return e;
  }
  const FitResult& f = *r.fit;
  e.refined = Refined(f);
  e.rest = Pad(std::string(VerdictName(f.verdict)), 9);
  // With --refine the verdict is the refined fit's, and so are the figures.
  if (f.fitted || Refined(f)) {
    const Candidate& c = Chosen(f);
    const Stored error = Refined(f) ? f.refined->best.fit.FitError : f.fine_search.best.BestError;
    e.rest += PadLeft(ShortestNumber(c.Bs), 12) + PadLeft(ShortestNumber(c.Br), 12) +
              PadLeft(ShortestNumber(c.Hc), 12) + PadLeft(Figure(error, 4), 11);
  } else {
    e.rest += PadLeft("-", 12) + PadLeft("-", 12) + PadLeft("-", 12) + PadLeft("-", 11);
  }
  return e;
}

std::size_t SummaryNameWidth(const SummaryEntry& entry) {
  return std::max<std::size_t>(4, Characters(entry.name));
}

std::string TextSummaryHead(std::size_t materials, std::size_t usable, std::size_t name_width,
                            bool refined) {
  std::string out = "Summary: " + std::to_string(materials) +
                    (materials == 1 ? " material, " : " materials, ") + std::to_string(usable) +
                    " fitted (verdict good or check)" +
                    (refined ? "; the parameters and fit errors are the refined ones\n" : "\n");
  std::string name = "name";
  name.append(name_width - 4, ' ');
  return out + "  " + PadLeft("row", 5) + "  " + name + "  " + Pad("verdict", 9) +
         PadLeft("Bs (T)", 12) + PadLeft("Br (T)", 12) + PadLeft("Hc (A/m)", 12) +
         PadLeft("fit error", 11) + "\n";
}

std::string TextSummaryLine(const SummaryEntry& entry, std::size_t name_width) {
  std::string name = entry.name;
  name.append(name_width - Characters(name), ' ');
  return "  " + PadLeft(entry.row, 5) + "  " + name + "  " + entry.rest + "\n";
}

namespace {

// The summary that ends a batch's text: one line per material with its row, name, verdict,
// Bs, Br, Hc and fit error, or the reason a row was not read.
std::string SummaryTable(const std::vector<MaterialRecord>& records) {
  std::vector<SummaryEntry> entries;
  std::size_t width = 4, usable = 0;
  bool refined = false;
  for (const MaterialRecord& r : records) {
    entries.push_back(TextSummaryEntry(r));
    width = std::max(width, SummaryNameWidth(entries.back()));
    usable += entries.back().usable ? 1 : 0;
    refined = refined || entries.back().refined;
  }
  std::string out = TextSummaryHead(records.size(), usable, width, refined);
  for (const SummaryEntry& e : entries) out += TextSummaryLine(e, width);
  return out;
}

// The values of a table of given values as one object by their keys: the stored numbers, or
// the texts as given.
template <class Owner, std::size_t N>
Json GivenObject(const Owner& owner, const std::array<ValueField<Owner>, N>& fields, bool texts) {
  Json object = Json::object();
  for (const ValueField<Owner>& field : fields) {
    const GivenValue& g = owner.*field.member;
    object[std::string(field.key)] = texts ? Json(g.text) : Number(g.value);
  }
  return object;
}

// The warnings of a fit, the grid's or the refined, into `j`: "warnings" with their texts and
// "warning_codes" with their codes, in the same order.
void AddWarnings(Json& j, const std::vector<Warning>& warnings) {
  Json texts = Json::array();
  Json codes = Json::array();
  for (const Warning& w : warnings) {
    texts.push_back(w.text);
    codes.push_back(WarningName(w.code));
  }
  j["warnings"] = texts;
  j["warning_codes"] = codes;
}

// The deviations of a scored candidate by the grid's keys, plus "losses", one per loss figure.
Json DeviationsJson(const ScoredCandidate& s) {
  Json losses = Json::array();
  for (const Deviation& d : s.losses) losses.push_back(Number(d.deviation));
  return Json{{"knee", Number(s.knee.deviation)},
              {"saturation", Number(s.saturation.deviation)},
              {"loss", s.losses.empty() ? Json(nullptr) : Number(s.losses.front().deviation)},
              {"losses", losses}};
}

Json RefinedJson(const RefineResult& r) {
  Json j;
  j["verdict"] = VerdictName(RefinedVerdict(r));
  if (!r.refined) {
    j["Bs"] = j["Br"] = j["Hc"] = j["fit_error"] = j["deviations"] = nullptr;
  } else {
    const ScoredCandidate& s = r.best.fit;
    j["Bs"] = Number(s.parameters.Bs);
    j["Br"] = Number(s.parameters.Br);
    j["Hc"] = Number(s.parameters.Hc);
    j["fit_error"] = Number(s.FitError);
    j["deviations"] = DeviationsJson(s);
  }
  j["evaluations"] = r.evaluations;
  Json alternatives = Json::array();
  for (const RefinedFit& a : r.alternatives) {
    alternatives.push_back(Json{{"Bs", Number(a.fit.parameters.Bs)},
                                {"Br", Number(a.fit.parameters.Br)},
                                {"Hc", Number(a.fit.parameters.Hc)},
                                {"fit_error", Number(a.fit.FitError)},
                                {"deviations", DeviationsJson(a.fit)}});
  }
  j["alternatives"] = alternatives;
  AddWarnings(j, r.warnings);
  return j;
}

Json JsonRecord(const MaterialRecord& r) {
  Json j;
  if (r.row) j["row"] = *r.row;
  j["name"] = r.name;
  j["fitted"] = Fitted(r);
  if (!r.fit) {
    j["error"] = r.error;
    return j;
  }
  const FitResult& f = *r.fit;
  j["verdict"] = VerdictName(f.verdict);
  j["input"] = GivenObject(f.input, kInputValues, false);
  j["given"] = GivenObject(f.input, kInputValues, true);
  for (std::size_t k = 0; k < f.input.more_losses.size(); ++k) {
    for (const LossValue& v : kLossValues) {
      const GivenValue& g = f.input.more_losses[k].*v.member;
      j["input"][LossKey(v, k + 2)] = Number(g.value);
      j["given"][LossKey(v, k + 2)] = g.text;
    }
  }
  j["core"] = f.input.core ? GivenObject(*f.input.core, kCoreValues, false) : Json(nullptr);
  j["density"] = f.input.density ? Number(f.input.density->value) : Json(nullptr);
  j["Bs"] = Number(f.best.Bs);
  j["Br"] = Number(f.best.Br);
  j["Hc"] = Number(f.best.Hc);
  j["fit_error"] = Number(f.fine_search.best.BestError);
  if (f.fitted) {
    Json deviations = Json::object();
    for (const DeviationField& field : kDeviations) {
      deviations[std::string(field.key)] = Number((f.*field.member).deviation);
    }
    Json model = Json::object();
    for (const ModelValue& value : kModelValues) {
      model[std::string(value.key)] = Number(value.get(f));
    }
    Json losses = Json::array();
    for (const Deviation& d : f.losses) losses.push_back(Number(d.deviation));
    deviations["losses"] = losses;
    j["deviations"] = deviations;
    j["model"] = model;
    j["loop"] = Json{{"br_over_bs", Number(f.br_over_bs)},
                     {"initial_permeability", Number(f.initial_permeability)},
                     {"permeability_at_hc", Number(f.permeability_at_hc)}};
  } else {
    j["deviations"] = nullptr;
    j["model"] = nullptr;
    j["loop"] = nullptr;
  }
  const Bounds& b = f.bounds_scan.bounds;
  j["search"] =
      Json{{"bounds", Json{{"Hc", Json::array({Number(b.HcLow), Number(b.HcHigh)})},
                           {"Bs", Json::array({Number(b.BsLow), Number(b.BsHigh)})},
                           {"Br", Json::array({Number(b.BrLow), Number(b.BrHigh)})}}},
           {"coarse_evaluated", f.bounds_scan.evaluated},
           {"coarse_accepted", f.bounds_scan.accepted},
           {"fine_evaluated", f.fine_search.evaluated},
           {"fine_passes", Json::array({f.fine_search.outer_passes, f.fine_search.middle_passes,
                                        f.fine_search.inner_passes})}};
  j["refined"] = f.refined ? RefinedJson(*f.refined) : Json(nullptr);
  j["result_line"] = f.result_line;
  j["simulator_line"] = f.simulator_line.empty() ? Json(nullptr) : Json(f.simulator_line);
  j["simulator_value"] = f.simulator_value.empty() ? Json(nullptr) : Json(f.simulator_value);
  AddWarnings(j, f.warnings);
  return j;
}

// The codes of a fit's warnings, the grid's or the refined, separated by blanks: CSV's
// "warnings" and "refined_warnings" fields.
std::string WarningCodes(const std::vector<Warning>& warnings) {
  std::string codes;
  for (const Warning& w : warnings) {
    if (!codes.empty()) codes += ' ';
    codes += WarningName(w.code);
  }
  return codes;
}

// A CSV field, quoted when it holds a separator, a quote or a line end.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// One CSV column: its header and its field in a material's row.
struct CsvColumn {
  std::string header;
  std::function<std::string(const MaterialRecord&)> field;
};

// A column that the search fills: empty for a record without a fit.
CsvColumn Searched(std::string header, std::function<std::string(const FitResult&)> field) {
  return {std::move(header), [field = std::move(field)](const MaterialRecord& r) {
            return r.fit ? field(*r.fit) : std::string();
          }};
}

// A column that only a fit fills: empty without one, and for the no-fit result.
CsvColumn OfFit(std::string header, std::function<std::string(const FitResult&)> field) {
  return {std::move(header), [field = std::move(field)](const MaterialRecord& r) {
            return Fitted(r) ? field(*r.fit) : std::string();
          }};
}

// The CSV columns in order, each making its header and its field, so that the two always
// agree. To add a column: a row here, in the place it should stand.
const std::vector<CsvColumn>& CsvColumns() {
  static const std::vector<CsvColumn> columns = [] {
    const auto n = [](Stored v) { return ShortestNumber(v); };
    const auto x = [](Extended v) { return Figure(static_cast<double>(v), 17); };
    const auto count = [](std::size_t v) { return std::to_string(v); };
    std::vector<CsvColumn> c;
    c.push_back({"row", [](const MaterialRecord& r) {
                   return r.row ? std::to_string(*r.row) : std::string();
                 }});
    // The texts a catalogue gives never start a formula in a spreadsheet (text::CsvText).
    c.push_back({"name", [](const MaterialRecord& r) { return text::CsvText(r.name); }});
    c.push_back({"fitted", [](const MaterialRecord& r) {
                   return std::string(Fitted(r) ? "true" : "false");
                 }});
    c.push_back(Searched("verdict",
                         [](const FitResult& f) { return std::string(VerdictName(f.verdict)); }));
    c.push_back({"error", [](const MaterialRecord& r) {
                   return r.fit ? std::string() : text::CsvText(r.error);
                 }});
    for (const InputValue& v : kInputValues) {
      c.push_back(Searched(std::string(v.key),
                           [&v, n](const FitResult& f) { return n((f.input.*v.member).value); }));
    }
    c.push_back(Searched(std::string(kDensityKey), [n](const FitResult& f) {
      return f.input.density ? n(f.input.density->value) : std::string();
    }));
    c.push_back(Searched("Bs", [n](const FitResult& f) { return n(f.best.Bs); }));
    c.push_back(Searched("Br", [n](const FitResult& f) { return n(f.best.Br); }));
    c.push_back(Searched("Hc", [n](const FitResult& f) { return n(f.best.Hc); }));
    c.push_back(
        Searched("fit_error", [n](const FitResult& f) { return n(f.fine_search.best.BestError); }));
    for (const DeviationField& d : kDeviations) {
      c.push_back(OfFit("dev_" + std::string(d.key),
                        [&d, n](const FitResult& f) { return n((f.*d.member).deviation); }));
    }
    for (const ModelValue& m : kModelValues) {
      c.push_back(OfFit("model_" + std::string(m.key),
                        [&m, n](const FitResult& f) { return n(m.get(f)); }));
    }
    c.push_back(OfFit("br_over_bs", [x](const FitResult& f) { return x(f.br_over_bs); }));
    c.push_back(OfFit("initial_permeability",
                      [x](const FitResult& f) { return x(f.initial_permeability); }));
    c.push_back(
        OfFit("permeability_at_hc", [x](const FitResult& f) { return x(f.permeability_at_hc); }));
    const struct {
      const char* name;
      Stored Bounds::*low;
      Stored Bounds::*high;
    } ranges[] = {{"Hc", &Bounds::HcLow, &Bounds::HcHigh},
                  {"Bs", &Bounds::BsLow, &Bounds::BsHigh},
                  {"Br", &Bounds::BrLow, &Bounds::BrHigh}};
    for (const auto& range : ranges) {
      c.push_back(Searched(
          std::string(range.name) + "_low",
          [low = range.low, n](const FitResult& f) { return n(f.bounds_scan.bounds.*low); }));
      c.push_back(Searched(
          std::string(range.name) + "_high",
          [high = range.high, n](const FitResult& f) { return n(f.bounds_scan.bounds.*high); }));
    }
    c.push_back(Searched("coarse_accepted",
                         [count](const FitResult& f) { return count(f.bounds_scan.accepted); }));
    c.push_back(Searched("coarse_evaluated",
                         [count](const FitResult& f) { return count(f.bounds_scan.evaluated); }));
    c.push_back(Searched("fine_evaluated",
                         [count](const FitResult& f) { return count(f.fine_search.evaluated); }));
    c.push_back(Searched("warnings", [](const FitResult& f) { return WarningCodes(f.warnings); }));
    // Every loss figure's deviation, the grid's and the refined, separated by blanks.
    const auto list = [n](const auto& deviations) {
      std::string text;
      for (const auto& d : deviations) {
        if (!text.empty()) text += ' ';
        text += n(d.deviation);
      }
      return text;
    };
    c.push_back(OfFit("dev_losses", [list](const FitResult& f) { return list(f.losses); }));
    // The refined fit (--refine), as JSON's "refined": empty without it, or when nothing was
    // refined.
    const auto refined = [](std::string header, auto field) {
      return Searched(std::move(header), [field](const FitResult& f) {
        return f.refined && f.refined->refined ? field(*f.refined) : std::string();
      });
    };
    const auto best = [](const RefineResult& r) -> const ScoredCandidate& { return r.best.fit; };
    c.push_back(
        refined("refined_Bs", [=](const RefineResult& r) { return n(best(r).parameters.Bs); }));
    c.push_back(
        refined("refined_Br", [=](const RefineResult& r) { return n(best(r).parameters.Br); }));
    c.push_back(
        refined("refined_Hc", [=](const RefineResult& r) { return n(best(r).parameters.Hc); }));
    c.push_back(
        refined("refined_fit_error", [=](const RefineResult& r) { return n(best(r).FitError); }));
    c.push_back(refined("refined_dev_knee",
                        [=](const RefineResult& r) { return n(best(r).knee.deviation); }));
    c.push_back(refined("refined_dev_saturation",
                        [=](const RefineResult& r) { return n(best(r).saturation.deviation); }));
    c.push_back(
        refined("refined_dev_losses", [=](const RefineResult& r) { return list(best(r).losses); }));
    c.push_back(Searched("refined_verdict", [](const FitResult& f) {
      return f.refined ? std::string(VerdictName(RefinedVerdict(*f.refined))) : std::string();
    }));
    c.push_back(refined("refined_warnings",
                        [](const RefineResult& r) { return WarningCodes(r.warnings); }));
    c.push_back(Searched("result_line", [](const FitResult& f) { return f.result_line; }));
    c.push_back(Searched("simulator_line", [](const FitResult& f) { return f.simulator_line; }));
    c.push_back(Searched("simulator_value", [](const FitResult& f) { return f.simulator_value; }));
    return c;
  }();
  return columns;
}

std::string CsvRow(const MaterialRecord& r) {
  const std::vector<CsvColumn>& columns = CsvColumns();
  std::string line;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line += ',';
    line += CsvField(columns[i].field(r));
  }
  return line;
}

}  // namespace

std::string RenderText(const std::vector<MaterialRecord>& records) {
  std::string out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    out += RenderRecord(records[i], Format::kText, true, i);
  }
  return out;
}

std::string RenderJson(const std::vector<MaterialRecord>& records, bool as_array) {
  return Render(records, Format::kJson, as_array);
}

std::vector<std::string> CsvHeader() {
  std::vector<std::string> header;
  for (const CsvColumn& column : CsvColumns()) header.push_back(column.header);
  return header;
}

std::string RenderCsv(const std::vector<MaterialRecord>& records) {
  return Render(records, Format::kCsv, true);
}

std::string RenderStart(Format format) {
  if (format != Format::kCsv) return "";
  std::string out;
  for (const std::string& name : CsvHeader()) {
    if (!out.empty()) out += ',';
    out += name;
  }
  return out + "\n";
}

// A JSON array's elements stand two blanks further in than the array, as nlohmann's dump(2)
// nests them; a line end inside a string is escaped, so every line of the text is one line of
// the document.
std::string RenderRecord(const MaterialRecord& r, Format format, bool as_array, std::size_t index) {
  switch (format) {
    case Format::kText: {
      std::string out = index > 0 ? "\n" : "";
      TextBlock(out, r);
      return out;
    }
    case Format::kJson: {
      const std::string object = JsonRecord(r).dump(2, ' ', false, Json::error_handler_t::replace);
      if (!as_array) return object + "\n";
      std::string out = index == 0 ? "[\n  " : ",\n  ";
      for (const char c : object) {
        out += c;
        if (c == '\n') out += "  ";
      }
      return out;
    }
    case Format::kCsv:
      return CsvRow(r) + "\n";
  }
  return "";
}

std::string RenderEnd(Format format, bool as_array, std::size_t count) {
  if (format != Format::kJson || !as_array) return "";
  return count == 0 ? "[]\n" : "\n]\n";
}

std::string Render(const std::vector<MaterialRecord>& records, Format format, bool as_array) {
  if (format == Format::kText) {
    return as_array ? RenderText(records) + "\n" + SummaryTable(records) : RenderText(records);
  }
  // A lone JSON object only for exactly one record; anything else is an array.
  if (format == Format::kJson) as_array = as_array || records.size() != 1;
  std::string out = RenderStart(format);
  for (std::size_t i = 0; i < records.size(); ++i) {
    out += RenderRecord(records[i], format, as_array, i);
  }
  return out + RenderEnd(format, as_array, records.size());
}

}  // namespace corefit
