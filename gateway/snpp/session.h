// One SNPP session (RFC 1861, levels 1 and 2 as the common paging clients
// speak them): bytes from the client in, reply lines out, and one request
// to the gateway's intake for each SEND.  It owns no socket and reads no
// clock: the daemon feeds it what arrives and tells it when a time limit
// has run out, so every rule here is tried with tables of lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gateway::snpp {

// The session's limits; each is a setting of the daemon with this default.
struct Limits {
  std::size_t max_line = 1024;      // bytes of one command or DATA line
  std::size_t max_pagers = 16;      // PAGE commands in one transaction
  std::size_t max_message = 160;    // characters of one message
  int max_bad_commands = 10;        // refused commands in a row
};

// What a client may ask for one page beside pager and message.  Unset
// fields fall back to what the client gave after its last PAGE, then to
// the gateway's defaults.
struct Options {
  std::optional<int> level;            // LEVE: 0 is priority
  std::optional<std::int64_t> hold;    // HOLD: seconds since 1970, UTC
  std::optional<std::string> coverage; // COVE
  std::optional<bool> alert;           // ALER
};

struct Page {
  std::string given;   // the pager as the client named it
  std::string number;  // the number to dial
  Options options;
};

// One SEND: every pager of the transaction gets the message.
struct Transaction {
  std::vector<Page> pages;
  std::string message;
  std::string login;      // LOGI's id, never its password
  std::string subject;    // SUBJ
  std::string caller_id;  // CALL
};

// The gateway behind the session: it knows the phone book, the dial
// line's limits and the queue.
class Intake {
 public:
  virtual ~Intake() = default;

  struct Resolved {
    bool ok = false;
    std::string number;  // when ok
    std::string reason;  // in words, when not
  };
  // A pager number (digits), or the name of a phone-book entry.
  virtual Resolved ResolvePager(std::string_view given) = 0;

  // Why this message cannot go to this number, or empty.
  virtual std::string CheckPage(std::string_view number, std::string_view message) = 0;

  struct Outcome {
    enum Kind { kQueued, kRefused, kUnavailable } kind = kQueued;
    std::vector<std::int64_t> jobs;  // when queued, durably
    std::string reason;              // when not
  };
  virtual Outcome Submit(const Transaction& transaction) = 0;
};

class Session {
 public:
  Session(Intake& intake, Limits limits);

  // The first reply on a new connection.
  std::string Greeting() const;

  // Takes the bytes that arrived and returns the replies to send, in
  // order.  Once closed() the rest is ignored.
  std::string Receive(std::string_view bytes);

  // The daemon's time limit ran out (idle, or too long inside DATA).
  std::string TimeOut();

  bool closed() const { return closed_; }
  bool in_data() const { return in_data_; }

 private:
  std::string Line(std::string_view line);
  std::string Command(std::string_view verb, std::string_view argument);
  std::string DataLine(std::string_view line);
  std::string Send();
  std::string Page(std::string_view argument);
  std::string Message(std::string message);
  std::string Refused(std::string reply);
  std::string Accepted(std::string reply);
  void Reset();

  Intake& intake_;
  Limits limits_;
  bool closed_ = false;
  bool in_data_ = false;
  bool discarding_ = false;  // inside a line longer than the limit
  bool data_overlong_ = false;
  int bad_in_a_row_ = 0;
  std::string pending_;      // bytes of a line not yet complete
  std::string data_;         // DATA's message so far
  std::string login_;
  Transaction transaction_;
  bool have_message_ = false;
  Options after_pages_;      // options not yet followed by a PAGE
};

// HOLD's time: YYMMDDHHMM or YYMMDDHHMMSS, then an optional offset from
// UTC (+HHMM or -HHMM); without one the time is UTC, as the common clients
// send it.  Seconds since 1970, or nothing for a time that does not exist.
std::optional<std::int64_t> ParseHoldTime(std::string_view text);

}  // namespace gateway::snpp
