// The cost floor of one candidate: what the x87 operations that a candidate's evaluation cannot
// avoid cost on this processor when nothing else is in the way.
//
// Once the Hc-free terms of a (Br, Bs) pair are shared, one candidate still needs, per the fixed
// order of operations: the three outer fields (a multiplication, a division and a store each), the
// inner field where it is taken (two multiplications, a division, a store), two field deviations
// (subtraction, division, store), the four loss terms and the loss (two logarithms, four divisions,
// about fifty additions and multiplications, five stores), the loss deviation (one division) and
// the fit error (three squares, two additions, a square root, a store).
//
// BM_X87 measures each operation's reciprocal throughput over four independent chains;
// BM_CandidateFloor runs that operation mix for four independent "candidates" at once, so the
// processor can overlap everything: its time per candidate is the floor the real evaluation is
// compared with.
#include <benchmark/benchmark.h>

#include "numeric/numeric.h"

namespace corefit {
namespace {

enum Op { kDiv, kSqrt, kLn, kMul, kStore };

template <Op op>
[[gnu::always_inline]] inline Extended Apply(Extended x) {
  if constexpr (op == kDiv) return 1.0000001L / x;
  if constexpr (op == kSqrt) return std::sqrt(x) + 0.5L;
  if constexpr (op == kLn) return Ln(x) + 2.5L;
  if constexpr (op == kMul) return x * 1.0000001L;
  if constexpr (op == kStore) return Store(x * 1.0000001L);
}

template <Op op>
void BM_X87(benchmark::State& state) {
  Extended a = 1.1L, b = 1.2L, c = 1.3L, d = 1.4L;
  for (auto _ : state) {
    for (int i = 0; i < 25; ++i) {
      a = Apply<op>(a);
      b = Apply<op>(b);
      c = Apply<op>(c);
      d = Apply<op>(d);
    }
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(c);
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_X87<kDiv>)->Name("BM_X87/fdiv");
BENCHMARK(BM_X87<kSqrt>)->Name("BM_X87/fsqrt+fadd");
BENCHMARK(BM_X87<kLn>)->Name("BM_X87/fldln2+fyl2x+fadd");
BENCHMARK(BM_X87<kMul>)->Name("BM_X87/fmul");
BENCHMARK(BM_X87<kStore>)->Name("BM_X87/fmul+store+load");

// The unavoidable operations of one candidate, on one value chain per candidate.
[[gnu::always_inline]] inline Stored CandidateOps(Extended x) {
  Stored s = 0;
  for (int i = 0; i < 3; ++i) s = Store((x * 1.5L) / (x + i));   // outer fields
  s = Store(((x * s) * 1.25L) / (x + 2));                        // inner field, where taken
  for (int i = 0; i < 2; ++i) s = Store((x - s) / (x + i + 3));  // field deviations
  Extended m = x;
  for (int i = 0; i < 12; ++i) m = (m * 1.0000001L) + 0.5L;  // loss term products and sums
  const Extended la = Ln(m), lb = Ln(m + 1);
  Stored t[4];
  for (int i = 0; i < 4; ++i) {
    Extended u = m;
    for (int j = 0; j < 3; ++j) u = (u * 0.999999L) - 0.25L;  // more loss products and sums
    t[i] = Store((u * (i < 2 ? (i == 0 ? la : lb) : m)) / (u + 1));
  }
  const Stored loss = Store((2 * (((Extended(t[0]) - t[2]) - t[1]) - t[3])) * x);
  const Stored dev = Store((x - loss) / x);
  return Store(
      std::sqrt((Power<2>(Extended(s)) + Power<2>(Extended(s))) + Power<2>(Extended(dev))));
}

void BM_CandidateFloor(benchmark::State& state) {
  Extended a = 1.1L, b = 1.2L, c = 1.3L, d = 1.4L;
  for (auto _ : state) {
    for (int i = 0; i < 25; ++i) {
      // Independent candidates: the result only feeds the next round's input lightly.
      const Stored ra = CandidateOps(a), rb = CandidateOps(b), rc = CandidateOps(c),
                   rd = CandidateOps(d);
      a = 1.1L + ra * 1e-30L;
      b = 1.2L + rb * 1e-30L;
      c = 1.3L + rc * 1e-30L;
      d = 1.4L + rd * 1e-30L;
    }
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(c);
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_CandidateFloor);

}  // namespace
}  // namespace corefit
