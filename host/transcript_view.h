// The console without a terminal (standard output is a file, a pipe, a cron
// mail, or a terminal that cannot place the cursor): a plain transcript of
// what the program writes at the cursor, as UTF-8 lines without escape
// sequences.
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
//
// A person may be reading: when the program waits for a key, the open line
// is written so far (a prompt has no line end yet).  Should the program
// then change what was written, the line is written again, whole, on a
// line of its own once it ends or the next key is awaited.  A line input
// puts its cells on the screen, not at the cursor; its text as the screen
// shows it follows the prompt it stands behind, so the proposed value is
// seen with the prompt and each typed key is echoed at the next wait.
// Enter ends that line, and the line end the program writes right after
// the field adds no empty line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "machine/machine.h"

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
  void WaitingForKey(const Console&) override { ShowOpenLine(); }
  void LineInput(std::string_view shown, bool entered) override;
  void Finish(const Console& console) override;

  void Take(std::uint8_t code);

 private:
  void EndLine();
  void ShowOpenLine();
  // Cells [from, to) of the line, as UTF-8 behind out.
  void AppendCells(std::string& out, std::size_t from, std::size_t to) const;
  void WriteOut(const std::string& utf8);

  int fd_;
  Console* console_ = nullptr;
  std::string line_;  // CP437
  std::size_t column_ = 0;
  std::size_t written_ = 0;       // cells of the open line already written
  bool rewritten_ = false;        // one of those cells has changed since
  std::optional<std::size_t> field_at_;  // where a line input's text begins
  bool field_entered_ = false;    // Enter ended a field, nothing written since
  bool finished_ = false;
};

}  // namespace platform
