/*
 * Turns the texts of the shared circuit options into a checked CircuitOptions. ReadCircuitOptions
 * first parses the two fractions and each operating point, then runs the range checks on the
 * result, so a malformed text is reported before an out-of-range value. The helpers that parse
 * return std::nullopt on bad text, and their callers turn that into an Error that names the option
 * and carries the caller's hint.
 */
#include "app/circuit_options.h"

#include <charconv>

#include "error/error.h"
#include "fit/core_figures.h"
#include "fit/steinmetz.h"
#include "text/units.h"

namespace corefit {
namespace {

// A fraction: a number, or a percentage with "%" ("25%", "25 %").
std::optional<double> ReadFraction(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  double scale = 1;
  // The sign is cut off before the number is parsed, then any space before it: "25 %" becomes "25"
  // with scale 0.01, giving 0.25. A lone "%" leaves an empty text, which is refused below.
  if (!text.empty() && text.back() == '%') {
    scale = 0.01;
    text.remove_suffix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text: from_chars stops at the first character it cannot use,
  // so without the end check "0,5" would be read as 0.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value * scale;
}

double Fraction(const GivenOptions& given, std::string_view option, double fallback,
                const std::string& hint) {
  if (!given.Has(option)) return fallback;
  const std::string& text = given[option];
  const std::optional<double> value = ReadFraction(text);
  if (!value) {
    throw Error(std::string(option) + ": \"" + text +
                    "\" is not a number: give a fraction such as 0.5, or a percentage such as "
                    "50%",
                hint);
  }
  return *value;
}

}  // namespace

std::optional<OperatingPoint> ReadOperatingPoint(std::string_view text, std::string& error) {
  const std::size_t comma = text.find(',');
  // Exactly one comma is allowed, so a decimal comma as in "0,1,100kHz" is refused rather than
  // split in the wrong place.
  if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos) {
    error =
        "takes 2 values in one argument, separated by a comma: --at 0.1,100kHz or --at "
        "2.5A,100kHz";
    return std::nullopt;
  }
  const std::string_view peak = text.substr(0, comma), frequency = text.substr(comma + 1);
  OperatingPoint point;
  // A bare number, or one in T, mT, G or kG, is an induction; one in A or mA a current.
  text::ValueReading value = text::ReadValue(peak, text::Quantity::kInduction);
  // Induction is tried first, so "2.5A" fails here and is read again as a current of 2.5. If both
  // fail, the message keeps the reason from the induction reading.
  if (!value.value) {
    const text::ValueReading current = text::ReadValue(peak, text::Quantity::kCurrent);
    if (!current.value) {
      error = "the peak induction (T, mT, G, kG) or current (A, mA): " + value.error;
      return std::nullopt;
    }
    value = current;
    point.kind = OperatingPoint::Kind::kCurrent;
  }
  point.value = *value.value;
  const text::ValueReading f = text::ReadValue(frequency, text::Quantity::kFrequency);
  if (!f.value) {
    error = "the frequency: " + f.error;
    return std::nullopt;
  }
  point.frequency = *f.value;
  return point;
}

CircuitOptions ReadCircuitOptions(const GivenOptions& given, bool with_core,
                                  const std::string& hint) {
  CircuitOptions options;
  // The member's initial value is passed as the fallback, so an option not given keeps the default
  // of CircuitOptions.
  options.saturation_fraction =
      Fraction(given, kSaturationFractionRow.name, options.saturation_fraction, hint);
  options.band_bound = Fraction(given, kBandRow.name, options.band_bound, hint);
  for (const std::string& text : given.All(kAtRow.name)) {
    std::string error;
    const std::optional<OperatingPoint> point = ReadOperatingPoint(text, error);
    if (!point) throw Error("--at: " + error, hint);
    options.operating_points.push_back(*point);
  }
  const auto refuse = [&](std::string_view option, const std::optional<std::string>& problem) {
    if (problem) throw Error(std::string(option) + ": " + *problem, hint);
  };
  refuse(kSaturationFractionRow.name, SaturationFractionProblem(options.saturation_fraction));
  refuse(kBandRow.name, BandBoundProblem(options.band_bound));
  for (const OperatingPoint& point : options.operating_points) {
    refuse(kAtRow.name, OperatingPointProblem(point, with_core));
  }
  return options;
}

}  // namespace corefit
