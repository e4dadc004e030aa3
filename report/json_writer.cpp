// The JSON output: one object per material, alone for a fit, in an array for a batch.
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "report/circuit_render.h"
#include "report/fields.h"
#include "report/writer.h"
#include "text/number_text.h"

namespace corefit::report {
namespace {

using Json = nlohmann::ordered_json;
using text::ShortestNumber;

Json Number(Stored value) {
  return JsonNumber(value);
}
Json Number(Extended value) {
  return JsonNumber(value);
}

// Adds `value` under `key` at the end of `object`, whose keys are known to differ from `key`: an
// ordered object looks through all its keys on every other insertion, which for the thousands of
// keys of many loss figures made the output quadratic in their number.
void AddNew(Json& object, std::string key, Json value) {
  auto& entries = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
  entries.emplace_back(std::move(key), std::move(value));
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

// A fit's parameters and fit error, its deviations, the model's values and its loop by their
// keys (null without a fit), into `j`.
void AddFit(Json& j, const Fit& f) {
  for (const FitParameter& p : kFitParameters) j[std::string(p.key)] = Number(p.get(f));
  if (!f.fitted) {
    j["deviations"] = j["model"] = j["loop"] = nullptr;
    return;
  }
  Json deviations = Json::object();
  for (const DeviationField& field : kDeviations) {
    deviations[std::string(field.key)] = Number((f.*field.member).deviation);
  }
  Json losses = Json::array();
  for (const Deviation& d : f.losses) losses.push_back(Number(d.deviation));
  deviations["losses"] = losses;
  // With further targets (fit/targets.h): "curve" (one per point), "curve_rms", "curve_worst"
  // and one per loop figure, µi and AL by its key; and every target in "targets".
  if (!f.targets.empty()) {
    Json curve = Json::array();
    Json targets = Json::array();
    for (const TargetDeviation& t : f.targets) {
      if (t.kind == TargetKind::kCurve) {
        curve.push_back(Number(t.value.deviation));
      } else if (t.kind == TargetKind::kRemanence || t.kind == TargetKind::kCoercivity ||
                 t.kind == TargetKind::kInitialPermeability) {
        deviations[std::string(TargetKey(t))] = Number(t.value.deviation);
      }
      targets.push_back(Json{{"kind", TargetKey(t)},
                             {"index", t.index},
                             {"at", Number(t.at)},
                             {"entered", Number(t.value.entered)},
                             {"model", Number(t.value.model)},
                             {"deviation", Number(t.value.deviation)},
                             {"weight", t.weight}});
    }
    if (f.curve.points > 0) {
      deviations["curve"] = curve;
      deviations["curve_rms"] = f.curve.rms;
      deviations["curve_worst"] = Number(f.curve.worst);
    }
    j["targets"] = targets;
  }
  Json model = Json::object();
  for (const ModelValue& value : kModelValues) model[std::string(value.key)] = Number(value.get(f));
  Json loop = Json::object();
  for (const LoopValue& value : kLoopValues) loop[std::string(value.key)] = Number(f.*value.member);
  j["deviations"] = deviations;
  j["model"] = model;
  j["loop"] = loop;
}

// The grid's search as the dialogue runs it: its result line, its own fit and verdict, its box
// (null when the coarse scan accepted nothing) and its counts.
Json GridJson(const GridSearch& grid) {
  Json j;
  j["result_line"] = grid.result_line;
  j["fitted"] = grid.fit.fitted;
  j["verdict"] = VerdictName(grid.fit.verdict);
  AddFit(j, grid.fit);
  AddWarnings(j, grid.fit.warnings);
  const Bounds& b = grid.bounds_scan.bounds;
  j["search"] = Json{
      {"bounds", grid.bounds_scan.accepted == 0
                     ? Json(nullptr)
                     : Json{{"Hc", Json::array({Number(b.HcLow), Number(b.HcHigh)})},
                            {"Bs", Json::array({Number(b.BsLow), Number(b.BsHigh)})},
                            {"Br", Json::array({Number(b.BrLow), Number(b.BrHigh)})}}},
      {"coarse_evaluated", grid.bounds_scan.evaluated},
      {"coarse_accepted", grid.bounds_scan.accepted},
      {"fine_evaluated", grid.fine_search.evaluated},
      {"fine_passes", Json::array({grid.fine_search.outer_passes, grid.fine_search.middle_passes,
                                   grid.fine_search.inner_passes})}};
  return j;
}

// The refine step: whether its fit is the chosen one and why not, its evaluations, its own
// parameters, fit error and verdict, and any other exact fit.
Json RefineJson(const FitResult& f) {
  const Refinement& refinement = *f.refined;
  const RefineResult& r = refinement.step;
  const Fit& fit = refinement.fit;
  Json j;
  j["chosen"] = f.chosen.source == FitSource::kRefined;
  j["not_chosen"] = refinement.not_chosen.empty() ? Json(nullptr) : Json(refinement.not_chosen);
  j["evaluations"] = r.evaluations + (refinement.targets ? refinement.targets->evaluations : 0);
  if (r.refined) {
    for (const FitParameter& p : kFitParameters) j[std::string(p.key)] = Number(p.get(fit));
  } else {
    for (const FitParameter& p : kFitParameters) j[std::string(p.key)] = nullptr;
  }
  j["verdict"] = VerdictName(fit.verdict);
  Json codes = Json::array();
  for (const Warning& w : fit.warnings) codes.push_back(WarningName(w.code));
  j["warning_codes"] = codes;
  Json alternatives = Json::array();
  for (const RefinedFit& a : r.alternatives) {
    alternatives.push_back(Json{{"Bs", Number(a.fit.parameters.Bs)},
                                {"Br", Number(a.fit.parameters.Br)},
                                {"Hc", Number(a.fit.parameters.Hc)},
                                {"fit_error", Number(a.fit.FitError)}});
  }
  j["alternatives"] = alternatives;
  return j;
}

Json Number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

Json MeasuredJson(const spice::Measured& m) {
  return Json{{"model", Number(m.model)},
              {"simulated", Number(m.simulated)},
              {"difference", Number(m.Difference())}};
}

// The check in ngspice: each loss figure's and curve point's model value, simulated value and
// relative difference, the warnings, or the error that kept it from running.
Json SimulatedJson(const Simulation& s) {
  Json j;
  j["simulator"] = s.simulator;
  if (!s.result) {
    j["error"] = s.error;
    return j;
  }
  const spice::CheckResult& r = *s.result;
  j["steps_per_period"] = r.steps_per_period;
  Json losses = Json::array();
  for (const spice::LossCheck& l : r.losses) {
    Json figure;
    figure["peak_h"] = Number(l.peak_field);
    figure["skipped"] = l.skipped.empty() ? Json(nullptr) : Json(l.skipped);
    for (const spice::LossQuantity& q : spice::kLossQuantities) {
      figure[std::string(q.key)] = l.skipped.empty() ? MeasuredJson(l.*q.member) : Json(nullptr);
    }
    losses.push_back(figure);
  }
  j["losses"] = losses;
  Json curve = Json::object();
  for (std::size_t i = 0; i < r.curve.size() && i < kCheckedPoints.size(); ++i) {
    curve[std::string(kCheckedPoints[i].key)] =
        Json{{"h", Number(r.curve[i].point.field)},
             {std::string(spice::kCurveQuantity.key), MeasuredJson(r.curve[i].induction)}};
  }
  j["curve"] = curve;
  j["warnings"] = s.warnings;
  return j;
}

Json JsonRecord(const MaterialRecord& r, bool simulated) {
  Json j;
  if (r.row) j["row"] = *r.row;
  j["name"] = r.name;
  j["fitted"] = Fitted(r);
  if (!r.fit) {
    j["error"] = r.error;
    if (simulated) j["simulated"] = nullptr;
    return j;
  }
  const FitResult& f = *r.fit;
  const Fit& chosen = f.chosen;
  j["verdict"] = VerdictName(chosen.verdict);
  j["source"] = SourceName(chosen.source);
  j["input"] = GivenObject(f.input, kInputValues, false);
  j["given"] = GivenObject(f.input, kInputValues, true);
  // Each further figure's keys are its own (LossKey of its number), unlike any other.
  Json& input = j["input"];
  Json& given = j["given"];
  for (std::size_t k = 0; k < f.input.more_losses.size(); ++k) {
    for (const LossValue& v : kLossValues) {
      const GivenValue& g = f.input.more_losses[k].*v.member;
      AddNew(input, LossKey(v, k + 2), Number(g.value));
      AddNew(given, LossKey(v, k + 2), g.text);
    }
  }
  j["core"] = f.input.core ? GivenObject(*f.input.core, kCoreValues, false) : Json(nullptr);
  j["density"] = f.input.density ? Number(f.input.density->value) : Json(nullptr);
  // The further targets as entered, when given.
  if (!f.input.curve.empty()) {
    Json curve = Json::array();
    for (const CurvePoint& p : f.input.curve) {
      curve.push_back(Json{{"B", Number(p.B)}, {"H", Number(p.H)}});
    }
    j["input"]["curve"] = curve;
    if (!f.input.curve_file.empty()) j["input"]["curve_file"] = f.input.curve_file;
  }
  for (const MaterialValue* v : kTargetValues) {
    if (const GivenValue* given = v->find(f.input)) {
      j["input"][std::string(v->key)] = Number(given->value);
      j["given"][std::string(v->key)] = given->text;
    }
  }
  AddFit(j, chosen);
  AddWarnings(j, chosen.warnings);
  Json slips = Json::array();
  for (const Slip& slip : f.slips) {
    slips.push_back(Json{{"key", slip.key},
                         {"value", Number(slip.value)},
                         {"reason", slip.reason},
                         {"fit_error", Number(slip.fit_error)},
                         {"text", slip.text}});
  }
  j["slips"] = slips;
  j["simulator_line"] = chosen.simulator_line.empty() ? Json(nullptr) : Json(chosen.simulator_line);
  j["simulator_value"] =
      chosen.simulator_value.empty() ? Json(nullptr) : Json(chosen.simulator_value);
  j["refine"] = f.refined ? RefineJson(f) : Json(nullptr);
  j["grid"] = GridJson(f.grid);
  if (simulated || f.simulated) {
    j["simulated"] = f.simulated ? SimulatedJson(*f.simulated) : Json(nullptr);
  }
  // The circuit figures, each where it applies (report/circuit_render.h): the core's beside its
  // values, the operating points with --at, the Steinmetz fit with its band and the resistance
  // with two or more loss figures. Their warnings are the chosen fit's, in "warnings".
  const CircuitFigures& c = f.circuit;
  if (c.core && j["core"].is_object()) j["core"].update(CoreJson(*c.core));
  if (!c.operating.empty()) j["operating_points"] = OperatingJson(c.operating);
  if (c.figures.size() >= 2) {
    j["steinmetz"] = SteinmetzJson(c);
    if (c.core) j["resistance"] = ResistanceJson(c);
  }
  return j;
}

// A JSON array's elements stand two blanks further in than the array, as nlohmann's dump(2)
// nests them; a line end inside a string is escaped, so every line of the text is one line of
// the document.
class JsonWriter : public Writer {
 public:
  explicit JsonWriter(const WriterOptions& options)
      : as_array_(options.batch), simulated_(options.simulated) {}

  void Start(const Emit&) override {}

  void Record(const MaterialRecord& record, const Emit& emit) override {
    const std::string object =
        JsonRecord(record, simulated_).dump(2, ' ', false, Json::error_handler_t::replace);
    if (!as_array_) {
      emit(object + "\n");
      return;
    }
    std::string out = count_ == 0 ? "[\n  " : ",\n  ";
    for (const char c : object) {
      out += c;
      if (c == '\n') out += "  ";
    }
    ++count_;
    emit(out);
  }

  void End(bool, const Emit& emit) override {
    if (as_array_) emit(count_ == 0 ? "[]\n" : "\n]\n");
  }

 private:
  bool as_array_;
  bool simulated_;
  std::size_t count_ = 0;
};

}  // namespace

std::unique_ptr<Writer> MakeJsonWriter(const WriterOptions& options) {
  return std::make_unique<JsonWriter>(options);
}

}  // namespace corefit::report
