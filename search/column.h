// What the scans know of a column of candidates (one Br, Bs pair with every Hc) before they
// evaluate it: how a model field goes along Hc, and the band that holds the model loss.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "model/model.h"

namespace corefit {

inline bool FiniteNonZero(Extended x) {
  return std::isfinite(x) && x != 0;
}

// How a field FieldFromTerms(t, Hc, Bs) behaves over positive normal Hc when one branch is taken
// at every Hc (the conditions of the column proof in search.cpp): which way it goes, and the
// ratio of field to Hc (up to the roundings).
struct FieldShape {
  bool monotone = false;
  bool grows = false;  // the field grows with Hc (false also for a constant field)
  Extended ratio = 0;  // field / Hc, or 0 for a constant field
};

inline FieldShape ShapeOf(const FieldTerms& t, Stored Bs) {
  if (!FiniteNonZero(t.Outer) || !std::isfinite(t.OuterDivisor)) return {};
  if (t.OuterDivisor == 0) {
    // (-Hc) Outer has the sign of -Outer for every Hc > 0; divided by a signed zero it is -inf
    // when exactly one of -Outer and OuterDivisor is negative.
    const bool minus_infinity = std::signbit(-t.Outer) != std::signbit(t.OuterDivisor);
    if (!minus_infinity) return {.monotone = true};  // E1 = +inf at every Hc
  } else {
    constexpr Extended kMargin = 0x1p-20L;
    const Extended r = -t.Outer / t.OuterDivisor;
    // E1 at every Hc: (-Hc) Outer / OuterDivisor grows with Hc when Outer and OuterDivisor have
    // opposite signs.
    if (Gt(r, 1 + kMargin)) return {.monotone = true, .grows = Gt(r, 0), .ratio = r};
    if (!Gt(1 - kMargin, r)) return {};
  }
  // E2 at every Hc: (Hc Bs) Inner / InnerDivisor grows with Hc when an even number of the three
  // factors is negative.
  if (!FiniteNonZero(Bs) || !FiniteNonZero(t.Inner) || !FiniteNonZero(t.InnerDivisor)) return {};
  const bool negative = std::signbit(Bs) != (std::signbit(t.Inner) != std::signbit(t.InnerDivisor));
  return {.monotone = true, .grows = !negative, .ratio = Bs * t.Inner / t.InnerDivisor};
}

// The loss along a column
// -----------------------
// The band: for every Hc = h of a range of positive normal values (hc_min .. hc_max), the model
// loss LossModel that EvaluatePrepared forms is NaN or infinite, or lies within
//
//   h Low - Slack  <=  LossModel  <=  h High + Slack.
//
// Why. Along the column Br, Bs, k = Bs / Br - 1 (the extended t.k) and the frequency f are fixed.
// Take the exact real loss of the formulas of LossWithRatio at the stored h and peak field
// m = PointH(6), with (Hc - Hm) / ((Hc 2) - (Hm 2)) = 1/2 in LossTermB:
//
//   F(h, m) = 2 f ((A - B) - C - D),  A - B = Bs h (2 - k ln(gA / gB)),
//   gA = h v, gB = h u, u = k + p - 1, v = k + p + 1, p = m / h,
//   C = Bs h p (1 - p) / u,  D = Bs h p (p + 1) / v.
//
// 1. F is homogeneous of degree 1, F(h, m) = h Lambda(m / h), because the ln h of ln gA and
//    ln gB cancel: Lambda(p) = 2 f Bs (2 - k ln(v / u) - p (1 - p) / u - p (p + 1) / v).
// 2. F is monotone in m where u > 0: dF/dm = 8 Bs f h^2 k m (h k + m) / (gA gB)^2 has the sign
//    of k, as h k + m = h (u + 1) > 0 (F is smooth across m = h, where only the program's 0 / 0
//    is NaN).
// 3. m / h lies in [p_lo, p_hi] = ratio (1 -+ 2^-22): the field of the branch that ShapeOf found
//    taken at every Hc is Hc ratio within four extended roundings (2^-64 each) and one store to
//    a normal stored real (2^-24); normal and finite because hc_min p_lo > 2^-125 and
//    hc_max p_hi < 2^120. So by 1 and 2, F(h, m) lies between h Lambda(p_lo) and h Lambda(p_hi).
// 4. Cancellation: u_lo > 2^-20 (|k| + 1 + p_hi) at p_lo (and so u > 0 on the whole interval).
//    Every sum the loss forms of k h, h and m (gA, gB, k h + m - h, k h + h + m) is then within
//    2^-42 of its value, as its value h u, h v or h (u + 1) is at least 2^-20 of the sum of the
//    parts' sizes; (h 2) - (m 2) and Hc - Hm are within 2^-64.
// 5. The program's LossModel is F within 2^-22 2 f h M + (8 f + 1) 2^-150, with
//      M = Bs (3 + 4 p_hi + p_hi max|1 - p| / u_lo + p_hi (p_hi + 1) / v_lo
//              + |k| (1 + 4 Lh + 2 La + 2 Lb)),
//    Lh = max |ln h| over the range, La >= max |ln v|, Lb >= max |ln u| over [p_lo, p_hi]. The four
//    terms as exact reals are at most h Bs ((1 + p) + |k| (Lh + La)), h Bs (|p - 1| + |k| (Lh +
//    Lb)), h Bs p |1 - p| / u and h Bs p (p + 1) / v. Each store adds 2^-24 of its term (and
//    2^-150 below the normal range); the three subtractions, the product with f and the store of
//    LossModel another 2^-24 of their sum. The extended steps before the stores add less than
//    2^-40 h Bs (1 + p + |k| (1 + 2 Lh + La + Lb)), by 4 and because Ln is within 2^-61 of ln.
// 6. Lambda as formed here, in extended precision at p_lo and p_hi, is within 2^-40 2 f M of its
//    value, by the same bound on u.
// Low and High are the smaller and the larger Lambda widened by 2^-20 2 f M, more than 5 and 6
// need; Slack is (f + 1) 2^-146. An overflow anywhere (a term or the loss beyond the stored
// range) leaves the loss, its deviation and FitError infinite or NaN.
//
// The loss is NaN at every Hc, and the band says `nan`, in two more cases. Where u_hi < -2^-20
// (|k| + 1 + p_hi), gB as formed is negative at every Hc (by 4), and so its Ln. Where the ratio
// r = -Outer / OuterDivisor of the peak field's outer root, formed in extended precision, is
// within 2^-26 of 1, that root ((-Hc) Outer) / OuterDivisor is Hc (1 + e), |e| < 2^-25, and stores
// as Hc itself at every positive normal Hc, so the field is Hc (E2 needs Hc > E1): LossTermB
// is then 0 / 0 (or NaN times 0, over 0), NaN. That is the case of every column with Br = Bs. Where
// a condition fails (f or Bs not finite and above 0, k not finite, the field's branch not the same
// at every Hc or its ratio not above 0, the range's peak field outside the normal range, u too
// close to 0) it holds nothing.
struct LossBand {
  bool holds = false;
  bool nan = false;            // the loss is NaN at every Hc of the range
  Extended Low = 0, High = 0;  // W/m^3 per A/m of Hc
  Extended Slack = 0;          // W/m^3
};

// A bound on |ln x| for a finite x > 0 without a logarithm or a library call: with x = m 2^e,
// 1 <= m < 2, |ln x| <= |e| ln 2 + ln m < (|e| + 1) 0.7. e is read from the extended format's
// biased exponent (its bytes 8 and 9, little-endian); for a subnormal extended x the field is 0
// and the bound is larger still.
inline Extended LogBound(Extended x) {
  static_assert(std::numeric_limits<Extended>::digits == 64 && sizeof(Extended) >= 10);
  std::uint16_t sign_exponent = 0;
  std::memcpy(&sign_exponent, reinterpret_cast<const unsigned char*>(&x) + 8, 2);
  const int e = (sign_exponent & 0x7fff) - 16383;
  return (std::abs(e) + 1) * 0.7L;
}

// Lh of the band for the range hc_min .. hc_max (positive normal values): the largest |ln Hc|.
inline Extended LargestLogOf(Stored hc_min, Stored hc_max) {
  return std::max(std::fabs(Ln(hc_min)), std::fabs(Ln(hc_max)));
}

inline LossBand LossAlongColumn(const PairTerms& t, Stored Bs, Stored frequency, Stored hc_min,
                                Stored hc_max, Extended largest_log_hc) {
  const FieldTerms& peak = t.Field(3);
  if (std::isfinite(peak.Outer) && FiniteNonZero(peak.OuterDivisor) &&
      Gt(0x1p-26L, std::fabs(-peak.Outer / peak.OuterDivisor - 1))) {
    return {.nan = true};  // the peak field is Hc itself
  }
  const Extended f = frequency, k = t.k, bs = Bs;
  const auto positive = [](Extended x) { return std::isfinite(x) && Gt(x, 0); };
  if (!positive(f) || !positive(bs) || !std::isfinite(k)) return {};
  const FieldShape shape = ShapeOf(t.Field(3), Bs);
  if (!shape.monotone || !positive(shape.ratio)) return {};
  constexpr Extended kRatioSlack = 0x1p-22L;
  const Extended p_lo = shape.ratio * (1 - kRatioSlack), p_hi = shape.ratio * (1 + kRatioSlack);
  if (!Gt(hc_min * p_lo, 0x1p-125L) || !Gt(0x1p120L, hc_max * p_hi)) return {};
  const Extended u_lo = (k + p_lo) - 1, u_hi = (k + p_hi) - 1;
  const Extended kabs = std::fabs(k), cancellation = 0x1p-20L * ((kabs + 1) + p_hi);
  if (Gt(-u_hi, cancellation)) return {.nan = true};
  if (!Gt(u_lo, cancellation)) return {};

  // v = u + 2 and u grow with p, so |ln| is largest at an end.
  const Extended v_lo = u_lo + 2, v_hi = u_hi + 2;
  const Extended La = std::max(LogBound(v_lo), LogBound(v_hi));
  const Extended Lb = std::max(LogBound(u_lo), LogBound(u_hi));
  const Extended one_minus_p = std::max(std::fabs(1 - p_lo), std::fabs(1 - p_hi));
  const Extended M = bs * ((3 + 4 * p_hi + p_hi * one_minus_p / u_lo + p_hi * (p_hi + 1) / v_lo) +
                           kabs * (1 + 4 * largest_log_hc + 2 * La + 2 * Lb));
  const Extended margin = 0x1p-20L * 2 * f * M;
  const auto lambda = [&](Extended p, Extended u) {
    const Extended v = (k + p) + 1;
    return 2 * f * bs * (((2 - k * Ln(v / u)) - p * (1 - p) / u) - p * (p + 1) / v);
  };
  const Extended at_lo = lambda(p_lo, u_lo), at_hi = lambda(p_hi, u_hi);
  LossBand band{.holds = true,
                .Low = std::min(at_lo, at_hi) - margin,
                .High = std::max(at_lo, at_hi) + margin,
                .Slack = (f + 1) * 0x1p-146L};
  if (!std::isfinite(band.Low) || !std::isfinite(band.High)) return {};
  return band;
}

// The candidates the loss deviation alone rules out
// -------------------------------------------------
// For a column whose band is `band`: every Hc = h of the band's range with h above Above or below
// Below (the program's strict comparisons; NaN rules nothing out) has a loss deviation
// L = LossDeviation with |L| > min(1, at_most), or NaN, and so fails 1 > |L| or |L| <= at_most.
//
// Why. With y = LossModel / LossMeasured, L is Store((LossMeasured - LossModel) / LossMeasured),
// (1 - y) within two extended roundings and a store: |L| >= |1 - y| (1 - 2^-23) - 2^-150, or L
// is infinite or NaN. So with c = min(1, at_most) and c2 = c (1 + 2^-21) + 2^-140, |1 - y| > c2
// makes |L| > c. By the band, for h > 0 and P = LossMeasured > 0,
//   y - 1 > c2  when  h Low > P (1 + c2) + Slack                (the loss too high)
//   1 - y > c2  when  h High < P (1 - c2) - Slack                (the loss too low)
// each a half-line of h, above or below a threshold (High < 0 turns the second one round). The
// thresholds, formed in extended precision, are moved by 2^-40 of their size the safe way, far
// more than their roundings. A band that is NaN rules out every Hc.
struct LossCut {
  Extended Above = kInfinity, Below = -kInfinity;
};

inline LossCut LossCutOf(const LossBand& band, Stored LossMeasured, Stored at_most) {
  if (band.nan) return {.Above = -kInfinity};
  const Extended P = LossMeasured;
  if (!band.holds || !(std::isfinite(P) && Gt(P, 0)) || Lt(at_most, 0)) return {};
  const Extended c = Gt(at_most, 1) ? 1 : static_cast<Extended>(at_most);
  const Extended c2 = c * (1 + 0x1p-21L) + 0x1p-140L;
  constexpr Extended kSafe = 0x1p-40L;
  LossCut cut;
  if (Gt(band.Low, 0)) {
    const Extended x = (P * (1 + c2) + band.Slack) / band.Low;
    cut.Above = x + kSafe * std::fabs(x);
  }
  const Extended too_low = P * (1 - c2) - band.Slack;
  if (Gt(band.High, 0)) {
    const Extended x = too_low / band.High;
    cut.Below = x - kSafe * std::fabs(x);
  } else if (Gt(0, band.High)) {
    const Extended x = too_low / band.High;
    const Extended above = x + kSafe * std::fabs(x);
    if (Gt(cut.Above, above)) cut.Above = above;
  }
  return cut;
}

}  // namespace corefit
