// The JSON output: one object per material, alone for a fit, in an array for a batch.
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "report/fields.h"
#include "report/writer.h"
#include "text/number_text.h"

namespace corefit::report {
namespace {

using Json = nlohmann::ordered_json;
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
  const Fit& chosen = f.chosen;
  j["verdict"] = VerdictName(chosen.verdict);
  j["source"] = SourceName(chosen.source);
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
  return j;
}

// A JSON array's elements stand two blanks further in than the array, as nlohmann's dump(2)
// nests them; a line end inside a string is escaped, so every line of the text is one line of
// the document.
class JsonWriter : public Writer {
 public:
  explicit JsonWriter(const WriterOptions& options) : as_array_(options.batch) {}

  void Start(const Emit&) override {}

  void Record(const MaterialRecord& record, const Emit& emit) override {
    const std::string object =
        JsonRecord(record).dump(2, ' ', false, Json::error_handler_t::replace);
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
  std::size_t count_ = 0;
};

}  // namespace

std::unique_ptr<Writer> MakeJsonWriter(const WriterOptions& options) {
  return std::make_unique<JsonWriter>(options);
}

}  // namespace corefit::report
