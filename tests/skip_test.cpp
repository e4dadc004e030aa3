// The scans finish a candidate only when its point part leaves its FitError able to pass: the
// rule per candidate, and the skipping scans against plain loops that evaluate every candidate in
// full, on data where skipping is almost total, rare, or meets NaN and ties.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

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
                      Case{"Tie", testing::kFerrite, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace corefit
