/*
 * Builds the whole outcome of a run as one string, in the format that Render selects. Each
 * renderer tells three cases apart: no FitResult, where the error is given; a search that ended
 * without a fit, where the figures that need one are left out, null or empty; and a fit, shown in
 * full. TextBlock, JsonRecord and CsvRow each handle one record, and the Render functions join the
 * results. Nothing is written to a stream here.
 */
#include "app/render.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "text/number_text.h"

namespace corefit {
namespace {

using Json = nlohmann::ordered_json;
using text::ShortestNumber;

// A stored real as the JSON number whose text is its shortest read-back decimal; a value that
// is not finite has no JSON number and becomes null.
Json Number(Stored value) {
  if (!std::isfinite(value)) return nullptr;
  const std::string text = ShortestNumber(value);
  double number = 0;
  // Parsing the short text again gives the double that prints with those same digits. A direct
  // cast of a single-precision 0.2 would appear as 0.20000000298023224.
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

// These figures are rounded to double and print with the digits a double needs, without the detour
// through text that Stored values take.
Json Number(Extended value) {
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

std::string Figure(double value, int digits = 6) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
  return buffer;
}

// Takes a fraction and always shows its sign: 0.0123 gives "+1.23 %".
std::string Percent(Stored deviation) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%+.2f %%", 100.0 * static_cast<double>(deviation));
  return buffer;
}

std::string Title(const MaterialRecord& r) {
  std::string title = r.name.empty() ? "(no name)" : r.name;
  if (r.row) title += " (row " + std::to_string(*r.row) + ")";
  return title;
}

// Text already wider than `width` is kept whole, so it pushes later columns right instead of
// losing characters. Width is counted in bytes.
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
    // The 1 is the blank before the word: at column 74 a word of five letters ends at 80 and
    // stays, one of six moves down. Requiring more than the indent keeps a word longer than a line
    // from breaking again right after a break; it overflows instead.
    if (column > indent && column + 1 + word.size() > kWidth) {
      out += '\n';
      out.append(indent, ' ');
      // The indent already separates the next word from the margin, so this branch adds no blank.
      column = indent;
    } else if (column > 0) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    // Steps over the blank; after the last word this passes the end of the text and stops the
    // loop. Two blanks in a row yield an empty word, which keeps the second blank.
    at = end + 1;
  }
  return out + "\n";
}

// Appends one record's block to `out`. A search without a fit still shows its input, result line,
// search box and warnings, because these are filled in whenever `r.fit` is set.
void TextBlock(std::string& out, const MaterialRecord& r) {
  out += "Material: " + Title(r) + "\n";
  if (!r.fit) {
    out += "Not fitted: " + r.error + "\n";
    return;
  }
  const FitResult& f = *r.fit;
  const MaterialInput& in = f.input;
  out += "Input:    knee " + ShortestNumber(in.knee_b.value) + " T at " +
         ShortestNumber(in.knee_h.value) + " A/m, saturation " + ShortestNumber(in.sat_b.value) +
         " T at " + ShortestNumber(in.sat_h.value) + " A/m,\n          loss " +
         ShortestNumber(in.loss_p.value) + " W/m3 at " + ShortestNumber(in.loss_b.value) +
         " T and " + ShortestNumber(in.loss_f.value) + " Hz\n";
  out += "Result:   " + f.result_line + "\n";
  if (f.fitted) {
    out += "          Bs = " + ShortestNumber(f.best.Bs) + " T, Br = " + ShortestNumber(f.best.Br) +
           " T, Hc = " + ShortestNumber(f.best.Hc) + " A/m\n";
    out += "Fit error: " + Figure(f.fine_search.best.BestError, 4) +
           " (root of the summed squares of the three deviations)\n";
    // The widths 18, 16, 18 and 12 are repeated in `row` below; change both together or the
    // headings leave their columns.
    out += "  " + Pad("", 18) + PadLeft("entered", 16) + PadLeft("model", 18) +
           PadLeft("deviation", 12) + "\n";
    const auto row = [&out](const char* what, const Deviation& d, const char* unit) {
      // The unit is joined to the figure before padding, so the two are right-aligned as one cell.
      const std::string u = std::string(" ") + unit;
      out += "  " + Pad(what, 18) + PadLeft(Figure(d.entered) + u, 16) +
             PadLeft(Figure(d.model) + u, 18) + PadLeft(Percent(d.deviation), 12) + "\n";
    };
    row("knee field", f.knee, "A/m");
    row("saturation field", f.saturation, "A/m");
    row("core loss", f.loss, "W/m3");
    out += "Loop:     Br/Bs = " + Figure(static_cast<double>(f.br_over_bs), 4) +
           ", initial permeability " + Figure(static_cast<double>(f.initial_permeability), 5) +
           ", permeability at Hc " + Figure(static_cast<double>(f.permeability_at_hc), 5) + "\n";
  }
  const Bounds& b = f.bounds_scan.bounds;
  out += "Search:   box Hc " + ShortestNumber(b.HcLow) + " .. " + ShortestNumber(b.HcHigh) +
         " A/m, Bs " + ShortestNumber(b.BsLow) + " .. " + ShortestNumber(b.BsHigh) + " T, Br " +
         ShortestNumber(b.BrLow) + " .. " + ShortestNumber(b.BrHigh) + " T\n";
  // With nothing accepted there was no candidate to narrow the box, and the note tells the reader
  // that the bounds above are only the starting ones.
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
    // The heading depends on whether the line still holds placeholders for the core's values,
    // which the user must replace before using it.
    out += f.simulator_placeholders
               ? "Simulator line (fill in A, Lm, Lg and N, or give them with --core):\n"
               : "Simulator line:\n";
    out += "  " + f.simulator_line + "\n";
  }
}

