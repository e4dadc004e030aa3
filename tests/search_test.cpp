#include "search/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "search/pool.h"

#ifdef __linux__
#include <sched.h>
#endif

#include "tests/support/reference_scans.h"
#include "tests/support/support.h"

namespace corefit {
namespace {

using testing::Enter;
using testing::ReferenceBoundsScan;
using testing::ReferenceFineSearch;

// A value of a reference result: a stored real to the bit, or a decimal with its tolerance.
struct Reference {
  double value;
  double tolerance;  // 0: exactly the stored real nearest `value`
};
// Exactly this stored real.
Reference Exactly(Stored value) {
  return {.value = value, .tolerance = 0};
}
// Given to seven significant digits.
Reference SevenDigits(double value) {
  return {.value = value, .tolerance = std::fabs(value) * 6e-7 + 1e-12};
}
// Given to six decimals.
Reference SixDecimals(double value) {
  return {.value = value, .tolerance = 5e-7};
}

void ExpectMatches(Stored actual, const Reference& expected, const char* what) {
  if (expected.tolerance == 0) {
    EXPECT_EQ(actual, static_cast<Stored>(expected.value)) << what;
  } else {
    EXPECT_NEAR(actual, expected.value, expected.tolerance) << what;
  }
}

struct Recorder {
  std::vector<Stored> shown;
  ProgressCounter counter() {
    return [this](Stored Percent) { shown.push_back(Percent); };
  }
};

void ExpectCountsUp(const std::vector<Stored>& shown, std::size_t passes) {
  ASSERT_EQ(shown.size(), passes);
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], static_cast<Stored>(i));
}

// The search-bounds scan on the reference datasheets. The box starts at Bs = PointB(1) for both.
struct BoundsCase {
  const char* name;
  testing::Datasheet datasheet;
  Reference PointB1;
  std::int64_t accepted;
  Stored HcLow, HcHigh;
  Reference BsHigh, BrLow, BrHigh;
};

void PrintTo(const BoundsCase& c, std::ostream* os) {
  *os << c.name;
}

class BoundsScanOf : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(BoundsScanOf, FindsTheReferenceBox) {
  const BoundsCase& c = GetParam();
  const EnteredData data = Enter(c.datasheet);
  const BoundsScanResult r = BoundsScan(data);
  EXPECT_EQ(r.evaluated, 44100);
  EXPECT_EQ(r.accepted, c.accepted);
  EXPECT_EQ(r.bounds.HcLow, c.HcLow);
  EXPECT_EQ(r.bounds.HcHigh, c.HcHigh);
  EXPECT_EQ(r.bounds.BsLow, data.PointB(1));
  ExpectMatches(data.PointB(1), c.PointB1, "PointB(1)");
  ExpectMatches(r.bounds.BsHigh, c.BsHigh, "BsHigh");
  ExpectMatches(r.bounds.BrLow, c.BrLow, "BrLow");
  ExpectMatches(r.bounds.BrHigh, c.BrHigh, "BrHigh");
}

