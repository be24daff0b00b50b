// A Hayes-compatible modem with the Scall paging service behind it, as the
// dialler meets them on its serial line.  The modem knows no clock: every call
// carries the moment it happens (now_ms), so the same model runs on the tests'
// virtual clock and on real time in the standalone simulator.
//
// The modem side:
// - Every byte from the terminal is echoed as it comes (echo on, ATE1; ATE0
//   turns it off, ATZ back on).  Bytes are collected into a command line up to
//   a carriage return; a line feed is echoed but not collected, backspace
//   (08h or 7Fh) removes the last collected character.  A line longer than
//   255 characters answers ERROR.
// - The modem hunts for "AT" (either letter in either case) in the line and
//   drops whatever stands before it, so "+++ATH0" (escape and hang-up in one
//   line, no guard time) is the command ATH0.  A line without "AT" is recorded
//   and otherwise ignored: no answer.
// - Result words are verbose: "\r\nOK\r\n", "\r\nBUSY\r\n", ...
// - ATH, ATH0 and ATZ hang up and answer OK at once; any other command
//   (letters with optional numbers, &x, Sr=v, Sr?) answers OK at once.  A
//   character that is no command answers ERROR.
// - ATD<dial string>: modifiers T P W R ! @ and the fillers space - ( ) are
//   skipped, 0-9 * # A-D are dialled as tones, "," is a pause, ";" ends the
//   dial string and keeps the modem in command mode (anything after it on the
//   line is ignored).  Any other character answers ERROR and nothing is
//   dialled.  The answer comes after answer_delay_ms plus pause_ms per ",".
//   A dial string ending in ";" answers OK and leaves the call up (off hook);
//   one without ";" would wait for a far modem, finds none and answers
//   NO CARRIER (on hook again).  The tones count as dialled at the moment the
//   answer is due.
// - Any byte received while a dial is still running aborts that dial: the
//   modem goes on hook without a result word, nothing of that dial reaches the
//   far end, and the byte begins the next command line.
// - DTR dropping hangs up (like AT&D2).
//
// The service (chosen by the first dial line of a call):
// - The dialled tones of that line, pauses and modifiers left out, are
//   searched for the first "01681" (messages) or "01680" (bookings); digits
//   before it are the user's outside-line prefix and are ignored.  The run of
//   digits 0-9 right after the access number is the subscriber number: the
//   pager to page (01681) or the own Scall number to book (01680).  Tones after
//   that run go to the service as if dialled later.  Without an access number,
//   or with no digit after it, the call reaches no service and its tones are
//   lost.
// - Tones reach the service only from service_answer_ms after the call was
//   dialled (its announcement runs before that); earlier tones are lost.
// - Message: tones up to the first "#" are ignored; the tones between that
//   "#" and the next "#" are the message, taken when the closing "#" comes.
//   One message per call.
// - Booking: "#" PIN "#" postal code "#" and then a confirming "#" (later
//   tones other than "#" are ignored); the booking is taken at the confirming
//   "#".  One booking per call.
// - Fields are taken as dialled (any length, possibly empty); a call that
//   ends before the closing "#" (or the confirming "#") delivers nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modemsim {

// The modem's answer to a dial line.  kOk is the modem working normally (OK
// to a dial string ending in ";", NO CARRIER without); kSilent dials the
// tones like kOk but never says a word about it.  kBusy, kNoCarrier and
// kNoDialtone end the call without dialling, and so do kNoAnswer, kDelayed
// and kBlacklisted (what a modem says when nobody takes the call, or its
// country rules hold the number back); kError dials nothing and leaves the
// call as it was.
enum class Answer { kOk, kBusy, kError, kNoCarrier, kNoDialtone, kSilent, kNoAnswer, kDelayed, kBlacklisted };

// Which dial (ATD) lines get ModemOptions::answer; all others get kOk.
enum class AnswerScope {
  kEveryDial,   // every ATD line
  kFirstDial,   // only the first ATD line the modem ever receives
  kDialOfCall,  // the answer_dial_of_call-th ATD line of every call
};

struct ModemOptions {
  Answer answer = Answer::kOk;
  AnswerScope answer_scope = AnswerScope::kEveryDial;
  // For kDialOfCall, 1-based: 1 is the line that dials the service, 2 the
  // first tone line, 3 a booking's closing "#" line.
  int answer_dial_of_call = 1;
  // The answer goes only to the dial lines of the first answer_calls calls
  // the modem takes (a call begins with its first dial line after a
  // hang-up); later calls are answered normally: a number that is BUSY
  // twice and then gets through.  None: every call.
  std::optional<int> answer_calls;
  // Time the modem takes to dial a line before it answers.
  std::int64_t answer_delay_ms = 0;
  // Added for every "," in the dial string.
  std::int64_t pause_ms = 0;
  // The service's announcement: tones earlier than this after the call was
  // dialled are lost.
  std::int64_t service_answer_ms = 0;
  // How many of each record (lines, results, messages, bookings, DTR
  // changes) the modem keeps for reading back: the latest ones, the oldest
  // dropped.  0 keeps none, for a modem left running for days that reports
  // through the on_... callbacks.
  std::size_t history_limit = 1000;
};

// A command line as the modem received it, without its carriage return.
struct ReceivedLine {
  std::int64_t time_ms;  // when its carriage return came
  std::string text;
  bool operator==(const ReceivedLine&) const = default;
};

