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

// Which fit of a record a group of columns shows: the chosen one, or the grid's.
using PickFit = const Fit& (*)(const FitResult&);

// A column that only a fit fills: empty without a search, and for a fit that found nothing.
CsvColumn OfFit(std::string header, PickFit pick, std::function<std::string(const Fit&)> field) {
  return {std::move(header), [pick, field = std::move(field)](const MaterialRecord& r) {
            return r.fit && pick(*r.fit).fitted ? field(pick(*r.fit)) : std::string();
          }};
}

std::string Shortest(Stored v) {
  return ShortestNumber(v);
}

// Every loss figure's deviation, separated by blanks.
std::string DeviationList(const std::vector<Deviation>& deviations) {
  std::string text;
  for (const Deviation& d : deviations) {
    if (!text.empty()) text += ' ';
    text += Shortest(d.deviation);
  }
  return text;
}

// The columns of one fit, each header after `prefix`: its parameters and fit error, its
// deviations, the model's values, its loop, its warnings and every loss figure's deviation.
void FitColumns(std::vector<CsvColumn>& c, const std::string& prefix, PickFit pick) {
  for (const FitParameter& p : kFitParameters) {
    c.push_back(Searched(prefix + std::string(p.key),
                         [&p, pick](const FitResult& f) { return Shortest(p.get(pick(f))); }));
  }
  for (const DeviationField& d : kDeviations) {
    c.push_back(OfFit(prefix + "dev_" + std::string(d.key), pick,
                      [&d](const Fit& f) { return Shortest((f.*d.member).deviation); }));
  }
  for (const ModelValue& m : kModelValues) {
    c.push_back(OfFit(prefix + "model_" + std::string(m.key), pick,
                      [&m](const Fit& f) { return Shortest(m.get(f)); }));
  }
  for (const LoopValue& l : kLoopValues) {
    c.push_back(OfFit(prefix + std::string(l.key), pick, [&l](const Fit& f) {
      return Rounded(static_cast<double>(f.*l.member), 17);
    }));
  }
  c.push_back(Searched(prefix + "warnings",
                       [pick](const FitResult& f) { return WarningCodes(pick(f).warnings); }));
  c.push_back(
      OfFit(prefix + "dev_losses", pick, [](const Fit& f) { return DeviationList(f.losses); }));
}

// The CSV columns in order, each making its header and its field, so that the two always
// agree: the record, the entered values, the chosen fit, the slips, then the grid's search with
// its own fit as grid_ columns and the refine step. To add a column: a row here, in the place it
// should stand (a column of every fit: a row in FitColumns).
const std::vector<CsvColumn>& CsvColumns() {
  static const std::vector<CsvColumn> columns = [] {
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
    c.push_back(Searched(
        "source", [](const FitResult& f) { return std::string(SourceName(f.chosen.source)); }));
    c.push_back({"error", [](const MaterialRecord& r) {
                   return r.fit ? std::string() : text::CsvText(r.error);
                 }});
    for (const InputValue& v : kInputValues) {
      c.push_back(Searched(std::string(v.key), [&v](const FitResult& f) {
        return Shortest((f.input.*v.member).value);
      }));
    }
    c.push_back(Searched(std::string(kDensityKey), [](const FitResult& f) {
      return f.input.density ? Shortest(f.input.density->value) : std::string();
    }));
    // The further targets as given: the values by their keys, empty where not given.
    for (const MaterialValue* v : kTargetValues) {
      c.push_back(Searched(std::string(v->key), [v](const FitResult& f) {
        const GivenValue* given = v->find(f.input);
        return given ? Shortest(given->value) : std::string();
      }));
    }
    const PickFit chosen = [](const FitResult& f) -> const Fit& { return f.chosen; };
    FitColumns(c, "", chosen);
    // The chosen fit's deviations from the further targets (fit/targets.h): each curve point's,
    // separated by blanks, the curve's root-mean-square one, and one per other kind; empty where
    // not given.
    c.push_back(OfFit("dev_curve", chosen, [](const Fit& f) {
      std::string text;
      for (const TargetDeviation& t : f.targets) {
        if (t.kind != TargetKind::kCurve) continue;
        if (!text.empty()) text += ' ';
        text += Shortest(t.value.deviation);
      }
      return text;
    }));
    c.push_back(OfFit("dev_curve_rms", chosen, [](const Fit& f) {
      return f.curve.points > 0 ? Rounded(f.curve.rms, 17) : std::string();
    }));
    for (const std::string_view key : {"remanence", "coercivity", "mu_i", "al"}) {
      c.push_back(OfFit("dev_" + std::string(key), chosen, [key](const Fit& f) {
        for (const TargetDeviation& t : f.targets) {
          if (TargetKey(t) == key) return Shortest(t.value.deviation);
        }
        return std::string();
      }));
    }
    c.push_back(
        Searched("simulator_line", [](const FitResult& f) { return f.chosen.simulator_line; }));
    c.push_back(
        Searched("simulator_value", [](const FitResult& f) { return f.chosen.simulator_value; }));
    c.push_back(Searched("slips", [](const FitResult& f) {
      std::string texts;
      for (const Slip& slip : f.slips) texts += (texts.empty() ? "" : "; ") + slip.text;
      return texts;
    }));
    // The grid's search as the dialogue runs it.
    c.push_back(
        Searched("grid_result_line", [](const FitResult& f) { return f.grid.result_line; }));
    c.push_back(Searched("grid_verdict", [](const FitResult& f) {
      return std::string(VerdictName(f.grid.fit.verdict));
    }));
    const PickFit grid = [](const FitResult& f) -> const Fit& { return f.grid.fit; };
    FitColumns(c, "grid_", grid);
    const struct {
      const char* name;
      Stored Bounds::*low;
      Stored Bounds::*high;
    } ranges[] = {{"Hc", &Bounds::HcLow, &Bounds::HcHigh},
                  {"Bs", &Bounds::BsLow, &Bounds::BsHigh},
                  {"Br", &Bounds::BrLow, &Bounds::BrHigh}};
    // The box, empty when the coarse scan accepted nothing (its bounds are then its start).
    const auto box = [](const FitResult& f, Stored Bounds::*end) {
      return f.grid.bounds_scan.accepted == 0 ? std::string()
                                              : Shortest(f.grid.bounds_scan.bounds.*end);
    };
    for (const auto& range : ranges) {
      c.push_back(Searched("grid_" + std::string(range.name) + "_low",
                           [low = range.low, box](const FitResult& f) { return box(f, low); }));
      c.push_back(Searched("grid_" + std::string(range.name) + "_high",
                           [high = range.high, box](const FitResult& f) { return box(f, high); }));
    }
    c.push_back(Searched("grid_coarse_accepted", [count](const FitResult& f) {
      return count(f.grid.bounds_scan.accepted);
    }));
    c.push_back(Searched("grid_coarse_evaluated", [count](const FitResult& f) {
      return count(f.grid.bounds_scan.evaluated);
    }));
    c.push_back(Searched("grid_fine_evaluated", [count](const FitResult& f) {
      return count(f.grid.fine_search.evaluated);
    }));
    // The refine step: empty with --grid.
    c.push_back(Searched("refine_evaluations", [count](const FitResult& f) {
      if (!f.refined) return std::string();
      const std::int64_t targets = f.refined->targets ? f.refined->targets->evaluations : 0;
      return count(static_cast<std::size_t>(f.refined->step.evaluations + targets));
    }));
    c.push_back(Searched("refine_not_chosen", [](const FitResult& f) {
      return f.refined ? f.refined->not_chosen : std::string();
    }));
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
