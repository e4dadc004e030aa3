// The HTML report's pieces: the page in its parts, the plots of a material, and the number forms
// a page uses (the report's writer, report/writer.h, puts them together).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fit/fit.h"
#include "report/fields.h"

namespace corefit::report {

// A stored real in the one form every output uses (text::ShortestNumber: "0.4767335",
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

// The page (MakeHtmlWriter, Html in report/writer.h): one material gives one section; more than
// one start with a summary table whose names link to the sections. The title is "corefit
// report", with the material's name for a single named one; so is the page's heading without
// the name. Of more than kMaxSections materials the summary lists all and the page has the
// sections of the first kMaxSections, and says so. `provenance` says where the report comes
// from (corefit's version, the time and the command line, app/provenance.h); the page shows it
// under its heading, or nothing when it is empty.
//
// The page in its parts, in the order they stand, for a report written as its records come:
// PageStart, and for more than one material Lead, SummaryStart, a SummaryRow for each and
// SummaryEnd; then a Section for each of the first kMaxSections; PageEnd.
// `index` counts the materials from 0.
inline constexpr std::size_t kMaxSections = 1000;
std::string Title(const MaterialRecord* single);  // `single`: the one material, else nullptr
std::string PageStart(std::string_view title, std::string_view provenance);
std::string Lead(const VerdictCounts& counts);
std::string SummaryStart();
std::string SummaryRow(const MaterialRecord& r, std::size_t index);
std::string SummaryEnd();
std::string Section(const MaterialRecord& r, std::size_t index);
std::string PageEnd();

}  // namespace corefit::report
