#include "search/search.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

#include "search/column.h"
#include "search/pool.h"

namespace corefit {
namespace {

// The counter values that a counted loop visits, in order.
std::vector<Stored> LoopValues(Extended start, Extended limit, Extended step) {
  std::vector<Stored> values;
  Stored counter = 0;
  CountedLoop(counter, start, limit, step, [&] { values.push_back(counter); });
  return values;
}

// Runs unit(u) for u = 0 .. units - 1, each once: on the calling thread alone with fewer than two
// workers, else on the calling thread and every pool thread that joins in time. Units are handed
// out in increasing order; every write a unit makes is visible to the caller when this returns.
template <class Unit>
void RunUnits(std::size_t units, WorkerPool& pool, Unit&& unit) {
  if (pool.workers() <= 1 || units <= 1) {
    for (std::size_t u = 0; u < units; ++u) unit(u);
    return;
  }
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t u; (u = next.fetch_add(1, std::memory_order_relaxed)) < units;) unit(u);
  };
  pool.Start(work);
  work();
  pool.Finish();
}

// Lowers `known` to `error` when `error` is smaller (the strict test of the selection rule).
void Lower(std::atomic<Stored>& known, Stored error) {
  Stored seen = known.load(std::memory_order_relaxed);
  while (Gt(seen, error) && !known.compare_exchange_weak(seen, error, std::memory_order_relaxed)) {
  }
}

// Lowers each Low bound and raises each High bound to include `b`'s, with the same strict tests
// as one accepted candidate.
void Include(Bounds& into, const Bounds& b) {
  if (Gt(into.HcLow, b.HcLow)) into.HcLow = b.HcLow;
  if (Gt(into.BrLow, b.BrLow)) into.BrLow = b.BrLow;
  if (Gt(into.BsLow, b.BsLow)) into.BsLow = b.BsLow;
  if (Lt(into.HcHigh, b.HcHigh)) into.HcHigh = b.HcHigh;
  if (Lt(into.BrHigh, b.BrHigh)) into.BrHigh = b.BrHigh;
  if (Lt(into.BsHigh, b.BsHigh)) into.BsHigh = b.BsHigh;
}

Bounds StartingBounds(const EnteredData& data) {
  Bounds b;
  b.HcLow = 100;
  b.BrLow = 5;
  b.BsLow = 5;
  b.HcHigh = 0;
  b.BrHigh = Store(kPointZeroFive);
  b.BsHigh = data.PointB(1);
  return b;
}

