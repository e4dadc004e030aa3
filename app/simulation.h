// The options of the check in a circuit simulator and of the netlists, which fit and batch
// share: their help, their checks, and what they ask for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/command.h"
#include "spice/check.h"
#include "spice/netlist.h"

namespace corefit {

// The option rows' help texts.
inline constexpr std::string_view kCheckHelp =
    "run the fit's benches in ngspice (the Debian package ngspice)\nand show its measurements "
    "beside the model's: the loss per\ncycle and per volume of each loss figure, B at the curve "
    "points,\nthe loop's Br and Hc, with a warning past 0.1 % (loss) or\n0.5 % (curve)";
inline constexpr std::string_view kCheckStepsHelp =
    "the benches' time steps per period of the drive (the default\n2000; 100 to 1000000); "
    "finer steps take longer";
inline constexpr std::string_view kNetlistForHelp =
    "the simulator the netlist is for: ngspice (the default) or\nltspice (its own hysteretic "
    "inductor; corefit cannot run it)";

// The checks of --netlist-for and --check-steps for their option rows.
std::optional<std::string> CheckSimulatorName(std::string_view name);
std::optional<std::string> CheckStepsText(std::string_view text);

// The option rows that fit and batch take alike (--netlist says what it writes in each).
inline constexpr OptionRow kCheckRow{"--check", "", false, kCheckHelp};
inline constexpr OptionRow kCheckStepsRow{"--check-steps", "N",   false,         kCheckStepsHelp,
                                          false,           false, CheckStepsText};
inline constexpr OptionRow kNetlistForRow{
    "--netlist-for", "SIM", false, kNetlistForHelp, false, false, CheckSimulatorName};

// What the options ask for.
struct SimulationOptions {
  std::string netlist;  // --netlist FILE, empty without it
  spice::Simulator simulator = spice::Simulator::kNgspice;
  int steps_per_period = spice::kDefaultStepsPerPeriod;
  std::optional<spice::CheckOptions> check;  // --check
};

// Reads the options; --netlist-for without --netlist, and --check-steps with neither --check
// nor --netlist, are refused with `hint` (they would do nothing). With --check, ngspice is
// looked for at once, so that a machine without it stops the run before any search.
SimulationOptions ReadSimulation(const GivenOptions& given, const std::string& hint);

}  // namespace corefit
