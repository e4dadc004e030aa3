// Entered data built from datasheet values the way the dialogue builds them: the two curve
// inductions become polarisations B - Mu0 * H, the loss figure's peak induction stays.
#pragma once

#include "model/model.h"

namespace corefit::testing {

struct Datasheet {
  Stored knee_b, knee_h;              // T, A/m
  Stored saturation_b, saturation_h;  // T, A/m
  Stored loss, peak_b, frequency;     // W/m^3, T, Hz
};

inline EnteredData Enter(const Datasheet& d) {
  const Stored Mu0 = MakeConstants().Mu0;
  EnteredData data;
  data.PointH(1) = d.saturation_h;
  data.PointH(2) = d.knee_h;
  data.PointB(1) = Polarisation(d.saturation_b, d.saturation_h, Mu0);
  data.PointB(2) = Polarisation(d.knee_b, d.knee_h, Mu0);
  data.PointB(3) = d.peak_b;
  data.LossMeasured = d.loss;
  data.Frequency = d.frequency;
  return data;
}

inline constexpr Datasheet kFerrite{0.3f, 20, 0.45f, 200, 100000, 0.2f, 100000};
inline constexpr Datasheet kSteel{1.3f, 150, 1.7f, 2500, 10000, 1.5f, 50};
// The ferrite curve with a loss that no candidate can reach.
inline constexpr Datasheet kNoFit{0.3f, 20, 0.45f, 200, 1e9f, 0.1f, 100};
// Every accepted coarse candidate shares one Bs, so the fine Bs range collapses to a point.
inline constexpr Datasheet kCollapsedBs{0.2f, 500, 0.5f, 8000, 50000, 0.1f, 50000};

}  // namespace corefit::testing
