/*
 * Checks one material's entered values and turns them into the numbers the grid search takes. The
 * value checks walk the tables of fit/input.h and stop at the first broken rule, and the curve
 * check then compares the two curve points with each other. Messages quote values as the user
 * typed them where that text exists. The input is only read throughout, so the conversion to
 * polarisation leaves the entered inductions as they were.
 */
#include "fit/input.h"

#include "text/number_text.h"

namespace corefit {
namespace {

std::string Given(const GivenValue& v) {
  return v.text.empty() ? text::ShortestNumber(v.value) : v.text;
}

// How a message names `field`: by its option and part ("--knee: the induction"), or by its
// column and label ("knee_b: the knee induction"). `figure` numbers a further loss figure (2 for
// the second): the column loss_p2, or the option --loss given the second time.
std::string What(const ValueInfo& field, Naming naming, std::size_t figure = 1) {
  // The first figure stays unnumbered; figure 2 of loss_p reads "loss_p2: the core loss" by column
  // and "--loss (loss figure 2): the loss" by option.
  const std::string number = figure > 1 ? std::to_string(figure) : "";
  return naming == Naming::kOption
             ? std::string(field.option) + (number.empty() ? "" : " (loss figure " + number + ")") +
                   ": the " + std::string(field.part)
             : std::string(field.key) + number + ": the " + std::string(field.label);
}

}  // namespace

std::optional<std::string> ImpossibleValue(const MaterialValue& field, const GivenValue& value,
                                           Naming naming) {
  return BrokenRule(field.rule, What(field, naming), value.value, value.text);
}

std::optional<std::string> ImpossibleValue(const MaterialInput& input, Naming naming) {
  for (const MaterialValue& field : kMaterialValues) {
    const GivenValue* v = field.find(input);
    // An optional value that was not given has no rule to break.
    if (v == nullptr) continue;
    if (auto reason = ImpossibleValue(field, *v, naming)) return reason;
  }
  for (std::size_t k = 0; k < input.more_losses.size(); ++k) {
    for (const LossValue& field : kLossValues) {
      const GivenValue& v = input.more_losses[k].*field.member;
      // more_losses starts at the second figure, so index 0 is named as figure 2.
      if (auto reason = BrokenRule(field.rule, What(field, naming, k + 2), v.value, v.text)) {
        return reason;
      }
    }
  }
  return std::nullopt;
}

std::string_view SiUnit(text::Quantity quantity) {
  // The table of units lists the SI unit of each quantity first.
  for (const text::Unit& unit : text::Units()) {
    if (unit.quantity == quantity) return unit.name;
  }
  return {};
}

std::string LossKey(const LossValue& value, std::size_t figure) {
  std::string key(value.key);
  if (figure > 1) key += std::to_string(figure);
  return key;
}

CurveCheck CheckCurve(const MaterialInput& input) {
  if (Lt(input.sat_b.value, input.knee_b.value)) return CurveCheck::kSaturationBelowKneeInduction;
  if (Lt(input.sat_h.value, input.knee_h.value)) return CurveCheck::kSaturationBelowKneeField;
  return CurveCheck::kInOrder;
}

std::string CurveCheckText(CurveCheck check, const MaterialInput& input) {
  switch (check) {
    case CurveCheck::kInOrder:
      return "";
    case CurveCheck::kSaturationBelowKneeInduction:
      return "the saturation induction " + Given(input.sat_b) + " is below the knee induction " +
             Given(input.knee_b);
    case CurveCheck::kSaturationBelowKneeField:
      return "the saturation field " + Given(input.sat_h) + " is below the knee field " +
             Given(input.knee_h);
  }
  // Reached only when check holds none of the enumerators.
  return "";
}

EnteredData EnterMaterial(const MaterialInput& input) {
  const Constants constants = MakeConstants();
  EnteredData data;
  // Index 1 is the saturation point and 2 the knee, the reverse of the order of entry.
  data.PointB(2) = input.knee_b.value;
  data.PointH(2) = input.knee_h.value;
  data.PointB(1) = input.sat_b.value;
  data.PointH(1) = input.sat_h.value;
  // Each conversion overwrites its induction and needs the field stored above, so it must run
  // exactly once: 0.3 T at 20 A/m becomes about 0.299975 T.
  data.PointB(1) = Polarisation(data.PointB(1), data.PointH(1), constants.Mu0);
  data.PointB(2) = Polarisation(data.PointB(2), data.PointH(2), constants.Mu0);
  data.LossMeasured = input.loss_p.value;
  data.PointB(3) = input.loss_b.value;
  data.Frequency = input.loss_f.value;
  return data;
}

}  // namespace corefit
