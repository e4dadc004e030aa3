// The CSV output: a header row and one row per material, each column from one table.
#include <functional>
#include <string>

#include "report/fields.h"
#include "report/writer.h"
#include "text/escape.h"
#include "text/number_text.h"
#include "text/readable.h"

namespace corefit::report {
namespace {

using text::Rounded;
using text::ShortestNumber;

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
    const auto x = [](Extended v) { return Rounded(static_cast<double>(v), 17); };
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
    c.push_back(Searched(
        "verdict", [](const FitResult& f) { return std::string(VerdictName(f.chosen.verdict)); }));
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
    // The further targets as given: the values by their keys, empty where not given.
    for (const MaterialValue* v : kTargetValues) {
      c.push_back(Searched(std::string(v->key), [v, n](const FitResult& f) {
        const GivenValue* given = v->find(f.input);
        return given ? n(given->value) : std::string();
      }));
    }
    // The grid's fit.
    for (const FitParameter& p : kFitParameters) {
      c.push_back(Searched(std::string(p.key),
                           [&p, n](const FitResult& f) { return n(p.get(f.grid.fit)); }));
    }
    for (const DeviationField& d : kDeviations) {
      c.push_back(OfFit("dev_" + std::string(d.key), [&d, n](const FitResult& f) {
        return n((f.grid.fit.*d.member).deviation);
      }));
    }
    for (const ModelValue& m : kModelValues) {
      c.push_back(OfFit("model_" + std::string(m.key),
                        [&m, n](const FitResult& f) { return n(m.get(f.grid.fit)); }));
    }
    for (const LoopValue& l : kLoopValues) {
      c.push_back(OfFit(std::string(l.key),
                        [&l, x](const FitResult& f) { return x(f.grid.fit.*l.member); }));
    }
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
          [low = range.low, n](const FitResult& f) { return n(f.grid.bounds_scan.bounds.*low); }));
      c.push_back(
          Searched(std::string(range.name) + "_high", [high = range.high, n](const FitResult& f) {
            return n(f.grid.bounds_scan.bounds.*high);
          }));
    }
    c.push_back(Searched("coarse_accepted", [count](const FitResult& f) {
      return count(f.grid.bounds_scan.accepted);
    }));
    c.push_back(Searched("coarse_evaluated", [count](const FitResult& f) {
      return count(f.grid.bounds_scan.evaluated);
    }));
    c.push_back(Searched("fine_evaluated", [count](const FitResult& f) {
      return count(f.grid.fine_search.evaluated);
    }));
    c.push_back(
        Searched("warnings", [](const FitResult& f) { return WarningCodes(f.grid.fit.warnings); }));
    // Every loss figure's deviation, the grid's and the refined, separated by blanks.
    const auto list = [n](const auto& deviations) {
      std::string text;
      for (const auto& d : deviations) {
        if (!text.empty()) text += ' ';
        text += n(d.deviation);
      }
      return text;
    };
    c.push_back(
        OfFit("dev_losses", [list](const FitResult& f) { return list(f.grid.fit.losses); }));
    // The refined fit (--refine), as JSON's "refined": empty without it, or when nothing was
    // refined.
    const auto refined = [](std::string header, auto field) {
      return Searched(std::move(header), [field](const FitResult& f) {
        return f.refined && f.refined->step.refined ? field(*f.refined) : std::string();
      });
    };
    const auto best = [](const Refinement& r) -> const Fit& { return r.fit; };
    c.push_back(
        refined("refined_Bs", [=](const Refinement& r) { return n(best(r).parameters.Bs); }));
    c.push_back(
        refined("refined_Br", [=](const Refinement& r) { return n(best(r).parameters.Br); }));
    c.push_back(
        refined("refined_Hc", [=](const Refinement& r) { return n(best(r).parameters.Hc); }));
    c.push_back(
        refined("refined_fit_error", [=](const Refinement& r) { return n(best(r).fit_error); }));
    c.push_back(refined("refined_dev_knee",
                        [=](const Refinement& r) { return n(best(r).knee.deviation); }));
    c.push_back(refined("refined_dev_saturation",
                        [=](const Refinement& r) { return n(best(r).saturation.deviation); }));
    c.push_back(
        refined("refined_dev_losses", [=](const Refinement& r) { return list(best(r).losses); }));
    // The further targets' deviations (fit/targets.h): each curve point's, separated by blanks,
    // the curve's root-mean-square one, and one column per other kind; empty where not given.
    c.push_back(refined("refined_dev_curve", [=](const Refinement& r) {
      std::string text;
      for (const TargetDeviation& t : best(r).targets) {
        if (t.kind != TargetKind::kCurve) continue;
        if (!text.empty()) text += ' ';
        text += n(t.value.deviation);
      }
      return text;
    }));
    c.push_back(refined("refined_dev_curve_rms", [=](const Refinement& r) {
      return best(r).curve.points > 0 ? Rounded(best(r).curve.rms, 9) : std::string();
    }));
    for (const std::string_view key : {"remanence", "coercivity", "mu_i", "al"}) {
      c.push_back(refined("refined_dev_" + std::string(key), [=](const Refinement& r) {
        for (const TargetDeviation& t : best(r).targets) {
          if (TargetKey(t) == key) return n(t.value.deviation);
        }
        return std::string();
      }));
    }
    c.push_back(Searched("refined_verdict", [](const FitResult& f) {
      return f.refined ? std::string(VerdictName(f.refined->fit.verdict)) : std::string();
    }));
    c.push_back(refined("refined_warnings",
                        [](const Refinement& r) { return WarningCodes(FitWarnings(r.fit)); }));
    c.push_back(Searched("result_line", [](const FitResult& f) { return f.grid.result_line; }));
    c.push_back(
        Searched("simulator_line", [](const FitResult& f) { return f.chosen.simulator_line; }));
    c.push_back(
        Searched("simulator_value", [](const FitResult& f) { return f.chosen.simulator_value; }));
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

class CsvWriter : public Writer {
 public:
  void Start(const Emit& emit) override {
    std::string out;
    for (const CsvColumn& column : CsvColumns()) {
      if (!out.empty()) out += ',';
      out += column.header;
    }
    emit(out + "\n");
  }
  void Record(const MaterialRecord& record, const Emit& emit) override {
    emit(CsvRow(record) + "\n");
  }
  void End(bool, const Emit&) override {}
};

}  // namespace

std::unique_ptr<Writer> MakeCsvWriter(const WriterOptions&) {
  return std::make_unique<CsvWriter>();
}

std::vector<std::string> CsvHeader() {
  std::vector<std::string> header;
  for (const CsvColumn& column : CsvColumns()) header.push_back(column.header);
  return header;
}

}  // namespace corefit::report
