// Where the model's field and loss formulas mean something, and what the entered values say of
// themselves: the exact rules the warnings of a fit are made of, and the warnings' texts.
//
// Every rule here is a small pure function of stored values, exact where it compares: the
// warnings of a fit are built from them, and so is anything else that has to keep to the region
// where the model holds.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/model.h"

namespace corefit {

// The model's mean curve M(H) = (J_up(H) + J_down(H)) / 2 is odd and increasing, and
//
//   M(Hc) = Bs Br / (Bs + Br),
//
// so the peak field Hm at the loss figure's peak induction Bpk (the H with M(H) = Bpk) lies above
// Hc exactly when
//
//   Bpk (Bs + Br) > Bs Br,   that is   Bpk Bs + Bpk Br - Bs Br > 0.
//
// The loss expression is the energy of the loop only for Hm > Hc; at Hm = Hc it is 0 / 0, below
// it it is no energy at all (it can be far off or negative). The test is exact on the stored
// values: each of the three products of two stored reals is exact in the extended format, and
// the sign of their sum is found without rounding (ExactSign). It holds for the candidates a fit
// can give, Hc > 0 and 0 < Br < Bs; for any other candidate (or a value that is not finite) it is
// false, since no loop of the loss formula belongs to it. Hc itself does not enter the test.
bool PeakFieldAboveHc(const Candidate& c, Stored peak_b);

// The loss figure's peak induction is at or above the model's Bs, as stored: no field of the
// model reaches it (the field formula falls back to a root outside its own range). A peak
// induction that is not a number counts as above.
bool PeakAtOrAboveBs(const Candidate& c, Stored peak_b);

// The knee and saturation inductions are equal as entered (the dialogue's order check lets them
// pass): the two curve points then differ in field only and the fit cannot separate them.
bool SameInduction(Stored knee_b, Stored sat_b);

// A core given without units whose size reads like millimetres in metres: an area above
// kLargestCoreArea m^2 or a magnetic path above kLongestCorePath m. Values with a unit are
// taken as meant.
inline constexpr Stored kLargestCoreArea = 0.01f;  // m^2: 100 cm^2, a very large core
inline constexpr Stored kLongestCorePath = 2;      // m
bool CoreAreaTooLarge(Stored area);
bool CorePathTooLong(Stored path);
// The gap is at or above the magnetic path, which is the core's path without the gap: most
// likely the two were swapped or a unit was lost.
bool GapNotBelowPath(Stored gap, Stored path);

// The texts of the warnings these rules raise: what is wrong, with the values, and what to do.
// `peak_h` is the model's field Hm at `peak_b`.
std::string LossBelowHcText(const Candidate& best, Stored peak_b, Stored peak_h);
std::string PeakAboveBsText(const Candidate& best, Stored peak_b);
std::string SameInductionText(Stored induction);
// `area` and `path` as stored (m^2, m), `text` as given.
std::string CoreAreaText(Stored area, std::string_view text);
std::string CorePathText(Stored path, std::string_view text);
std::string CoreGapText(Stored gap, Stored path);
// A loss figure's peak induction `peak` above the saturation point's induction `sat_b`;
// `figure` numbers the loss figure (from 1) when there are several, else 0.
std::string PeakAboveSaturationText(Stored peak, Stored sat_b, int figure);

// The sign of the exact sum of `terms` (-1, 0 or +1), each an extended real, or 0 for an empty
// list. The terms are gathered into a nonoverlapping expansion by TwoSum (each step's rounding
// error is kept as a term of its own, so nothing is lost), and the sign of the sum is that of the
// expansion's largest component. Needs finite terms whose partial sums do not overflow; returns
// std::nullopt for a term that is not finite.
std::optional<int> ExactSign(std::span<const Extended> terms);

}  // namespace corefit
