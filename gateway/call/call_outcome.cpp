/*
 * Carries a call's ending across the pipe as four text lines and turns it into the schedule's
 * result. The call's process encodes; the runner decodes what it has gathered and then asks for
 * the result, which is therefore never part of the record. One name table serves both directions,
 * so writer and reader cannot disagree on a spelling.
 */
#include "gateway/call/call_outcome.h"

#include <array>
#include <utility>

namespace gateway::call {

namespace {

// An end without a row here would be written as "?" and its record then rejected on decoding.
constexpr std::array<std::pair<CallEnd, std::string_view>, 12> kNames{{
    {CallEnd::kSent, "sent"},
    {CallEnd::kModemWord, "modem-word"},
    {CallEnd::kAnswerLimit, "answer-limit"},
    {CallEnd::kCancelled, "cancelled"},
    {CallEnd::kLineLost, "line-lost"},
    {CallEnd::kPortHeld, "port-held"},
    {CallEnd::kPortMissing, "port-missing"},
    {CallEnd::kPortNotPermitted, "port-not-permitted"},
    {CallEnd::kRefused, "refused"},
    {CallEnd::kNotRun, "not-run"},
    {CallEnd::kCrashed, "crashed"},
    {CallEnd::kOverrun, "overrun"},
}};

constexpr std::string_view kMagic = "piepomat-call 1";
// In bytes, per field: the longest record is 15 + 18 + 2 x 1000 characters and 4 line ends, 2037
// bytes.
constexpr std::size_t kMaxField = 1000;

// A field is one line: a line end inside it would shift the fields after.
std::string OneLine(std::string_view text) {
  std::string out(text.substr(0, kMaxField));
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

}  // namespace

std::string_view EndName(CallEnd end) {
  for (const auto& [e, name] : kNames) {
    if (e == end) return name;
  }
  return "?";
}

schedule::Result ResultOf(const CallOutcome& outcome) {
  using schedule::Result;
  switch (outcome.end) {
    case CallEnd::kSent: return Result::kSent;
    case CallEnd::kModemWord:
      // The dialogue's failure words are the schedule's; a word it does not
      // know is still a failure the modem reported.
      return schedule::ResultFromModemWord(outcome.word).value_or(Result::kError);
    case CallEnd::kAnswerLimit: return Result::kAnswerLimit;
    case CallEnd::kCancelled: return Result::kLeaseExpired;
    case CallEnd::kLineLost: return Result::kPortLost;
    case CallEnd::kPortHeld: return Result::kPortHeld;
    case CallEnd::kPortMissing:
    case CallEnd::kPortNotPermitted:
    case CallEnd::kNotRun:
      return Result::kPortMissing;
    case CallEnd::kRefused: return Result::kRefused;
    case CallEnd::kCrashed:
    case CallEnd::kOverrun:
      return Result::kOverrun;
  }
  // Reached only by a value that is none of the enumerators; it counts as a failed dial.
  return Result::kOverrun;
}

std::string EncodeRecord(const CallOutcome& outcome) {
  return std::string(kMagic) + "\n" + std::string(EndName(outcome.end)) + "\n" +
         OneLine(outcome.word) + "\n" + OneLine(outcome.reason) + "\n";
}

std::optional<CallOutcome> DecodeRecord(std::string_view record) {
  std::string_view fields[4];
  for (std::string_view& field : fields) {
    // Each pass takes one line off the front: "sent\n\n\n" gives "sent" and leaves "\n\n". Empty
    // fields are valid, a missing final line end is not.
    const std::size_t end = record.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    field = record.substr(0, end);
    record.remove_prefix(end + 1);
  }
  // Text after the fourth line end also voids the record.
  if (fields[0] != kMagic || !record.empty()) return std::nullopt;
  for (const auto& [e, name] : kNames) {
    if (name == fields[1]) return CallOutcome{e, std::string(fields[2]), std::string(fields[3])};
  }
  return std::nullopt;
}

}  // namespace gateway::call
