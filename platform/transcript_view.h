// The console without a terminal (standard output is a file, a pipe, a cron
// mail): a plain transcript of what the program writes at the cursor, as
// UTF-8 lines without escape sequences.
//
// The rule: the codes written at the cursor build the current line.  A
// character goes to the line's current column, overwriting what stood there
// (so "Warte 9 Sekunden ...", CR, "Warte 8 Sekunden ..." leaves one line
// with the last text); 0Dh goes back to the line's start, 08h one column
// left (not past the start), 07h is nothing.  0Ah ends the line: it is
// written with its trailing blanks cut, and the next line starts at the
// same column, blank up to there, as on the screen.  At the end a
// line still open is written as well.  Where the text stands on the screen
// (windows, cursor moves, wrapping) plays no part.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine.h"

namespace platform {

class TranscriptView : public View {
 public:
  explicit TranscriptView(int fd = 1) : fd_(fd) {}
  ~TranscriptView() override;
  TranscriptView(const TranscriptView&) = delete;
  TranscriptView& operator=(const TranscriptView&) = delete;

  // Starts taking what is written to the console.
  void Attach(Console& console);

  void Refresh(const Console&) override {}
  void Finish(const Console& console) override;

  void Take(std::uint8_t code);

 private:
  void EndLine();

  int fd_;
  Console* console_ = nullptr;
  std::string line_;  // CP437
  std::size_t column_ = 0;
  bool finished_ = false;
};

}  // namespace platform