// Called twice per record with the same keys: once for the numbers, once for the texts they were
// given as.
Json GivenObject(const MaterialInput& in, bool texts) {
  // The return type is spelled out because the two returns differ, a string and a Json, and a
  // lambda cannot deduce one type from both.
  const auto v = [texts](const GivenValue& g) -> Json {
    if (texts) return g.text;
    return Number(g.value);
  };
  return Json{{"knee_b", v(in.knee_b)}, {"knee_h", v(in.knee_h)}, {"sat_b", v(in.sat_b)},
              {"sat_h", v(in.sat_h)},   {"loss_p", v(in.loss_p)}, {"loss_b", v(in.loss_b)},
              {"loss_f", v(in.loss_f)}};
}

// The ordered Json type keeps keys in the order of insertion, so the order of these assignments is
// the order in the output.
Json JsonRecord(const MaterialRecord& r) {
  Json j;
  if (r.row) j["row"] = *r.row;
  j["name"] = r.name;
  j["fitted"] = Fitted(r);
  if (!r.fit) {
    j["error"] = r.error;
    // A record without a search result ends here: its later keys are absent, not null.
    return j;
  }
  const FitResult& f = *r.fit;
  j["input"] = GivenObject(f.input, false);
  j["given"] = GivenObject(f.input, true);
  if (f.input.core) {
    const CoreGeometry& c = *f.input.core;
    j["core"] = Json{{"A", Number(c.A.value)},
                     {"Lm", Number(c.Lm.value)},
                     {"Lg", Number(c.Lg.value)},
                     {"N", Number(c.N.value)}};
  } else {
    j["core"] = nullptr;
  }
  // Written even when `fitted` is false, so a reader must look at "fitted" before using them.
  j["Bs"] = Number(f.best.Bs);
  j["Br"] = Number(f.best.Br);
  j["Hc"] = Number(f.best.Hc);
  j["fit_error"] = Number(f.fine_search.best.BestError);
  if (f.fitted) {
    j["deviations"] = Json{{"knee", Number(f.knee.deviation)},
                           {"saturation", Number(f.saturation.deviation)},
                           {"loss", Number(f.loss.deviation)}};
    j["model"] = Json{{"knee_h", Number(f.knee.model)},
                      {"sat_h", Number(f.saturation.model)},
                      {"peak_h", Number(f.evaluation.PointH(6))},
                      {"loss_p", Number(f.loss.model)}};
    j["loop"] = Json{{"br_over_bs", Number(f.br_over_bs)},
                     {"initial_permeability", Number(f.initial_permeability)},
                     {"permeability_at_hc", Number(f.permeability_at_hc)}};
  } else {
    // The keys stay present as null, so an object has the same top-level keys whether or not the
    // search found a fit.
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
  j["result_line"] = f.result_line;
  // Both branches are made Json, since a string and a null have no common type for the
  // conditional.
  j["simulator_line"] = f.fitted ? Json(f.simulator_line) : Json(nullptr);
  Json texts = Json::array();
  Json codes = Json::array();
  // The two arrays run in parallel: the code at an index belongs to the text at the same index.
  for (const Warning& w : f.warnings) {
    texts.push_back(w.text);
    codes.push_back(WarningName(w.code));
  }
  j["warnings"] = texts;
  j["warning_codes"] = codes;
  return j;
}

// A CSV field, quoted when it holds a separator, a quote or a line end.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    // A quote inside a quoted field is doubled: a "b" becomes "a ""b""".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The names stand in the order in which CsvRow pushes its fields. There are 37 columns, 4 filled
// for each record and 33 that need a FitResult; a new column changes this header, CsvRow and the
// counts of empty fields there.
constexpr const char* kCsvHeader =
    "row,name,fitted,error,knee_b,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f,Bs,Br,Hc,fit_error,"
    "dev_knee,dev_saturation,dev_loss,model_knee_h,model_sat_h,model_peak_h,model_loss_p,"
    "br_over_bs,initial_permeability,permeability_at_hc,Hc_low,Hc_high,Bs_low,Bs_high,Br_low,"
    "Br_high,coarse_accepted,coarse_evaluated,fine_evaluated,warnings,result_line,"
    "simulator_line";

std::string CsvRow(const MaterialRecord& r) {
  std::vector<std::string> fields;
  fields.push_back(r.row ? std::to_string(*r.row) : "");
  fields.push_back(r.name);
  fields.push_back(Fitted(r) ? "true" : "false");
  fields.push_back(r.fit ? "" : r.error);
  const auto n = [](Stored v) { return ShortestNumber(v); };
  // 17 significant digits are enough for any double to be read back exactly, at the price of texts
  // such as 0.10000000000000001.
  const auto x = [](Extended v) { return Figure(static_cast<double>(v), 17); };
  if (r.fit) {
    const FitResult& f = *r.fit;
    const MaterialInput& in = f.input;
    // The pointers follow the header from knee_b to loss_f; swapping two would put values under
    // the wrong names without any error.
    for (const GivenValue* g :
         {&in.knee_b, &in.knee_h, &in.sat_b, &in.sat_h, &in.loss_p, &in.loss_b, &in.loss_f}) {
      fields.push_back(n(g->value));
    }
    fields.push_back(n(f.best.Bs));
    fields.push_back(n(f.best.Br));
    fields.push_back(n(f.best.Hc));
    fields.push_back(n(f.fine_search.best.BestError));
    if (f.fitted) {
      for (const Stored v :
           {f.knee.deviation, f.saturation.deviation, f.loss.deviation, f.knee.model,
            f.saturation.model, f.evaluation.PointH(6), f.loss.model}) {
        fields.push_back(n(v));
      }
      fields.push_back(x(f.br_over_bs));
      fields.push_back(x(f.initial_permeability));
      fields.push_back(x(f.permeability_at_hc));
    } else {
      // Ten blanks stand for the seven deviation and model columns and the three loop columns, so
      // that Hc_low and what follows stay in place.
      fields.insert(fields.end(), 10, "");
    }
    const Bounds& b = f.bounds_scan.bounds;
    for (const Stored v : {b.HcLow, b.HcHigh, b.BsLow, b.BsHigh, b.BrLow, b.BrHigh}) {
      fields.push_back(n(v));
    }
    fields.push_back(std::to_string(f.bounds_scan.accepted));
    fields.push_back(std::to_string(f.bounds_scan.evaluated));
    fields.push_back(std::to_string(f.fine_search.evaluated));
    std::string codes;
    for (const Warning& w : f.warnings) {
      // Codes share one field, separated by blanks, so that they add no commas to the row.
      if (!codes.empty()) codes += ' ';
      codes += WarningName(w.code);
    }
    fields.push_back(codes);
    fields.push_back(f.result_line);
    fields.push_back(f.fitted ? f.simulator_line : "");
  } else {
    // 33 is the 37 columns less the four already pushed.
    fields.insert(fields.end(), 33, "");
  }
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    // Quoting happens only here, so the fields above are collected raw and must not be quoted
    // earlier.
    line += CsvField(fields[i]);
  }
  return line;
}

}  // namespace

