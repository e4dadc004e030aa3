#include "fit/input.h"

#include "text/number_text.h"

namespace corefit {
namespace {

std::string Given(const GivenValue& v) {
  return v.text.empty() ? text::ShortestNumber(v.value) : v.text;
}

// `figure` numbers a further loss figure (2 for the second), which the message names: the
// column loss_p2, or the option --loss given the second time.
template <class Owner, std::size_t N>
std::optional<std::string> ImpossibleIn(const Owner& owner,
                                        const std::array<ValueField<Owner>, N>& fields,
                                        Naming naming, std::size_t figure = 1) {
  const std::string number = figure > 1 ? std::to_string(figure) : "";
  for (const ValueField<Owner>& field : fields) {
    const GivenValue& v = owner.*field.member;
    const std::string what =
        naming == Naming::kOption
            ? std::string(field.option) + (number.empty() ? "" : " (loss figure " + number + ")") +
                  ": the " + std::string(field.part)
            : std::string(field.key) + number + ": the " + std::string(field.label);
    if (auto reason = BrokenRule(field.rule, what, v.value, v.text)) return reason;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ImpossibleValue(const MaterialInput& input, Naming naming) {
  if (input.density) {
    const std::string what =
        std::string(naming == Naming::kOption ? kDensityOption : kDensityKey) + ": the density";
    if (auto reason =
            BrokenRule(ValueRule::kPositive, what, input.density->value, input.density->text)) {
      return reason;
    }
  }
  if (auto reason = ImpossibleIn(input, kInputValues, naming)) return reason;
  for (std::size_t k = 0; k < input.more_losses.size(); ++k) {
    if (auto reason = ImpossibleIn(input.more_losses[k], kLossValues, naming, k + 2)) return reason;
  }
  if (input.core) return ImpossibleIn(*input.core, kCoreValues, naming);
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
  return "";
}

EnteredData EnterMaterial(const MaterialInput& input) {
  const Constants constants = MakeConstants();
  EnteredData data;
  data.PointB(2) = input.knee_b.value;
  data.PointH(2) = input.knee_h.value;
  data.PointB(1) = input.sat_b.value;
  data.PointH(1) = input.sat_h.value;
  data.PointB(1) = Polarisation(data.PointB(1), data.PointH(1), constants.Mu0);
  data.PointB(2) = Polarisation(data.PointB(2), data.PointH(2), constants.Mu0);
  data.LossMeasured = input.loss_p.value;
  data.PointB(3) = input.loss_b.value;
  data.Frequency = input.loss_f.value;
  return data;
}

}  // namespace corefit
