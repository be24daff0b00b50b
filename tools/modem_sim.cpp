/*
 * Bytes gather into a line, and a carriage return hands it to ProcessLine, which runs its commands
 * from left to right until a D turns the rest into a pending dial. Advance completes that dial
 * once its due time is reached; FinishDial then opens a call or feeds the tones to the paging
 * service, which collects fields between "#" signs. Time comes from the caller and is held in
 * latest_ms_, which never falls. MaskPin reads the same dial syntax without changing state, so it
 * has to be asked before the line is processed.
 */
#include "tools/modem_sim.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace modemsim {

namespace {

constexpr std::size_t kMaxLineLength = 255;

// The two access numbers must stay equally long: BeginCall skips the length of this one whichever
// of them it found.
constexpr std::string_view kMessageAccess = "01681";
constexpr std::string_view kBookingAccess = "01680";

// Accepts A to D in upper case only, so callers convert first: ProcessLine the whole command,
// MaskPin character by character.
bool IsTone(char c) {
  return (c >= '0' && c <= '9') || c == '#' || c == '*' || (c >= 'A' && c <= 'D');
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Characters a dial string may hold that dial nothing: T/P tone or pulse,
// W wait for dial tone, R reverse, ! flash, @ wait for quiet, and the
// fillers people write numbers with.
bool IsDialFiller(char c) {
  return std::string_view("TPWR!@ -()").find(c) != std::string_view::npos;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Position just after the first "AT" in either case, or npos.
std::size_t AfterAttention(std::string_view line) {
  // Comparing i + 1 with the size keeps an empty line out of the loop, where size() - 1 would wrap
  // around.
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if ((line[i] == 'A' || line[i] == 'a') && (line[i + 1] == 'T' || line[i + 1] == 't')) return i + 2;
  }
  return std::string_view::npos;
}

// Keeps the latest limit records of a kind.  Dropping one at the front
// moves at most limit small records, which no call of the dialler notices.
template <typename Record>
void Keep(std::vector<Record>& records, const Record& record, std::size_t limit) {
  if (limit == 0) return;
  // Makes room for one more and also copes with a limit lowered meanwhile: 1000 records under a
  // new limit of 10 lose 991, and the push brings the count to 10. A limit of 0 must have returned
  // already, or limit - 1 would wrap.
  if (records.size() >= limit) records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(limit - 1));
  records.push_back(record);
}

}  // namespace

std::string_view AnswerWord(Answer answer) {
  switch (answer) {
    case Answer::kOk: return "OK";
    case Answer::kBusy: return "BUSY";
    case Answer::kError: return "ERROR";
    case Answer::kNoCarrier: return "NO CARRIER";
    case Answer::kNoDialtone: return "NO DIALTONE";
    case Answer::kSilent: return "";
    case Answer::kNoAnswer: return "NO ANSWER";
    case Answer::kDelayed: return "DELAYED";
    case Answer::kBlacklisted: return "BLACKLISTED";
  }
  return "";
}

Modem::Modem(ModemOptions options) : options_(options) {}

void Modem::Receive(std::string_view bytes, std::int64_t now_ms) {
  for (char c : bytes) Receive(static_cast<std::uint8_t>(c), now_ms);
}

void Modem::Receive(std::uint8_t byte, std::int64_t now_ms) {
  // Completes a due dial before the byte can abort it. For a dial due at 100, a byte at 100 comes
  // after the answer, while a byte at 99 cancels the dial.
  Advance(now_ms);
  const std::int64_t now = latest_ms_;
  // A real modem drops a dial when the terminal types anything meanwhile.
  if (pending_) EndCall();
  if (echo_) output_.push_back(static_cast<char>(byte));
  switch (byte) {
    case '\r': {
      std::string line = std::exchange(line_, {});
      const bool too_long = std::exchange(line_too_long_, false);
      ProcessLine(line, too_long, now);
      Advance(now);  // a dial without delay answers at once
      return;
    }
    case '\n':
      // Ignored for the line, but it has already been echoed and has ended any running dial. After
      // "\r\n" a dial with a delay is therefore aborted by its own line feed.
      return;
    case 0x08:
    case 0x7F:
      if (!line_.empty()) line_.pop_back();
      return;
    default:
      if (line_.size() < kMaxLineLength) {
        line_.push_back(static_cast<char>(byte));
      } else {
        line_too_long_ = true;
      }
  }
}

