// The scans finish a candidate only when its point part leaves its FitError able to pass, and
// visit only the passes of a column where the point deviations can pass: the rule per candidate,
// and the skipping scans against plain loops that evaluate every candidate in full, on data where
// skipping is almost total, rare, or meets NaN and ties, and on boxes where the column skip's
// conditions fail.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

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
                      Case{"EqualPoints", kEqualPoints, false}, Case{"ZeroLoss", kZeroLoss, false}),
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
        BoxCase{"BranchSwitch", DataAtTheKnee, AroundTheKnee()}),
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

}  // namespace
}  // namespace corefit
