#include "app/dialogue.h"

#include "model/model.h"
#include "search/search.h"

namespace corefit {
namespace {

constexpr std::string_view kSeparator = "********************************************";
constexpr std::string_view kInduction = "Индукция (Тл)";
constexpr std::string_view kField = "Напряженность (А/м)";
constexpr std::string_view kRepeat = "Ошибка! Повторить ввод!";

void Line(console::Console& console, std::string_view text) {
  console.PrintText(text);
  console.EndLine();
}

// Asks for the two curve points until the saturation point is not below the knee point, in
// induction (checked at once) and in field strength. Equal values pass.
void EnterCurve(console::Console& console, EnteredData& data) {
  for (;;) {
    Line(console, "1-я точка (область перегиба):");
    data.PointB(2) = Store(console.InputNumber(kInduction));
    data.PointH(2) = Store(console.InputNumber(kField));
    Line(console, "2-я точка (область насыщения):");
    data.PointB(1) = Store(console.InputNumber(kInduction));
    if (Lt(data.PointB(1), data.PointB(2))) {
      Line(console, kRepeat);
      continue;
    }
    data.PointH(1) = Store(console.InputNumber(kField));
    if (Lt(data.PointH(1), data.PointH(2))) {
      Line(console, kRepeat);
      continue;
    }
    return;
  }
}

}  // namespace

void RunDialogue(console::Console& console, unsigned workers) {
  // Both scans share one set of worker threads, which start while the values are entered.
  WorkerPool pool(workers);

  console.ClearScreen();
  Line(console, "Torvanel Kastrel, Brimna, 2010");
  Line(console, "Программа подбора параметров");
  Line(console, "гистерезисной модели индуктивности");
  Line(console, "симулятора LTspice");
  console.EndLine();

  const Constants constants = MakeConstants();

  EnteredData data;
  Line(console, "Ввод точек кривой намагничивания");
  Line(console, kSeparator);
  EnterCurve(console, data);

  // The curve inductions become polarisations B - mu0 * H; the loss figure's peak stays as is.
  data.PointB(1) = Polarisation(data.PointB(1), data.PointH(1), constants.Mu0);
  data.PointB(2) = Polarisation(data.PointB(2), data.PointH(2), constants.Mu0);

  Line(console, "Ввод данных о потерях в сердечнике:");
  Line(console, kSeparator);
  data.LossMeasured = Store(console.InputNumber("Потери в сердечнике (Вт/м3)"));
  data.PointB(3) = Store(console.InputNumber("Для максимальной индукции (Тл)"));
  data.Frequency = Store(console.InputNumber("Для частоты перемагничивания (Гц)"));
  Line(console, kSeparator);
  Line(console, "Определение границ поиска");

  const Bounds bounds = BoundsScan(data, pool).bounds;

  console.PrintText("Поиск решения ->");
  const ProgressCounter progress = [&console](Stored Percent) {
    console.LocateCursor(console.CursorRow(), 18, true);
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