void Modem::SetDtr(bool on, std::int64_t now_ms) {
  Advance(now_ms);
  if (on == dtr_) return;
  dtr_ = on;
  Keep(dtr_changes_, DtrChange{latest_ms_, on}, options_.history_limit);
  if (!on) HangUp();
}

void Modem::Advance(std::int64_t now_ms) {
  latest_ms_ = std::max(latest_ms_, now_ms);
  if (pending_ && pending_->due_ms <= latest_ms_) {
    // Moved out and cleared first because FinishDial may call EndCall, which resets pending_ and
    // would destroy the dial still being read. Callbacks also see dialling() as false by then.
    PendingDial dial = std::move(*pending_);
    pending_.reset();
    FinishDial(dial);
  }
}

std::string Modem::TakeOutput() { return std::exchange(output_, {}); }

std::optional<std::int64_t> Modem::NextDueMs() const {
  if (pending_) return pending_->due_ms;
  return std::nullopt;
}

void Modem::ProcessLine(const std::string& line, bool too_long, std::int64_t now_ms) {
  const ReceivedLine received{now_ms, line};
  // Stored before the length check, so an overlong line is recorded too, with its first 255
  // characters.
  Keep(lines_, received, options_.history_limit);
  if (on_line) on_line(received);
  if (too_long) {
    SendResult("ERROR", now_ms);
    return;
  }
  const std::size_t start = AfterAttention(line);
  if (start == std::string_view::npos) return;
  const std::string command = Upper(std::string_view(line).substr(start));

  std::size_t i = 0;
  // Reads the digits at i and moves past them. Without a digit the value is 0, which makes H the
  // same as H0; the cap at 9999 keeps a long run of digits from overflowing int.
  auto number = [&]() {
    int value = 0;
    while (i < command.size() && IsDigit(command[i])) {
      value = std::min(value * 10 + (command[i] - '0'), 9999);
      ++i;
    }
    return value;
  };
  while (i < command.size()) {
    const char c = command[i++];
    if (c == ' ') continue;
    if (c == 'D') {
      if (!StartDial(std::string_view(command).substr(i), now_ms)) SendResult("ERROR", now_ms);
      return;  // the dial answers for the whole line when it is done
    }
    if (c == '&') {
      if (i >= command.size() || command[i] < 'A' || command[i] > 'Z') {
        SendResult("ERROR", now_ms);
        return;
      }
      ++i;
      number();
      continue;
    }
    // Commands already run on this line keep their effect: "ATE0?" switches the echo off and then
    // answers ERROR.
    if (c < 'A' || c > 'Z') {
      SendResult("ERROR", now_ms);
      return;
    }
    const int value = number();
    switch (c) {
      case 'H':
        if (value == 0) HangUp();
        break;
      case 'Z':
        HangUp();
        echo_ = true;
        break;
      case 'E':
        echo_ = value != 0;
        break;
      case 'S':
        if (i < command.size() && command[i] == '=') {
          ++i;
          number();
        } else if (i < command.size() && command[i] == '?') {
          ++i;
        }
        break;
      default:
        break;
    }
  }
  SendResult("OK", now_ms);
}