// Columns
// -------
// Both scans visit every (Bs, Br) pair with every Hc of their outer loop; a column is one pair
// with all those Hc. Along a column each point deviation d_i = PointDeviation(i), i = 1, 2, is
// monotone in Hc wherever the proof below holds, so the passes where |d_i| can still pass a
// scan's cutoff are one run of consecutive passes, and only that run is evaluated.
//
// Why d_i is monotone along a column. With Br, Bs and so the terms fixed, Hc enters the field
// FieldFromTerms(t.Field(i), Hc, Bs) only through
//   outer: E1 = Store(((-Hc) Outer) / OuterDivisor)
//   inner: E2 = Store(((Hc Bs) Inner) / InnerDivisor)
// and d_i = Store((PointH(i) - field) / PointH(i)). Each step is x -> round(x c), round(x / c)
// or round(PointH(i) - x) with c and PointH(i) fixed along the column, and rounding to nearest
// is monotone: for a finite c != 0 and a finite PointH(i) each step is non-decreasing or
// non-increasing in x over the reals and both infinities, and yields no NaN. So the field and d_i
// are monotone in Hc as long as the branch does not change, when
//   - every Hc of the run is positive and normal (at least 2^-126, finite), and the run's values
//     are strictly monotone in visiting order (a counted loop's are; it is checked);
//   - PointH(i) is finite and above 0 (d_i is then never NaN and non-increasing in the field);
//   - Outer is finite and not 0 and OuterDivisor finite, and on the inner branch Bs, Inner and
//     InnerDivisor are finite and not 0.
// The branch cannot switch within the run when the ratio r = (-Outer) / OuterDivisor, formed in
// extended precision (relative error 2^-64), lies outside 1 -+ 2^-20: E1 is Hc r within three
// roundings (2^-64, 2^-64, and 2^-24 for the store to a normal stored real), so for r < 1 - 2^-20
// it stays below Hc (also where it rounds into the subnormal range, which lies below every normal
// Hc): Hc > E1 and E2 is taken at every Hc. For r > 1 + 2^-20 it stays above Hc (or is +inf) and
// E1 is taken at every Hc. A zero OuterDivisor makes E1 an infinity whose sign does not depend on
// Hc: -inf takes E2 everywhere, +inf keeps E1 = +inf everywhere. Where a condition fails (an Hc
// that is 0, subnormal, negative or not finite; an entered field that is not above 0; terms that
// are not finite or are 0; a ratio too close to 1) the column, or the passes outside the run, are
// evaluated in full.
//
// Why the run is enough. d_i is monotone, so |d_i| falls and then rises along the run, and the
// passes where it passes a cutoff (1 > |d_i| and |d_i| <= AtMost) are consecutive: those that
// fail with d_i on its falling side form a prefix, those on its rising side a suffix, and both
// ends are found by a search on d_i alone (NarrowRun: where the ratio of field to Hc settles a
// pass for certain, without forming d_i; elsewhere from d_i itself). |d_i| <= FitError or
// FitError is NaN
// (FitErrorIfItMatters: each square d_i^2 is exact and the other one adds a term >= 0), so a pass
// whose |d_i| fails the cutoff taken when the column starts has a FitError that fails it too, or
// a NaN: the cutoffs only tighten while a scan runs, so it could be neither accepted nor kept.
//
// A pass outside the run where Hc is a zero is left out too: all three fields are then
// E1 = ((-Hc) Outer) / OuterDivisor as stored, a zero or NaN whatever the terms are (E2 would
// need Hc > E1), so the first deviation (PointH(1) - E1) / PointH(1) is 1 or NaN (NaN for an
// entered field that is 0, infinite or NaN), which fails 1 > |d1| and so every cutoff of a scan.
//
// The loss deviation is ruled on the same way, once the point deviations have narrowed the run:
// along a column the model loss is, up to a proven margin, Hc times a factor of the column, so
// the passes where the loss deviation alone fails the cutoff are a prefix and a suffix of the
// run, found from that factor without forming a loss (NarrowByLoss, search/column.h).

// The passes of a column in which Hc is positive and normal, as a range [first, last) of a
// strictly monotone run; first == last when there is none.
struct MonotoneRun {
  std::size_t first = 0, last = 0;
  bool upward = true;  // Hc grows along the run
  // With first < last: the smallest and largest Hc of the run, and the largest |ln Hc| there.
  Stored hc_min = 0, hc_max = 0;
  Extended largest_log_hc = 0;
  // With last - first > 1: passes per unit of Hc from the first pass to the last, for guesses.
  double passes_per_hc = 0;
  // The passes outside the run that a scan evaluates, in increasing order: all but those where
  // Hc is a zero (see Columns above).
  std::vector<std::size_t> outside;
};

MonotoneRun PositiveNormalRunOnly(const std::vector<Stored>& hc) {
  const auto positive_normal = [](Stored x) { return std::isnormal(x) && Gt(x, 0); };
  MonotoneRun run;
  while (run.first < hc.size() && !positive_normal(hc[run.first])) ++run.first;
  run.last = run.first;
  if (run.first == hc.size()) return run;
  ++run.last;
  // Extended while the values stay positive, normal and strictly ordered in one direction.
  run.upward = run.last < hc.size() && Gt(hc[run.last], hc[run.first]);
  while (run.last < hc.size() && positive_normal(hc[run.last]) &&
         (run.upward ? Gt(hc[run.last], hc[run.last - 1]) : Gt(hc[run.last - 1], hc[run.last]))) {
    ++run.last;
  }
  run.hc_min = std::min(hc[run.first], hc[run.last - 1]);
  run.hc_max = std::max(hc[run.first], hc[run.last - 1]);
  run.largest_log_hc = LargestLogOf(run.hc_min, run.hc_max);
  if (run.last - run.first > 1) {
    run.passes_per_hc = static_cast<double>(run.last - 1 - run.first) /
                        (static_cast<double>(hc[run.last - 1]) - hc[run.first]);
  }
  return run;
}