INSTANTIATE_TEST_SUITE_P(ReferenceDatasheets, BoundsScanOf,
                         ::testing::Values(BoundsCase{.name = "Ferrite",
                                                      .datasheet = testing::kFerrite,
                                                      .PointB1 = SevenDigits(0.4497487),
                                                      .accepted = 448,
                                                      .HcLow = 1,
                                                      .HcHigh = 31,
                                                      .BsHigh = SevenDigits(0.6746230),
                                                      .BrLow = Exactly(Store(kPointZeroFive)),
                                                      .BrHigh = SevenDigits(0.5686212)},
                                           BoundsCase{.name = "Steel",
                                                      .datasheet = testing::kSteel,
                                                      .PointB1 = SevenDigits(1.696858),
                                                      .accepted = 4610,
                                                      .HcLow = 4,
                                                      .HcHigh = 81,
                                                      .BsHigh = SevenDigits(2.545288),
                                                      .BrLow = SevenDigits(0.1344640),
                                                      .BrHigh = SevenDigits(1.316960)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoundsScan, NothingAcceptedKeepsTheStartingBounds) {
  const EnteredData data = Enter(testing::kNoFit);
  const BoundsScanResult r = BoundsScan(data);
  EXPECT_EQ(r.accepted, 0);
  const Bounds start{.HcLow = 100,
                     .HcHigh = 0,
                     .BsLow = 5,
                     .BsHigh = data.PointB(1),
                     .BrLow = 5,
                     .BrHigh = Store(kPointZeroFive)};
  EXPECT_EQ(r.bounds, start);
}

TEST(BoundsScan, FitErrorOfExactlyOneIsNotAccepted) {
  // With Frequency 0 the model loss is 0 and LossDeviation exactly 1, so FitError >= 1 for every
  // candidate; choosing the entered fields equal to one candidate's model fields makes that
  // candidate's FitError exactly 1.
  EnteredData data = Enter(testing::kFerrite);
  data.Frequency = 0;
  Candidate c;
  c.Hc = 3;
  c.Bs = CoarseBs(data.PointB(1), 4);
  c.Br = CoarseBr(c.Bs, 5);
  data.PointH(1) = ModelField(c, data.PointB(1));
  data.PointH(2) = ModelField(c, data.PointB(2));
  ASSERT_EQ(EvaluateCandidate(data, c).FitError, 1);

  const BoundsScanResult r = BoundsScan(data);
  EXPECT_EQ(r.accepted, 0);
  EXPECT_EQ(r.bounds.HcLow, 100);
  EXPECT_EQ(r.bounds.HcHigh, 0);
}

// The fine search on the reference datasheets, in the box of their search-bounds scan.
struct FineCase {
  const char* name;
  testing::Datasheet datasheet;
  std::int64_t outer_passes, middle_passes, inner_passes;
  Reference BestBs, BestBr, BestHc, BestError;
};

void PrintTo(const FineCase& c, std::ostream* os) {
  *os << c.name;
}

class FineSearchOf : public ::testing::TestWithParam<FineCase> {};

TEST_P(FineSearchOf, FindsTheReferenceResult) {
  const FineCase& c = GetParam();
  const EnteredData data = Enter(c.datasheet);
  Recorder progress;
  const FineSearchResult r = FineSearch(data, BoundsScan(data).bounds, progress.counter());
  EXPECT_EQ(r.outer_passes, c.outer_passes);
  EXPECT_EQ(r.middle_passes, c.middle_passes);
  EXPECT_EQ(r.inner_passes, c.inner_passes);
  EXPECT_EQ(r.evaluated, c.outer_passes * c.middle_passes * c.inner_passes);
  ExpectCountsUp(progress.shown, static_cast<std::size_t>(c.outer_passes));
  ExpectMatches(r.best.BestBs, c.BestBs, "BestBs");
  ExpectMatches(r.best.BestBr, c.BestBr, "BestBr");
  ExpectMatches(r.best.BestHc, c.BestHc, "BestHc");
  ExpectMatches(r.best.BestError, c.BestError, "BestError");
}

INSTANTIATE_TEST_SUITE_P(
    ReferenceDatasheets, FineSearchOf,
    ::testing::Values(
        // The values the result line prints: .4767334759235382, 9.148970991373062E-002,
        // 2.799999713897705 are these stored reals.
        FineCase{.name = "Ferrite",
                 .datasheet = testing::kFerrite,
                 .outer_passes = 101,
                 .middle_passes = 100,
                 .inner_passes = 101,
                 .BestBs = Exactly(0.4767334759235382f),
                 .BestBr = Exactly(0.09148970991373062f),
                 .BestHc = Exactly(2.799999713897705f),
                 .BestError = SixDecimals(0.059255)},
        FineCase{.name = "Steel",
                 .datasheet = testing::kSteel,
                 .outer_passes = 101,
                 .middle_passes = 100,
                 .inner_passes = 100,
                 .BestBs = SevenDigits(1.730795),
                 .BestBr = SevenDigits(0.7611871),
                 .BestHc = SevenDigits(37.88002),
                 .BestError = SixDecimals(0.041486)},
        // Nothing fits: the box is the starting one, whose ranges run downward, and the result
        // is all zeros with BestError 1.
        FineCase{.name = "NoFitRunsDownwardAndReportsZeros",
                 .datasheet = testing::kNoFit,
                 .outer_passes = 101,
                 .middle_passes = 100,
                 .inner_passes = 101,
                 .BestBs = Exactly(0),
                 .BestBr = Exactly(0),
                 .BestHc = Exactly(0),
                 .BestError = Exactly(1)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FineSearch, CollapsedRangeIsVisitedOnce) {
  const EnteredData data = Enter(testing::kCollapsedBs);
  const BoundsScanResult coarse = BoundsScan(data);
  EXPECT_EQ(coarse.accepted, 19);
  ASSERT_EQ(coarse.bounds.BsLow, coarse.bounds.BsHigh);
  Recorder progress;
  const FineSearchResult r = FineSearch(data, coarse.bounds, progress.counter());
  EXPECT_EQ(r.middle_passes, 1);
  EXPECT_GE(r.outer_passes, 100);
  EXPECT_GE(r.inner_passes, 100);
  EXPECT_EQ(r.evaluated, r.outer_passes * r.inner_passes);
  ExpectCountsUp(progress.shown, static_cast<std::size_t>(r.outer_passes));
  // Every candidate of the fine grid has the one Bs; some of them fit.
  EXPECT_LT(r.best.BestError, 1);
  EXPECT_EQ(r.best.BestBs, coarse.bounds.BsLow);
}

TEST(FineSearch, CollapsedOuterRangeShowsTheCounterOnce) {
  const EnteredData data = Enter(testing::kFerrite);
  Bounds b = BoundsScan(data).bounds;
  b.HcHigh = b.HcLow = 3;
  Recorder progress;
  const FineSearchResult r = FineSearch(data, b, progress.counter(), 4);
  EXPECT_EQ(r.outer_passes, 1);
  ExpectCountsUp(progress.shown, 1);
  EXPECT_EQ(r.best.BestHc, 3);
}

// Random datasheets as the dialogue enters them.
std::vector<EnteredData> RandomEntered(std::size_t count, std::uint64_t seed) {
  std::vector<EnteredData> sheets;
  for (const testing::Datasheet& d : testing::RandomDatasheets(count, seed)) {
    sheets.push_back(Enter(d));
  }
  return sheets;
}

std::vector<unsigned> WorkerCounts() {
  return {2, 3, std::max(4u, DefaultWorkers())};
}

TEST(ParallelScans, BoundsScanEqualsTheSerialScan) {
  std::vector<EnteredData> sheets = RandomEntered(300, 20261222);
  for (const testing::Datasheet& d :
       {testing::kFerrite, testing::kSteel, testing::kNoFit, testing::kCollapsedBs}) {
    sheets.push_back(Enter(d));
  }
  std::size_t with_fit = 0;
  for (const EnteredData& data : sheets) {
    const BoundsScanResult serial = BoundsScan(data, 1);
    with_fit += serial.accepted > 0;
    for (unsigned workers : WorkerCounts()) {
      const BoundsScanResult parallel = BoundsScan(data, workers);
      ASSERT_EQ(parallel.bounds, serial.bounds) << workers << " workers";
      ASSERT_EQ(parallel.accepted, serial.accepted) << workers << " workers";
      ASSERT_EQ(parallel.evaluated, serial.evaluated) << workers << " workers";
    }
  }
  // The comparison means little unless many datasets have a box to search.
  EXPECT_GT(with_fit, sheets.size() / 4);
}

TEST(ParallelScans, FineSearchEqualsTheSerialScan) {
  std::vector<EnteredData> sheets = RandomEntered(8, 7);
  for (const testing::Datasheet& d : {testing::kFerrite, testing::kSteel, testing::kCollapsedBs}) {
    sheets.push_back(Enter(d));
  }
  for (const EnteredData& data : sheets) {
    const Bounds bounds = BoundsScan(data, DefaultWorkers()).bounds;
    Recorder serial_progress;
    const FineSearchResult serial = FineSearch(data, bounds, serial_progress.counter(), 1);
    for (unsigned workers : WorkerCounts()) {
      Recorder progress;
      const FineSearchResult parallel = FineSearch(data, bounds, progress.counter(), workers);
      ASSERT_EQ(parallel.best, serial.best) << workers << " workers";
      ASSERT_EQ(parallel.outer_passes, serial.outer_passes);
      ASSERT_EQ(parallel.middle_passes, serial.middle_passes);
      ASSERT_EQ(parallel.inner_passes, serial.inner_passes);
      ASSERT_EQ(parallel.evaluated, serial.evaluated);
      EXPECT_EQ(progress.shown, serial_progress.shown);
    }
    ExpectCountsUp(serial_progress.shown, static_cast<std::size_t>(serial.outer_passes));
  }
}

TEST(ScansEqualPlainLoops, OnRandomDatasheets) {
  std::vector<EnteredData> sheets = RandomEntered(60, 99);
  std::size_t fine_runs = 0;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const EnteredData& data = sheets[i];
    const BoundsScanResult reference = ReferenceBoundsScan(data);
    const BoundsScanResult coarse = BoundsScan(data, DefaultWorkers());
    ASSERT_EQ(coarse.bounds, reference.bounds) << "datasheet " << i;
    ASSERT_EQ(coarse.accepted, reference.accepted) << "datasheet " << i;
    ASSERT_EQ(coarse.evaluated, reference.evaluated) << "datasheet " << i;
    // The fine scan costs a million evaluations: a few datasheets with a box, and one without.
    if ((reference.accepted > 0 && fine_runs < 4) || (reference.accepted == 0 && fine_runs == 4)) {
      ++fine_runs;
      const FineSearchResult fine = FineSearch(
          data, coarse.bounds, [](Stored) {}, DefaultWorkers());
      ASSERT_EQ(fine.best, ReferenceFineSearch(data, coarse.bounds)) << "datasheet " << i;
    }
  }
  EXPECT_EQ(fine_runs, 5u);
}

TEST(FineSearch, ANotANumberRangeStillEnds) {
  // An infinite saturation induction and field, typed as "1e39", make PointB(1) = inf - inf * Mu0
  // a NaN, so the fine Bs loop runs from 5 towards NaN with a NaN step. Computed while the
  // program runs, as from typed values, that NaN is the processor's default one, with its sign
  // bit set: the step counts as downward, the loop runs once and then its counter is NaN. The
  // infinity is read from a volatile so that the compiler cannot fold the NaN into a constant of
  // another sign.
  volatile Stored typed_infinity = std::numeric_limits<Stored>::infinity();
  const Stored inf = typed_infinity;
  testing::Datasheet d = testing::kFerrite;
  d.sat_b = inf;
  d.sat_h = inf;
  const EnteredData data = Enter(d);
  ASSERT_TRUE(std::isnan(data.PointB(1)));
  EXPECT_TRUE(std::signbit(data.PointB(1)));
  const BoundsScanResult coarse = BoundsScan(data);
  EXPECT_EQ(coarse.accepted, 0);
  Recorder progress;
  const FineSearchResult r = FineSearch(data, coarse.bounds, progress.counter(), 3);
  EXPECT_EQ(r.middle_passes, 1);
  EXPECT_EQ(r.outer_passes, 101);
  ExpectCountsUp(progress.shown, static_cast<std::size_t>(r.outer_passes));
  EXPECT_EQ(r.best, BestResult{});
}

// Whole items on the pool, handed on in order: every result once, in the order of the items,
// whatever order they finish in (later items are made to finish first), with one worker and with
// several; an emit or an item that throws stops the run with its exception, after the items
// before it, and the pool is still usable after it.
TEST(RunInOrder, EmitsEveryResultInOrder) {
  for (unsigned workers : {1u, 3u, std::max(4u, DefaultWorkers())}) {
    WorkerPool pool(workers);
    const std::size_t count = 200;
    std::vector<std::size_t> order;
    std::vector<std::size_t> values;
    RunInOrder(
        pool, count,
        [&](std::size_t i) {
          // Early items take longer, so that with several workers they finish after later ones.
          volatile double x = 0;
          for (std::size_t k = 0; k < (count - i) * 200; ++k) x = x + 1;
          return i * i;
        },
        [&](std::size_t i, std::size_t value) {
          order.push_back(i);
          values.push_back(value);
        });
    ASSERT_EQ(order.size(), count) << workers << " workers";
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(order[i], i) << workers << " workers";
      EXPECT_EQ(values[i], i * i) << workers << " workers";
    }

    std::size_t emitted = 0;
    EXPECT_THROW(RunInOrder(
                     pool, count, [](std::size_t i) { return i; },
                     [&](std::size_t i, std::size_t) {
                       if (i == 10) throw std::runtime_error("cannot write");
                       ++emitted;
                     }),
                 std::runtime_error);
    EXPECT_EQ(emitted, 10u);
    // An item that throws: the items before it are emitted, then its exception comes.
    std::vector<std::size_t> before;
    EXPECT_THROW(RunInOrder(
                     pool, count,
                     [](std::size_t i) {
                       if (i == 30) throw std::length_error("too long");
                       return i;
                     },
                     [&](std::size_t i, std::size_t) { before.push_back(i); }),
                 std::length_error);
    ASSERT_EQ(before.size(), 30u) << workers << " workers";
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i], i);
    std::size_t after = 0;
    RunInOrder(
        pool, 5, [](std::size_t i) { return i; }, [&](std::size_t, std::size_t) { ++after; });
    EXPECT_EQ(after, 5u);
  }
}

