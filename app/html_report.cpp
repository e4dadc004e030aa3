/*
 * Turns the records of a run into the sections of an HTML report. ReportHtml takes them in order
 * and makes a full section of each fit and a short one, with the reason, of each failure, then
 * passes them all to report::Html for the page itself.
 */
#include "app/html_report.h"

#include <algorithm>
#include <string>
#include <utility>

namespace corefit {

report::Material ReportMaterial(const FitResult& fit) {
  report::Material m;
  const MaterialInput& in = fit.input;
  m.name = in.name;
  // The order here is the same as in m.inputs below, so the text as given and the value read from
  // it stand at the same index.
  const GivenValue* values[report::kValues] = {&in.knee_b, &in.knee_h, &in.sat_b, &in.sat_h,
                                               &in.loss_p, &in.loss_b, &in.loss_f};
  for (int i = 0; i < report::kValues; ++i) m.given[static_cast<std::size_t>(i)] = values[i]->text;
  m.inputs = {in.knee_b.value, in.knee_h.value, in.sat_b.value, in.sat_h.value,
              in.loss_p.value, in.loss_b.value, in.loss_f.value};
  m.data = fit.data;
  m.best = fit.fine_search.best;
  m.evaluation = fit.evaluation;
  m.result_line = fit.result_line;
  for (const Warning& w : fit.warnings) {
    std::string label(WarningName(w.code));
    // Warning names are written with underscores in the code, and the report shows them with
    // blanks.
    std::replace(label.begin(), label.end(), '_', ' ');
    m.warnings.push_back({label, w.text});
  }
  m.simulator_line = fit.simulator_line;
  return m;
}

report::Material ReportFailure(std::size_t row, std::string_view name, std::string_view reason) {
  report::Material m;
  m.row = row;
  m.name = name;
  m.failure = reason;
  return m;
}

std::string ReportHtml(const std::vector<MaterialRecord>& records) {
  std::vector<report::Material> materials;
  for (const MaterialRecord& r : records) {
    if (r.fit) {
      materials.push_back(ReportMaterial(*r.fit));
      // The record's name and row are put over what ReportMaterial filled in, since a FitResult
      // does not know its row. A record without a row number gets 0.
      materials.back().name = r.name;
      materials.back().row = r.row.value_or(0);
    } else {
      materials.push_back(ReportFailure(r.row.value_or(0), r.name, r.error));
    }
  }
  std::string title = "corefit report";
  // A single material with a name is named in the title; several records share the plain one.
  if (records.size() == 1 && !records.front().name.empty()) title += ": " + records.front().name;
  return report::Html(materials, title);
}

}  // namespace corefit
