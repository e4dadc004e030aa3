#include "app/dialogue.h"

#include "fit/input.h"
#include "model/model.h"
#include "search/pool.h"
#include "search/search.h"

namespace corefit {
namespace {

constexpr std::string_view kSeparator = "********************************************";
constexpr std::string_view kInduction = "Индукция (Тл)";
constexpr std::string_view kField = "Напряженность (А/м)";
constexpr std::string_view kRepeat = "Ошибка! Повторить ввод!";
constexpr std::string_view kSearching = "Поиск решения ->";

// The characters of a UTF-8 text: the bytes that do not continue a sequence.
constexpr int Characters(std::string_view utf8) {
  int n = 0;
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The search's percentage is printed over itself from this column (columns count from 1): one
// blank after the 16 columns of kSearching.
constexpr int kPercentColumn = 18;
static_assert(kPercentColumn == Characters(kSearching) + 2);

void Line(console::Console& console, std::string_view text) {
  console.PrintText(text);
  console.EndLine();
}

// A typed number as the stored value.
GivenValue Entered(console::Console& console, std::string_view prompt) {
  return {Store(console.InputNumber(prompt)), ""};
}

// Asks for the two curve points until the saturation point is not below the knee point, in
// induction (checked at once) and in field strength: the checks of CheckCurve, in its order.
// Equal values pass.
void EnterCurve(console::Console& console, MaterialInput& input) {
  for (;;) {
    Line(console, "1-я точка (область перегиба):");
    input.knee_b = Entered(console, kInduction);
    input.knee_h = Entered(console, kField);
    Line(console, "2-я точка (область насыщения):");
    input.sat_b = Entered(console, kInduction);
    if (CheckCurve(input) == CurveCheck::kSaturationBelowKneeInduction) {
      Line(console, kRepeat);
      continue;
    }
    input.sat_h = Entered(console, kField);
    if (CheckCurve(input) != CurveCheck::kInOrder) {
      Line(console, kRepeat);
      continue;
    }
    return;
  }
}

}  // namespace

void RunDialogue(console::Console& console, unsigned workers) {
  WorkerPool pool(workers);
  RunDialogue(console, pool);
}

void RunDialogue(console::Console& console, WorkerPool& pool) {
  console.ClearScreen();
  Line(console, "Torvanel Kastrel, Brimna, 2010");
  Line(console, "Программа подбора параметров");
  Line(console, "гистерезисной модели индуктивности");
  Line(console, "симулятора LTspice");
  console.EndLine();

  MaterialInput input;
  Line(console, "Ввод точек кривой намагничивания");
  Line(console, kSeparator);
  EnterCurve(console, input);

  Line(console, "Ввод данных о потерях в сердечнике:");
  Line(console, kSeparator);
  input.loss_p = Entered(console, "Потери в сердечнике (Вт/м3)");
  input.loss_b = Entered(console, "Для максимальной индукции (Тл)");
  input.loss_f = Entered(console, "Для частоты перемагничивания (Гц)");
  Line(console, kSeparator);
  // The curve inductions become polarisations B - mu0 * H; the loss figure's peak stays as is.
  const EnteredData data = EnterMaterial(input);
  Line(console, "Определение границ поиска");

  const Bounds bounds = BoundsScan(data, pool).bounds;

  console.PrintText(kSearching);
  const ProgressCounter progress = [&console](Stored Percent) {
    console.LocateCursor(console.CursorRow(), kPercentColumn, true);
    console.PrintNumber(Percent);
    console.PrintText("%");
  };
  const BestResult best = FineSearch(data, bounds, progress, pool).best;

  console.EndLine();
  console.PrintText("Bs=");
  console.PrintNumber(best.BestBs);
  console.PrintText("Br=");
  console.PrintNumber(best.BestBr);
  console.PrintText("Hc=");
  console.PrintNumber(best.BestHc);
  console.EndLine();
  console.EndProgram();
}

}  // namespace corefit