// The blank line goes between blocks, not after the last; no records give an empty string.
std::string RenderText(const std::vector<MaterialRecord>& records) {
  std::string out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += "\n";
    TextBlock(out, records[i]);
  }
  return out;
}

// Without `as_array`, any count other than one still gives an array, so the result is valid JSON
// even for an empty list.
std::string RenderJson(const std::vector<MaterialRecord>& records, bool as_array) {
  if (!as_array && records.size() == 1)
    return JsonRecord(records.front()).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  Json array = Json::array();
  for (const MaterialRecord& r : records) array.push_back(JsonRecord(r));
  // The replace handler turns invalid UTF-8, for example in a name, into U+FFFD; the default
  // handler would throw and lose the whole output.
  return array.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The header is written even when there are no records.
std::string RenderCsv(const std::vector<MaterialRecord>& records) {
  std::string out = std::string(kCsvHeader) + "\n";
  for (const MaterialRecord& r : records) out += CsvRow(r) + "\n";
  return out;
}

std::string Render(const std::vector<MaterialRecord>& records, Format format, bool as_array) {
  switch (format) {
    case Format::kText:
      return RenderText(records);
    case Format::kJson:
      return RenderJson(records, as_array);
    case Format::kCsv:
      return RenderCsv(records);
  }
  // Reached only by a value outside the three enumerators, as each case returns.
  return "";
}

}  // namespace corefit
