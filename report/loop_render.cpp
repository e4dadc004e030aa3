/*
 * Evaluates a magnetic core model at one operating point and prints the resulting loop in one of
 * three formats. MakeLoopOutput gathers the figures and the rows into a LoopOutput, and RenderLoop
 * hands that to Text, Csv or JsonText, which read it without computing the model again. The three
 * renderers walk the same column table and skip the core columns when l.core is empty, so headings
 * and values stay in step.
 */
#include "report/loop_render.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "report/fields.h"
#include "text/number_text.h"
#include "text/readable.h"

namespace corefit::report {
namespace {

using Json = nlohmann::ordered_json;

// The table's columns: the key (the CSV header, the JSON key), the text output's heading, whether
// it needs a core, and its value. To add a column: a row here.
struct LoopColumn {
  const char* key;
  const char* heading;
  bool needs_core;
  std::optional<Extended> (*get)(const LoopRow&);
};
constexpr LoopColumn kLoopColumns[] = {
    {"H_A_per_m", "H (A/m)", false, [](const LoopRow& r) { return std::optional(r.H); }},
    {"B_T", "B (T)", false, [](const LoopRow& r) { return std::optional(r.B); }},
    {"I_A", "I (A)", true, [](const LoopRow& r) { return r.I; }},
    {"flux_linkage_Wb", "N A B (Wb)", true, [](const LoopRow& r) { return r.flux_linkage; }},
};

// Ten significant digits: finer than any plot, and the same on every platform.
std::string Cell(Extended value) {
  return text::Rounded(static_cast<double>(value), 10);
}

// A table's value as the JSON number of its ten-digit cell.
Json CellNumber(Extended value) {
  // JSON has no NaN or infinity, so such a value becomes null and still keeps its place in the
  // array.
  if (!std::isfinite(value)) return nullptr;
  // Going through the cell's text drops the digits past the tenth, so a third is stored as
  // 0.3333333333 and agrees with the CSV cell.
  const std::string text = Cell(value);
  double number = 0;
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

// These words are the CSV's branch cells and also the JSON keys of the two branches, so a change
// here alters both formats.
const char* BranchName(Branch b) {
  return b == Branch::kFalling ? "falling" : "rising";
}

// The text table's column width: a sign, ten digits, a point and an exponent, and a blank.
constexpr std::size_t kCell = 17;

std::string Text(const LoopOutput& l) {
  const Candidate& c = l.parameters;
  std::string out =
      "Loop:     Bs = " + text::ShortestNumber(c.Bs) + " T, Br = " + text::ShortestNumber(c.Br) +
      " T, Hc = " + text::ShortestNumber(c.Hc) + " A/m (" + (l.given ? "given" : "fitted") + ")\n";
  const OperatingResult& a = l.at;
  out += "At:       peak induction " + text::Rounded(a.peak_b) +
         " T, peak field Hm = " + text::Rounded(a.peak_h) + " A/m\n";
  // An empty current or loss drops its line here, whereas JsonText keeps the key and writes null.
  if (a.current) {
    out += "          peak current " + text::Rounded(static_cast<double>(*a.current)) + " A\n";
  }
  // Loss per cycle is the power density divided by the frequency: 500 W/m3 at 50 Hz gives 10 J/m3.
  if (a.loss) {
    out += "          model loss " + text::Rounded(*a.loss) + " W/m3 at " +
           text::Rounded(a.point.frequency) + " Hz (" +
           text::Rounded(*a.loss / static_cast<double>(a.point.frequency)) + " J/m3 per cycle)\n";
  }
  for (const Warning& w : a.warnings) {
    out += Wrapped("Warning (" + std::string(WarningName(w.code)) + "): " + w.text, 10);
  }
  out += Wrapped(std::to_string(l.points) +
                     " points per branch: the falling branch from +Hm to -Hm, then the rising "
                     "one back. The branches do not meet at +-Hm; the model's loss is the "
                     "integral of H dB along both as tabled.",
                 10, true);
  // Nine characters, as are the two branch labels below; a different length would shift the
  // headings against the cells.
  out += "  branch ";
  for (const LoopColumn& col : kLoopColumns) {
    if (col.needs_core && !l.core) continue;
    out += PadLeft(col.heading, kCell);
  }
  out += "\n";
  for (const LoopRow& r : l.rows) {
    std::string line = r.branch == Branch::kFalling ? "  falling" : "  rising ";
    for (const LoopColumn& col : kLoopColumns) {
      if (col.needs_core && !l.core) continue;
      line += PadLeft(Cell(*col.get(r)), kCell);
    }
    out += line + "\n";
  }
  return out;
}

std::string Csv(const LoopOutput& l) {
  std::string out = "branch";
  // LoopColumns applies the same needs_core test as the row loop below, so header and rows both
  // have three fields without a core and five with one.
  for (const std::string& name : LoopColumns(l.core.has_value())) {
    out += ',';
    out += name;
  }
  out += "\n";
  for (const LoopRow& r : l.rows) {
    out += BranchName(r.branch);
    for (const LoopColumn& col : kLoopColumns) {
      if (col.needs_core && !l.core) continue;
      out += ',';
      out += Cell(*col.get(r));
    }
    out += "\n";
  }
  return out;
}

std::string JsonText(const LoopOutput& l) {
  Json j;
  j["parameters"] = Json{{"Bs", JsonNumber(l.parameters.Bs)},
                         {"Br", JsonNumber(l.parameters.Br)},
                         {"Hc", JsonNumber(l.parameters.Hc)},
                         {"given", l.given}};
  const OperatingResult& a = l.at;
  j["operating_point"] = Json{{"peak_b_T", JsonNumber(a.peak_b)},
                              {"frequency_Hz", JsonNumber(a.point.frequency)},
                              {"peak_h_A_per_m", JsonNumber(a.peak_h)},
                              {"current_A", a.current ? JsonNumber(*a.current) : Json(nullptr)},
                              {"loss_W_per_m3", a.loss ? JsonNumber(*a.loss) : Json(nullptr)}};
  // Starting from an explicit array makes a result without warnings print as [] and not as null.
  Json codes = Json::array();
  for (const Warning& w : a.warnings) codes.push_back(WarningName(w.code));
  j["warning_codes"] = codes;
  j["points_per_branch"] = l.points;
  // The rows are scanned again for each column, in table order, so index i means the same point in
  // all arrays of one branch.
  for (const Branch b : {Branch::kFalling, Branch::kRising}) {
    Json branch;
    for (const LoopColumn& col : kLoopColumns) {
      if (col.needs_core && !l.core) continue;
      Json values = Json::array();
      for (const LoopRow& r : l.rows) {
        if (r.branch == b) values.push_back(CellNumber(*col.get(r)));
      }
      branch[col.key] = values;
    }
    j[BranchName(b)] = branch;
  }
  return j.dump(2) + "\n";
}

}  // namespace

LoopOutput MakeLoopOutput(const Candidate& parameters, bool given,
                          const std::optional<WoundCore>& core, const OperatingPoint& point,
                          int points) {
  LoopOutput l;
  l.parameters = parameters;
  l.given = given;
  // The head's figures and the rows below come from the same parameters, core and point, which is
  // what lets the renderers print them as one result.
  l.at = EvaluateOperatingPoint(parameters, core, point);
  l.points = points;
  // Kept because its presence decides whether the renderers show the core columns.
  l.core = core;
  l.rows = OperatingLoop(parameters, core, point, points);
  return l;
}

std::vector<std::string> LoopColumns(bool with_core) {
  std::vector<std::string> names;
  for (const LoopColumn& col : kLoopColumns) {
    if (!col.needs_core || with_core) names.push_back(col.key);
  }
  return names;
}

std::string RenderLoop(const LoopOutput& loop, Format format) {
  switch (format) {
    case Format::kText:
      return Text(loop);
    case Format::kCsv:
      return Csv(loop);
    case Format::kJson:
      return JsonText(loop);
  }
  // Reached only by a Format value outside the three cases, which gives an empty string.
  return {};
}

}  // namespace corefit::report