#ifdef __linux__
// The pool moves the thread that starts the others off the caller's CPU while it starts; every
// pool thread must then run with the caller's whole set of CPUs (a thread left on one CPU would
// leave the others, which inherit its set, all on that one), with the process's whole set and
// with a set of two CPUs. Each of `workers` items waits until every worker has taken one, so
// that each thread records its own set once (or gives up after a few seconds, when the system
// starts fewer threads).
TEST(WorkerPool, EveryThreadRunsOnTheCallersWholeSetOfCpus) {
  cpu_set_t whole;
  ASSERT_EQ(sched_getaffinity(0, sizeof whole, &whole), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu) {
    if (CPU_ISSET(cpu, &whole)) CPU_SET(cpu, &two);
  }
  for (const cpu_set_t& set : {whole, two}) {
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    {
      const unsigned workers = 4;
      WorkerPool pool(workers);
      std::atomic<unsigned> arrived{0};
      std::vector<cpu_set_t> seen;
      RunInOrder(
          pool, workers,
          [&](std::size_t) {
            cpu_set_t own;
            CPU_ZERO(&own);
            sched_getaffinity(0, sizeof own, &own);
            arrived.fetch_add(1);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (arrived.load() < workers && std::chrono::steady_clock::now() < until) {
              std::this_thread::yield();
            }
            return own;
          },
          [&](std::size_t, const cpu_set_t& own) { seen.push_back(own); });
      EXPECT_EQ(arrived.load(), workers) << "the pool's threads did not all start";
      for (const cpu_set_t& own : seen) {
        EXPECT_TRUE(CPU_EQUAL(&own, &set))
            << CPU_COUNT(&own) << " CPUs where the caller has " << CPU_COUNT(&set);
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof whole, &whole), 0);
  }
}
#endif