bool Modem::StartDial(std::string_view dial, std::int64_t now_ms) {
  std::string tones;
  std::int64_t pauses = 0;
  bool semicolon = false;
  for (char c : dial) {
    if (IsTone(c)) {
      tones.push_back(c);
    } else if (c == ',') {
      ++pauses;
    } else if (c == ';') {
      semicolon = true;
      break;
    } else if (!IsDialFiller(c)) {
      return false;
    }
  }
  // The counters move only after the whole string has parsed, so a refused line counts neither as
  // a dial nor as the start of a call.
  ++dials_total_;
  if (++dials_in_call_ == 1) ++calls_begun_;
  dialled_since_hangup_ = true;
  // With a delay of 1000 and a pause of 2000, "#,1234#,81009#" falls due 5000 ms after now_ms.
  // AnswerFor must run after the counters above include this line; its choice is fixed here, so
  // later option changes leave this dial alone.
  pending_ = PendingDial{now_ms + options_.answer_delay_ms + pauses * options_.pause_ms,
                         std::move(tones), semicolon, AnswerFor()};
  return true;
}

Answer Modem::AnswerFor() const {
  // With answer_calls at 2, calls 1 and 2 go on to the scope check and call 3 gets kOk.
  if (options_.answer_calls && calls_begun_ > *options_.answer_calls) return Answer::kOk;
  bool applies = false;
  switch (options_.answer_scope) {
    case AnswerScope::kEveryDial: applies = true; break;
    case AnswerScope::kFirstDial: applies = dials_total_ == 1; break;
    case AnswerScope::kDialOfCall: applies = dials_in_call_ == options_.answer_dial_of_call; break;
  }
  return applies ? options_.answer : Answer::kOk;
}

void Modem::FinishDial(const PendingDial& dial) {
  // Results and records carry the moment the dial fell due, even when Advance is called much
  // later.
  const std::int64_t t = dial.due_ms;
  switch (dial.answer) {
    case Answer::kBusy:
    case Answer::kNoCarrier:
    case Answer::kNoDialtone:
    case Answer::kNoAnswer:
    case Answer::kDelayed:
    case Answer::kBlacklisted:
      // Resets the dial count, so a redial begins a new call for answer_calls. The finished call
      // is counted only at the next hang-up, so several busy tries before one ATH0 count once.
      EndCall();
      SendResult(AnswerWord(dial.answer), t);
      return;
    case Answer::kError:
      // Nothing was dialled; a call that was up stays up.
      if (!off_hook_) dials_in_call_ = 0;
      SendResult("ERROR", t);
      return;
    case Answer::kOk:
    case Answer::kSilent:
      break;
  }
  if (off_hook_) {
    ToService(dial.tones, t);
  } else {
    BeginCall(dial.tones, t);
  }
  const bool silent = dial.answer == Answer::kSilent;
  if (dial.stays_in_command_mode) {
    if (!silent) SendResult("OK", t);
  } else {
    // Nobody at the far end answers with a carrier.
    EndCall();
    if (!silent) SendResult("NO CARRIER", t);
  }
}

void Modem::BeginCall(const std::string& tones, std::int64_t now_ms) {
  off_hook_ = true;
  call_start_ms_ = now_ms;
  const std::string& digits = tones;
  const std::size_t message_at = digits.find(kMessageAccess);
  const std::size_t booking_at = digits.find(kBookingAccess);
  // npos is the largest value, so min picks the earlier access number, or the only one present,
  // and gives npos when both are absent. The call then stays off hook with no service.
  const std::size_t at = std::min(message_at, booking_at);
  if (at == std::string::npos) return;
  std::size_t end = at + kMessageAccess.size();
  std::size_t number_end = end;
  while (number_end < digits.size() && IsDigit(digits[number_end])) ++number_end;
  if (number_end == end) return;
  service_ = at == message_at ? Service::kMessage : Service::kBooking;
  subscriber_ = digits.substr(end, number_end - end);
  ToService(std::string_view(digits).substr(number_end), now_ms);
}

