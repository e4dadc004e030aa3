// The CSV output: a header row and one row per material, each column from one table.
#include <cmath>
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

// A number that is not finite is no number: an empty cell, as JSON's null (text/readable.h).
std::string Shortest(Stored v) {
  return std::isfinite(v) ? ShortestNumber(v) : std::string();
}

// Every loss figure's deviation, separated by blanks.
std::string DeviationList(const std::vector<Deviation>& deviations) {
  std::string text;
  for (const Deviation& d : deviations) {
    if (!text.empty()) text += ' ';
    // One that is no number keeps its place in the list as text::kNoNumber.
    text += std::isfinite(d.deviation) ? Shortest(d.deviation) : std::string(text::kNoNumber);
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
      const double value = static_cast<double>(f.*l.member);
      return std::isfinite(value) ? Rounded(value, 17) : std::string();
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
    // The circuit figures of the chosen fit, as JSON's "core", "steinmetz" and "resistance":
    // empty where they do not apply (no fit, no core, one loss figure). The loss figure's
    // current and watts are the first figure's.
    const auto d = [](Extended v) { return text::Rounded(static_cast<double>(v), 17); };
    const auto circuit = [](std::string header, auto field) {
      return Searched(std::move(header), [field](const FitResult& f) {
        return f.chosen.fitted ? field(f.circuit) : std::string();
      });
    };
    const auto core = [circuit](std::string header, auto field) {
      return circuit(std::move(header), [field](const CircuitFigures& c) {
        return c.core ? field(*c.core) : std::string();
      });
    };
    c.push_back(core("core_volume_m3", [d](const CoreFigures& k) { return d(k.volume); }));
    c.push_back(core("core_inductance_H", [d](const CoreFigures& k) { return d(k.inductance); }));
    c.push_back(core("core_al_nH_per_turn2", [d](const CoreFigures& k) { return d(k.al); }));
    c.push_back(core("core_saturation_current_A", [d](const CoreFigures& k) {
      return k.saturation ? d(k.saturation->current) : std::string();
    }));
    c.push_back(
        core("core_half_bs_current_A", [d](const CoreFigures& k) { return d(k.half_bs_current); }));
    c.push_back(core("core_loss_current_A", [d](const CoreFigures& k) {
      return k.losses.empty() ? std::string() : d(k.losses.front().current);
    }));
    c.push_back(core("core_loss_W", [d](const CoreFigures& k) {
      return k.losses.empty() ? std::string() : d(k.losses.front().watts);
    }));
    const auto maybe = [d](const std::optional<Extended>& v) { return v ? d(*v) : std::string(); };
    for (const auto& row : {std::pair{"steinmetz_k", &SteinmetzFit::k},
                            std::pair{"steinmetz_alpha", &SteinmetzFit::alpha},
                            std::pair{"steinmetz_beta", &SteinmetzFit::beta}}) {
      const auto member = row.second;
      c.push_back(circuit(row.first, [maybe, member](const CircuitFigures& f) {
        return maybe(f.steinmetz.*member);
      }));
    }
    c.push_back(circuit("resistance_ohm", [d](const CircuitFigures& f) {
      return f.resistance ? d(f.resistance->fit.R) : std::string();
    }));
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
