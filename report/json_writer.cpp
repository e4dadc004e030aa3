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

// The deviations of a scored candidate by the grid's keys, plus "losses", one per loss figure.
Json DeviationsJson(const ScoredCandidate& s) {
  Json losses = Json::array();
  for (const Deviation& d : s.losses) losses.push_back(Number(d.deviation));
  return Json{{"knee", Number(s.knee.deviation)},
              {"saturation", Number(s.saturation.deviation)},
              {"loss", s.losses.empty() ? Json(nullptr) : Number(s.losses.front().deviation)},
              {"losses", losses}};
}

// Every further target of a fit, in the order of the kinds: its kind (TargetKey),
// index, where it stands (a curve point's induction, the loop's peak field), entered and model
// value, deviation (model - entered) / entered and weight.
Json TargetsJson(const Fit& f) {
  Json targets = Json::array();
  for (const TargetDeviation& t : f.targets) {
    targets.push_back(Json{{"kind", TargetKey(t)},
                           {"index", t.index},
                           {"at", Number(t.at)},
                           {"entered", Number(t.value.entered)},
                           {"model", Number(t.value.model)},
                           {"deviation", Number(t.value.deviation)},
                           {"weight", t.weight}});
  }
  return targets;
}

// The deviations of a fit with further targets: the refine step's keys, then "curve" (one per
// point), "curve_rms", "curve_worst", and one per loop figure and µi by its kind's name.
Json TargetDeviationsJson(const Fit& f) {
  Json losses = Json::array();
  for (const Deviation& d : f.losses) losses.push_back(Number(d.deviation));
  Json j{{"knee", Number(f.knee.deviation)},
         {"saturation", Number(f.saturation.deviation)},
         {"loss", f.losses.empty() ? Json(nullptr) : Number(f.losses.front().deviation)},
         {"losses", losses}};
  Json curve = Json::array();
  for (const TargetDeviation& t : f.targets) {
    if (t.kind == TargetKind::kCurve) {
      curve.push_back(Number(t.value.deviation));
    } else if (t.kind == TargetKind::kRemanence || t.kind == TargetKind::kCoercivity ||
               t.kind == TargetKind::kInitialPermeability) {
      j[std::string(TargetKey(t))] = Number(t.value.deviation);
    }
  }
  if (f.curve.points > 0) {
    j["curve"] = curve;
    j["curve_rms"] = f.curve.rms;
    j["curve_worst"] = Number(f.curve.worst);
  }
  return j;
}

Json RefinedJson(const Refinement& refinement) {
  const RefineResult& r = refinement.step;
  Json j;
  j["verdict"] = VerdictName(refinement.fit.verdict);
  if (refinement.targets && refinement.targets->refined) {
    const Fit& f = refinement.fit;
    j["Bs"] = Number(f.parameters.Bs);
    j["Br"] = Number(f.parameters.Br);
    j["Hc"] = Number(f.parameters.Hc);
    j["fit_error"] = Number(f.fit_error);
    j["deviations"] = TargetDeviationsJson(f);
    j["targets"] = TargetsJson(f);
  } else if (!r.refined) {
    j["Bs"] = j["Br"] = j["Hc"] = j["fit_error"] = j["deviations"] = nullptr;
  } else {
    const ScoredCandidate& s = r.best.fit;
    j["Bs"] = Number(s.parameters.Bs);
    j["Br"] = Number(s.parameters.Br);
    j["Hc"] = Number(s.parameters.Hc);
    j["fit_error"] = Number(s.FitError);
    j["deviations"] = DeviationsJson(s);
  }
  j["evaluations"] = r.evaluations + (refinement.targets ? refinement.targets->evaluations : 0);
  Json alternatives = Json::array();
  for (const RefinedFit& a : r.alternatives) {
    alternatives.push_back(Json{{"Bs", Number(a.fit.parameters.Bs)},
                                {"Br", Number(a.fit.parameters.Br)},
                                {"Hc", Number(a.fit.parameters.Hc)},
                                {"fit_error", Number(a.fit.FitError)},
                                {"deviations", DeviationsJson(a.fit)}});
  }
  j["alternatives"] = alternatives;
  AddWarnings(j, FitWarnings(refinement.fit));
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
  const GridSearch& grid = f.grid;
  const Fit& g = grid.fit;
  j["verdict"] = VerdictName(f.chosen.verdict);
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
    for (const CurvePoint& p : f.input.curve)
      curve.push_back(Json{{"B", Number(p.B)}, {"H", Number(p.H)}});
    j["input"]["curve"] = curve;
    if (!f.input.curve_file.empty()) j["input"]["curve_file"] = f.input.curve_file;
  }
  for (const MaterialValue* v : kTargetValues) {
    if (const GivenValue* given = v->find(f.input)) {
      j["input"][std::string(v->key)] = Number(given->value);
      j["given"][std::string(v->key)] = given->text;
    }
  }
  for (const FitParameter& p : kFitParameters) j[std::string(p.key)] = Number(p.get(g));
  if (g.fitted) {
    Json deviations = Json::object();
    for (const DeviationField& field : kDeviations) {
      deviations[std::string(field.key)] = Number((g.*field.member).deviation);
    }
    Json model = Json::object();
    for (const ModelValue& value : kModelValues) {
      model[std::string(value.key)] = Number(value.get(g));
    }
    Json losses = Json::array();
    for (const Deviation& d : g.losses) losses.push_back(Number(d.deviation));
    deviations["losses"] = losses;
    j["deviations"] = deviations;
    j["model"] = model;
    Json loop = Json::object();
    for (const LoopValue& figure : kLoopValues) {
      loop[std::string(figure.key)] = Number(g.*figure.member);
    }
    j["loop"] = loop;
  } else {
    j["deviations"] = nullptr;
    j["model"] = nullptr;
    j["loop"] = nullptr;
  }
  const Bounds& b = grid.bounds_scan.bounds;
  j["search"] = Json{
      {"bounds", Json{{"Hc", Json::array({Number(b.HcLow), Number(b.HcHigh)})},
                      {"Bs", Json::array({Number(b.BsLow), Number(b.BsHigh)})},
                      {"Br", Json::array({Number(b.BrLow), Number(b.BrHigh)})}}},
      {"coarse_evaluated", grid.bounds_scan.evaluated},
      {"coarse_accepted", grid.bounds_scan.accepted},
      {"fine_evaluated", grid.fine_search.evaluated},
      {"fine_passes", Json::array({grid.fine_search.outer_passes, grid.fine_search.middle_passes,
                                   grid.fine_search.inner_passes})}};
  j["refined"] = f.refined ? RefinedJson(*f.refined) : Json(nullptr);
  j["result_line"] = grid.result_line;
  const Fit& chosen = f.chosen;
  j["simulator_line"] = chosen.simulator_line.empty() ? Json(nullptr) : Json(chosen.simulator_line);
  j["simulator_value"] =
      chosen.simulator_value.empty() ? Json(nullptr) : Json(chosen.simulator_value);
  AddWarnings(j, g.warnings);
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
