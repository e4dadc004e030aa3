// Both scans as plain nested counted loops with one EvaluateCandidate per candidate and nothing
// shared or skipped: what the optimised scans must reproduce bit for bit.
#pragma once

#include <algorithm>
#include <vector>

#include "search/search.h"

namespace corefit::testing {

inline BoundsScanResult ReferenceBoundsScan(const EnteredData& data) {
  std::vector<Candidate> accepted;
  BoundsScanResult r;
  Candidate c;
  Stored BsIndex = 0, BrIndex = 0;
  CountedLoop(c.Hc, 1, 100, 1, [&] {
    CountedLoop(BsIndex, 0, 20, 1, [&] {
      c.Bs = CoarseBs(data.PointB(1), BsIndex);
      CountedLoop(BrIndex, 0, 20, 1, [&] {
        c.Br = CoarseBr(c.Bs, BrIndex);
        ++r.evaluated;
        if (Gt(1, EvaluateCandidate(data, c).FitError)) accepted.push_back(c);
      });
    });
  });
  r.accepted = static_cast<std::int64_t>(accepted.size());
  // The box spans the accepted candidates and the starting bounds. An accepted candidate has a
  // finite FitError and so finite parameters, for which std::min and std::max agree with the
  // program's comparisons.
  Bounds& b = r.bounds;
  b = {.HcLow = 100,
       .HcHigh = 0,
       .BsLow = 5,
       .BsHigh = data.PointB(1),
       .BrLow = 5,
       .BrHigh = Store(kPointZeroFive)};
  for (const Candidate& a : accepted) {
    b = {.HcLow = std::min(b.HcLow, a.Hc),
         .HcHigh = std::max(b.HcHigh, a.Hc),
         .BsLow = std::min(b.BsLow, a.Bs),
         .BsHigh = std::max(b.BsHigh, a.Bs),
         .BrLow = std::min(b.BrLow, a.Br),
         .BrHigh = std::max(b.BrHigh, a.Br)};
  }
  return r;
}

// `seen(c, FitError)` is called for every candidate in visiting order.
template <class Seen>
BestResult ReferenceFineSearch(const EnteredData& data, const Bounds& b, Seen&& seen) {
  BestResult best;
  Candidate c;
  const auto step = [](Stored low, Stored high) {
    return (static_cast<Extended>(high) - low) / 100;
  };
  CountedLoop(c.Hc, b.HcLow, b.HcHigh, step(b.HcLow, b.HcHigh), [&] {
    CountedLoop(c.Bs, b.BsLow, b.BsHigh, step(b.BsLow, b.BsHigh), [&] {
      CountedLoop(c.Br, b.BrLow, b.BrHigh, step(b.BrLow, b.BrHigh), [&] {
        const Stored FitError = EvaluateCandidate(data, c).FitError;
        seen(c, FitError);
        if (Gt(best.BestError, FitError)) {
          best.BestError = FitError;
          best.BestBs = c.Bs;
          best.BestBr = c.Br;
          best.BestHc = c.Hc;
        }
      });
    });
  });
  return best;
}

inline BestResult ReferenceFineSearch(const EnteredData& data, const Bounds& b) {
  return ReferenceFineSearch(data, b, [](const Candidate&, Stored) {});
}

}  // namespace corefit::testing
