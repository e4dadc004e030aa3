// Reading a digitised magnetisation curve: a CSV of field and induction with their units in the
// header, as a plot digitiser exports it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fit/targets.h"

namespace corefit {

struct CurveReading {
  std::vector<CurvePoint> points;  // in the order of the file
  std::string error;               // empty when the whole text reads; else what and where
};

// Reads `text`, the curve file `name` (named in the errors), as CSV (text/csv.h: ',', ';' or tab
// separated; with ';' a decimal comma). The first record is the header: one column whose name
// says field (H, field, magnetic field, field strength) and one that says induction (B,
// induction, flux density), each with its unit written after the name as "H (A/m)", "H [A/m]",
// "H / A/m" or "H in A/m"; other columns are left alone, and either order does. Every other
// record is one point: both cells are read in the header's unit unless they carry a unit of
// their own. A point needs a field and an induction above 0 (the origin, which every
// magnetisation curve passes through, is not one). An empty or unreadable file, a header without
// both columns or their units, a cell that does not read and a file with no point are errors
// naming the line.
CurveReading ReadCurveCsv(std::string_view text, std::string_view name);

}  // namespace corefit