TEST(KeepIfBetter, StrictImprovementOnly) {
  const Candidate first{.Hc = 1, .Br = 2, .Bs = 3}, second{.Hc = 4, .Br = 5, .Bs = 6};
  const Stored nan = std::numeric_limits<Stored>::quiet_NaN();
  struct Case {
    Stored first_error, second_error;
    Stored kept_hc;
    Stored kept_error;
  } cases[] = {
      {0.5f, 0.25f, 4, 0.25f},  // smaller replaces
      {0.5f, 0.5f, 1, 0.5f},    // a tie keeps the first
      {0.5f, 0.75f, 1, 0.5f},   // larger does not
      {0.5f, nan, 1, 0.5f},     // NaN never wins
      {1, 0.5f, 4, 0.5f},       // the first was never kept (1 is not below 1)
      {nan, 0.5f, 4, 0.5f},
  };
  for (const Case& c : cases) {
    BestResult best;
    KeepIfBetter(best, c.first_error, first);
    KeepIfBetter(best, c.second_error, second);
    EXPECT_EQ(best.BestHc, c.kept_hc) << c.first_error << " then " << c.second_error;
    EXPECT_EQ(best.BestError, c.kept_error) << c.first_error << " then " << c.second_error;
  }
  BestResult never;
  KeepIfBetter(never, 1, first);
  EXPECT_EQ(never, BestResult{});
}

}  // namespace
}  // namespace corefit
