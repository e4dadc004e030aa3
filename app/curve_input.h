// The further targets a command line or a catalogue row gives beyond the material reader's
// values: a digitised curve file, and the weight of each kind of target.
#pragma once

#include <string>
#include <string_view>

#include "fit/input.h"

namespace corefit {

// Reads the curve file `path` ("-": standard input) and adds its points to input.curve after
// those already there, naming the file in input.curve_file. Throws Error (bad input) naming the
// file and the line when it cannot be read or holds no curve; `hint` goes with the error.
void AddCurveFile(const std::string& path, MaterialInput& input, const std::string& hint);

// Sets the weight that `text` ("curve=0.5") gives one kind of target (fit/targets.h), or throws
// Error naming the option and the kinds.
void SetWeight(std::string_view text, TargetWeights& weights, const std::string& hint);

}  // namespace corefit
