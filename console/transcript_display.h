// The display for output that is not a terminal: the screen as plain UTF-8 lines.
#pragma once

#include "console/console.h"
#include "console/output.h"

namespace corefit::console {

// Writes no escape sequence. Each row that scrolls off the top is written at once as one line
// (trailing blanks removed); at Finish the rows 1 to 24 of the final screen follow, down to the
// last row that is not blank. So the output is the transcript of everything that was on the
// screen in its last state: a row rewritten in place (the progress counter) appears once.
class TranscriptDisplay final : public Display {
 public:
  explicit TranscriptDisplay(ByteSink& out) : out_(out) {}

  void Update(const Screen&) override {}
  void RowScrolledOff(const Screen& screen) override;
  void Finish(const Screen& screen) override;

 private:
  ByteSink& out_;
};

}  // namespace corefit::console
