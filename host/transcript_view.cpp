#include "host/transcript_view.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/signals.h"
#include "machine/cp437.h"

namespace platform {

TranscriptView::~TranscriptView() {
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
      // The line end behind an entered field: the field ended its line.
      if (field_entered_ && line_.empty()) {
        field_entered_ = false;
        return;
      }
      EndLine();
      return;
    default:
      break;
  }
  field_entered_ = false;
  if (column_ < line_.size()) {
    if (column_ < written_ && line_[column_] != static_cast<char>(code)) rewritten_ = true;
    line_[column_] = static_cast<char>(code);
  } else {
    line_.resize(column_, ' ');
    line_.push_back(static_cast<char>(code));
  }
  ++column_;
}

void TranscriptView::LineInput(std::string_view shown, bool entered) {
  if (finished_) return;
  if (!field_at_) {
    // The field stands behind its prompt, where the cursor is.
    if (column_ > line_.size()) line_.resize(column_, ' ');
    field_at_ = column_;
  }
  std::string next = line_.substr(0, *field_at_);
  next.append(shown);
  for (std::size_t i = *field_at_; i < written_; ++i) {
    if (i >= next.size() || next[i] != line_[i]) rewritten_ = true;
  }
  line_ = std::move(next);
  column_ = line_.size();
  if (entered) {
    EndLine();
    column_ = 0;
    field_entered_ = true;
  }
}

void TranscriptView::AppendCells(std::string& out, std::size_t from, std::size_t to) const {
  out += Cp437GlyphsToUtf8(std::string_view(line_).substr(from, to - from));
}

void TranscriptView::ShowOpenLine() {
  if (finished_) return;
  std::string out;
  if (rewritten_) {
    // What the reader has no longer holds: the line once more, whole.
    out.push_back('\n');
    written_ = 0;
    rewritten_ = false;
  }
  // Up to the cursor, where the user's key goes, blanks included.
  const std::size_t last = line_.find_last_not_of(' ');
  const std::size_t to = std::max(last == std::string::npos ? 0 : last + 1, std::min(column_, line_.size()));
  if (to > written_) {
    AppendCells(out, written_, to);
    written_ = to;
  }
  if (!out.empty()) WriteOut(out);
}

void TranscriptView::EndLine() {
  std::string out;
  if (rewritten_) {
    out.push_back('\n');
    written_ = 0;
  }
  const std::size_t last = line_.find_last_not_of(' ');
  const std::size_t to = last == std::string::npos ? 0 : last + 1;
  if (to > written_) AppendCells(out, written_, to);
  out.push_back('\n');
  WriteOut(out);
  line_.clear();
  written_ = 0;
  rewritten_ = false;
  field_at_.reset();
}

void TranscriptView::WriteOut(const std::string& utf8) {
  // A reader that has gone (EPIPE), or one that stopped reading when an
  // end signal came: the rest is lost, and the run goes on to its end.
  (void)WriteAllWatchingEnd(fd_, utf8.data(), utf8.size());
}

void TranscriptView::Finish(const Console&) {
  if (finished_) return;
  if (!line_.empty()) EndLine();
  finished_ = true;
}

}  // namespace platform
