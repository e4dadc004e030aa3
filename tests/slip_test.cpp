// The unit-slip trials of a failed fit: the same slips, in the same order, however many workers
// fit them, and the trials' fits matched to their trials whatever order they are fitted in.
#include "fit/slip.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fit/fit.h"
#include "search/pool.h"
#include "tests/support/material.h"
#include "tests/support/support.h"

namespace corefit {
namespace {

using testing::Bits;

// Datasheets with a usual slip each, so that the fit fails or is poor and the trials run.
std::vector<MaterialInput> Slipped() {
  const testing::Datasheet sheets[] = {
      {.knee_b = 0.354f,
       .knee_h = 100,
       .sat_b = 0.494f,
       .sat_h = 1208,  // loss in kW/m3
       .loss_p = 650,
       .loss_b = 0.2f,
       .loss_f = 100000},
      {.knee_b = 0.354f,
       .knee_h = 100,
       .sat_b = 0.494f,
       .sat_h = 1208,  // frequency in kHz
       .loss_p = 650000,
       .loss_b = 0.2f,
       .loss_f = 100},
      {.knee_b = 0.3f,
       .knee_h = 0.25f,
       .sat_b = 0.45f,
       .sat_h = 2.5f,  // fields in oersted
       .loss_p = 100000,
       .loss_b = 0.2f,
       .loss_f = 100000},
      {.knee_b = 1.3f,
       .knee_h = 150,
       .sat_b = 1.7f,
       .sat_h = 2500,  // a steel's W/kg
       .loss_p = 1.3f,
       .loss_b = 1.5f,
       .loss_f = 50},
  };
  std::vector<MaterialInput> inputs;
  for (const testing::Datasheet& d : sheets) inputs.push_back(testing::Material(d));
  return inputs;
}

void ExpectSameSlips(const std::vector<Slip>& expected, const std::vector<Slip>& actual,
                     const std::string& what) {
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].key, actual[i].key) << what << " slip " << i;
    EXPECT_EQ(Bits(expected[i].value), Bits(actual[i].value)) << what << " slip " << i;
    EXPECT_EQ(expected[i].reason, actual[i].reason) << what << " slip " << i;
    EXPECT_EQ(Bits(expected[i].fit_error), Bits(actual[i].fit_error)) << what << " slip " << i;
    EXPECT_EQ(expected[i].text, actual[i].text) << what << " slip " << i;
  }
}

// One worker runs the trials one after another on the calling thread; several share them out.
TEST(Slips, AreTheSameOnOneWorkerAndOnSeveral) {
  WorkerPool serial(1);
  for (const MaterialInput& input : Slipped()) {
    const FitResult one = FitMaterial(input, serial);
    ASSERT_FALSE(one.slips.empty()) << input.loss_p.value << " " << input.knee_h.value;
    for (const unsigned workers : {2u, 3u, 8u}) {
      WorkerPool pool(workers);
      const std::string what = std::to_string(workers) + " workers, knee_h " +
                               std::to_string(input.knee_h.value) + ", loss_p " +
                               std::to_string(input.loss_p.value);
      // Twice on the same pool: the trials leave it ready for the next fit.
      for (int run = 0; run < 2; ++run)
        ExpectSameSlips(one.slips, FitMaterial(input, pool).slips, what);
    }
  }
}

// The trials fitted together, here in reverse order, give every slip that the trials fitted
// one at a time give, each with its own trial's fit, in the same order.
TEST(Slips, TogetherAreTheTrialsOneAtATime) {
  // A trial's fit: the whole fit of the scaled input, which fits where CheapFit fits.
  const auto fit_of = [](const MaterialInput& in) -> std::optional<Fit> {
    if (CheckCurve(in) != CurveCheck::kInOrder) return std::nullopt;
    CircuitOptions none;
    none.make = false;
    return FitMaterial(in, 1, {.refine = true}, none).chosen;
  };
  const std::size_t all = kSlips.size();
  std::size_t found = 0;
  for (const MaterialInput& input : Slipped()) {
    const FitResult r = FitMaterial(input, 1);
    const std::vector<Slip> one_at_a_time = FindSlips(r, fit_of, all);
    found += one_at_a_time.size();
    std::size_t calls = 0;
    const std::vector<Slip> together = FindSlipsTogether(
        r,
        [&](const std::vector<MaterialInput>& inputs) {
          ++calls;
          std::vector<std::optional<Fit>> fits(inputs.size());
          for (std::size_t i = inputs.size(); i-- > 0;) fits[i] = fit_of(inputs[i]);
          return fits;
        },
        all);
    EXPECT_EQ(calls, 1u);
    ExpectSameSlips(one_at_a_time, together, "loss_p " + std::to_string(input.loss_p.value));
  }
  EXPECT_GT(found, Slipped().size());  // some datasheet has more than one slip to order
}

}  // namespace
}  // namespace corefit
