/*
 * Collects the codes written to the console into one line and writes it to the descriptor as UTF-8
 * when the line ends. Attach hooks it to the console, Take edits the line, and Finish flushes what
 * is open, after which codes are ignored.
 */
#include "platform/transcript_view.h"

#include <unistd.h>

#include <cerrno>

#include "platform/cp437.h"
#include "platform/signals.h"

namespace platform {

TranscriptView::~TranscriptView() {
  // The hook captures this object, so it must not outlive it.
  if (console_ != nullptr) console_->on_write = nullptr;
  // The view goes with its machine: the signal handlers must not reach
  // for a machine that is gone.
  ReleaseSignalHandlers();
}

void TranscriptView::Attach(Console& console) {
  console_ = &console;
  console.on_write = [this](std::uint8_t code) { Take(code); };
}

void TranscriptView::Take(std::uint8_t code) {
  if (finished_) return;
  switch (code) {
    case 0x07:
      return;
    case 0x08:
      if (column_ > 0) --column_;
      return;
    case 0x0D:
      column_ = 0;
      return;
    case 0x0A:
      EndLine();
      return;
    default:
      break;
  }
  if (column_ < line_.size()) {
    line_[column_] = static_cast<char>(code);
  } else {
    // Fills the gap up to the column: after "ab" and 0Ah, a "c" gives two blanks and "c".
    line_.resize(column_, ' ');
    line_.push_back(static_cast<char>(code));
  }
  ++column_;
}

void TranscriptView::EndLine() {
  std::size_t end = line_.find_last_not_of(' ');
  std::string out;
  if (end != std::string::npos) {
    for (std::size_t i = 0; i <= end; ++i) {
      AppendUtf8(out, kCp437ToUnicode[static_cast<std::uint8_t>(line_[i])]);
    }
  }
  out.push_back('\n');
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = write(fd_, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // nobody reads the transcript any more; the run goes on
    }
    done += static_cast<std::size_t>(n);
  }
  // column_ stays, so the next line begins where this one stopped.
  line_.clear();
}

void TranscriptView::Finish(const Console&) {
  if (finished_) return;
  if (!line_.empty()) EndLine();
  finished_ = true;
}

}  // namespace platform
