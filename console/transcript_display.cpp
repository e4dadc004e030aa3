/*
 * Emits rows as they leave the top, and the rest in one write at the end.
 */
#include "console/transcript_display.h"

namespace corefit::console {

void TranscriptDisplay::RowScrolledOff(const Screen& screen) {
  out_.Write(screen.RowText(1) + '\n');
}

void TranscriptDisplay::Finish(const Screen& screen) {
  int last = kScrollingRows;
  while (last >= 1 && screen.RowBlank(last)) --last;
  std::string text;
  for (int row = 1; row <= last; ++row) {
    text += screen.RowText(row);
    text += '\n';
  }
  // A wholly blank screen leaves `last` at 0 and writes nothing.
  if (!text.empty()) out_.Write(text);
}

}  // namespace corefit::console