MonotoneRun PositiveNormalRun(const std::vector<Stored>& hc) {
  MonotoneRun run = PositiveNormalRunOnly(hc);
  for (std::size_t p = 0; p < hc.size(); ++p) {
    if ((p < run.first || p >= run.last) && hc[p] != 0) run.outside.push_back(p);
  }
  return run;
}

// The first pass in [low, high) where `holds` fails, `holds` being true on a prefix of them
// (high when it holds everywhere), searched outward from `guess` by doubling steps, then by
// bisection: a good guess costs two calls, any guess gives the same answer.
template <class Holds>
std::size_t FirstFailing(std::size_t low, std::size_t high, std::size_t guess, Holds&& holds) {
  // `in` holds (or is low - 1), `out` fails (or is high); the answer lies in (in, out].
  std::ptrdiff_t in = static_cast<std::ptrdiff_t>(low) - 1;
  std::ptrdiff_t out = static_cast<std::ptrdiff_t>(high);
  const auto g = static_cast<std::ptrdiff_t>(std::clamp(guess, low, high));
  if (g < out && holds(g)) {
    in = g;
    for (std::ptrdiff_t step = 1; in + 1 < out; step *= 2) {
      const std::ptrdiff_t next = std::min(in + step, out - 1);
      if (!holds(next)) {
        out = next;
        break;
      }
      in = next;
    }
  } else {
    out = g;
    for (std::ptrdiff_t step = 1; in + 1 < out; step *= 2) {
      const std::ptrdiff_t next = std::max(out - step, in + 1);
      if (holds(next)) {
        in = next;
        break;
      }
      out = next;
    }
  }
  while (out - in > 1) {
    const std::ptrdiff_t mid = in + (out - in) / 2;
    (holds(mid) ? in : out) = mid;
  }
  return static_cast<std::size_t>(out);
}

