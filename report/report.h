// What a run shows of its materials: the text, JSON and CSV outputs (render.h) and the HTML
// report of one or more fits, with the values, the warnings and the plots of each material.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fit/fit.h"

namespace corefit::report {

// A stored real in the one form every output uses (console::ShortestNumber: "0.4767335",
// "5.2e-05"); an infinity is "∞" or "−∞", a NaN "not a number", since a page has no use for
// "inf".
std::string Shortest(Stored v);

// A value for reading, as "2.8 A/m" or "100 kHz": four significant digits, with a metric
// prefix outside 0.01 .. 10000 and a true minus sign.
std::string Approx(double v, std::string_view unit);

// The plots of one searched material, each one <svg> element; `id` prefixes their element ids.
// Without a fit the loop plot shows the entered points alone and the other two are empty.
std::string LoopPlot(const FitResult& f, std::string_view id);
std::string ZoomPlot(const FitResult& f, std::string_view id);
std::string LossPlot(const FitResult& f, std::string_view id);

// The whole document. One material gives one section; more than one start with a summary table
// whose names link to the sections. The title is "corefit report", with the material's name
// for a single named one; so is the page's heading without the name.
// `provenance` says where the report comes from (corefit's version, the time and the command
// line, app/provenance.h); the page shows it under its heading, or nothing when it is empty.
std::string Html(const std::vector<MaterialRecord>& records, std::string_view provenance = {});

}  // namespace corefit::report
