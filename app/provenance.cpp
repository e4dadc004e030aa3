/*
 * Builds the one-line origin note of a report from a version, a time and the arguments. Provenance
 * joins the results of UtcTime and ShellLine, and ShellLine quotes each argument by itself through
 * ShellWord.
 */
#include "app/provenance.h"

#include <cstdio>

namespace corefit {
namespace {

bool Plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view(",./:=+@%_-").find(c) != std::string_view::npos;
}

std::string ShellWord(std::string_view arg) {
  // An empty argument counts as not plain and becomes '', since a bare empty word would vanish
  // from the line.
  bool plain = !arg.empty();
  for (const char c : arg) plain = plain && Plain(c);
  if (plain) return std::string(arg);
  std::string word = "'";
  // Inside single quotes a POSIX shell takes each character literally except the quote itself:
  // it's becomes 'it'\''s'.
  for (const char c : arg) {
    if (c == '\'') {
      word += "'\\''";  // end the quote, an escaped quote, quote again
    } else {
      word += c;
    }
  }
  return word + "'";
}

}  // namespace

std::string ShellLine(std::span<const std::string_view> args) {
  std::string line;
  for (const std::string_view arg : args) {
    // ShellWord never returns an empty string, so an empty `line` means the first word.
    if (!line.empty()) line += ' ';
    line += ShellWord(arg);
  }
  return line;
}

std::string UtcTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps the time of day from going negative before 1970.
  const sys_days day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss time{floor<seconds>(when - day)};
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02ld:%02ld:%02ld UTC",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  return buffer;
}

std::string Provenance(std::string_view version, std::chrono::system_clock::time_point when,
                       std::span<const std::string_view> args) {
  return "corefit " + std::string(version) + ", " + UtcTime(when) + ": " + ShellLine(args);
}

}  // namespace corefit