void Modem::ToService(std::string_view tones, std::int64_t now_ms) {
  if (service_ == Service::kNone || service_done_) return;
  // One time stands for the whole dial string, so its tones are lost or delivered together. Tones
  // that follow the subscriber number in the first line get through only if service_answer_ms is
  // not above 0.
  if (now_ms < call_start_ms_ + options_.service_answer_ms) return;
  for (char c : tones) {
    if (service_done_) return;
    const bool hash = c == '#';
    if (service_ == Service::kMessage) {
      if (hashes_seen_ == 0) {
        if (hash) hashes_seen_ = 1;
      } else if (hash) {
        const Message message{now_ms, subscriber_, fields_[0]};
        Keep(messages_, message, options_.history_limit);
        if (on_message) on_message(message);
        service_done_ = true;
      } else {
        fields_[0].push_back(c);
      }
    } else {
      if (hashes_seen_ == 0) {
        if (hash) hashes_seen_ = 1;
      } else if (hashes_seen_ <= 2) {
        // After one "#" tones go to fields_[0], the PIN, and after two to fields_[1], the postal
        // code. "#1234#81009#" leaves the count at 3, where other tones are dropped and the next
        // "#" takes the booking.
        if (hash) {
          ++hashes_seen_;
        } else {
          fields_[hashes_seen_ - 1].push_back(c);
        }
      } else if (hash) {
        const Booking booking{now_ms, subscriber_, fields_[0], fields_[1]};
        Keep(bookings_, booking, options_.history_limit);
        if (on_booking) on_booking(booking);
        service_done_ = true;
      }
    }
  }
}

void Modem::EndCall() {
  off_hook_ = false;
  pending_.reset();
  dials_in_call_ = 0;
  service_ = Service::kNone;
  subscriber_.clear();
  hashes_seen_ = 0;
  service_done_ = false;
  fields_[0].clear();
  fields_[1].clear();
}

void Modem::HangUp() {
  EndCall();
  // EndCall leaves this flag alone, so a call that ended by itself is still counted here, and a
  // second hang-up without a dial between adds nothing.
  if (dialled_since_hangup_) {
    ++completed_calls_;
    dialled_since_hangup_ = false;
  }
}

void Modem::SendResult(std::string_view word, std::int64_t now_ms) {
  if (word.empty()) return;
  output_ += "\r\n";
  output_ += word;
  output_ += "\r\n";
  const Result result{now_ms, std::string(word)};
  Keep(results_, result, options_.history_limit);
  if (on_result) on_result(result);
}

std::string Modem::MaskPin(std::string_view line) const {
  std::string masked(line);
  std::size_t i = AfterAttention(line);
  if (i == std::string_view::npos) return masked;
  // The dial command; the D of &D2 is none.
  for (; i < line.size(); ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
    if (c == 'D') break;
    if (c == '&') ++i;
  }
  if (i >= line.size()) return masked;
  ++i;
  // Where the dial string's tones stand.
  std::vector<std::size_t> tone_at;
  std::string tones;
  for (std::size_t j = i; j < line.size() && line[j] != ';'; ++j) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[j])));
    if (IsTone(c)) {
      // Both grow together, so tones[t] always stands at line[tone_at[t]] and masking can skip
      // commas and fillers without shifting positions.
      tone_at.push_back(j);
      tones.push_back(c);
    }
  }
  // The tone the booking's fields begin at, and the "#" signs seen before it.
  std::size_t from = 0;
  int hashes = 0;
  if (off_hook_) {
    if (service_ != Service::kBooking || service_done_) return masked;
    hashes = hashes_seen_;
  } else {
    const std::size_t booking_at = tones.find(kBookingAccess);
    // Follows BeginCall's choice: if the message number comes first, the call is a message and its
    // digits stay readable.
    if (booking_at == std::string::npos || tones.find(kMessageAccess) < booking_at) return masked;
    from = booking_at + kBookingAccess.size();
    while (from < tones.size() && IsDigit(tones[from])) ++from;
  }
  // In "016807654321#12" masking starts after the subscriber number: the "#" raises hashes to 1,
  // then 1 and 2 become "*". A second "#" ends the loop, leaving the postal code readable.
  for (std::size_t t = from; t < tones.size() && hashes < 2; ++t) {
    if (tones[t] == '#') {
      ++hashes;
    } else if (hashes == 1) {
      masked[tone_at[t]] = '*';
    }
  }
  return masked;
}

}  // namespace modemsim
