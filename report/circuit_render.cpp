/*
 * Writes the computed circuit figures twice over: as wrapped, labelled text with small tables, and
 * as JSON objects with units in their keys. Nothing is solved here beyond evaluating the Steinmetz
 * fit at given points, and no state is kept between calls, so the functions can be called in any
 * order. Both forms branch on the same optional members: where a result is absent, the text leaves
 * it out or prints its reason, while the JSON mostly keeps the key and sets it to null. A change
 * to when a figure counts as present therefore has to be made in both.
 */
#include "report/circuit_render.h"

#include <charconv>
#include <cmath>

#include "report/fields.h"
#include "text/number_text.h"
#include "text/readable.h"

namespace corefit::report {
namespace {

using Json = nlohmann::ordered_json;
using text::Rounded;

// Overloaded for the two real types so that Maybe can hand over whichever it holds, and a Stored
// is passed on without being widened here.
Json Number(Extended value) {
  return JsonNumber(value);
}
Json Number(Stored value) {
  return JsonNumber(value);
}

// An empty optional becomes null, so its key stays in the object and readers can rely on finding
// it.
template <class T>
Json Maybe(const std::optional<T>& value) {
  return value ? Number(*value) : Json(nullptr);
}

// Narrows to double for printing only. Most callers take the default of 5 digits; exponents ask
// for 4 and the losses per volume beside the fit for 6.
std::string F(Extended value, int digits = 5) {
  return Rounded(static_cast<double>(value), digits);
}

// The width of "Core:     ", "At:       " and "Band:     " with their padding. Changing it means
// changing those literals too.
constexpr std::size_t kIndent = 10;

// Takes a fraction, not a percentage, and leaves the sign option at its default, where the bound
// and the saturation share switch it off: those are limits, these are differences.
std::string Percentage(Extended fraction) {
  return text::Percent(static_cast<double>(fraction), {.digits = 2});
}

// "loss 1: 0.2 T, 100000 Hz": a loss figure's row label, numbered from 1.
std::string FigureLabel(std::size_t index, const LossFigure& f) {
  return "loss " + std::to_string(index + 1) + ": " + Rounded(f.PeakB) + " T, " +
         Rounded(f.Frequency) + " Hz";
}

// The widths of the tables' columns after the row label.
constexpr std::size_t kRowLabel = 28, kColumn = 14;

// Three cells make 2 + 28 + 3 * 14 = 72 columns, inside the 80 promised for the text blocks; a
// fourth would make 86.
std::string Row(const std::string& label, const std::vector<std::string>& cells) {
  std::string out = "  " + Pad(label, kRowLabel);
  for (const std::string& cell : cells) out += PadLeft(cell, kColumn);
  return out + "\n";
}

std::string OperatingLabel(const OperatingPoint& p) {
  return p.kind == OperatingPoint::Kind::kCurrent
             ? Rounded(p.value) + " A and " + Rounded(p.frequency) + " Hz"
             : Rounded(p.value) + " T and " + Rounded(p.frequency) + " Hz";
}

}  // namespace

std::string Engineering(double value, std::string_view unit, int digits) {
  // Must run from the largest scale to the smallest, since the first one that fits is used.
  static constexpr struct {
    double scale;
    const char* prefix;
  } kPrefixes[] = {{1e9, "G"},  {1e6, "M"},  {1e3, "k"},  {1, ""},
                   {1e-3, "m"}, {1e-6, "u"}, {1e-9, "n"}, {1e-12, "p"}};
  // Zero has no magnitude to choose a prefix by, and NaN or infinity would gain nothing from one,
  // so they are printed with the bare unit.
  if (!std::isfinite(value) || value == 0) return Rounded(value, digits) + " " + std::string(unit);
  for (const auto& p : kPrefixes) {
    // The factor 0.9995 moves to the larger prefix slightly early, so that a value about to round
    // up does not read as 1000 of the smaller one: 999.7 W becomes 0.9997 kW, while 999.4 W stays
    // in W. The absolute value lets negative figures scale the same way.
    if (std::fabs(value) >= p.scale * 0.9995) {
      return Rounded(value / p.scale, digits) + " " + p.prefix + std::string(unit);
    }
  }
  // Reached by magnitudes below 0.9995e-12, which keep the plain unit.
  return Rounded(value, digits) + " " + std::string(unit);
}

std::string CoreText(const CircuitFigures& c) {
  std::string out;
  if (c.core) {
    const CoreFigures& k = *c.core;
    // The core is held in SI units and scaled for reading: A = 2e-5 m2 prints as 20 mm2, Lm = 0.05
    // m as 50 mm, and their volume of 1e-6 m3 as 1 cm3. CoreJson writes the volume unscaled.
    out += Wrapped("Core:     A = " + F(k.core.A * 1e6L) + " mm2, Lm = " + F(k.core.Lm * 1e3L) +
                       " mm, Lg = " + F(k.core.Lg * 1e3L) + " mm, N = " + F(k.core.N) +
                       ": volume A Lm = " + F(k.volume * 1e6L) + " cm3",
                   kIndent);
    out += Wrapped("small-signal inductance L(0) = " +
                       Engineering(static_cast<double>(k.inductance), "H") + ", AL = " + F(k.al) +
                       " nH/turn2 (initial permeability " + F(k.initial_permeability) + ")",
                   kIndent, true);
    // Shared by both outcomes below, so the fraction reads the same whether or not a saturation
    // current was found.
    const std::string share = text::Percent(
        k.saturation_fraction,
        {.digits = 3, .kind = text::PercentForm::Digits::kSignificant, .sign = false});
    out +=
        Wrapped(k.saturation ? "saturation current " + F(k.saturation->current) + " A (L down to " +
                                   share + " of L(0), at " + F(k.saturation->induction) +
                                   " T and " + F(k.saturation->field) + " A/m)"
                             : "saturation current: none (L stays above " + share + " of L(0))",
                kIndent, true);
    out += Wrapped(
        "current for Bs/2: " + F(k.half_bs_current) + " A (at " + F(k.half_bs_field) + " A/m)",
        kIndent, true);
    if (!k.losses.empty()) {
      out += Row("", {"peak current", "model loss", "entered loss"});
      for (std::size_t i = 0; i < k.losses.size(); ++i) {
        const CoreAtLoss& l = k.losses[i];
        out += Row(FigureLabel(i, l.figure),
                   {F(l.current) + " A", Engineering(static_cast<double>(l.watts), "W"),
                    Engineering(static_cast<double>(l.entered_watts), "W")});
      }
    }
  }
  for (const OperatingResult& r : c.operating) {
    std::string line = "At:       " + OperatingLabel(r.point) + ": ";
    // The watts are looked at only inside this branch, so a point without a loss per volume shows
    // no watts either.
    if (r.loss) {
      line += "model loss " + Rounded(*r.loss) + " W/m3";
      if (r.watts) line += " = " + Engineering(static_cast<double>(*r.watts), "W");
      line += ", ";
    } else {
      line += "no model loss (see its warning), ";
    }
    const bool by_current = r.point.kind == OperatingPoint::Kind::kCurrent;
    // Collects whichever of induction, field and current apply, so that the commas can be placed
    // afterwards. Both branches above leave the line ending in ", ", which the trimming below
    // depends on.
    std::vector<std::string> parts;
    // A peak current without a core has no induction: only its warning says anything.
    if (by_current && r.current) parts.push_back("peak induction " + Rounded(r.peak_b) + " T");
    // The peak field is shown only below Bs; OperatingJson applies the same rule and writes null
    // otherwise.
    if (r.below_bs) parts.push_back("peak field Hm = " + Rounded(r.peak_h) + " A/m");
    // When the point was given by its current, the label already states it.
    if (r.current && !by_current) parts.push_back("peak current " + F(*r.current) + " A");
    if (parts.empty()) line.resize(line.size() - 2);  // the ", " of the loss
    for (std::size_t i = 0; i < parts.size(); ++i) line += (i > 0 ? ", " : "") + parts[i];
    line += r.loss ? " (Hm above Hc and below Bs: the model's loss holds)" : "";
    out += Wrapped(line, kIndent);
  }
  return out;
}

std::string LossOverFrequencyText(const CircuitFigures& c) {
  // With fewer than two figures there is nothing to compare over frequency or induction, and the
  // whole block is dropped, warnings and resistance included.
  if (c.figures.size() < 2) return {};
  std::string out;
  const SteinmetzFit& s = c.steinmetz;
  if (!s.fitted) {
    out += Wrapped("Steinmetz: none: " + s.reason + ".", kIndent);
  } else {
    // A fit with k must also hold alpha and beta, as both are dereferenced here. Without k,
    // exactly one exponent is expected: alpha if it is set, otherwise beta is read unchecked.
    if (s.k) {
      out += Wrapped("Steinmetz: P = k f^alpha B^beta with k = " + F(*s.k) +
                         ", alpha = " + F(*s.alpha, 4) + ", beta = " + F(*s.beta, 4) +
                         " (P in W/m3, f in Hz, B in T)",
                     kIndent);
    } else {
      // About the first figure, where people read it.
      const LossFigure& first = c.figures[0];
      // With one exponent missing, k cannot be separated out, so the law is written relative to
      // the first figure, using the fit's own loss there rather than the entered one. With alpha =
      // 1.5, twice that frequency gives 2^1.5, about 2.83 times the loss.
      const std::string at = F(SteinmetzLoss(s, first.Frequency, first.PeakB), 6) + " W/m3 x (";
      out += Wrapped(s.alpha ? "Steinmetz: alpha = " + F(*s.alpha, 4) + " (every figure at " +
                                   Rounded(first.PeakB) + " T, so no beta): P = " + at + "f / " +
                                   Rounded(first.Frequency) + " Hz)^alpha at that induction"
                             : "Steinmetz: beta = " + F(*s.beta, 4) + " (every figure at " +
                                   Rounded(first.Frequency) + " Hz, so no alpha): P = " + at +
                                   "B / " + Rounded(first.PeakB) + " T)^beta at that frequency",
                     kIndent);
    }
    out += Row("", {"entered", "Steinmetz", "difference"});
    // deviations runs parallel to figures and must hold an entry for each of them.
    for (std::size_t i = 0; i < c.figures.size(); ++i) {
      const LossFigure& f = c.figures[i];
      out += Row(FigureLabel(i, f), {Rounded(f.LossMeasured) + " W/m3",
                                     F(SteinmetzLoss(s, f.Frequency, f.PeakB), 6) + " W/m3",
                                     Percentage(s.deviations[i])});
    }
  }
  // Printed whether or not the fit succeeded.
  for (const std::string& w : c.steinmetz_warnings) {
    out += Wrapped("Steinmetz warning: " + w, kIndent);
  }
  if (s.fitted) {
    const LossBands& b = c.bands;
    const std::string bound = text::Percent(
        b.bound, {.digits = 3, .kind = text::PercentForm::Digits::kSignificant, .sign = false});
    out += "Band:     where the model's loss is within " + bound + " of the Steinmetz fit\n";
    for (const FrequencyBand& band : b.frequency) {
      std::string line = "at " + Rounded(band.induction) + " T: ";
      if (band.band) {
        // An infinite end means the band has no limit on that side and prints as "any".
        const auto end = [](Extended f) {
          return std::isfinite(f) ? Rounded(static_cast<double>(f)) + " Hz" : std::string("any");
        };
        // Low 0 with an infinite high is the whole range and gets words instead of two ends. From
        // 50000 with no upper limit reads "50000 Hz .. any".
        line += band.band->low == 0 && !std::isfinite(band.band->high)
                    ? "every frequency"
                    : end(band.band->low) + " .. " + end(band.band->high);
        // ratio is model over fit, so 1 is subtracted to give the difference: 1.03 prints as 3
        // percent.
        line += " (the model " + Percentage(band.ratio - 1) + " at " +
                Rounded(static_cast<double>(band.at_frequency)) + " Hz)";
      } else {
        line += "none: " + band.reason;
      }
      out += Wrapped(line, kIndent, true);
    }
    // This reason covers the frequency direction as a whole, unlike the reason carried by a single
    // band above.
    if (!b.frequency_reason.empty()) {
      out += Wrapped("in frequency: none: " + b.frequency_reason, kIndent, true);
    }
    for (const InductionBand& band : b.induction) {
      std::string line = "at " + Rounded(band.frequency) + " Hz: ";
      // With no bands the reason is the whole entry and the loop below adds nothing; several
      // separate bands are joined by commas.
      if (band.bands.empty()) line += "none: " + band.reason;
      for (std::size_t i = 0; i < band.bands.size(); ++i) {
        const Band& r = band.bands[i];
        if (i > 0) line += ", ";
        // The notes tell an end set by the model's own range from one where the loss leaves the
        // bound.
        line += F(r.low) + " T" + (r.low_is_range_end ? " (the model's lowest)" : "") + " .. " +
                F(r.high) + " T" + (r.high_is_range_end ? " (Bs)" : "");
      }
      out += Wrapped(line, kIndent, true);
    }
    if (!b.induction_reason.empty()) {
      out += Wrapped("in induction: none: " + b.induction_reason, kIndent, true);
    }
  }
  if (c.resistance) {
    const CircuitResistance& r = *c.resistance;
    // For a sine of peak V the mean of V^2 is V^2 / 2, hence the 2 R. V grows with f and Bpk, so
    // doubling the frequency quadruples this loss, while a fixed hysteresis energy per cycle only
    // doubles its own. That difference is what lets the two parts be told apart.
    std::string line =
        "Resistance: R = " + Engineering(static_cast<double>(r.fit.R), "ohm") +
        " across the winding, its loss V^2 / (2 R) over the volume A Lm with V = N A 2 pi f "
        "Bpk the winding's peak voltage";
    // Three wordings: exact with a refitted model, least squares with a refitted model, and least
    // squares with the first fit kept. The exact case dereferences hysteresis_energy, which must
    // then be set.
    if (r.refitted && r.fit.exact) {
      line += "; exact at the two figures, with the model refitted to the hysteresis part " +
              F(*r.fit.hysteresis_energy) +
              " J/m3 per cycle: Bs = " + text::ShortestNumber(r.refitted->Bs) +
              " T, Br = " + text::ShortestNumber(r.refitted->Br) +
              " T, Hc = " + text::ShortestNumber(r.refitted->Hc) + " A/m";
    } else if (r.refitted) {
      line +=
          "; least squares over the figures together with the model, refitted to the "
          "figures less the resistance's loss: Bs = " +
          text::ShortestNumber(r.refitted->Bs) +
          " T, Br = " + text::ShortestNumber(r.refitted->Br) +
          " T, Hc = " + text::ShortestNumber(r.refitted->Hc) + " A/m";
    } else {
      line += "; least squares over the figures, with the fitted Hc, Br and Bs kept";
    }
    out += Wrapped(line, kIndent);
    out += Row("", {"hysteresis", "resistance", "difference"});
    // The rows come from the splits, which carry their own loss figure, so they do not depend on
    // the order of c.figures.
    for (std::size_t i = 0; i < r.fit.splits.size(); ++i) {
      const LossSplit& split = r.fit.splits[i];
      out += Row(FigureLabel(i, split.figure),
                 {F(split.hysteresis, 6) + " W/m3", F(split.resistance, 6) + " W/m3",
                  Percentage(split.deviation)});
    }
    if (r.fit.warning) out += Wrapped("Resistance warning: " + *r.fit.warning, kIndent);
    // These two lines bypass Wrapped, so neither is broken across rows and each can be copied
    // whole.
    out += "Simulator lines with the resistance:\n  " + r.inductor_line + "\n  " + r.resistor_line +
           "\n";
  } else if (c.core && !c.resistance_reason.empty()) {
    // The reason is given only when there is a core; without one, the absence of a resistance
    // passes silently.
    out += Wrapped("Resistance: none: " + c.resistance_reason + ".", kIndent);
  }
  return out;
}

// Keys appear in the output in the order they are assigned, because ordered_json keeps insertion
// order; moving an assignment moves the key.
Json CoreJson(const CoreFigures& k) {
  Json j;
  j["volume_m3"] = Number(k.volume);
  j["initial_permeability"] = Number(k.initial_permeability);
  j["inductance_H"] = Number(k.inductance);
  j["al_nH_per_turn2"] = Number(k.al);
  j["saturation_fraction"] = k.saturation_fraction;
  if (k.saturation) {
    j["saturation"] = Json{{"current_A", Number(k.saturation->current)},
                           {"field_A_per_m", Number(k.saturation->field)},
                           {"induction_T", Number(k.saturation->induction)},
                           {"inductance_H", Number(k.saturation->inductance)}};
  } else {
    j["saturation"] = nullptr;
  }
  j["half_bs"] =
      Json{{"current_A", Number(k.half_bs_current)}, {"field_A_per_m", Number(k.half_bs_field)}};
  // Starts as an explicit array so that an empty list is written as []; a default-constructed Json
  // would be null. The other lists below are built the same way.
  Json losses = Json::array();
  for (const CoreAtLoss& l : k.losses) {
    losses.push_back(Json{{"loss_b_T", Number(l.figure.PeakB)},
                          {"loss_f_Hz", Number(l.figure.Frequency)},
                          {"current_A", Number(l.current)},
                          {"field_A_per_m", Number(l.field)},
                          {"model_loss_W_per_m3", Number(l.model_loss)},
                          {"model_W", Number(l.watts)},
                          {"entered_W", Number(l.entered_watts)}});
  }
  j["losses"] = losses;
  Json codes = Json::array();
  // Only the code names go here, not the message texts.
  for (const Warning& w : k.warnings) codes.push_back(WarningName(w.code));
  j["warning_codes"] = codes;
  return j;
}

Json OperatingJson(const std::vector<OperatingResult>& points) {
  Json all = Json::array();
  for (const OperatingResult& r : points) {
    Json j;
    // Tells which of the two peaks was the input; the other was derived from it.
    j["given"] = r.point.kind == OperatingPoint::Kind::kCurrent ? "current" : "induction";
    j["peak_b_T"] = Number(r.peak_b);
    j["frequency_Hz"] = Number(r.point.frequency);
    j["peak_h_A_per_m"] = r.below_bs ? Number(r.peak_h) : Json(nullptr);
    j["current_A"] = Maybe(r.current);
    j["loss_W_per_m3"] = Maybe(r.loss);
    j["watts_W"] = Maybe(r.watts);
    j["above_hc"] = r.above_hc;
    j["below_bs"] = r.below_bs;
    Json codes = Json::array();
    for (const Warning& w : r.warnings) codes.push_back(WarningName(w.code));
    j["warning_codes"] = codes;
    all.push_back(j);
  }
  return all;
}

Json SteinmetzJson(const CircuitFigures& c) {
  const SteinmetzFit& s = c.steinmetz;
  Json j;
  j["fitted"] = s.fitted;
  // Exactly one of the fit and its reason carries information: the reason is null when fitted.
  j["reason"] = s.fitted ? Json(nullptr) : Json(s.reason);
  j["k"] = Maybe(s.k);
  j["alpha"] = Maybe(s.alpha);
  j["beta"] = Maybe(s.beta);
  // The point the fit is expressed about. It is written even when k is null, so a fit with one
  // exponent can still be evaluated from it.
  j["reference"] =
      s.fitted ? Json{{"f_Hz", Number(s.f0)}, {"B_T", Number(s.B0)}, {"P_W_per_m3", Number(s.P0)}}
               : Json(nullptr);
  Json deviations = Json::array();
  for (const Extended d : s.deviations) deviations.push_back(Number(d));
  j["deviations"] = deviations;
  j["warnings"] = c.steinmetz_warnings;
  // Returns early with band set to null, as a band is measured against the fit. The keys written
  // before it remain, with null exponents where they are unset.
  if (!s.fitted) {
    j["band"] = nullptr;
    return j;
  }
  Json band;
  band["bound"] = c.bands.bound;
  Json frequency = Json::array();
  for (const FrequencyBand& b : c.bands.frequency) {
    // A missing band gives null ends and a reason, but the ratio and the frequency it was taken at
    // are written either way. As in the text, 1 is subtracted, so 0 means the model and the fit
    // agree.
    frequency.push_back(Json{{"induction_T", Number(b.induction)},
                             {"from_Hz", b.band ? Number(b.band->low) : Json(nullptr)},
                             {"to_Hz", b.band ? Number(b.band->high) : Json(nullptr)},
                             {"model_vs_steinmetz", Number(b.ratio - 1)},
                             {"at_Hz", Number(b.at_frequency)},
                             {"reason", b.band ? Json(nullptr) : Json(b.reason)}});
  }
  band["frequency"] = frequency;
  band["frequency_reason"] =
      c.bands.frequency_reason.empty() ? Json(nullptr) : Json(c.bands.frequency_reason);
  Json induction = Json::array();
  for (const InductionBand& b : c.bands.induction) {
    Json ranges = Json::array();
    for (const Band& r : b.bands) {
      ranges.push_back(Json{{"from_T", Number(r.low)},
                            {"to_T", Number(r.high)},
                            {"from_is_model_range_end", r.low_is_range_end},
                            {"to_is_model_range_end", r.high_is_range_end}});
    }
    // Here the absence of a band shows as an empty array together with a reason, not as null.
    induction.push_back(Json{{"frequency_Hz", Number(b.frequency)},
                             {"bands", ranges},
                             {"reason", b.bands.empty() ? Json(b.reason) : Json(nullptr)}});
  }
  band["induction"] = induction;
  band["induction_reason"] =
      c.bands.induction_reason.empty() ? Json(nullptr) : Json(c.bands.induction_reason);
  j["band"] = band;
  return j;
}

Json ResistanceJson(const CircuitFigures& c) {
  // Three outcomes: the full object, an object with R_ohm null and the reason when a core was
  // given but no resistance found, and plain null when there is nothing to report.
  if (!c.resistance) {
    return c.core && !c.resistance_reason.empty()
               ? Json{{"R_ohm", nullptr}, {"reason", c.resistance_reason}}
               : Json(nullptr);
  }
  const CircuitResistance& r = *c.resistance;
  Json j;
  j["R_ohm"] = Number(r.fit.R);
  j["reason"] = nullptr;
  j["exact"] = r.fit.exact;
  // Null unless the fit determined it, so a reader should not take it as present for least squares
  // results.
  j["hysteresis_energy_J_per_m3"] = Maybe(r.fit.hysteresis_energy);
  j["refitted"] = r.refitted ? Json{{"Bs", Number(r.refitted->Bs)},
                                    {"Br", Number(r.refitted->Br)},
                                    {"Hc", Number(r.refitted->Hc)}}
                             : Json(nullptr);
  Json splits = Json::array();
  for (const LossSplit& s : r.fit.splits) {
    splits.push_back(Json{{"loss_b_T", Number(s.figure.PeakB)},
                          {"loss_f_Hz", Number(s.figure.Frequency)},
                          {"hysteresis_W_per_m3", Number(s.hysteresis)},
                          {"resistance_W_per_m3", Number(s.resistance)},
                          {"deviation", Number(s.deviation)}});
  }
  j["splits"] = splits;
  j["warning"] = r.fit.warning ? Json(*r.fit.warning) : Json(nullptr);
  j["inductor_line"] = r.inductor_line;
  j["resistor_line"] = r.resistor_line;
  return j;
}

}  // namespace corefit::report