// Narrows [low, high), passes of the monotone run `run`, to those where the deviation d of the
// field with terms `t` against `entered` can pass 1 > |d| and |d| <= at_most, when d is
// monotone there; else leaves them. `probes` counts the deviations formed.
void NarrowRun(Stored entered, const FieldTerms& t, Stored Bs, const std::vector<Stored>& hc,
               const MonotoneRun& run, Stored at_most, std::size_t& low, std::size_t& high,
               std::int64_t& probes) {
  if (low >= high || !(std::isfinite(entered) && Gt(entered, 0))) return;
  const FieldShape shape = ShapeOf(t, Bs);
  if (!shape.monotone) return;
  // d = (entered - field) / entered falls as the field grows; along the run Hc grows or falls.
  const bool grows = shape.grows != run.upward;
  // The last two deviations formed, by pass: the searches for both ends look at the same passes.
  std::size_t seen_pass[2] = {hc.size(), hc.size()};
  Stored seen_d[2] = {0, 0};
  const auto d = [&](std::ptrdiff_t signed_pass) {
    const auto pass = static_cast<std::size_t>(signed_pass);
    for (int k = 0; k < 2; ++k) {
      if (seen_pass[k] == pass) return seen_d[k];
    }
    ++probes;
    const Stored value = RelativeDeviation(entered, FieldFromTerms(t, hc[pass], Bs));
    seen_pass[1] = seen_pass[0];
    seen_d[1] = seen_d[0];
    seen_pass[0] = pass;
    seen_d[0] = value;
    return value;
  };
  const auto fails = [&](Stored x) {
    const Stored a = std::fabs(x);
    return !Gt(1, a) || Gt(a, at_most);
  };
  // u = Hc ratio / entered, with d = 1 - u up to the roundings (see below).
  const Extended u_per_hc = shape.ratio / static_cast<Extended>(entered);
  // Where a pass lies, from the ratio alone where that is certain: kPasses, or the sign of d of a
  // pass that fails, or kUnsure. With u = Hc ratio / entered the deviation is d = 1 - u up to the
  // roundings: the field is Hc ratio within three extended roundings (2^-64 each) and one store
  // (2^-24, or 2^-150 absolute below the normal range; an overflow gives an infinite field, and u
  // is then beyond 2^100), d is (1 - field / entered) within two extended roundings and one store,
  // and u as formed here (Hc times ratio / entered) is within 2^-61 of its value. So |d - (1 - u)|
  // stays below 2^-22 (1 + |u|), and the margin taken is four times that: a pass whose |1 - u| is
  // farther than the margin from the cutoff passes or fails as it says, with d of the sign of 1 -
  // u.
  enum Place { kPasses, kFailsBelowZero, kFailsAboveZero, kUnsure };
  const Extended cutoff = Gt(at_most, 1) ? 1 : static_cast<Extended>(at_most);
  const auto place = [&](std::ptrdiff_t p) {
    if (!Gt(u_per_hc, 0) || !(cutoff >= 0)) return kUnsure;
    const Extended u = static_cast<Extended>(hc[static_cast<std::size_t>(p)]) * u_per_hc;
    const Extended off = std::fabs(1 - u), margin = 0x1p-20L * (1 + std::fabs(u));
    if (!std::isfinite(u) || !std::isfinite(margin)) return kUnsure;
    if (Gt(cutoff, off + margin)) return kPasses;
    if (Gt(off - margin, cutoff)) return Gt(u, 1) ? kFailsBelowZero : kFailsAboveZero;
    return kUnsure;
  };
  const auto on_side = [&](std::ptrdiff_t p, bool falling) {
    const Place where = place(p);
    if (where == kPasses) return false;
    if (where == kUnsure) {
      const Stored x = d(p);
      return fails(x) && (grows == falling ? Gt(0, x) : Gt(x, 0));
    }
    return (where == kFailsBelowZero) == (grows == falling);
  };
  // d is monotone, so where both ends of the range pass for certain every pass between them does,
  // and where both fail for certain with d of one sign every pass between them fails.
  const Place at_low = place(static_cast<std::ptrdiff_t>(low));
  if (at_low != kUnsure && at_low == place(static_cast<std::ptrdiff_t>(high - 1))) {
    if (at_low != kPasses) low = high;
    return;
  }
  // Where |1 - u| meets the cutoff, as passes of the run: only guesses.
  std::size_t guess_low = low, guess_high = high;
  if (Gt(u_per_hc, 0) && run.last - run.first > 1) {
    const double cutoff = std::min(1.0, static_cast<double>(at_most));
    const double first = hc[run.first];
    const double passes_per_hc = run.passes_per_hc;
    const double hc_per_u = 1 / static_cast<double>(u_per_hc);
    const auto pass_of = [&](double u) {
      const double f = (u * hc_per_u - first) * passes_per_hc;
      if (!std::isfinite(f)) return low;
      const double offset = std::clamp(f, 0.0, static_cast<double>(run.last - run.first));
      return run.first + static_cast<std::size_t>(offset + 0.5);
    };
    const std::size_t a = pass_of(1 - cutoff), b = pass_of(1 + cutoff);
    guess_low = std::min(a, b);
    guess_high = std::max(a, b) + 1;
  }
  // The passes that fail with d on its falling side come first, then those that can pass, then
  // those that fail on its rising side.
  low = FirstFailing(low, high, guess_low, [&](std::ptrdiff_t p) { return on_side(p, true); });
  high = FirstFailing(low, high, guess_high, [&](std::ptrdiff_t p) { return !on_side(p, false); });
}

