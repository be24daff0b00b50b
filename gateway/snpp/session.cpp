/*
 * Speaks the server side of an SNPP connection without touching a socket: bytes go in through
 * Receive and the replies come back as text. Receive cuts the bytes into lines, and Line hands
 * each one to DataLine while a DATA message is open, otherwise to Command. Pagers, message and
 * options gather in the session until SEND gives them to the intake, which may queue them, refuse
 * them or be unavailable. Refusals in a row are counted, and too many of them close the session,
 * as do QUIT and a timeout.
 */
#include "gateway/snpp/session.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

namespace gateway::snpp {

namespace {

constexpr std::string_view kCrLf = "\r\n";

std::string Reply(std::string_view text) { return std::string(text) + std::string(kCrLf); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result points into the caller's text and is valid only as long as that is.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The first four letters name the command, in any case: PAGEr, MESSage,
// LOGIn and HOLDuntil all arrive both ways.
std::string VerbOf(std::string_view word) {
  // A shorter word is taken whole and then matches no command; an empty line gives an empty verb.
  std::string verb(word.substr(0, 4));
  for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return verb;
}

// An empty text is not a number, so callers need no separate check for it.
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Four digits at most, so the value cannot overflow an int. Leading zeros are accepted ("0011" is
// 11); a sign is not.
std::optional<int> SmallNumber(std::string_view s) {
  if (!AllDigits(s) || s.size() > 4) return std::nullopt;
  int value = 0;
  std::from_chars(s.data(), s.data() + s.size(), value);
  return value;
}

// Only printable ASCII goes into a reply: a reason may quote what the
// client sent.
std::string Printable(std::string_view s, std::size_t limit = 40) {
  std::string out;
  for (char c : s.substr(0, limit)) {
    auto u = static_cast<unsigned char>(c);
    // Works byte by byte, so a character of several bytes becomes as many question marks. A
    // carriage return is replaced too and cannot break a reply into two lines.
    out += (u >= 0x20 && u < 0x7F) ? c : '?';
  }
  if (s.size() > limit) out += "...";
  return out;
}

// Days from 1970-01-01 to a date of the Gregorian calendar. The year is taken to begin in March,
// which puts the leap day at its end, and years are grouped into eras of 400, each 146097 days
// long. For 1970-01-01 itself y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
// 135080 is 719468, so the result is 0.
std::int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

// m must be 1 to 12, as it indexes the table; ParseHoldTime tests the month before it calls this.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

const char* const kHelp[] = {
    "214 Level 1: PAGEr <pager>, MESSage <digits>, RESEt, SEND, QUIT, HELP",
    "214 Level 2: DATA, LOGIn <id> [password], LEVEl <0-11>, HOLDuntil YYMMDDHHMM[SS] [+/-HHMM],",
    "214          ALERt <0|1>, COVErage <area>, CALLerid <id>, SUBJect <text>",
    "214 A pager is a number or the name of an entry in the phone book; messages are digits.",
};

}  // namespace

// Gives the moment in seconds since 1970-01-01 UTC, or none if any part is malformed. A stamp
// without an offset is read as UTC. The moment is not compared with the present, so one in the
// past is accepted too.
std::optional<std::int64_t> ParseHoldTime(std::string_view text) {
  text = Trim(text);
  const std::size_t space = text.find_first_of(" \t");
  std::string_view stamp = text.substr(0, space);
  std::string_view offset = space == std::string_view::npos ? std::string_view() : Trim(text.substr(space));
  if (!AllDigits(stamp) || (stamp.size() != 10 && stamp.size() != 12)) return std::nullopt;
  // Reads two digits at a position; the stamp is already known to be all digits and long enough.
  auto two = [&](std::size_t at) { return (stamp[at] - '0') * 10 + (stamp[at + 1] - '0'); };
  const int yy = two(0), month = two(2), day = two(4), hour = two(6), minute = two(8);
  const int second = stamp.size() == 12 ? two(10) : 0;
  // Two-digit years: a page is held for the coming years, not the past century.
  const int year = yy < 70 ? 2000 + yy : 1900 + yy;
  // The tests run from left to right, so DaysInMonth sees a valid month only. 29 February passes
  // in 2024 and is refused in 2023.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  if (!offset.empty()) {
    // +HHMM: the time given is that far ahead of UTC.
    if (offset.size() != 5 || (offset[0] != '+' && offset[0] != '-') || !AllDigits(offset.substr(1))) {
      return std::nullopt;
    }
    const int oh = (offset[1] - '0') * 10 + (offset[2] - '0');
    const int om = (offset[3] - '0') * 10 + (offset[4] - '0');
    if (oh > 14 || om > 59) return std::nullopt;
    const int shift = (oh * 60 + om) * 60;
    // A local time ahead of UTC is an earlier moment in UTC, so the shift is subtracted:
    // 2401011200 +0200 is 10:00 UTC.
    seconds += offset[0] == '+' ? -shift : shift;
  }
  return seconds;
}

Session::Session(Intake& intake, Limits limits) : intake_(intake), limits_(limits) {}

std::string Session::Greeting() const { return Reply("220 piepomat-gateway SNPP server ready"); }

// The bytes may be cut anywhere: an unfinished line waits in pending_ for the next call, and
// several lines in one call give their replies one after the other.
std::string Session::Receive(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    // Whatever the client sent after the line that closed the session is dropped unanswered.
    if (closed_) break;
    if (c == '\n') {
      if (discarding_) {
        discarding_ = false;
        pending_.clear();
        if (in_data_) {
          // The message is spoilt, but its end is still awaited in step.
          data_overlong_ = true;
        } else {
          out += Refused("500 Line too long (at most " + std::to_string(limits_.max_line) + " bytes)");
        }
        continue;
      }
      // The line is moved out before it is handled; the clear is needed because a moved-from
      // string may still hold anything.
      std::string line = std::move(pending_);
      pending_.clear();
      // A bare line feed ends a line as well as CRLF does.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out += Line(line);
      continue;
    }
    if (discarding_) continue;
    // The line has no room for this byte, so all of it up to the next line feed is thrown away.
    // This keeps pending_ within max_line, in which a carriage return counts too.
    if (pending_.size() >= limits_.max_line) {
      discarding_ = true;
      continue;
    }
    pending_ += c;
  }
  return out;
}

// Closes the session and gives the farewell once; on a closed session it gives an empty text. A
// message still being entered is not submitted.
std::string Session::TimeOut() {
  if (closed_) return {};
  closed_ = true;
  return Reply(in_data_ ? "421 Timeout inside DATA, Goodbye" : "421 Timeout, Goodbye");
}

std::string Session::Line(std::string_view line) {
  // Message lines go on untrimmed, because only a line that is exactly one dot ends the message.
  if (in_data_) return DataLine(line);
  line = Trim(line);
  const std::size_t space = line.find_first_of(" \t");
  const std::string_view word = line.substr(0, space);
  const std::string_view argument =
      space == std::string_view::npos ? std::string_view() : Trim(line.substr(space));
  return Command(VerbOf(word), argument);
}

// Every refusal that counts against the client goes through here. With max_bad_commands at 3, the
// third in a row gets its own reply, then the 421 line, and the session closes.
std::string Session::Refused(std::string reply) {
  std::string out = Reply(reply);
  if (++bad_in_a_row_ >= limits_.max_bad_commands) {
    closed_ = true;
    out += Reply("421 Too Many Errors, Goodbye");
  }
  return out;
}

// One accepted command wipes out the refusals before it, so only an unbroken run of them closes
// the session.
std::string Session::Accepted(std::string reply) {
  bad_in_a_row_ = 0;
  return Reply(reply);
}

// The login is kept, as it belongs to the session and is copied into each transaction by Send.
void Session::Reset() {
  transaction_ = Transaction{};
  have_message_ = false;
  after_pages_ = Options{};
}

std::string Session::Command(std::string_view verb, std::string_view argument) {
  if (verb == "PAGE") return Page(argument);
  if (verb == "MESS") {
    // A second message does not replace the first; the client has to RESEt, which drops the pagers
    // too.
    if (have_message_) return Refused("503 ERROR, Message Already Entered");
    return Message(std::string(argument));
  }
  if (verb == "DATA") {
    if (have_message_) return Refused("503 ERROR, Message Already Entered");
    // From here on each line is message text, even one that reads like a command, until the
    // closing dot.
    in_data_ = true;
    data_.clear();
    data_overlong_ = false;
    bad_in_a_row_ = 0;
    return Reply("354 Begin Input; End with <CRLF>'.'<CRLF>");
  }
  if (verb == "SEND") return Send();
  if (verb == "RESE") {
    Reset();
    return Accepted("250 RESET OK");
  }
  if (verb == "QUIT") {
    closed_ = true;
    return Reply("221 OK, Goodbye");
  }
  if (verb == "HELP") {
    std::string out;
    for (const char* line : kHelp) out += Reply(line);
    return out + Accepted("250 End of Help Information");
  }
  if (verb == "LOGI") {
    // A password, when one is given, is neither checked nor kept: the
    // gateway trusts its client networks (--allow), and a password in the
    // queue or the log would be one in the clear.
    const std::string_view id = argument.substr(0, argument.find_first_of(" \t"));
    if (id.empty()) return Refused("550 Error, Invalid LoginID or Password: no login id given");
    login_ = Printable(id, 64);
    return Accepted("250 Login Accepted");
  }
  if (verb == "LEVE") {
    const auto level = SmallNumber(argument);
    if (!level || *level > 11) return Refused("550 Error, Invalid Service Level Specified (0 to 11)");
    // Level, hold, alert and coverage wait in after_pages_ for the next accepted pager; Send gives
    // what is left over to the pagers that lack it.
    after_pages_.level = *level;
    return Accepted("250 OK, Alternate Service Level Accepted");
  }
  if (verb == "HOLD") {
    const auto when = ParseHoldTime(argument);
    if (!when) return Refused("550 Error, Invalid Delivery Date/Time (YYMMDDHHMM[SS] [+/-HHMM])");
    after_pages_.hold = *when;
    return Accepted("250 Delayed Messaging Selected");
  }
  if (verb == "ALER") {
    if (argument != "0" && argument != "1") return Refused("550 Error, Invalid Alert Parameter (0 or 1)");
    after_pages_.alert = argument == "1";
    return Accepted("250 OK, Alert Override Accepted");
  }
  if (verb == "COVE") {
    if (argument.empty()) return Refused("550 Error, Invalid Alternate Region");
    after_pages_.coverage = Printable(argument, 64);
    return Accepted("250 Alternate Coverage Selected");
  }
  if (verb == "CALL") {
    if (argument.empty()) return Refused("550 Error, Invalid Caller ID");
    // Caller id and subject belong to the whole transaction, not to the next pager, and a later
    // one replaces an earlier one.
    transaction_.caller_id = Printable(argument, 64);
    return Accepted("250 Caller ID Accepted");
  }
  if (verb == "SUBJ") {
    transaction_.subject = Printable(argument, 64);
    return Accepted("250 Message Subject Selected");
  }
  return Refused("500 Command Not Implemented");
}

std::string Session::Page(std::string_view argument) {
  if (transaction_.pages.size() >= limits_.max_pagers) {
    return Refused("552 Max Recipients Exceeded (at most " + std::to_string(limits_.max_pagers) + ")");
  }
  // PAGEr <id> [password]: a pager with a password of its own has none here.
  std::string_view given = argument;
  if (given.empty()) return Refused("550 Error, Invalid Pager ID: no pager given");
  // The whole argument is tried first, so a name with spaces wins over a reading as pager and
  // password. If both readings fail, the client sees the reason for the whole argument.
  Intake::Resolved resolved = intake_.ResolvePager(given);
  if (!resolved.ok && given.find_first_of(" \t") != std::string_view::npos) {
    // A phone-book name may hold spaces; failing that, the rest is a password.
    std::string_view first = given.substr(0, given.find_first_of(" \t"));
    Intake::Resolved alone = intake_.ResolvePager(first);
    if (alone.ok) {
      resolved = std::move(alone);
      given = first;
    }
  }
  if (!resolved.ok) return Refused("550 Error, Invalid Pager ID: " + resolved.reason);
  // Pager and message may come in either order: here a new pager is checked against the message
  // already entered, and Message checks a new message against the pagers already given.
  if (have_message_) {
    std::string reason = intake_.CheckPage(resolved.number, transaction_.message);
    if (!reason.empty()) return Refused("550 Error, Invalid Pager ID: " + reason);
  }
  // The type needs its namespace because Page alone names the method here. The page takes the
  // waiting options with it, and they are cleared so that the next pager starts without them; a
  // refused pager leaves them waiting.
  snpp::Page page{std::string(given.substr(0, 64)), resolved.number, after_pages_};
  after_pages_ = Options{};
  transaction_.pages.push_back(std::move(page));
  return Accepted("250 Pager ID Accepted");
}

// Shared by MESSage and the end of DATA. Nothing is stored until every check has passed, so after
// a refusal the client can enter another message for the same pagers.
std::string Session::Message(std::string message) {
  if (message.empty()) return Refused("550 ERROR, Invalid Message: the message is empty");
  if (message.size() > limits_.max_message) {
    return Refused("550 ERROR, Invalid Message: longer than " + std::to_string(limits_.max_message) +
                   " characters");
  }
  if (!AllDigits(message)) {
    return Refused("550 ERROR, Invalid Message: a numeric pager takes only the digits 0-9, not \"" +
                   Printable(message) + "\"");
  }
  for (const snpp::Page& page : transaction_.pages) {
    std::string reason = intake_.CheckPage(page.number, message);
    if (!reason.empty()) return Refused("550 ERROR, Invalid Message: " + reason);
  }
  transaction_.message = std::move(message);
  have_message_ = true;
  return Accepted("250 Message OK");
}

std::string Session::DataLine(std::string_view line) {
  if (line == ".") {
    // Cleared before the message is judged, so the next line is a command again even if the
    // message is refused.
    in_data_ = false;
    if (data_overlong_) {
      return Refused("550 ERROR, Invalid Message: longer than " + std::to_string(limits_.max_message) +
                     " characters");
    }
    return Message(std::move(data_));
  }
  // A leading dot doubled by a client that stuffs is undone; the lines of
  // a numeric message are one number.
  if (line.size() > 1 && line[0] == '.' && line[1] == '.') line.remove_prefix(1);
  line = Trim(line);
  // A message of exactly max_message characters still fits. Past that the line is dropped without
  // a reply, since the client expects none before the dot; the flag then refuses the whole
  // message.
  if (data_.size() + line.size() > limits_.max_message) {
    data_overlong_ = true;
    return {};
  }
  // Lines are joined with nothing between them: "555" and "1234" become 5551234.
  data_ += line;
  return {};
}

std::string Session::Send() {
  if (transaction_.pages.empty() || !have_message_) {
    return Refused(transaction_.pages.empty() ? "503 Error, Pager ID or Message Incomplete: no pager given"
                                              : "503 Error, Pager ID or Message Incomplete: no message given");
  }
  // Options given after the last PAGE are for every pager that had none.
  for (snpp::Page& page : transaction_.pages) {
    // Each option is filled in separately: after LEVEl, PAGEr, HOLDuntil, SEND the pager keeps its
    // own level and gains the hold. A second SEND after a failed one changes nothing that is
    // already set.
    Options& o = page.options;
    if (!o.level) o.level = after_pages_.level;
    if (!o.hold) o.hold = after_pages_.hold;
    if (!o.coverage) o.coverage = after_pages_.coverage;
    if (!o.alert) o.alert = after_pages_.alert;
  }
  transaction_.login = login_;
  const Intake::Outcome outcome = intake_.Submit(transaction_);
  switch (outcome.kind) {
    case Intake::Outcome::kQueued: {
      // The job numbers are in outcome, so they outlast the reset and can still be named in the
      // reply.
      Reset();
      std::string jobs;
      for (std::int64_t job : outcome.jobs) jobs += (jobs.empty() ? "" : " ") + std::to_string(job);
      return Accepted(std::string("250 Message Sent Successfully, queued as job") +
                      (outcome.jobs.size() == 1 ? " " : "s ") + jobs);
    }
    case Intake::Outcome::kRefused:
      // A refusal by the intake ends the transaction: the client has to enter pagers and message
      // again, and the refusal counts toward the limit.
      Reset();
      return Refused("550 Failed, " + outcome.reason);
    case Intake::Outcome::kUnavailable:
      // The transaction stays: the client may SEND again once the queue is
      // back.  Not the client's error, so it counts toward no limit.
      return Reply("554 Message Failed, " + outcome.reason);
  }
  return {};
}

}  // namespace gateway::snpp
