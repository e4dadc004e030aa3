// Fitting one material through the library: the dialogue's checks and entered data, the search
// library's results, and what is derived from the best candidate.
#include "fit/fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "tests/support/material.h"
#include "tests/support/support.h"

namespace corefit {
namespace {

using testing::Bits;

struct FitCase {
  const char* what;
  testing::Datasheet datasheet;
  bool fitted;
  std::vector<WarningCode> warnings;
  Verdict verdict;
};

// The ferrite with a loss figure at 0.9 T, above its saturation (a slip for 0.09 T).
constexpr testing::Datasheet kPeakAboveBs = [] {
  testing::Datasheet d = testing::kFerrite;
  d.loss_b = 0.9f;
  return d;
}();
// The ferrite with its knee point at the saturation induction.
constexpr testing::Datasheet kSameInduction = [] {
  testing::Datasheet d = testing::kFerrite;
  d.knee_b = d.sat_b;
  return d;
}();

TEST(FitMaterial, IsTheDialoguesSearchAndItsBestCandidate) {
  const FitCase cases[] = {
      {"ferrite", testing::kFerrite, true, {}, Verdict::kGood},
      {"steel", testing::kSteel, true, {}, Verdict::kGood},
      {"no fit", testing::kNoFit, false, {WarningCode::kNoFit}, Verdict::kNoFit},
      // The coarse scan's Hc runs into its end at 100 A/m, above the model's field at 0.1 T; the
      // fit error is above 0.5.
      {"collapsed Bs",
       testing::kCollapsedBs,
       true,
       {WarningCode::kLossBelowHc, WarningCode::kCannotFollow, WarningCode::kCollapsedRange},
       Verdict::kInvalid},
      // 0.9 T is above the saturation point's induction too.
      {"peak above Bs",
       kPeakAboveBs,
       true,
       {WarningCode::kPeakAboveBs, WarningCode::kPeakAboveSaturation},
       Verdict::kInvalid},
  };
  for (const FitCase& c : cases) {
    const EnteredData data = testing::Enter(c.datasheet);
    const BoundsScanResult scan = BoundsScan(data);
    const FineSearchResult fine = FineSearch(data, scan.bounds, [](Stored) {});
    const FitResult r = FitMaterial(testing::Material(c.datasheet), 3);

    for (int i = 1; i <= 3; ++i) EXPECT_EQ(Bits(r.data.PointB(i)), Bits(data.PointB(i))) << c.what;
    for (int i = 1; i <= 2; ++i) EXPECT_EQ(Bits(r.data.PointH(i)), Bits(data.PointH(i))) << c.what;
    EXPECT_EQ(r.data.LossMeasured, data.LossMeasured);
    EXPECT_EQ(r.data.Frequency, data.Frequency);

    EXPECT_EQ(r.grid.bounds_scan.bounds, scan.bounds) << c.what;
    EXPECT_EQ(r.grid.bounds_scan.accepted, scan.accepted) << c.what;
    EXPECT_EQ(r.grid.fine_search.best, fine.best) << c.what;
    EXPECT_EQ(r.grid.fine_search.evaluated, fine.evaluated) << c.what;
    EXPECT_EQ(r.grid.fit.parameters.Bs, fine.best.BestBs);
    EXPECT_EQ(r.grid.fit.parameters.Br, fine.best.BestBr);
    EXPECT_EQ(r.grid.fit.parameters.Hc, fine.best.BestHc);
    EXPECT_EQ(r.grid.fit.fitted, c.fitted) << c.what;

    std::vector<WarningCode> codes;
    for (const Warning& w : r.grid.fit.warnings) {
      codes.push_back(w.code);
      EXPECT_FALSE(w.text.empty());
    }
    EXPECT_EQ(codes, c.warnings) << c.what;
    EXPECT_EQ(r.chosen.verdict, c.verdict) << c.what;

    if (!r.grid.fit.fitted) {
      EXPECT_EQ(r.grid.result_line, "Bs= 0 Br= 0 Hc= 0");
      EXPECT_EQ(r.grid.fit.simulator_line, "");
      continue;
    }
    // The named fields against the model evaluated here, point by point, at the best candidate:
    // the field at each entered induction, the peak field and the loss at the loss figure.
    const Candidate best{.Hc = fine.best.BestHc, .Br = fine.best.BestBr, .Bs = fine.best.BestBs};
    const Stored knee_model = ModelField(best, data.PointB(2));
    const Stored sat_model = ModelField(best, data.PointB(1));
    const Stored peak_h = ModelField(best, c.datasheet.loss_b);
    const Stored loss_model = ModelLoss(best, peak_h, c.datasheet.loss_f).LossModel;
    EXPECT_EQ(Bits(r.grid.fit.knee.model), Bits(knee_model)) << c.what;
    EXPECT_EQ(Bits(r.grid.fit.saturation.model), Bits(sat_model)) << c.what;
    EXPECT_EQ(Bits(r.grid.fit.peak_h), Bits(peak_h)) << c.what;
    EXPECT_EQ(Bits(r.grid.fit.loss.model), Bits(loss_model)) << c.what;
    EXPECT_EQ(r.grid.fit.knee.entered, c.datasheet.knee_h);
    EXPECT_EQ(r.grid.fit.saturation.entered, c.datasheet.sat_h);
    EXPECT_EQ(r.grid.fit.loss.entered, c.datasheet.loss_p);
    // The deviations are the model against the datasheet: (model - entered) / entered.
    const Stored d_knee = Store((Extended(knee_model) - c.datasheet.knee_h) / c.datasheet.knee_h);
    const Stored d_sat = Store((Extended(sat_model) - c.datasheet.sat_h) / c.datasheet.sat_h);
    const Stored d_loss = Store((Extended(loss_model) - c.datasheet.loss_p) / c.datasheet.loss_p);
    EXPECT_EQ(Bits(r.grid.fit.knee.deviation), Bits(d_knee)) << c.what;
    EXPECT_EQ(Bits(r.grid.fit.saturation.deviation), Bits(d_sat)) << c.what;
    EXPECT_EQ(Bits(r.grid.fit.loss.deviation), Bits(d_loss)) << c.what;
    // The fit error is the root of the summed squares of the three deviations, and the search's.
    const double d1 = d_knee, d2 = d_sat, d3 = d_loss;
    EXPECT_NEAR(std::sqrt(d1 * d1 + d2 * d2 + d3 * d3), fine.best.BestError, 1e-6);
    EXPECT_EQ(Bits(r.grid.evaluation.FitError), Bits(fine.best.BestError)) << c.what;
    EXPECT_GT(r.grid.fit.initial_permeability, 1);
    EXPECT_GT(r.grid.fit.permeability_at_hc, r.grid.fit.initial_permeability)
        << "the loop is steepest at Hc";
    EXPECT_TRUE(r.grid.fit.simulator_placeholders);
    EXPECT_EQ(r.grid.fit.simulator_line.rfind("L1 n1 n2 Hc=", 0), 0u);
  }
}

// Each further loss figure is checked as the first: one at or above the fitted Bs, or at a peak
// induction where the model's field stays at or below Hc, makes the fit invalid with its warning
// naming the figure; a figure inside the loop changes nothing. The rules are checked here from
// the fitted parameters by their closed forms: Bpk >= Bs, and Bpk (Bs + Br) <= Bs Br.
TEST(FitMaterial, EveryFurtherLossFigureIsCheckedAsTheFirst) {
  const struct {
    const char* what;
    std::vector<Stored> peaks;  // the further figures' peak inductions, T
    std::size_t outside;        // how many of them lie outside the loop
  } cases[] = {
      {"inside the loop", {0.3f}, 0},
      {"above Bs", {2.99f}, 1},
      {"below the loop", {0.01f}, 1},
      {"one of each, the bad ones later", {0.3f, 0.01f, 2.99f}, 2},
  };
  for (const auto& c : cases) {
    MaterialInput input = testing::Material(testing::kFerrite);
    for (const Stored peak : c.peaks) {
      input.more_losses.push_back(
          {.p = {300000, "300000"}, .b = {peak, std::to_string(peak)}, .f = {100000, "100000"}});
    }
    const FitResult r = FitMaterial(input, 2);
    ASSERT_TRUE(r.grid.fit.fitted) << c.what;
    const Candidate& p = r.grid.fit.parameters;
    std::vector<std::string> expected;  // the start of each warning the figures must raise
    std::vector<WarningCode> codes;
    for (std::size_t k = 0; k < c.peaks.size(); ++k) {
      const long double b = c.peaks[k], bs = p.Bs, br = p.Br;
      if (b < bs && b * (bs + br) <= bs * br) {
        codes.push_back(WarningCode::kLossBelowHc);
        expected.push_back("Loss figure " + std::to_string(k + 2) + " outside the model's loop");
      }
    }
    for (std::size_t k = 0; k < c.peaks.size(); ++k) {
      if (c.peaks[k] >= p.Bs) {
        codes.push_back(WarningCode::kPeakAboveBs);
        expected.push_back("Peak induction at or above saturation: loss figure " +
                           std::to_string(k + 2) + "'s peak induction");
      }
    }
    EXPECT_EQ(codes.size(), c.outside) << c.what << ": the case is not what it says";
    // The warnings of these two rules (a figure above the saturation point also has one about the
    // entered values, peak_above_saturation, which is not the fit's).
    std::vector<const Warning*> found;
    std::vector<WarningCode> found_codes;
    for (const Warning& w : r.grid.fit.warnings) {
      if (w.code != WarningCode::kLossBelowHc && w.code != WarningCode::kPeakAboveBs) continue;
      found.push_back(&w);
      found_codes.push_back(w.code);
    }
    EXPECT_EQ(found_codes, codes) << c.what;
    ASSERT_EQ(found.size(), expected.size()) << c.what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(found[i]->text.starts_with(expected[i])) << c.what << ": " << found[i]->text;
    }
    if (codes.empty()) {
      EXPECT_NE(r.grid.fit.verdict, Verdict::kInvalid) << c.what;
    } else {
      EXPECT_EQ(r.grid.fit.verdict, Verdict::kInvalid) << c.what;
    }
    // The model's peak field at each figure is the model's own, as for the first.
    ASSERT_EQ(r.grid.fit.peak_fields.size(), c.peaks.size() + 1) << c.what;
    for (std::size_t k = 0; k < c.peaks.size(); ++k) {
      EXPECT_EQ(Bits(r.grid.fit.peak_fields[k + 1]), Bits(ModelField(p, c.peaks[k]))) << c.what;
    }
  }
}

TEST(FitMaterial, WarnsOfEqualInductionsAndOfACoreWithoutUnits) {
  const FitResult same = FitMaterial(testing::Material(kSameInduction), 3);
  std::vector<WarningCode> codes;
  for (const Warning& w : same.grid.fit.warnings) codes.push_back(w.code);
  EXPECT_NE(std::find(codes.begin(), codes.end(), WarningCode::kSameInduction), codes.end());
  EXPECT_NE(same.chosen.verdict, Verdict::kGood);

  MaterialInput in = testing::Material(testing::kFerrite);
  const auto core_warnings = [&](CoreGeometry core) {
    in.core = core;
    const FitResult r = FitMaterial(in, 3);
    std::vector<std::string> texts;
    for (const Warning& w : r.grid.fit.warnings) {
      if (w.code == WarningCode::kCoreSize) texts.push_back(w.text);
    }
    EXPECT_EQ(r.chosen.verdict, texts.empty() ? Verdict::kGood : Verdict::kCheck);
    return texts;
  };
  // 52 mm^2 and 57 mm typed without their units; with them; and the largest plain values taken.
  EXPECT_EQ(core_warnings({{52, "52"}, {57, "57"}, {0, "0"}, {20, "20"}}).size(), 2u);
  EXPECT_EQ(core_warnings({{5.2e-5f, "52mm2"}, {0.057f, "57 mm"}, {0, "0"}, {20, "20"}}).size(),
            0u);
  EXPECT_EQ(core_warnings({{0.01f, "0.01"}, {2, "2"}, {0, "0"}, {20, "20"}}).size(), 0u);
  EXPECT_EQ(core_warnings({{52, "52 m2"}, {57, "57m"}, {0, "0"}, {20, "20"}}).size(), 0u);
  // A gap at or above the magnetic path, which is the core's path without the gap.
  EXPECT_EQ(
      core_warnings({{5.2e-5f, "52mm2"}, {0.057f, "57 mm"}, {0.057f, "57 mm"}, {20, "20"}}).size(),
      1u);
  EXPECT_EQ(
      core_warnings({{5.2e-5f, "52mm2"}, {0.005f, "5 mm"}, {0.057f, "57 mm"}, {20, "20"}}).size(),
      1u);
}

TEST(FitMaterial, ResultAndSimulatorLines) {
  MaterialInput in = testing::Material(testing::kFerrite);
  const FitResult plain = FitMaterial(in, 1);
  EXPECT_EQ(plain.grid.result_line,
            "Bs= .4767334759235382 Br= 9.148970991373062E-002 Hc= 2.799999713897705");
  EXPECT_EQ(plain.grid.fit.simulator_line,
            "L1 n1 n2 Hc=2.7999997 Br=0.09148971 Bs=0.47673348 A=<area m2> Lm=<path m> "
            "Lg=<gap m> N=<turns>");
  EXPECT_EQ(plain.grid.fit.simulator_value,
            "Hc=2.7999997 Br=0.09148971 Bs=0.47673348 A=<area m2> Lm=<path m> Lg=<gap m> "
            "N=<turns>");
  in.core = CoreGeometry{{5.2e-5f, ""}, {0.057f, ""}, {0.0005f, ""}, {20, ""}};
  const FitResult with_core = FitMaterial(in, 1);
  EXPECT_FALSE(with_core.grid.fit.simulator_placeholders);
  EXPECT_EQ(with_core.grid.fit.simulator_line,
            "L1 n1 n2 Hc=2.7999997 Br=0.09148971 Bs=0.47673348 A=5.2e-05 Lm=0.057 Lg=0.0005 N=20");
  EXPECT_NEAR(static_cast<double>(plain.grid.fit.br_over_bs), 0.09148971 / 0.47673348, 1e-7);
}

// Every warning code has its own row in the table of warnings: the name the machine-readable
// outputs give (as the README's tables list them), the label of a summary, the severity that
// makes the verdict, what the report shows it beside and whose fit it is found for.
TEST(WarningTable, EveryCodeHasItsOwnRowNameAndSeverity) {
  struct Row {
    WarningCode code;
    std::string_view name, label;
    Severity severity;
    Concern concern;
    Scope scope;
  };
  const Row rows[] = {
      {WarningCode::kNoFit, "no_fit", "no fit", Severity::kNoResult, Concern::kFit, Scope::kSearch},
      {WarningCode::kLossBelowHc, "loss_below_hc", "loss below Hc", Severity::kInvalid,
       Concern::kLoss, Scope::kFit},
      {WarningCode::kPeakAboveBs, "peak_above_bs", "peak above Bs", Severity::kInvalid,
       Concern::kLoss, Scope::kFit},
      {WarningCode::kImplausible, "implausible_parameters", "implausible parameters",
       Severity::kInvalid, Concern::kFit, Scope::kFit},
      {WarningCode::kCannotFollow, "cannot_follow", "cannot follow", Severity::kInvalid,
       Concern::kFit, Scope::kFit},
      {WarningCode::kNoExactFit, "no_exact_fit", "no exact fit", Severity::kCheck, Concern::kFit,
       Scope::kFit},
      {WarningCode::kTwoSolutions, "two_solutions", "two solutions", Severity::kCheck,
       Concern::kFit, Scope::kFit},
      {WarningCode::kWorseThanGrid, "worse_than_grid", "worse than grid", Severity::kCheck,
       Concern::kFit, Scope::kFit},
      {WarningCode::kCurveNotMonotonic, "curve_not_monotonic", "curve not monotonic",
       Severity::kCheck, Concern::kCurve, Scope::kFit},
      {WarningCode::kPointAboveSaturation, "point_above_saturation", "point above saturation",
       Severity::kCheck, Concern::kCurve, Scope::kFit},
      {WarningCode::kMuIUnreachable, "mu_i_unreachable", "µi unreachable", Severity::kCheck,
       Concern::kFit, Scope::kFit},
      {WarningCode::kPoorFit, "poor_fit", "poor fit", Severity::kCheck, Concern::kFit, Scope::kFit},
      {WarningCode::kSquareLoop, "square_loop", "square loop", Severity::kCheck, Concern::kCurve,
       Scope::kFit},
      {WarningCode::kCollapsedRange, "collapsed_range", "collapsed range", Severity::kCheck,
       Concern::kFit, Scope::kSearch},
      {WarningCode::kSameInduction, "same_induction", "same induction", Severity::kCheck,
       Concern::kCurve, Scope::kInput},
      {WarningCode::kPeakAboveSaturation, "peak_above_saturation", "peak above saturation",
       Severity::kCheck, Concern::kLoss, Scope::kInput},
      {WarningCode::kCoreSize, "core_size", "core size", Severity::kCheck, Concern::kCore,
       Scope::kInput},
      {WarningCode::kNoSaturationCurrent, "no_saturation_current", "no saturation current",
       Severity::kCheck, Concern::kCore, Scope::kCircuit},
      {WarningCode::kSaturationBelowPeak, "saturation_below_peak", "saturates early",
       Severity::kCheck, Concern::kCore, Scope::kCircuit},
      {WarningCode::kAtBelowHc, "at_below_hc", "point below Hc", Severity::kCheck, Concern::kLoss,
       Scope::kCircuit},
      {WarningCode::kAtAboveBs, "at_above_bs", "point above Bs", Severity::kCheck, Concern::kLoss,
       Scope::kCircuit},
      {WarningCode::kAtNeedsCore, "at_needs_core", "point needs core", Severity::kCheck,
       Concern::kCore, Scope::kCircuit},
      {WarningCode::kSteinmetzExponent, "steinmetz_exponent", "Steinmetz exponent",
       Severity::kCheck, Concern::kLoss, Scope::kCircuit},
      {WarningCode::kResistanceDominates, "resistance_dominates", "resistance dominates",
       Severity::kCheck, Concern::kLoss, Scope::kCircuit},
  };
  ASSERT_EQ(std::size(rows), kWarningCodes) << "a code without its row here";
  std::set<std::string_view> names, labels;
  for (std::size_t i = 0; i < kWarningCodes; ++i) {
    const Row& row = rows[i];
    const auto code = static_cast<WarningCode>(i);
    EXPECT_EQ(row.code, code) << i;
    EXPECT_EQ(WarningName(code), row.name) << i;
    EXPECT_EQ(WarningLabel(code), row.label) << row.name;
    EXPECT_EQ(WarningSeverity(code), row.severity) << row.name;
    EXPECT_EQ(WarningConcern(code), row.concern) << row.name;
    EXPECT_EQ(WarningScope(code), row.scope) << row.name;
    names.insert(WarningName(code));
    labels.insert(WarningLabel(code));
  }
  EXPECT_EQ(names.size(), kWarningCodes) << "two codes share a name";
  EXPECT_EQ(labels.size(), kWarningCodes) << "two codes share a label";
}

// The fit the outputs show is decided once: refining, the refined fit when it found one,
// with its own warnings (those of the entered values included) and the verdict they make; the
// grid's search keeps its own.
TEST(ChosenFit, IsTheRefinedOneWithItsOwnWarningsAndVerdict) {
  const auto codes = [](const Fit& f) {
    std::vector<WarningCode> c;
    for (const Warning& w : f.warnings) c.push_back(w.code);
    return c;
  };
  MaterialInput in = testing::Material(testing::kFerrite);
  in.core = CoreGeometry{{52, "52"}, {57, "57"}, {0, "0"}, {20, "20"}};
  const FitResult cored = FitMaterial(in, 3, {.refine = true});
  ASSERT_TRUE(cored.refined);
  EXPECT_EQ(cored.chosen.source, FitSource::kRefined);
  EXPECT_EQ(Bits(cored.chosen.parameters.Bs), Bits(cored.refined->step.best.fit.parameters.Bs));
  const std::vector<WarningCode> two_core = {WarningCode::kCoreSize, WarningCode::kCoreSize};
  EXPECT_EQ(codes(cored.chosen), two_core);
  EXPECT_EQ(cored.chosen.verdict, Verdict::kCheck) << "a verdict above its own warnings";
  EXPECT_EQ(codes(cored.grid.fit), two_core);
  EXPECT_EQ(cored.grid.fit.verdict, Verdict::kCheck);
  EXPECT_NE(cored.chosen.simulator_line, cored.grid.fit.simulator_line);
  EXPECT_NE(cored.chosen.simulator_line.find(" A=52 Lm=57 Lg=0 N=20"), std::string::npos);

  // A loss figure below Hc for the grid's best (invalid), which the refined fit resolves: the
  // chosen fit does not carry the grid's warning, the grid's fit still does.
  const testing::Datasheet nizn{.knee_b = 0.25f,
                                .knee_h = 100,
                                .sat_b = 0.32f,
                                .sat_h = 1000,
                                .loss_p = 50000,
                                .loss_b = 0.05f,
                                .loss_f = 1e6f};
  const FitResult plain = FitMaterial(testing::Material(nizn), 3);
  const FitResult refined = FitMaterial(testing::Material(nizn), 3, {.refine = true});
  const std::vector<WarningCode> below = {WarningCode::kLossBelowHc};
  EXPECT_EQ(codes(plain.grid.fit), below);
  EXPECT_EQ(plain.chosen.verdict, Verdict::kInvalid);
  EXPECT_EQ(plain.chosen.source, FitSource::kGrid);
  EXPECT_EQ(codes(refined.grid.fit), below);
  EXPECT_EQ(refined.grid.fit.verdict, Verdict::kInvalid);
  EXPECT_EQ(refined.chosen.source, FitSource::kRefined);
  EXPECT_TRUE(PeakFieldAboveHc(refined.chosen.parameters, nizn.loss_b));
  EXPECT_EQ(codes(refined.chosen), std::vector<WarningCode>{});
  EXPECT_TRUE(Usable(refined.chosen.verdict));
}

// The warning rules at their exact boundaries: a rule that is off by one value of a float here
// cannot be caught through a whole fit.
TEST(WarningRules, HoldExactlyAtTheirBoundaries) {
  // Br / Bs = 2/3 exactly (0.5 and 0.75 are exact) is not above 2/3; the next float is.
  EXPECT_FALSE(IsSquareLoop({.Hc = 3, .Br = 0.5f, .Bs = 0.75f}));
  EXPECT_TRUE(IsSquareLoop({.Hc = 3, .Br = std::nextafter(0.5f, 1.0f), .Bs = 0.75f}));
  EXPECT_FALSE(IsSquareLoop({.Hc = 3, .Br = 0.5f, .Bs = std::nextafter(0.75f, 1.0f)}));
  EXPECT_TRUE(IsSquareLoop({.Hc = 3, .Br = 0.5f, .Bs = std::nextafter(0.75f, 0.0f)}));
  // 2 and 3 are exact as well, and so is the boundary far from 1.
  EXPECT_FALSE(IsSquareLoop({.Hc = 3, .Br = 2e6f, .Bs = 3e6f}));
  EXPECT_TRUE(IsSquareLoop({.Hc = 3, .Br = std::nextafter(2e6f, 3e6f), .Bs = 3e6f}));

  // The stored error 0.2f lies above the decimal 0.2, so it already warns; the float below not.
  EXPECT_TRUE(IsPoorFit(0.2f));
  EXPECT_FALSE(IsPoorFit(std::nextafter(0.2f, 0.0f)));
  EXPECT_FALSE(IsPoorFit(std::numeric_limits<Stored>::quiet_NaN()));

  EXPECT_TRUE(IsCollapsedRange(0.25f, 0.25f));
  EXPECT_FALSE(IsCollapsedRange(0.25f, std::nextafter(0.25f, 1.0f)));

  // 0.5 is exact: a fit error of 0.5 is poor, the next float cannot be followed.
  EXPECT_FALSE(CannotFollow(0.5f));
  EXPECT_TRUE(CannotFollow(std::nextafter(0.5f, 1.0f)));
  EXPECT_TRUE(IsPoorFit(0.5f));

  // A gap at the path's length is not below it; one float shorter is.
  EXPECT_TRUE(GapNotBelowPath(0.057f, 0.057f));
  EXPECT_FALSE(GapNotBelowPath(std::nextafter(0.057f, 0.0f), 0.057f));
  EXPECT_FALSE(GapNotBelowPath(0, 0.057f));
}

// The rules entered values obey, for a fit's parameters: Bs at most 3 T, 0 < Br < Bs, Hc > 0,
// each at its edge, and a value that is not a number breaks them.
TEST(WarningRules, ImplausibleParametersBreakTheValueRules) {
  const Stored nan = std::numeric_limits<Stored>::quiet_NaN();
  const struct {
    Candidate c;
    bool implausible;
  } cases[] = {
      {{.Hc = 3, .Br = 0.1f, .Bs = 3}, false},
      {{.Hc = 3, .Br = 0.1f, .Bs = std::nextafter(3.0f, 4.0f)}, true},
      {{.Hc = 3, .Br = 0.1f, .Bs = 29.677408f}, true},
      {{.Hc = std::numeric_limits<Stored>::denorm_min(), .Br = 0.1f, .Bs = 0.5f}, false},
      {{.Hc = 0, .Br = 0.1f, .Bs = 0.5f}, true},
      {{.Hc = 3, .Br = 0, .Bs = 0.5f}, true},
      {{.Hc = 3, .Br = std::nextafter(0.5f, 0.0f), .Bs = 0.5f}, false},
      {{.Hc = 3, .Br = 0.5f, .Bs = 0.5f}, true},
      {{.Hc = nan, .Br = 0.1f, .Bs = 0.5f}, true},
      {{.Hc = 3, .Br = 0.1f, .Bs = nan}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Implausible(c.c).has_value(), c.implausible)
        << c.c.Hc << " " << c.c.Br << " " << c.c.Bs;
  }
}

TEST(CheckCurve, TheDialoguesTwoChecksInItsOrder) {
  const Stored nan = std::numeric_limits<Stored>::quiet_NaN();
  const struct {
    Stored knee_b, knee_h, sat_b, sat_h;
    CurveCheck expected;
  } cases[] = {
      {0.3f, 20, 0.45f, 200, CurveCheck::kInOrder},
      {0.3f, 20, 0.3f, 20, CurveCheck::kInOrder},  // equal values pass
      {0.45f, 20, 0.3f, 200, CurveCheck::kSaturationBelowKneeInduction},
      {0.3f, 200, 0.45f, 100, CurveCheck::kSaturationBelowKneeField},
      {0.45f, 200, 0.3f, 100, CurveCheck::kSaturationBelowKneeInduction},  // induction first
      {0.3f, 20, nan, 200, CurveCheck::kSaturationBelowKneeInduction},     // less-than with NaN
      {-0.5f, -20, -0.4f, -10, CurveCheck::kInOrder},
  };
  for (const auto& c : cases) {
    MaterialInput in = testing::Material(testing::kFerrite);
    in.knee_b.value = c.knee_b;
    in.knee_h.value = c.knee_h;
    in.sat_b.value = c.sat_b;
    in.sat_h.value = c.sat_h;
    EXPECT_EQ(CheckCurve(in), c.expected) << c.knee_b << " " << c.sat_b;
    if (c.expected != CurveCheck::kInOrder) {
      EXPECT_THROW(FitMaterial(in, 1), Error);
    }
  }
  MaterialInput in = testing::Material(testing::kFerrite);
  in.sat_b = {0.2f, "200 mT"};
  in.knee_b = {0.3f, "0.3 T"};
  EXPECT_EQ(CurveCheckText(CheckCurve(in), in),
            "the saturation induction 200 mT is below the knee induction 0.3 T");
}

}  // namespace
}  // namespace corefit