// The first p in [from, to) where `holds`, false on a prefix of them and true after it, holds
// (to when it holds nowhere).
template <class Holds>
std::size_t FirstWhere(std::size_t from, std::size_t to, Holds&& holds) {
  while (from < to) {
    const std::size_t mid = from + (to - from) / 2;
    if (holds(mid)) {
      to = mid;
    } else {
      from = mid + 1;
    }
  }
  return from;
}

// Narrows [low, high), passes of the monotone run `run`, to those where the loss deviation can
// pass 1 > |L| and |L| <= at_most, by the column's loss band (LossCutOf in search/column.h): the
// passes it rules out lie above or below a threshold of Hc, so they are a prefix or a suffix of
// the run, where Hc is monotone.
void NarrowByLoss(const EnteredData& data, const PairTerms& t, Stored Bs,
                  const std::vector<Stored>& hc, const MonotoneRun& run, Stored at_most,
                  std::size_t& low, std::size_t& high) {
  if (low >= high) return;
  const LossCut cut =
      LossCutOf(LossAlongColumn(t, Bs, data.Frequency, run.hc_min, run.hc_max, run.largest_log_hc),
                data.LossMeasured, at_most);
  // Along an upward run the passes ruled out below come first, along a downward one those above.
  const auto leading = [&](std::size_t p) {
    return run.upward ? Gt(cut.Below, hc[p]) : Gt(hc[p], cut.Above);
  };
  const auto trailing = [&](std::size_t p) {
    return run.upward ? Gt(hc[p], cut.Above) : Gt(cut.Below, hc[p]);
  };
  low = FirstWhere(low, high, [&](std::size_t p) { return !leading(p); });
  high = FirstWhere(low, high, trailing);
}

// The candidates of the column of (Br, Bs) that a scan has to evaluate: visit(p, terms) for the
// passes p of `hc` outside `run` but those where Hc is a zero, and for those inside it where both
// point deviations and the loss deviation can pass 1 > |d| and |d| <= at_most, taken once when the
// column starts; the other passes of the run are left out (see Columns above). |d2| <= FitError as
// |d1| is: d2^2 is as exact a square as d1^2 and the sum d1^2 + d2^2 is the same either way. Each
// of the three narrows the run to the passes it lets through, which are consecutive, so the passes
// left are the same in any order: the column tries first the one that emptied the run of the last
// column (`first`, carried from column to column by the caller), as neighbouring columns are ruled
// out by the same figure, then the others in turn. The pair's terms are formed as far as the
// column needs them, each as PreparePair forms it. `probes` counts the deviations formed to find
// the passes.
// The narrowings in the order a column tries them after `first`. To add one: an enumerator, its
// place in kNarrowings and its case in ScanColumn's `narrow`.
enum class Narrowing { kSaturation, kKnee, kLoss };
constexpr Narrowing kNarrowings[] = {Narrowing::kSaturation, Narrowing::kKnee, Narrowing::kLoss};

