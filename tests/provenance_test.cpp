// Where a report comes from: the command line as a shell reads it back, and the time in UTC.
#include "app/provenance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <vector>

namespace corefit {
namespace {

// Plain arguments stay bare; blanks, '$' and '*' call for single quotes, and an empty argument
// becomes '' so that it is not lost. A single quote cannot stand inside single quotes, so the
// quoting closes, adds an escaped quote and opens again.
TEST(ShellLine, QuotesWhatAShellWouldSplitOrExpand) {
  const struct {
    std::vector<std::string_view> args;
    const char* line;
  } cases[] = {
      {{"corefit", "fit", "--knee", "0.3,20", "--loss", "100kW/m3,200mT,100kHz"},
       "corefit fit --knee 0.3,20 --loss 100kW/m3,200mT,100kHz"},
      {{"corefit", "fit", "--knee", "300 mT,20"}, "corefit fit --knee '300 mT,20'"},
      {{"corefit", "fit", "--name", "Ferrite's A"}, "corefit fit --name 'Ferrite'\\''s A'"},
      {{"corefit", "fit", "--name", ""}, "corefit fit --name ''"},
      {{"corefit", "batch", "my $HOME/*.csv"}, "corefit batch 'my $HOME/*.csv'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellLine(c.args), c.line);
}

// Single-digit fields are padded to two digits, and the epoch itself reads as midnight. Provenance
// puts the program and version first, then this time, then the command line.
TEST(UtcTime, ToTheSecond) {
  using namespace std::chrono;
  const sys_seconds when = sys_days{2026y / 12 / 22} + hours{8} + minutes{5} + seconds{9};
  EXPECT_EQ(UtcTime(when), "2026-12-22 08:05:09 UTC");
  EXPECT_EQ(UtcTime(sys_days{1970y / 1 / 1}), "1970-01-01 00:00:00 UTC");
  const std::vector<std::string_view> args = {"corefit", "batch", "a.csv"};
  EXPECT_EQ(Provenance("1.0.0", when, args),
            "corefit 1.0.0, 2026-12-22 08:05:09 UTC: corefit batch a.csv");
}

}  // namespace
}  // namespace corefit
