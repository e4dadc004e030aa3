// The pieces every command's help is made of: the usage line, the options block, the units, the
// exit status, and the main help with its list of commands.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "app/command.h"

namespace corefit {

// Help texts that are made rather than written: the formats' names from the table of formats
// (with how a batch differs in them), for --format's row.
inline constexpr std::string_view kFormatHelp = "@formats";
inline constexpr std::string_view kBatchFormatHelp = "@formats of a batch";

// --grid and --refine, shared by the commands that fit.
inline constexpr std::string_view kGridHelp =
    "give the grid search's best alone, as the dialogue does,\nwithout refining it to the closest "
    "fit where the model's\nloss formula holds";
inline constexpr std::string_view kRefineHelp =
    "refine the grid search's best: the default, accepted for\nscripts written for earlier "
    "versions";

// "text, json or csv"; with `notes` the help's "text (the default), json or csv", where a batch
// adds how it differs: "json (an array)".
std::string FormatList(bool notes, bool batch = false);

// "Usage: corefit fit --knee B,H ... [--core A,Lm,Lg,N] ...": the required options as they are,
// the others in brackets, the help flag left out.
std::string UsageLine(const CommandRow& command);

// The "Options:" block: each option with its placeholder in a column of `width` after two
// blanks, then its help, the help's later lines under its first. With `long_indent` an option
// without a short form is moved right to line up with the long forms ("      --version").
std::string OptionsHelp(std::span<const OptionRow> options, std::size_t width, bool long_indent);

// Every quantity with its units, and how a value is written.
std::string UnitsTable();

// The exit statuses, the same for every command.
extern const std::string_view kExitStatus;

// `text` filled into lines of at most `width` columns, broken at blanks.
std::string Wrapped(std::string_view text, std::size_t width);
// The width the lead paragraphs of a help are filled to.
inline constexpr std::size_t kLeadWidth = 85;

// `corefit --help`, with the commands of the table.
std::string MainHelp();

// "corefit fit --help", or "corefit --help" for an empty name: the help a message points to.
std::string HintOf(std::string_view command);

}  // namespace corefit