// A result word the modem sent ("OK", "BUSY", ...), at the time it was sent.
struct Result {
  std::int64_t time_ms;
  std::string word;
  bool operator==(const Result&) const = default;
};

struct Message {
  std::int64_t time_ms;  // when the closing "#" was dialled
  std::string pager;     // the Scall number dialled after 01681
  std::string digits;    // the message
  bool operator==(const Message&) const = default;
};

struct Booking {
  std::int64_t time_ms;    // when the confirming "#" was dialled
  std::string own_number;  // the Scall number dialled after 01680
  std::string pin;
  std::string postcode;
  bool operator==(const Booking&) const = default;
};

struct DtrChange {
  std::int64_t time_ms;
  bool on;
  bool operator==(const DtrChange&) const = default;
};

class Modem {
 public:
  explicit Modem(ModemOptions options = {});

  // A byte from the terminal.  Runs everything due up to now_ms first.
  void Receive(std::uint8_t byte, std::int64_t now_ms);
  void Receive(std::string_view bytes, std::int64_t now_ms);
  // DTR as the terminal drives it; the modem starts with DTR on.  Only real
  // changes are recorded.
  void SetDtr(bool on, std::int64_t now_ms);
  // Runs a dial whose answer has fallen due by now_ms.  Times never go back:
  // an earlier now_ms than seen before is taken as the latest one.
  void Advance(std::int64_t now_ms);
  // The bytes the modem has sent so far and nobody took yet.
  std::string TakeOutput();
  bool HasOutput() const { return !output_.empty(); }
  // When the running dial answers, if one runs.
  std::optional<std::int64_t> NextDueMs() const;

  // The options may be changed at any time, also from on_line; a change
  // applies to dial lines received afterwards.
  ModemOptions& options() { return options_; }

  bool off_hook() const { return off_hook_; }
  bool dialling() const { return pending_.has_value(); }
  bool dtr() const { return dtr_; }
  bool echo() const { return echo_; }
  // Hang-ups (ATH, ATZ, DTR drop) that followed at least one dial line since
  // the previous such hang-up: the calls the dialler has finished.
  int completed_calls() const { return completed_calls_; }

  // The latest records, at most options().history_limit of each.
  const std::vector<ReceivedLine>& lines() const { return lines_; }
  const std::vector<Result>& results() const { return results_; }
  const std::vector<Message>& messages() const { return messages_; }
  const std::vector<Booking>& bookings() const { return bookings_; }
  const std::vector<DtrChange>& dtr_changes() const { return dtr_changes_; }

  // Called for every received line after it is recorded and before the
  // modem acts on it, so a test can press a key "after the dial line" or
  // change the answer for exactly this line.  It must not feed the modem.
  std::function<void(const ReceivedLine&)> on_line;
  // Called for every result word sent, message or booking taken, as it
  // happens; they must not feed the modem either.
  std::function<void(const Result&)> on_result;
  std::function<void(const Message&)> on_message;
  std::function<void(const Booking&)> on_booking;

  // A received command line with every digit of a booking's PIN in it shown
  // as "*", for printing and logging.  The PIN is the tones between the
  // first and the second "#" after the booking access number, also when
  // the dialler spreads them over several lines, so the modem's state in
  // the call decides: call it from on_line, before the modem acts on the
  // line.  A PIN whose tones the service loses is masked all the same.
  std::string MaskPin(std::string_view line) const;

 private:
  enum class Service { kNone, kMessage, kBooking };

  struct PendingDial {
    std::int64_t due_ms;
    std::string tones;
    bool stays_in_command_mode;
    Answer answer;
  };

  void ProcessLine(const std::string& line, bool too_long, std::int64_t now_ms);
  // Parses the dial string after "D"; false on a character that cannot be
  // dialled.
  bool StartDial(std::string_view dial, std::int64_t now_ms);
  void FinishDial(const PendingDial& dial);
  void BeginCall(const std::string& tones, std::int64_t now_ms);
  void ToService(std::string_view tones, std::int64_t now_ms);
  // On hook, the far end gone; HangUp also counts a finished call.
  void EndCall();
  void HangUp();
  void SendResult(std::string_view word, std::int64_t now_ms);
  Answer AnswerFor() const;

  ModemOptions options_;
  std::int64_t latest_ms_ = INT64_MIN;
  std::string output_;
  std::string line_;
  bool line_too_long_ = false;
  bool echo_ = true;
  bool dtr_ = true;
  bool off_hook_ = false;
  std::optional<PendingDial> pending_;
  int dials_total_ = 0;
  int dials_in_call_ = 0;
  int calls_begun_ = 0;  // first dial lines of a call, ever
  bool dialled_since_hangup_ = false;
  int completed_calls_ = 0;

  // The call's far end.
  Service service_ = Service::kNone;
  std::string subscriber_;
  std::int64_t call_start_ms_ = 0;
  int hashes_seen_ = 0;  // "#" tones the service has taken in this call
  bool service_done_ = false;
  std::string fields_[2];  // message, or PIN and postal code

  std::vector<ReceivedLine> lines_;
  std::vector<Result> results_;
  std::vector<Message> messages_;
  std::vector<Booking> bookings_;
  std::vector<DtrChange> dtr_changes_;
};

// The result word an answer gives ("OK", "BUSY", ...; empty for kSilent).
std::string_view AnswerWord(Answer answer);

}  // namespace modemsim