template <class Visit>
void ScanColumn(const EnteredData& data, Stored Br, Stored Bs, const std::vector<Stored>& hc,
                const MonotoneRun& run, Stored at_most, Narrowing& first, std::int64_t& probes,
                Visit&& visit) {
  const bool outside = !run.outside.empty();
  PairTerms terms;
  std::size_t low = run.first, high = run.last;  // the passes of the run still to visit
  const auto narrow = [&](Narrowing n) {
    switch (n) {
      case Narrowing::kSaturation:
        PreparePairField(terms, data, Br, Bs, 1);
        NarrowRun(data.PointH(1), terms.Field(1), Bs, hc, run, at_most, low, high, probes);
        break;
      case Narrowing::kKnee:
        PreparePairField(terms, data, Br, Bs, 2);
        NarrowRun(data.PointH(2), terms.Field(2), Bs, hc, run, at_most, low, high, probes);
        break;
      case Narrowing::kLoss:
        PreparePairField(terms, data, Br, Bs, 3);
        PreparePairLoss(terms, Br, Bs);
        NarrowByLoss(data, terms, Bs, hc, run, at_most, low, high);
        break;
    }
  };
  // Whether the narrowing empties what is left of the run; the next column then tries it first.
  const auto empties = [&](Narrowing n) {
    const bool before = low < high;
    narrow(n);
    if (!(low == high && !outside)) return false;
    if (before) first = n;
    return true;
  };
  if (empties(first)) return;
  for (const Narrowing n : kNarrowings) {
    if (n != first && empties(n)) return;
  }
  std::size_t k = 0;
  for (; k < run.outside.size() && run.outside[k] < run.first; ++k) visit(run.outside[k], terms);
  for (std::size_t p = low; p < high; ++p) visit(p, terms);
  for (; k < run.outside.size(); ++k) visit(run.outside[k], terms);
}

// Columns per unit of work: enough work to keep the hand-out rare (a few microseconds), small
// enough to share out evenly, so that a worker the system stops for a while holds up little. A
// coarse column costs about as much as twenty fine ones (its cutoff stays at 1).
constexpr std::size_t kCoarseColumnsPerUnit = 2;
constexpr std::size_t kFineColumnsPerUnit = 24;

std::size_t UnitsFor(std::size_t columns, std::size_t per_unit) {
  return (columns + per_unit - 1) / per_unit;
}

// What one unit of the coarse scan found.
struct CoarseUnit {
  Bounds bounds;
  std::int64_t accepted = 0, examined = 0;
};

// The best candidate that one unit of the fine search evaluated, and its place in visiting order
// ((Hc pass x Bs values + Bs pass) x Br values + Br pass).
struct FineUnit {
  BestResult best;
  std::uint64_t order = std::numeric_limits<std::uint64_t>::max();
  std::int64_t probes = 0, examined = 0;
};

// Keeps `c` when its FitError is below 1 and below the kept one's, or equal to it and earlier
// in visiting order: over any set of candidates, in any order, this keeps the first in visiting
// order of those with the smallest FitError below 1, which is what the plain loop's strict
// `BestError > FitError` keeps. Equal means equal as reals, so a +0 and a -0 tie.
bool KeepIfFirstBest(FineUnit& kept, Stored FitError, const Candidate& c, std::uint64_t order) {
  if (!Gt(1, FitError)) return false;
  const bool earlier_tie = !Gt(FitError, kept.best.BestError) &&
                           !Gt(kept.best.BestError, FitError) && order < kept.order;
  if (!Gt(kept.best.BestError, FitError) && !earlier_tie) return false;
  kept.best = {.BestBs = c.Bs, .BestBr = c.Br, .BestHc = c.Hc, .BestError = FitError};
  kept.order = order;
  return true;
}

// The pilot of the fine search: the smallest FitError below 1 over every tenth value of each of
// its loops, or 1 when none is below 1. These candidates belong to the fine grid, so the value is
// a FitError that the grid holds, and the fine search may start `known` from it: the narrow runs
// that it gives every column from the start are what makes the column skip pay.
Stored PilotError(const EnteredData& data, const std::vector<Stored>& hc,
                  const std::vector<Stored>& bs, const std::vector<Stored>& br) {
  constexpr std::size_t kEvery = 10;
  Stored best = BestResult{}.BestError;
  for (std::size_t i = kEvery / 2; i < bs.size(); i += kEvery) {
    for (std::size_t j = kEvery / 2; j < br.size(); j += kEvery) {
      const PairTerms terms = PreparePair(data, br[j], bs[i]);
      for (std::size_t p = kEvery / 2; p < hc.size(); p += kEvery) {
        const Candidate c{.Hc = hc[p], .Br = br[j], .Bs = bs[i]};
        const Stored FitError = FitErrorIfItMatters(data, terms, c, {.Below = best});
        if (Gt(best, FitError)) best = FitError;
      }
    }
  }
  return best;
}

}  // namespace

