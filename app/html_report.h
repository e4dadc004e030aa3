// The --report option: fit results as report sections.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/fit.h"
#include "app/render.h"
#include "report/report.h"

namespace corefit {

// What the report shows of one fit.
report::Material ReportMaterial(const FitResult& fit);

// A batch row that could not be fitted: its line number, its name if it had one, and why.
report::Material ReportFailure(std::size_t row, std::string_view name, std::string_view reason);

// The report of a run: one section per record, with a summary table first when there is more
// than one.
std::string ReportHtml(const std::vector<MaterialRecord>& records);

}  // namespace corefit
