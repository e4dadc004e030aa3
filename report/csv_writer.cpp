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

// The columns of the check in ngspice (--check), after all others: for each figure of a loss
// bench the simulated values and their relative differences from the model's, one per loss
// figure separated by blanks ("sim_energy", "sim_dev_energy"), then each curve point's
// ("sim_knee_b", "sim_dev_knee_b"), the figures past their bounds ("energy1 knee_b") and the
// error that kept the check from running. Empty for a record without a check. To add a column:
// a row here; a new figure of spice::kLossQuantities or kCheckedPoints gets its columns from
// those tables.
const std::vector<CsvColumn>& SimulatedColumns() {
  static const std::vector<CsvColumn> columns = [] {
    const auto number = [](double v) { return Rounded(v, 9); };
    const auto checked = [](std::string header, auto field) {
      return CsvColumn{std::move(header), [field](const MaterialRecord& r) {
                         return r.fit && r.fit->simulated && r.fit->simulated->result
                                    ? field(*r.fit->simulated->result)
                                    : std::string();
                       }};
    };
    std::vector<CsvColumn> c;
    for (const spice::LossQuantity& q : spice::kLossQuantities) {
      const auto list = [&q, number](const spice::CheckResult& r, bool difference) {
        std::string text;
        for (const spice::LossCheck& l : r.losses) {
          if (!text.empty()) text += ' ';
          const spice::Measured& m = l.*q.member;
          text += !l.skipped.empty() ? "-" : number(difference ? m.Difference() : m.simulated);
        }
        return text;
      };
      c.push_back(checked("sim_" + std::string(q.key),
                          [list](const spice::CheckResult& r) { return list(r, false); }));
      c.push_back(checked("sim_dev_" + std::string(q.key),
                          [list](const spice::CheckResult& r) { return list(r, true); }));
    }
    for (std::size_t i = 0; i < kCheckedPoints.size(); ++i) {
      const std::string key =
          std::string(kCheckedPoints[i].key) + "_" + std::string(spice::kCurveQuantity.key);
      const auto at = [i](const spice::CheckResult& r) -> const spice::Measured* {
        return i < r.curve.size() ? &r.curve[i].induction : nullptr;
      };
      c.push_back(checked("sim_" + key, [at, number](const spice::CheckResult& r) {
        return at(r) ? number(at(r)->simulated) : std::string();
      }));
      c.push_back(checked("sim_dev_" + key, [at, number](const spice::CheckResult& r) {
        return at(r) ? number(at(r)->Difference()) : std::string();
      }));
    }
    c.push_back(checked("sim_past_bound", [](const spice::CheckResult& r) {
      std::string text;
      const auto add = [&text](const std::string& figure) {
        text += (text.empty() ? "" : " ") + figure;
      };
      for (std::size_t k = 0; k < r.losses.size(); ++k) {
        for (const spice::LossQuantity& q : spice::kLossQuantities) {
          if (r.losses[k].skipped.empty() && !spice::WithinBound(r.losses[k].*q.member, q.bound)) {
            add(std::string(q.key) + std::to_string(k + 1));
          }
        }
      }
      for (std::size_t i = 0; i < r.curve.size() && i < kCheckedPoints.size(); ++i) {
        if (!spice::CurveWithinBound(r.curve[i])) {
          add(std::string(kCheckedPoints[i].key) + "_" + std::string(spice::kCurveQuantity.key));
        }
      }
      return text;
    }));
    c.push_back({"sim_error", [](const MaterialRecord& r) {
                   return r.fit && r.fit->simulated ? text::CsvText(r.fit->simulated->error)
                                                    : std::string();
                 }});
    return c;
  }();
  return columns;
}

std::string CsvRow(const MaterialRecord& r, bool simulated) {
  std::string line;
  bool first = true;
  const auto add = [&](const std::vector<CsvColumn>& columns) {
    for (const CsvColumn& column : columns) {
      if (!first) line += ',';
      first = false;
      line += CsvField(column.field(r));
    }
  };
  add(CsvColumns());
  if (simulated) add(SimulatedColumns());
  return line;
}

std::vector<std::string> Header(bool simulated) {
  std::vector<std::string> header;
  for (const CsvColumn& column : CsvColumns()) header.push_back(column.header);
  if (simulated) {
    for (const CsvColumn& column : SimulatedColumns()) header.push_back(column.header);
  }
  return header;
}

class CsvWriter : public Writer {
 public:
  explicit CsvWriter(bool simulated) : simulated_(simulated) {}
  void Start(const Emit& emit) override {
    std::string out;
    for (const std::string& header : Header(simulated_)) {
      if (!out.empty()) out += ',';
      out += header;
    }
    emit(out + "\n");
  }
  void Record(const MaterialRecord& record, const Emit& emit) override {
    emit(CsvRow(record, simulated_) + "\n");
  }
  void End(bool, const Emit&) override {}

 private:
  bool simulated_;
};

}  // namespace

std::unique_ptr<Writer> MakeCsvWriter(const WriterOptions& options) {
  return std::make_unique<CsvWriter>(options.simulated);
}

std::vector<std::string> CsvHeader(bool simulated) {
  return Header(simulated);
}

}  // namespace corefit::report
