/*
 * Turns a pager and a message into checked page requests and commits them to the queue. SubmitOne
 * resolves the pager, checks the texts and queues one page; Submit takes a whole transaction whose
 * pages already carry numbers, and checks them all before the first is queued. A name is matched
 * by comparing its normalised key with the keys of the phone book's entries, and the number found
 * passes the same text check as one typed in. A failed check comes back as kRefused with its
 * reason, a QueueError as kUnavailable.
 */
#include "gateway/daemon/intake.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "phonebook/phonebook_entry.h"
#include "machine/cp437.h"
#include "strings/counted_string.h"
#include "strings/strings.h"

namespace gateway::daemon {

namespace {

// The longest command line the modem takes, its carriage return included
// (the dialogue's own limit).
constexpr std::size_t kMaxCommandLine = 255;

// The cast matters: CP437 umlauts lie above 0x7F, and where char is signed they would be negative
// and count as below 0x20.
bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// True for an empty text too, so a caller that needs at least one digit tests for emptiness
// itself.
bool OnlyDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A name as a client sends it: UTF-8 when it decodes as UTF-8 throughout
// (a modern client), else CP437 bytes as the dialler's own files hold
// them.  Upper-cased as the dialler upper-cases (a to z and the umlauts),
// trailing blanks dropped.
std::optional<std::string> NameKey(std::string_view given) {
  std::string cp437;
  bool utf8 = true;
  bool wide = false;
  // DecodeUtf8 moves at forward, so the loop has no step of its own. The bytes C3 BC become the
  // one CP437 byte 81, while a lone 81 does not decode and makes the whole name fall back to its
  // raw bytes.
  for (std::size_t at = 0; at < given.size();) {
    if (static_cast<unsigned char>(given[at]) >= 0x80) wide = true;
    const auto cp = platform::DecodeUtf8(given, at);
    if (!cp) {
      utf8 = false;
      break;
    }
    if (*cp < 0x80) {
      cp437 += static_cast<char>(*cp);
      continue;
    }
    const int b = platform::UnicodeToCp437(*cp);
    if (b < 0) return std::nullopt;  // no CP437 name can hold it
    cp437 += static_cast<char>(b);
  }
  if (!utf8 || !wide) cp437 = std::string(given);
  // The given name and the book's names both get their key here, so neither case nor blanks at
  // either end decide a match.
  std::string key;
  for (char c : cp437) key += static_cast<char>(strings::UpCaseChar(static_cast<std::uint8_t>(c)));
  while (!key.empty() && key.back() == ' ') key.pop_back();
  while (!key.empty() && key.front() == ' ') key.erase(key.begin());
  return key;
}

// Keeps reasons and stored options printable ASCII and short: each other byte becomes one '?', so
// a UTF-8 umlaut shows as two, and the text is cut after 40 bytes.
std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s.substr(0, 40)) {
    const auto u = static_cast<unsigned char>(c);
    out += (u >= 0x20 && u < 0x7F) ? c : '?';
  }
  return out + (s.size() > 40 ? "...\"" : "\"");
}

}  // namespace

std::vector<BookEntry> ReadPhoneBook(const std::string& path) {
  std::vector<BookEntry> book;
  std::ifstream in(path, std::ios::binary);
  if (!in) return book;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::size_t kRecord = sizeof(phonebook::PhoneBookEntry);
  for (std::size_t at = 0; at + kRecord <= bytes.size(); at += kRecord) {
    phonebook::PhoneBookEntry e;
    // The bytes are copied straight over the struct, so PhoneBookEntry must keep the exact layout
    // of a record in the file.
    std::memcpy(&e, bytes.data() + at, kRecord);
    book.push_back(BookEntry{e.Name.str(), e.ScallNumber.str()});
  }
  return book;
}

std::string CheckTexts(std::string_view modem_dial, std::string_view number, std::string_view message) {
  // As the dialler orders them: a control character first, wherever it
  // is, then any other character that is no digit, then the lengths.
  const bool dial_unsafe =
      std::any_of(modem_dial.begin(), modem_dial.end(), [](char c) { return IsControl(c) || c == ';'; });
  if (dial_unsafe) {
    return "the gateway's dial command (MODEMWAHL) holds a control character or \";\"";
  }
  if (!OnlyDigits(number)) return "the pager number holds other than the digits 0-9";
  if (!OnlyDigits(message)) return "the message holds other than the digits 0-9";
  // Tested only after the message, so an empty number with the message "47a1" is refused for the
  // message.
  if (number.empty()) return "no pager number given";
  // MODEMWAHL, "01681", number, ";" and CR; "ATDT#," message "#;" and CR.
  if (modem_dial.size() + 5 + number.size() + 1 + 1 > kMaxCommandLine) {
    return "the pager number is too long for the modem's dial line (" + std::to_string(kMaxCommandLine) +
           " characters)";
  }
  // 246 digits make 6 + 246 + 2 + 1 = 255 and just fit.
  if (6 + message.size() + 2 + 1 > kMaxCommandLine) {
    return "the message is too long for the modem's command line (at most " +
           std::to_string(kMaxCommandLine - 9) + " digits)";
  }
  return {};
}