std::vector<Candidate> CoarseGrid(const EnteredData& data) {
  std::vector<Candidate> grid;
  Candidate c;
  Stored BsIndex = 0;
  Stored BrIndex = 0;
  CountedLoop(c.Hc, 1, 100, 1, [&] {
    CountedLoop(BsIndex, 0, 20, 1, [&] {
      c.Bs = CoarseBs(data.PointB(1), BsIndex);
      CountedLoop(BrIndex, 0, 20, 1, [&] {
        c.Br = CoarseBr(c.Bs, BrIndex);
        grid.push_back(c);
      });
    });
  });
  return grid;
}

BoundsScanResult BoundsScan(const EnteredData& data, unsigned workers) {
  WorkerPool pool(workers);
  return BoundsScan(data, pool);
}

BoundsScanResult BoundsScan(const EnteredData& data, WorkerPool& pool) {
  // The grid loops have constant limits and steps, so every entry visits the same counters.
  const std::vector<Stored> hc_values = LoopValues(1, 100, 1);
  const std::vector<Stored> bs_index = LoopValues(0, 20, 1);
  const std::vector<Stored> br_index = LoopValues(0, 20, 1);
  const MonotoneRun run = PositiveNormalRun(hc_values);
  const std::size_t row = br_index.size();
  const std::size_t columns = bs_index.size() * row;

  // Each unit scans kCoarseColumnsPerUnit columns, the terms of each pair formed once, on local
  // copies.
  // The bounds are the smallest and largest values over the accepted candidates. Those values
  // have no two different forms of one real: an accepted candidate has a finite FitError and so
  // no NaN parameter, Hc is 1 .. 100, every Bs is a zero of the sign of PointB(1) or no zero, and
  // a Br of 0 can only be a sum that cancels exactly, +0. So the strict tests of Include give the
  // same bounds in any order of the candidates, and the units' bounds merge in any order.
  std::vector<CoarseUnit> units(UnitsFor(columns, kCoarseColumnsPerUnit));
  RunUnits(units.size(), pool, [&](std::size_t u) {
    const EnteredData entered = data;
    CoarseUnit unit;
    unit.bounds = StartingBounds(entered);
    std::int64_t probes = 0;
    Narrowing first = Narrowing::kSaturation;
    const std::size_t end = std::min(columns, (u + 1) * kCoarseColumnsPerUnit);
    for (std::size_t q = u * kCoarseColumnsPerUnit; q < end; ++q) {
      Candidate c;
      c.Bs = CoarseBs(entered.PointB(1), bs_index[q / row]);
      c.Br = CoarseBr(c.Bs, br_index[q % row]);
      ScanColumn(entered, c.Br, c.Bs, hc_values, run, std::numeric_limits<Stored>::infinity(),
                 first, probes, [&](std::size_t p, const PairTerms& terms) {
                   c.Hc = hc_values[p];
                   ++unit.examined;
                   if (Gt(1, FitErrorIfItMatters(entered, terms, c, {.Below = 1}))) {
                     ++unit.accepted;
                     Include(unit.bounds, {.HcLow = c.Hc,
                                           .HcHigh = c.Hc,
                                           .BsLow = c.Bs,
                                           .BsHigh = c.Bs,
                                           .BrLow = c.Br,
                                           .BrHigh = c.Br});
                   }
                 });
    }
    units[u] = unit;
  });

  BoundsScanResult result;
  result.bounds = StartingBounds(data);
  for (const CoarseUnit& unit : units) {
    if (unit.accepted > 0) Include(result.bounds, unit.bounds);
    result.accepted += unit.accepted;
    result.examined += unit.examined;
  }
  result.evaluated = static_cast<std::int64_t>(hc_values.size() * columns);
  return result;
}

