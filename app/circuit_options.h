// The options of the circuit figures that fit, batch and loop share: the operating points
// (--at), the saturation fraction and the band's bound, as option rows and read into
// CircuitOptions (fit/circuit_figures.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/command.h"
#include "fit/circuit_figures.h"

namespace corefit {

// The option rows, for the commands' tables of options.
inline constexpr OptionRow kAtRow{
    "--at", "B,F", false,
    "an operating point: the peak induction B (T), or a peak current\nwith its unit "
    "(2.5A, needs --core), at the frequency F (Hz):\nthe model's loss there, in watts with a "
    "core, and the peak\nfield and current; give it again for each further point",
    true};
inline constexpr OptionRow kSaturationFractionRow{
    "--sat-fraction", "X", false,
    "with --core, the saturation current is where the incremental\ninductance has fallen to X "
    "times its small-signal value\n(0 < X < 1; 0.5 by default)"};
inline constexpr OptionRow kBandRow{
    "--band", "BOUND", false,
    "with two or more loss figures, the band of frequency and\ninduction where the model's loss "
    "stays within BOUND of the\nSteinmetz fit (0 < BOUND < 1, or a percentage: 25%; 0.25 by\n"
    "default)"};

// One operating point as typed: "0.1,100kHz", "2.5A,100kHz", "300 mA,50 kHz". The first value
// is a current when its unit is one (A, mA), else an induction.
std::optional<OperatingPoint> ReadOperatingPoint(std::string_view text, std::string& error);

// The circuit options of a command's given options; `with_core` says whether every material
// has a core (a peak current needs one). Bad values throw corefit::Error naming the option, with
// `hint`.
CircuitOptions ReadCircuitOptions(const GivenOptions& given, bool with_core,
                                  const std::string& hint);

}  // namespace corefit
