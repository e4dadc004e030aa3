// The scans finish a candidate only when its point part leaves its FitError able to pass, and
// visit only the passes of a column where the point deviations and the loss deviation can pass:
// the rule per candidate, the band that holds the loss along a column, and the skipping scans
// against plain loops that evaluate every candidate in full, on data where skipping is almost
// total, rare, or meets NaN and ties, and on boxes where the column skips' conditions just hold
// or just fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "search/column.h"
#include "search/pool.h"
#include "search/search.h"
#include "tests/support/reference_scans.h"
#include "tests/support/support.h"

namespace corefit {
namespace {

using testing::Enter;

using testing::Bits;

void ExpectSameBest(const BestResult& actual, const BestResult& expected, const std::string& what) {
  EXPECT_EQ(Bits(actual.BestBs), Bits(expected.BestBs)) << what;
  EXPECT_EQ(Bits(actual.BestBr), Bits(expected.BestBr)) << what;
  EXPECT_EQ(Bits(actual.BestHc), Bits(expected.BestHc)) << what;
  EXPECT_EQ(Bits(actual.BestError), Bits(expected.BestError)) << what;
}

// The ferrite curve with a loss five times above what the best candidate reaches: the best
// error is near 0.9, so few candidates can be skipped against it.
constexpr testing::Datasheet kPoorFit{.knee_b = 0.3f,
                                      .knee_h = 20,
                                      .sat_b = 0.45f,
                                      .sat_h = 200,
                                      .loss_p = 8000000,
                                      .loss_b = 0.2f,
                                      .loss_f = 100000};
// A peak induction of 0 makes the peak field, and so every candidate's FitError, NaN.
constexpr testing::Datasheet kAllNaN{.knee_b = 0.3f,
                                     .knee_h = 20,
                                     .sat_b = 0.45f,
                                     .sat_h = 200,
                                     .loss_p = 100000,
                                     .loss_b = 0,
                                     .loss_f = 100000};

// A box of 100 steps of one unit in the last place per parameter, next to a near-perfect fit of
// the ferrite data. There the deviations are a few units in the last place of the entered values,
// so FitError takes few distinct values, and the smallest one in this box belongs to two
// candidates in different Hc passes.
constexpr Bounds kTieBox{.HcLow = 0x1.7a3f14p+1f,
                         .HcHigh = 0x1.7a3fdcp+1f,
                         .BsLow = 0x1.e728f8p-2f,
                         .BsHigh = 0x1.e729cp-2f,
                         .BrLow = 0x1.8ccd8cp-4f,
                         .BrHigh = 0x1.8cce54p-4f};

// Per candidate: the value returned is FitError bit for bit whenever FitError could pass the
// cutoff, and otherwise FitError or NaN. Cutoffs at, just above and just below each candidate's
// own FitError put the ties on both strict tests.
TEST(SkipRule, ReturnsFitErrorWheneverItCouldPass) {
  const Stored inf = std::numeric_limits<Stored>::infinity();
  for (const testing::Datasheet& d :
       {testing::kFerrite, testing::kSteel, testing::kNoFit, kPoorFit, kAllNaN}) {
    const EnteredData data = Enter(d);
    std::int64_t skipped = 0, cases = 0;
    for (const Candidate& c : CoarseGrid(data)) {
      const Stored full = EvaluateCandidate(data, c).FitError;
      const Stored above = std::nextafter(full, inf), below = std::nextafter(full, -inf);
      const Cutoff cuts[] = {
          {.Below = 1},
          {.Below = full},
          {.Below = above},
          {.Below = 1, .AtMost = full},
          {.Below = 1, .AtMost = below},
          {.Below = above, .AtMost = full},
      };
      for (const Cutoff& cut : cuts) {
        ++cases;
        const Stored r = FitErrorIfItMatters(data, PreparePair(data, c.Br, c.Bs), c, cut);
        const bool matters = Gt(cut.Below, full) && !Gt(full, cut.AtMost);
        if (matters) {
          ASSERT_EQ(Bits(r), Bits(full)) << "Hc " << c.Hc << " Bs " << c.Bs << " Br " << c.Br;
        } else {
          ASSERT_TRUE(std::isnan(r) || Bits(r) == Bits(full))
              << "Hc " << c.Hc << " Bs " << c.Bs << " Br " << c.Br << ": " << r;
          skipped += std::isnan(r) && !std::isnan(full);
        }
      }
    }
    // The rule must actually skip, or the comparison above proves nothing.
    if (!std::isnan(EvaluateCandidate(data, CoarseGrid(data)[1]).FitError)) {
      EXPECT_GT(skipped, cases / 10) << d.loss_p;
    }
  }
}

// Datasheets where the column skip's conditions fail everywhere or its deviations are not
// finite: fields of 0 (every point deviation NaN or infinite), a knee equal to the saturation
// point, and a loss of 0 (every loss deviation NaN or infinite).
constexpr testing::Datasheet kZeroFields = [] {
  testing::Datasheet d = testing::kFerrite;
  d.knee_h = 0;
  d.sat_h = 0;
  return d;
}();
constexpr testing::Datasheet kEqualPoints = [] {
  testing::Datasheet d = testing::kFerrite;
  d.sat_b = d.knee_b;
  d.sat_h = d.knee_h;
  return d;
}();
constexpr testing::Datasheet kZeroLoss = [] {
  testing::Datasheet d = testing::kFerrite;
  d.loss_p = 0;
  return d;
}();
// A datasheet that does not fit because its loss was typed in kW/m3 without the unit: the curve
// points fit, the loss deviation rules every candidate out.
constexpr testing::Datasheet kLossInKw{.knee_b = 0.354f,
                                       .knee_h = 100,
                                       .sat_b = 0.494f,
                                       .sat_h = 1208,
                                       .loss_p = 650,
                                       .loss_b = 0.2f,
                                       .loss_f = 100000};
// The ferrite with its loss typed in MW/m3: far below what any candidate's model gives.
constexpr testing::Datasheet kLossInMw = [] {
  testing::Datasheet d = testing::kFerrite;
  d.loss_p = 0.1f;
  return d;
}();

struct Case {
  const char* name;
  testing::Datasheet sheet;
  bool tie_box;  // search kTieBox instead of the bounds the coarse scan finds
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class SkippingScans : public ::testing::TestWithParam<Case> {};

// Bounds, counts, best candidate and BestError of the skipping scans equal those of the plain
// loops, with one worker and with several, and the progress counter still shows 0 .. N - 1.
TEST_P(SkippingScans, EqualFullScans) {
  const Case& tc = GetParam();
  const EnteredData data = Enter(tc.sheet);
  const BoundsScanResult reference = testing::ReferenceBoundsScan(data);
  for (unsigned workers : {1u, 3u, std::max(4u, DefaultWorkers())}) {
    const BoundsScanResult coarse = BoundsScan(data, workers);
    EXPECT_EQ(coarse.bounds, reference.bounds) << workers << " workers";
    EXPECT_EQ(coarse.accepted, reference.accepted) << workers << " workers";
    EXPECT_EQ(coarse.evaluated, reference.evaluated) << workers << " workers";
  }

  const Bounds box = tc.tie_box ? kTieBox : reference.bounds;
  std::int64_t evaluated = 0, nan = 0;
  std::vector<std::pair<Candidate, Stored>> seen;
  const BestResult expected =
      testing::ReferenceFineSearch(data, box, [&](const Candidate& c, Stored e) {
        ++evaluated;
        nan += std::isnan(e);
        seen.emplace_back(c, e);
      });
  for (unsigned workers : {1u, 2u, std::max(4u, DefaultWorkers())}) {
    std::vector<Stored> shown;
    const FineSearchResult fine = FineSearch(
        data, box, [&](Stored Percent) { shown.push_back(Percent); }, workers);
    ExpectSameBest(fine.best, expected, std::to_string(workers) + " workers");
    EXPECT_EQ(fine.evaluated, evaluated);
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(fine.outer_passes));
    for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], static_cast<Stored>(i));
  }