FineSearchResult FineSearch(const EnteredData& data, const Bounds& bounds,
                            const ProgressCounter& progress, unsigned workers) {
  WorkerPool pool(workers);
  return FineSearch(data, bounds, progress, pool);
}

FineSearchResult FineSearch(const EnteredData& data, const Bounds& b,
                            const ProgressCounter& progress, WorkerPool& pool) {
  // The middle and inner loops are entered with the same bounds every time, so they visit the
  // same counter values on every entry: those are computed once.
  const auto steps = [](Stored low, Stored high) {
    return LoopValues(low, high, (static_cast<Extended>(high) - low) / 100);
  };
  const std::vector<Stored> hc_values = steps(b.HcLow, b.HcHigh);
  const std::vector<Stored> bs_values = steps(b.BsLow, b.BsHigh);
  const std::vector<Stored> br_values = steps(b.BrLow, b.BrHigh);
  const MonotoneRun run = PositiveNormalRun(hc_values);
  const std::size_t row = br_values.size();
  const std::size_t columns = bs_values.size() * row;

  Stored Percent = 0;
  const auto show = [&] {
    progress(Percent);
    Percent = Store(1 + static_cast<Extended>(Percent));
  };
  show();  // no pass is done yet

  // Each unit scans kFineColumnsPerUnit columns, the terms of each pair formed in the unit, and
  // keeps the best candidate it evaluated with its place in visiting order. A candidate is left out
  // only when it cannot be the first in visiting order with the smallest FitError below 1 of the
  // whole grid: its FitError is 1 or more, NaN, or strictly above `known`, the smallest FitError
  // that any unit has evaluated so far (its column's run, or FitErrorIfItMatters). That candidate
  // is therefore evaluated, its unit keeps it (nothing evaluated beats it or ties it earlier), and
  // the merge of the units with the same rule returns it, for any number of workers and any
  // timing. The progress counter follows once every pass is done.
  std::vector<FineUnit> units(UnitsFor(columns, kFineColumnsPerUnit));
  std::atomic<Stored> known{PilotError(data, hc_values, bs_values, br_values)};
  RunUnits(units.size(), pool, [&](std::size_t u) {
    const EnteredData entered = data;
    FineUnit unit;
    Narrowing first = Narrowing::kSaturation;
    const std::size_t end = std::min(columns, (u + 1) * kFineColumnsPerUnit);
    for (std::size_t q = u * kFineColumnsPerUnit; q < end; ++q) {
      Candidate c;
      c.Bs = bs_values[q / row];
      c.Br = br_values[q % row];
      ScanColumn(entered, c.Br, c.Bs, hc_values, run, known.load(std::memory_order_relaxed), first,
                 unit.probes, [&](std::size_t p, const PairTerms& terms) {
                   c.Hc = hc_values[p];
                   ++unit.examined;
                   const Stored FitError = FitErrorIfItMatters(
                       entered, terms, c,
                       {.Below = 1, .AtMost = known.load(std::memory_order_relaxed)});
                   if (KeepIfFirstBest(unit, FitError, c, p * columns + q)) Lower(known, FitError);
                 });
    }
    units[u] = unit;
  });

  FineSearchResult result;
  FineUnit merged;
  for (const FineUnit& unit : units) {
    KeepIfFirstBest(merged, unit.best.BestError,
                    {.Hc = unit.best.BestHc, .Br = unit.best.BestBr, .Bs = unit.best.BestBs},
                    unit.order);
    result.examined += unit.examined;
    result.probes += unit.probes;
  }
  result.best = merged.best;
  for (std::size_t p = 1; p < hc_values.size(); ++p) show();

  result.outer_passes = static_cast<std::int64_t>(hc_values.size());
  result.middle_passes = static_cast<std::int64_t>(bs_values.size());
  result.inner_passes = static_cast<std::int64_t>(br_values.size());
  result.evaluated = result.outer_passes * result.middle_passes * result.inner_passes;
  return result;
}

}  // namespace corefit
