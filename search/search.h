// Parameter search: the search-bounds scan and the fine search, serial or on worker threads.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "model/model.h"

namespace corefit {

// The worker threads the scans run on (search/pool.h): only what starts them includes it.
class WorkerPool;

// The box that the fine search scans.
struct Bounds {
  Stored HcLow = 0, HcHigh = 0;
  Stored BsLow = 0, BsHigh = 0;
  Stored BrLow = 0, BrHigh = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// The coarse grid
// ---------------
// 100 x 21 x 21 candidates, Hc outermost and Br innermost, each loop a counted loop:
//
//   Hc = 1, 2, ..., 100
//   Bs = ((PointB(1) BsIndex) / 40) + PointB(1)                BsIndex = 0, 1, ..., 20
//   Br = (((Bs - 0.05) BrIndex) / 20) + 0.05                    BrIndex = 0, 1, ..., 20
//
// so Bs runs from PointB(1) to 1.5 PointB(1) in 20 steps and Br from 0.05 T to Bs in 20 steps.
// Both 0.05 are the double constant, unrounded; each grid value is one rounding from its index.
// Every candidate with 1 > FitError widens the bounds, which start at HcLow = 100, BrLow = 5,
// BsLow = 5, HcHigh = 0, BrHigh = 0.05 (stored), BsHigh = PointB(1); when nothing is accepted
// they stay there and the fine grid runs downwards through that whole box.
inline Stored CoarseBs(Stored PointB1, Stored BsIndex) {
  return Store(((static_cast<Extended>(PointB1) * BsIndex) / 40) + PointB1);
}
inline Stored CoarseBr(Stored Bs, Stored BrIndex) {
  return Store((((static_cast<Extended>(Bs) - kPointZeroFive) * BrIndex) / 20) + kPointZeroFive);
}

// Every candidate of the coarse grid, Hc = 1 .. 100 outermost and Br innermost, in the order the
// search-bounds scan visits them.
std::vector<Candidate> CoarseGrid(const EnteredData& data);

struct BoundsScanResult {
  Bounds bounds;
  std::int64_t evaluated = 0;  // candidates evaluated
  std::int64_t accepted = 0;   // candidates with FitError below 1
  // What the skips leave of `evaluated`: the candidates whose evaluation was begun.
  std::int64_t examined = 0;
};

// Scans the fixed 100 x 21 x 21 grid and keeps, over the candidates with 1 > FitError, the
// smallest and largest value of each parameter. `workers` threads share the columns; the result
// does not depend on their number. Candidates that cannot have 1 > FitError are left out as in
// the fine search below; the result is that of full evaluations.
BoundsScanResult BoundsScan(const EnteredData& data, unsigned workers = 1);
BoundsScanResult BoundsScan(const EnteredData& data, WorkerPool& pool);

// The best candidate of the fine search; all 0 (and BestError 1) when none had FitError < 1.
struct BestResult {
  Stored BestBs = 0, BestBr = 0, BestHc = 0;
  Stored BestError = 1;
  friend bool operator==(const BestResult&, const BestResult&) = default;
};

// The selection rule: `c` with `FitError` replaces `best` only when BestError > FitError, so of
// equal errors the first one stays and NaN never wins. Returns whether `c` was kept.
inline bool KeepIfBetter(BestResult& best, Stored FitError, const Candidate& c) {
  if (!Gt(best.BestError, FitError)) return false;
  best.BestError = FitError;
  best.BestBs = c.Bs;
  best.BestBr = c.Br;
  best.BestHc = c.Hc;
  return true;
}

struct FineSearchResult {
  BestResult best;
  std::int64_t evaluated = 0;
  std::int64_t outer_passes = 0;   // Hc values visited
  std::int64_t middle_passes = 0;  // Bs values per Hc pass
  std::int64_t inner_passes = 0;   // Br values per Bs pass
  // What the skips leave of `evaluated`: the candidates whose evaluation was begun, and the point
  // deviations formed to find the passes of each column worth it. With several workers both
  // depend on their timing; the result does not.
  std::int64_t examined = 0;
  std::int64_t probes = 0;
};

// Receives the progress counter: called on the calling thread with Percent = 0, 1, ..., N - 1
// for N outer passes, in this order, each value once, never before that many passes are done
// (the fine search shows 0 when it starts and the others once its scan is complete).
using ProgressCounter = std::function<void(Stored Percent)>;

// The fine grid
// -------------
// The box in 100 steps per parameter, Hc outermost and Br innermost, each a counted loop
//
//   Hc from HcLow to HcHigh, step (HcHigh - HcLow) / 100
//   Bs from BsLow to BsHigh, step (BsHigh - BsLow) / 100
//   Br from BrLow to BrHigh, step (BrHigh - BrLow) / 100
//
// with the step formed in extended precision and stored once, and the counter a running sum
// rounded at every step (not Low + i step): 100 or 101 passes for any range wider than about
// 0.1 % of its larger end, one pass for a collapsed range, downwards when High is below Low. The
// search keeps the candidate with the strictly smallest FitError below 1, the earliest in visiting
// order on ties. Both scans work column by column (one (Bs, Br) pair with every Hc) and leave out
// what cannot change their result: the passes of a column where a point deviation alone rules
// the candidate out, found by a search along the column where that deviation is provably monotone
// in Hc (the proof is in search.cpp), those where the loss deviation alone rules it out, from a
// band that provably holds the model loss along the column (search/column.h), and candidates
// whose point part rules them out (FitErrorIfItMatters). The fine search takes the best FitError of
// a pilot over every tenth grid value as the first one known. The result is that of full
// evaluations for any number of workers.
FineSearchResult FineSearch(const EnteredData& data, const Bounds& bounds,
                            const ProgressCounter& progress, unsigned workers = 1);
FineSearchResult FineSearch(const EnteredData& data, const Bounds& bounds,
                            const ProgressCounter& progress, WorkerPool& pool);

}  // namespace corefit