  // What makes each dataset the case it stands for.
  const std::string name = tc.name;
  if (name == "PoorFit") {
    EXPECT_GT(reference.accepted, 0);
    EXPECT_GT(expected.BestError, 0.85f);
    EXPECT_LT(expected.BestError, 0.95f);
  } else if (name == "LossInKw" || name == "LossInMw") {
    EXPECT_EQ(reference.accepted, 0);
    EXPECT_EQ(expected, BestResult{});
  } else if (name == "AllNaN") {
    EXPECT_EQ(reference.accepted, 0);
    EXPECT_EQ(nan, evaluated);
    EXPECT_EQ(expected, BestResult{});
  } else if (name == "Tie") {
    std::vector<Candidate> tied;
    for (const auto& [c, e] : seen) {
      if (Bits(e) == Bits(expected.BestError)) tied.push_back(c);
    }
    ASSERT_GE(tied.size(), 2u);
    EXPECT_NE(tied[0].Hc, tied[1].Hc);
    EXPECT_EQ(expected.BestHc, tied[0].Hc);
    EXPECT_LT(expected.BestError, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Datasheets, SkippingScans,
    ::testing::Values(Case{"Ferrite", testing::kFerrite, false},
                      Case{"Steel", testing::kSteel, false}, Case{"NoFit", testing::kNoFit, false},
                      Case{"CollapsedBs", testing::kCollapsedBs, false},
                      Case{"PoorFit", kPoorFit, false}, Case{"AllNaN", kAllNaN, false},
                      Case{"Tie", testing::kFerrite, true}, Case{"ZeroFields", kZeroFields, false},
                      Case{"EqualPoints", kEqualPoints, false}, Case{"ZeroLoss", kZeroLoss, false},
                      Case{"LossInKw", kLossInKw, false}, Case{"LossInMw", kLossInMw, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Boxes of the fine search where the conditions of the column skip fail for some columns or
// passes, or hold only just, each with candidates that fit: the result must still be that of the
// plain loops, serially and on several workers.
struct BoxCase {
  const char* name;
  EnteredData (*data)();
  Bounds box;
  friend void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }
};

EnteredData Ferrite() {
  return Enter(testing::kFerrite);
}

// A candidate that meets the knee point where the two branches of its field meet: the knee
// polarisation is its mean curve at Hc, Bs Br / (Bs + Br), and the other figures are its own
// model values, so it fits almost exactly. Around it the ratio of the branch test of the knee
// field is within 2^-20 of 1 for some columns (evaluated in full) and just outside for others.
constexpr Candidate kAtTheKnee{.Hc = 3, .Br = 0.1f, .Bs = 0.48f};

EnteredData DataAtTheKnee() {
  const Candidate& c = kAtTheKnee;
  EnteredData data;
  data.PointB(1) = 0.45f;
  data.PointB(2) = Store(static_cast<Extended>(c.Bs) * c.Br / (static_cast<Extended>(c.Bs) + c.Br));
  data.PointB(3) = 0.2f;
  data.PointH(1) = ModelField(c, data.PointB(1));
  data.PointH(2) = c.Hc;
  data.Frequency = 100000;
  data.LossMeasured = ModelLoss(c, ModelField(c, data.PointB(3)), data.Frequency).LossModel;
  return data;
}

Bounds AroundTheKnee() {
  Bounds b{.HcLow = 2.9f, .HcHigh = 3.1f};
  b.BsLow = b.BsHigh = kAtTheKnee.Bs;
  b.BrLow = b.BrHigh = kAtTheKnee.Br;
  for (int i = 0; i < 50; ++i) {
    b.BsLow = std::nextafter(b.BsLow, 0.0f);
    b.BsHigh = std::nextafter(b.BsHigh, 1.0f);
    b.BrLow = std::nextafter(b.BrLow, 0.0f);
    b.BrHigh = std::nextafter(b.BrHigh, 1.0f);
  }
  return b;
}

// The ferrite's box from its coarse scan, with other Hc ranges.
Bounds FerriteBoxWithHc(Stored low, Stored high) {
  Bounds b = testing::ReferenceBoundsScan(Enter(testing::kFerrite)).bounds;
  b.HcLow = low;
  b.HcHigh = high;
  return b;
}

// The model's mean curve (J_up(H) + J_down(H)) / 2 at a field H >= 0 of candidate c, in extended
// precision: the polarisation at which the model's field is H.
Stored MeanCurve(const Candidate& c, Extended H) {
  const Extended Hc = c.Hc, Bs = c.Bs, a = Hc * (Bs / c.Br - 1);
  const Extended up = Bs * (H - Hc) / (std::fabs(H - Hc) + a);
  const Extended down = Bs * (H + Hc) / (std::fabs(H + Hc) + a);
  return Store((up + down) / 2);
}

// Entered data that candidate c fits exactly: its own model fields at 0.45 T and 0.3 T and its
// own loss at the peak induction peak_b and 100 kHz.
EnteredData DataOf(const Candidate& c, Stored peak_b) {
  EnteredData data;
  data.PointB(1) = 0.45f;
  data.PointB(2) = 0.3f;
  data.PointB(3) = peak_b;
  data.PointH(1) = ModelField(c, data.PointB(1));
  data.PointH(2) = ModelField(c, data.PointB(2));
  data.Frequency = 100000;
  data.LossMeasured = ModelLoss(c, ModelField(c, peak_b), data.Frequency).LossModel;
  return data;
}

// A box of Hc from 0.9 to 1.1 times c's, and Bs and Br within `ulps` units in the last place of
// c's.
Bounds Around(const Candidate& c, int ulps) {
  Bounds b{.HcLow = Store(0.9 * c.Hc), .HcHigh = Store(1.1 * c.Hc)};
  b.BsLow = b.BsHigh = c.Bs;
  b.BrLow = b.BrHigh = c.Br;
  for (int i = 0; i < ulps; ++i) {
    b.BsLow = std::nextafter(b.BsLow, 0.0f);
    b.BsHigh = std::nextafter(b.BsHigh, 1.0f);
    b.BrLow = std::nextafter(b.BrLow, 0.0f);
    b.BrHigh = std::nextafter(b.BrHigh, 1.0f);
  }
  return b;
}

// A candidate whose loss figure lies where the logarithm of its loss term B ends: with
// k = Bs / Br - 1 = 0.2 the term's argument Hc (k + Hm / Hc - 1) is 0 at the peak field
// Hm = 0.8 Hc. The data fit a candidate just beside it (its Bs 2^-12 higher, where the loss is
// finite); in the box around it the argument is clearly negative in some columns (the loss is
// NaN at every Hc), too close to 0 for the band in others, and clearly positive in the rest.
constexpr Candidate kAtTheLogEnd{.Hc = 3, .Br = 0.4f, .Bs = 0.48f};

EnteredData DataAtTheLogEnd() {
  Candidate fitted = kAtTheLogEnd;
  fitted.Bs = Store(fitted.Bs * (1 + 0x1p-12L));
  return DataOf(fitted, MeanCurve(kAtTheLogEnd, 0.8L * kAtTheLogEnd.Hc));
}

// A candidate whose loss figure lies where the two branches of its peak field meet (the peak
// induction is its mean curve at Hc, Bs Br / (Bs + Br)): around it the branch test of the peak
// field is within 2^-20 of 1 for some columns, which have no band, and just outside for others.
// The data fit a candidate with a Br 2^-16 higher, whose peak field is not its Hc.
EnteredData DataWithThePeakAtHc() {
  Candidate fitted = kAtTheKnee;
  fitted.Br = Store(fitted.Br * (1 + 0x1p-16L));
  return DataOf(fitted, Store(static_cast<Extended>(kAtTheKnee.Bs) * kAtTheKnee.Br /
                              (static_cast<Extended>(kAtTheKnee.Bs) + kAtTheKnee.Br)));
}

// A candidate with Br just below Bs, and a box whose Br runs through Bs: k = Bs / Br - 1 goes from
// positive through 0 to negative, where the loss falls as the peak field grows.
constexpr Candidate kBrNearBs{.Hc = 3, .Br = 0.47f, .Bs = 0.48f};

EnteredData DataWithBrNearBs() {
  return DataOf(kBrNearBs, 0.2f);
}

constexpr Bounds kBrThroughBs{.HcLow = 2.5f,
                              .HcHigh = 3.5f,
                              .BsLow = 0.475f,
                              .BsHigh = 0.485f,
                              .BrLow = 0.46f,
                              .BrHigh = 0.5f};

class ColumnSkip : public ::testing::TestWithParam<BoxCase> {};

TEST_P(ColumnSkip, EqualsThePlainLoops) {
  const BoxCase& tc = GetParam();
  const EnteredData data = tc.data();
  const BestResult expected = testing::ReferenceFineSearch(data, tc.box);
  EXPECT_LT(expected.BestError, 1) << "the box should hold candidates that fit";
  for (unsigned workers : {1u, 3u, std::max(4u, DefaultWorkers())}) {
    const FineSearchResult fine = FineSearch(
        data, tc.box, [](Stored) {}, workers);
    ExpectSameBest(fine.best, expected,
                   std::string(tc.name) + ", " + std::to_string(workers) + " workers");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, ColumnSkip,
    ::testing::Values(
        // Hc from -3 through 0 to 5: the passes up to the first positive normal Hc stay outside
        // the monotone run and are evaluated in full.
        BoxCase{"HcThroughZero", Ferrite, FerriteBoxWithHc(-3, 5)},
        // A subnormal first Hc, outside the run, before normal ones.
        BoxCase{"SubnormalFirstHc", Ferrite, FerriteBoxWithHc(0x1p-140f, 5)},
        // Hc from 100 down to 0, as with nothing accepted: the last pass is outside the run.
        BoxCase{"DownwardToZero", Ferrite, FerriteBoxWithHc(100, 0)},
        BoxCase{"BranchSwitch", DataAtTheKnee, AroundTheKnee()},
        BoxCase{"LossAtTheLogEnd", DataAtTheLogEnd, Around(kAtTheLogEnd, 400)},
        BoxCase{"PeakFieldAtHc", DataWithThePeakAtHc, Around(kAtTheKnee, 400)},
        BoxCase{"BrThroughBs", DataWithBrNearBs, kBrThroughBs}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return info.param.name; });

// A coarse candidate whose first deviation is a few units in the last place inside the cutoff
// (|d1| just below 1, the other deviations 0, so it is accepted with a FitError just below 1):
// the ratio of field to Hc cannot settle its pass, the exact deviation must, and the coarse scan
// must still count it and widen its bounds to it.
TEST(ColumnSkip, ACandidateAtTheCutoffIsStillAccepted) {
  EnteredData data;
  data.PointB(1) = 0.45f;
  data.PointB(2) = 0.3f;
  data.PointB(3) = 0.2f;
  data.Frequency = 100000;
  Candidate c;
  c.Hc = 3;
  c.Bs = CoarseBs(data.PointB(1), 4);
  c.Br = CoarseBr(c.Bs, 5);
  data.PointH(1) = Store(ModelField(c, data.PointB(1)) / (2 - 0x1p-22L));
  data.PointH(2) = ModelField(c, data.PointB(2));
  data.LossMeasured = ModelLoss(c, ModelField(c, data.PointB(3)), data.Frequency).LossModel;
  const Evaluation e = EvaluateCandidate(data, c);
  ASSERT_LT(std::fabs(e.PointDeviation(1)), 1);
  ASSERT_GT(std::fabs(e.PointDeviation(1)), 0.999f);
  ASSERT_LT(e.FitError, 1);

  const BoundsScanResult reference = testing::ReferenceBoundsScan(data);
  for (unsigned workers : {1u, std::max(4u, DefaultWorkers())}) {
    const BoundsScanResult coarse = BoundsScan(data, workers);
    EXPECT_EQ(coarse.accepted, reference.accepted) << workers << " workers";
    EXPECT_EQ(coarse.bounds, reference.bounds) << workers << " workers";
  }
  EXPECT_GT(reference.accepted, 0);
}

// The column skip must actually leave most of the ferrite's fine grid out, or the comparisons
// with the plain loops say little about it: with one worker the candidates examined and the
// deviations formed to find them stay far below the grid's million.
TEST(ColumnSkip, LeavesMostOfTheGridOut) {
  const EnteredData data = Enter(testing::kFerrite);
  const FineSearchResult fine = FineSearch(
      data, BoundsScan(data).bounds, [](Stored) {}, 1);
  EXPECT_EQ(fine.evaluated, 1020100);
  EXPECT_LT(fine.examined + fine.probes, fine.evaluated / 5);
  EXPECT_GT(fine.examined, 0);
}

// The loss skip
// -------------

// The counter values of a counted loop from low to high in 100 steps, as the fine search forms
// them.
std::vector<Stored> FineValues(Stored low, Stored high) {
  std::vector<Stored> values;
  Stored counter = 0;
  CountedLoop(counter, low, high, (static_cast<Extended>(high) - low) / 100,
              [&] { values.push_back(counter); });
  return values;
}

// Columns of a grid, each a (Bs, Br) pair, and the Hc values they share.
struct Grid {
  EnteredData data;
  std::vector<Stored> hc;
  std::vector<std::pair<Stored, Stored>> columns;
};

// The fine grid of box b, every `stride`-th Bs with every `stride`-th Br.
Grid FineColumns(const EnteredData& data, const Bounds& b, std::size_t stride) {
  Grid g{.data = data, .hc = FineValues(b.HcLow, b.HcHigh), .columns = {}};
  const std::vector<Stored> bs = FineValues(b.BsLow, b.BsHigh), br = FineValues(b.BrLow, b.BrHigh);
  for (std::size_t i = 0; i < bs.size(); i += stride) {
    for (std::size_t j = 0; j < br.size(); j += stride) g.columns.emplace_back(bs[i], br[j]);
  }
  return g;
}

// The coarse grid of the bounds scan.
Grid CoarseColumns(const EnteredData& data) {
  Grid g{.data = data, .hc = {}, .columns = {}};
  for (const Candidate& c : CoarseGrid(data)) {
    if (c.Hc == 1) g.columns.emplace_back(c.Bs, c.Br);
    if (g.hc.empty() || g.hc.back() != c.Hc) g.hc.push_back(c.Hc);
  }
  return g;
}

// The Hc of a grid that are positive and normal (where the scans' columns have their band), and
// the band of one column over them.
std::vector<Stored> BandRange(const Grid& g) {
  std::vector<Stored> run;
  for (const Stored Hc : g.hc) {
    if (std::isnormal(Hc) && Hc > 0) run.push_back(Hc);
  }
  return run;
}

LossBand BandOf(const Grid& g, const std::vector<Stored>& run, const PairTerms& terms, Stored Bs) {
  const auto [hc_min, hc_max] = std::minmax_element(run.begin(), run.end());
  return LossAlongColumn(terms, Bs, g.data.Frequency, *hc_min, *hc_max,
                         LargestLogOf(*hc_min, *hc_max));
}

// What the band said for the columns of a grid.
struct ColumnKinds {
  std::int64_t columns = 0, held = 0, nan = 0, nan_below_zero_k = 0;
  std::int64_t losses_checked = 0;  // finite losses of held columns
};

// Checks that the model loss of every candidate of the grid is NaN, infinite or inside its
// column's band where it holds, and NaN where the band says so.
ColumnKinds CheckBands(const Grid& g) {
  ColumnKinds kinds;
  const std::vector<Stored> run = BandRange(g);
  EXPECT_FALSE(run.empty());
  if (run.empty()) return kinds;
  for (const auto& column : g.columns) {
    const Stored Bs = column.first, Br = column.second;
    const PairTerms terms = PreparePair(g.data, Br, Bs);
    const LossBand band = BandOf(g, run, terms, Bs);
    ++kinds.columns;
    kinds.nan += band.nan;
    kinds.held += band.holds;
    kinds.nan_below_zero_k += band.nan && terms.k < 0;
    if (!band.holds && !band.nan) continue;
    for (const Stored Hc : run) {
      const Candidate c{.Hc = Hc, .Br = Br, .Bs = Bs};
      const Stored loss = EvaluateCandidate(g.data, c).Loss.LossModel;
      const auto where = [&] {
        return "Hc " + std::to_string(Hc) + " Bs " + std::to_string(Bs) + " Br " +
               std::to_string(Br);
      };
      if (band.nan) {
        EXPECT_TRUE(std::isnan(loss)) << where();
      } else if (std::isfinite(loss)) {
        ++kinds.losses_checked;
        EXPECT_LE(Hc * band.Low - band.Slack, loss) << where();
        EXPECT_LE(loss, Hc * band.High + band.Slack) << where();
      }
      if (::testing::Test::HasFailure()) return kinds;
    }
  }
  return kinds;
}

// The columns of fine grids (among them the whole starting box of datasheets where nothing is
// accepted: Hc from 100 down to 0, Br across Bs) and of boxes like the coarse grid's, with every
// kind of column: the peak field on either branch, the loss NaN everywhere (as wherever Br is
// above Bs, k = Bs / Br - 1 below 0) or nowhere.
TEST(LossBand, HoldsTheLossOfEveryCandidateOfItsColumn) {
  ColumnKinds all;
  for (const testing::Datasheet& d : {testing::kFerrite, testing::kSteel, testing::kNoFit,
                                      kLossInKw, kPoorFit, testing::kCollapsedBs}) {
    const EnteredData data = Enter(d);
    const Bounds coarse_like{.HcLow = 1,
                             .HcHigh = 100,
                             .BsLow = data.PointB(1),
                             .BsHigh = Store(1.5 * data.PointB(1)),
                             .BrLow = 0.05f,
                             .BrHigh = Store(1.5 * data.PointB(1))};
    // Every fifth Bs and Br of the fine grids: they hold ten thousand columns each.
    for (const Grid& g : {FineColumns(data, testing::ReferenceBoundsScan(data).bounds, 5),
                          FineColumns(data, coarse_like, 5), CoarseColumns(data)}) {
      const ColumnKinds kinds = CheckBands(g);
      ASSERT_FALSE(HasFailure()) << d.loss_p;
      all.columns += kinds.columns;
      all.held += kinds.held;
      all.nan += kinds.nan;
      all.nan_below_zero_k += kinds.nan_below_zero_k;
      all.losses_checked += kinds.losses_checked;
    }
  }
  // Each kind occurs often, and the band holds for most columns.
  EXPECT_GT(all.held, all.columns / 2);
  EXPECT_GT(all.nan, all.columns / 50);
  EXPECT_GT(all.nan_below_zero_k, all.columns / 50);
  EXPECT_GT(all.losses_checked, 100000);
}

// The boxes where the band's conditions just hold or just fail, every column: around the end of
// the logarithm's domain the band is NaN in some columns, holds in others and is left out
// between; where the peak field's branches meet it holds in some and not in others; with Br
// through Bs it holds for k above 0 and is NaN below.
TEST(LossBand, HoldsWhereItsConditionsJustHold) {
  const ColumnKinds log_end =
      CheckBands(FineColumns(DataAtTheLogEnd(), Around(kAtTheLogEnd, 400), 1));
  EXPECT_GT(log_end.nan, 0);
  EXPECT_GT(log_end.held, 0);
  EXPECT_GT(log_end.columns - log_end.held - log_end.nan, 0);

  const ColumnKinds peak =
      CheckBands(FineColumns(DataWithThePeakAtHc(), Around(kAtTheKnee, 400), 1));
  EXPECT_GT(peak.held, 0);
  EXPECT_GT(peak.columns - peak.held - peak.nan, 0);

  const ColumnKinds through = CheckBands(FineColumns(DataWithBrNearBs(), kBrThroughBs, 1));
  EXPECT_GT(through.nan_below_zero_k, 0);
  EXPECT_GT(through.held, 0);
}

// Per candidate: the cut of its column's band rules a candidate out only when its loss deviation
// fails the cutoff or is NaN. Cutoffs at, just above and just below each candidate's own |L|, and
// at 1 and beyond, put candidates right at the thresholds; the rule must still rule out most of
// those whose |L| is well beyond the cutoff, or the check proves nothing.
TEST(LossCut, RulesOutOnlyCandidatesWhoseLossDeviationFails) {
  const Stored inf = std::numeric_limits<Stored>::infinity();
  std::vector<Grid> grids;
  for (const testing::Datasheet& d :
       {testing::kFerrite, testing::kSteel, kLossInKw, kLossInMw, kPoorFit}) {
    const EnteredData data = Enter(d);
    grids.push_back(FineColumns(data, testing::ReferenceBoundsScan(data).bounds, 7));
    grids.push_back(CoarseColumns(data));
  }
  grids.push_back(FineColumns(DataAtTheLogEnd(), Around(kAtTheLogEnd, 400), 7));
  grids.push_back(FineColumns(DataWithBrNearBs(), kBrThroughBs, 7));
  std::int64_t ruled_out = 0, far_beyond = 0;
  for (const Grid& g : grids) {
    const std::vector<Stored> run = BandRange(g);
    ASSERT_FALSE(run.empty());
    for (const auto& column : g.columns) {
      const Stored Bs = column.first, Br = column.second;
      const LossBand band = BandOf(g, run, PreparePair(g.data, Br, Bs), Bs);
      for (const Stored Hc : run) {
        const Stored L = EvaluateCandidate(g.data, {.Hc = Hc, .Br = Br, .Bs = Bs}).LossDeviation;
        const Stored own = std::fabs(L);
        for (const Stored at_most : {inf, Stored{1}, Stored{0.05f}, own, std::nextafter(own, inf),
                                     std::nextafter(own, Stored{0})}) {
          const LossCut cut = LossCutOf(band, g.data.LossMeasured, at_most);
          const bool out = Gt(Hc, cut.Above) || Gt(cut.Below, Hc);
          const Stored limit = std::min(Stored{1}, at_most);
          if (out) {
            ++ruled_out;
            ASSERT_TRUE(std::isnan(L) || Gt(own, limit))
                << "Hc " << Hc << " Bs " << Bs << " Br " << Br << " L " << L << " cut " << at_most;
          } else if (std::isfinite(L) && Gt(own, 2 * limit) && band.holds &&
                     Gt(g.data.LossMeasured, 0)) {
            ++far_beyond;
          }
        }
      }
    }
  }
  EXPECT_GT(ruled_out, 100000);
  EXPECT_LT(far_beyond, ruled_out / 100);
}

// A coarse candidate whose curve fields are exact and whose loss deviation is a few units in the
// last place inside the cutoff (the model's loss just below twice the entered one), and one just
// outside it: the band cannot settle their passes, the full evaluation must, and the coarse scan
// must accept the first and not the second, as the plain loop does.
TEST(LossSkip, CandidatesAtTheCutoffAreDecidedInFull) {
  Candidate c;
  c.Hc = 3;
  c.Bs = CoarseBs(0.45f, 4);
  c.Br = CoarseBr(c.Bs, 5);
  for (const Extended ratio : {2 - 0x1p-22L, 2 + 0x1p-21L}) {
    EnteredData data = DataOf(c, 0.2f);
    data.LossMeasured = Store(data.LossMeasured / ratio);
    const Evaluation e = EvaluateCandidate(data, c);
    ASSERT_EQ(e.PointDeviation(1), 0);
    ASSERT_EQ(e.PointDeviation(2), 0);
    ASSERT_GT(std::fabs(e.LossDeviation), 0.999f);
    ASSERT_LT(std::fabs(e.LossDeviation), 1.001f);
    ASSERT_EQ(e.FitError < 1, ratio < 2);

    const BoundsScanResult reference = testing::ReferenceBoundsScan(data);
    for (unsigned workers : {1u, std::max(4u, DefaultWorkers())}) {
      const BoundsScanResult coarse = BoundsScan(data, workers);
      EXPECT_EQ(coarse.accepted, reference.accepted) << workers << " workers";
      EXPECT_EQ(coarse.bounds, reference.bounds) << workers << " workers";
    }
    if (ratio < 2) {
      EXPECT_GT(reference.accepted, 0);
    }
  }
}

// The loss skip must actually leave out most of a datasheet that does not fit, or the
// comparisons with the plain loops say little about it: with one worker, the candidates examined
// by both scans (and the deviations formed to find them) stay far below the grids'.
TEST(LossSkip, LeavesMostOfANoFitGridOut) {
  for (const testing::Datasheet& d : {kLossInKw, kLossInMw}) {
    const EnteredData data = Enter(d);
    const BoundsScanResult coarse = BoundsScan(data, 1);
    EXPECT_EQ(coarse.evaluated, 44100);
    EXPECT_LT(coarse.examined, coarse.evaluated / 20) << d.loss_p;
    const FineSearchResult fine = FineSearch(
        data, coarse.bounds, [](Stored) {}, 1);
    EXPECT_EQ(fine.evaluated, 1020100);
    EXPECT_LT(fine.examined + fine.probes, fine.evaluated / 20) << d.loss_p;
  }
}

// Random datasheets with the slips of a catalogue (a loss typed in kW/m3 or in mW/cm3 as W/m3, the
// fields in Oe typed as A/m, a frequency in kHz typed as Hz): the skipping scans equal the plain
// loops, the bounds scan on every datasheet and the fine search on a few with a box and on one
// without.
TEST(LossSkip, ScansEqualPlainLoopsOnSlippedDatasheets) {
  const std::vector<testing::Datasheet> sheets = testing::RandomDatasheets(48, 20261226);
  std::size_t fine_runs = 0, without_box = 0;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    testing::Datasheet d = sheets[i];
    switch (i % 4) {
      case 0:
        d.loss_p = Store(d.loss_p / 1000.0);
        break;
      case 1:
        d.loss_p = Store(d.loss_p * 1000.0);
        break;
      case 2:
        d.knee_h = Store(d.knee_h / 79.577);
        d.sat_h = Store(d.sat_h / 79.577);
        break;
      case 3:
        d.loss_f = Store(d.loss_f / 1000.0);
        break;
    }
    const EnteredData data = Enter(d);
    const BoundsScanResult reference = testing::ReferenceBoundsScan(data);
    const BoundsScanResult coarse = BoundsScan(data, DefaultWorkers());
    ASSERT_EQ(coarse.bounds, reference.bounds) << "datasheet " << i;
    ASSERT_EQ(coarse.accepted, reference.accepted) << "datasheet " << i;
    without_box += reference.accepted == 0;
    if ((reference.accepted > 0 && fine_runs < 3) || (reference.accepted == 0 && fine_runs == 3)) {
      ++fine_runs;
      const FineSearchResult fine = FineSearch(
          data, coarse.bounds, [](Stored) {}, DefaultWorkers());
      ASSERT_EQ(fine.best, testing::ReferenceFineSearch(data, coarse.bounds)) << "datasheet " << i;
    }
  }
  EXPECT_EQ(fine_runs, 4u);
  EXPECT_GT(without_box, sheets.size() / 4);
}

}  // namespace
}  // namespace corefit
