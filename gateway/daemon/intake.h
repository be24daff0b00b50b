// The gateway's intake: where a page comes in, from `submit` on this host
// and from SNPP's SEND.  It turns a pager given by name into its number
// from the phone book, refuses what the dialler would refuse to dial, and
// answers only once the queue has committed the page.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/queue/queue.h"
#include "gateway/schedule/retry.h"
#include "gateway/snpp/session.h"

namespace gateway::daemon {

// A phone-book entry as the intake needs it: name and number in CP437.
struct BookEntry {
  std::string name;
  std::string number;
};

// The entries of telebuch.dat at path, read afresh: the dialler's users
// change the book while the gateway runs.  A missing file is an empty
// book; a record cut short at the end (a dialler writing it now) is left
// out.
std::vector<BookEntry> ReadPhoneBook(const std::string& path);

// The dialler's checks of a message call's texts, without dialling: the
// number and message must be digits, the number not empty, and each
// command line with its carriage return must fit the modem.  modem_dial
// is MODEMWAHL (CP437).  The reason in words (ASCII), or empty.
std::string CheckTexts(std::string_view modem_dial, std::string_view number, std::string_view message);

struct IntakeSettings {
  std::string phone_book;  // the path of telebuch.dat
  std::string modem_dial;  // MODEMWAHL
  schedule::Settings retry;
};

class PageIntake final : public snpp::Intake {
 public:
  // now: the moment a page is accepted at (the system clock in serve).
  PageIntake(Queue& queue, IntakeSettings settings, std::function<Instant()> now);

  // After SIGHUP: the settings read again.
  void Reconfigure(IntakeSettings settings) { settings_ = std::move(settings); }

  Resolved ResolvePager(std::string_view given) override;
  std::string CheckPage(std::string_view number, std::string_view message) override;
  Outcome Submit(const snpp::Transaction& transaction) override;

  // One page from `submit`: the same checks, the same queue.
  Outcome SubmitOne(std::string_view pager, std::string_view message, std::optional<Instant> at, int level,
                    std::string origin);

 private:
  Queue& queue_;
  IntakeSettings settings_;
  std::function<Instant()> now_;
};

}  // namespace gateway::daemon