// Only a reference to the queue is kept, so the queue must outlive the intake.
PageIntake::PageIntake(Queue& queue, IntakeSettings settings, std::function<Instant()> now)
    : queue_(queue), settings_(std::move(settings)), now_(std::move(now)) {}

snpp::Intake::Resolved PageIntake::ResolvePager(std::string_view given) {
  if (given.empty()) return {false, {}, "no pager given"};
  // Digits never reach the book, so an entry whose own name is all digits cannot be found by that
  // name.
  if (OnlyDigits(given)) return {true, std::string(given), {}};
  const std::optional<std::string> key = NameKey(given);
  std::optional<std::string> number;
  bool ambiguous = false;
  if (key && !key->empty()) {
    for (const BookEntry& e : ReadPhoneBook(settings_.phone_book)) {
      if (NameKey(e.name) != key) continue;
      // Several entries of one name are fine while their numbers agree; once two differ the flag
      // stays set, because picking either could page the wrong person.
      if (number && *number != e.number) ambiguous = true;
      number = e.number;
    }
  }
  if (ambiguous) {
    return {false, {}, "the phone book has several entries named " + Quoted(given) + " with other numbers"};
  }
  if (!number) {
    return {false, {}, Quoted(given) + " is no pager number (digits 0-9) and no entry of the phone book"};
  }
  if (number->empty() || !OnlyDigits(*number)) {
    return {false, {}, "the phone book's entry " + Quoted(given) + " holds no pager number of digits 0-9"};
  }
  return {true, *number, {}};
}

std::string PageIntake::CheckPage(std::string_view number, std::string_view message) {
  return CheckTexts(settings_.modem_dial, number, message);
}

// Expects page.number to be resolved already: a name left there is refused as holding other than
// digits. All pages share one moment of submission.
snpp::Intake::Outcome PageIntake::Submit(const snpp::Transaction& t) {
  Outcome outcome;
  const Instant now = now_();
  std::vector<PageRequest> requests;
  for (const snpp::Page& page : t.pages) {
    if (std::string why = CheckPage(page.number, t.message); !why.empty()) {
      return Outcome{Outcome::kRefused, {}, why};
    }
    PageRequest r;
    r.pager = page.number;
    r.message = t.message;
    r.level = page.options.level.value_or(1);
    r.submitted = now;
    r.start = now;
    if (page.options.hold) {
      // The hold counts seconds since the epoch; one already past leaves the start at now.
      const Instant hold{std::chrono::seconds(*page.options.hold)};
      if (hold > now) r.start = hold;
    }
    r.kill_at = schedule::KillTime(settings_.retry, r.submitted, r.start);
    r.origin = t.login.empty() ? "snpp" : "snpp:" + t.login;
    // What the client asked for beside the page, kept as given; the
    // session has made every text printable ASCII.
    std::string& o = r.options;
    auto add = [&](std::string_view k, std::string_view v) {
      if (!o.empty()) o += ' ';
      o += std::string(k) + "=" + std::string(v);
    };
    if (page.given != page.number) add("pager", page.given);
    if (page.options.coverage) add("coverage", *page.options.coverage);
    if (page.options.alert) add("alert", *page.options.alert ? "1" : "0");
    if (!t.subject.empty()) add("subject", t.subject);
    if (!t.caller_id.empty()) add("caller", t.caller_id);
    requests.push_back(std::move(r));
  }
  try {
    // Runs only once each page has passed its check, so a refusal leaves nothing queued.
    for (const PageRequest& r : requests) outcome.jobs.push_back(queue_.Submit(r));
  } catch (const QueueError& e) {
    // Pages of this transaction committed before the failure stay queued:
    // a page whose commit went through is never taken back.
    return Outcome{Outcome::kUnavailable, {}, "the queue cannot be reached now, try again later"};
  }
  return outcome;
}

snpp::Intake::Outcome PageIntake::SubmitOne(std::string_view pager, std::string_view message,
                                            std::optional<Instant> at, int level, std::string origin) {
  const Resolved resolved = ResolvePager(pager);
  if (!resolved.ok) return Outcome{Outcome::kRefused, {}, resolved.reason};
  if (std::string why = CheckPage(resolved.number, message); !why.empty()) {
    return Outcome{Outcome::kRefused, {}, why};
  }
  const Instant now = now_();
  PageRequest r;
  r.pager = resolved.number;
  r.message = std::string(message);
  r.level = level;
  r.submitted = now;
  r.start = at && *at > now ? *at : now;
  r.kill_at = schedule::KillTime(settings_.retry, r.submitted, r.start);
  r.origin = std::move(origin);
  // Records the name as typed when it was looked up; Quoted supplies the masking and the cut, and
  // substr takes its two quotation marks off again.
  if (resolved.number != pager) r.options = "pager=" + Quoted(pager).substr(1, Quoted(pager).size() - 2);
  try {
    return Outcome{Outcome::kQueued, {queue_.Submit(r)}, {}};
  } catch (const QueueError& e) {
    return Outcome{Outcome::kUnavailable, {}, e.what()};
  }
}

}  // namespace gateway::daemon
