// The outcome of fitting one or more materials, as readable text, JSON or CSV.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "fit/fit.h"

namespace corefit {

enum class Format { kText, kJson, kCsv };

// The output formats, as --format names them. To add one: its Format, its row here and its
// case in Render.
struct FormatName {
  Format format;
  std::string_view name;
  std::string_view batch_note;  // how a batch differs in it, for the help: "an array"
};
inline constexpr std::array<FormatName, 3> kFormats{{
    {Format::kText, "text", ""},
    {Format::kJson, "json", "an array"},
    {Format::kCsv, "csv", ""},
}};

// One readable block per material, separated by an empty line.
std::string RenderText(const std::vector<MaterialRecord>& records);

// One JSON object per material; `as_array` puts them in an array (batch), else there is
// exactly one record and its object stands alone (fit). Ends with a line end.
std::string RenderJson(const std::vector<MaterialRecord>& records, bool as_array);

// A header row and one row per material, the same figures as the JSON's as columns.
std::string RenderCsv(const std::vector<MaterialRecord>& records);

// The CSV header's column names, in order.
std::vector<std::string> CsvHeader();

std::string Render(const std::vector<MaterialRecord>& records, Format format, bool as_array);

}  // namespace corefit
