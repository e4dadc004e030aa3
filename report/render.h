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

// One readable block per material, separated by an empty line. Names and reasons from a file or
// the command line show their control characters as escapes (text::Visible).
std::string RenderText(const std::vector<MaterialRecord>& records);

// One JSON object per material; `as_array` puts them in an array (batch), else there is
// exactly one record and its object stands alone (fit). Ends with a line end.
std::string RenderJson(const std::vector<MaterialRecord>& records, bool as_array);

// A header row and one row per material, the same figures as the JSON's as columns. A name or
// reason that starts with =, +, -, @, a tab or a carriage return gets a leading apostrophe, so
// that a spreadsheet shows it as text instead of running it as a formula (text::CsvText).
std::string RenderCsv(const std::vector<MaterialRecord>& records);

// The CSV header's column names, in order.
std::vector<std::string> CsvHeader();

std::string Render(const std::vector<MaterialRecord>& records, Format format, bool as_array);

// The summary table that ends a batch's text, made as the records come: TextSummaryEntry of
// each record (its row, its name cut for the cell, and the rest of its line, none of them with
// a tab or a line end), then TextSummaryHead with the number of materials, how many are usable
// and the name column's width (the largest SummaryNameWidth), then TextSummaryLine of each
// entry in that width.
struct SummaryEntry {
  std::string row;
  std::string name;
  std::string rest;
  bool usable = false;
  bool refined = false;  // its figures are those of the refined fit
};
SummaryEntry TextSummaryEntry(const MaterialRecord& r);
std::size_t SummaryNameWidth(const SummaryEntry& entry);
// `refined`: some entry's figures are those of a refined fit.
std::string TextSummaryHead(std::size_t materials, std::size_t usable, std::size_t name_width,
                            bool refined);
std::string TextSummaryLine(const SummaryEntry& entry, std::size_t name_width);

// The same output written as the records come: RenderStart, then RenderRecord of each record
// in order (`index` counts them from 0), then RenderEnd with their number. Put together they are
// Render of all the records, but for the summary table that ends a batch's text (above), which
// follows them after an empty line.
std::string RenderStart(Format format);
std::string RenderRecord(const MaterialRecord& r, Format format, bool as_array, std::size_t index);
std::string RenderEnd(Format format, bool as_array, std::size_t count);

}  // namespace corefit
