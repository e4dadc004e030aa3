// A reference datasheet as the fit module's input, for the tests of the fit and of what shows it.
#pragma once

#include <string>

#include "fit/input.h"
#include "tests/support/support.h"

namespace corefit::testing {

// The seven values of `d` as given in SI units without a text of their own.
inline MaterialInput Material(const Datasheet& d, std::string name = {}) {
  MaterialInput in;
  in.name = std::move(name);
  in.knee_b.value = d.knee_b;
  in.knee_h.value = d.knee_h;
  in.sat_b.value = d.sat_b;
  in.sat_h.value = d.sat_h;
  in.loss_p.value = d.loss_p;
  in.loss_b.value = d.loss_b;
  in.loss_f.value = d.loss_f;
  return in;
}

}  // namespace corefit::testing
