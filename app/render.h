// The outcome of fitting one or more materials, as readable text, JSON or CSV.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/fit.h"

namespace corefit {

// One material of a run: its fit, or why it could not be fitted.
struct MaterialRecord {
  std::optional<std::size_t> row;  // the catalogue row (batch only)
  std::string name;
  std::optional<FitResult> fit;  // set when the search ran (fit->fitted may still be false)
  std::string error;             // else the reason
};

// True when the search ran and found a fit.
inline bool Fitted(const MaterialRecord& record) {
  return record.fit && record.fit->fitted;
}

enum class Format { kText, kJson, kCsv };

// One readable block per material, separated by an empty line.
std::string RenderText(const std::vector<MaterialRecord>& records);

// One JSON object per material; `as_array` puts them in an array (batch), else there is
// exactly one record and its object stands alone (fit). Ends with a line end.
std::string RenderJson(const std::vector<MaterialRecord>& records, bool as_array);

// A header row and one row per material, the same figures as the JSON's as columns.
std::string RenderCsv(const std::vector<MaterialRecord>& records);

std::string Render(const std::vector<MaterialRecord>& records, Format format, bool as_array);

}  // namespace corefit
