// Where a report comes from: corefit's version, when it ran, and the command line that made it.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

namespace corefit {

// `args` (the program's name first) as one line that a POSIX shell reads back as the same
// words: an argument with anything but letters, digits and ,./:=+@%_- is put in single quotes.
std::string ShellLine(std::span<const std::string_view> args);

// The time in UTC to the second: "2026-12-22 08:15:03 UTC".
std::string UtcTime(std::chrono::system_clock::time_point when);

// "corefit 1.0.0, 2026-12-22 08:15:03 UTC: corefit fit --knee 0.3,20 ...".
std::string Provenance(std::string_view version, std::chrono::system_clock::time_point when,
                       std::span<const std::string_view> args);

}  // namespace corefit
