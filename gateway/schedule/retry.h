// The retry policy: what one dial's outcome means for the page, as pure
// functions of the settings and the moment given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gateway/schedule/clock.h"

namespace gateway::schedule {

// How one attempt at a page ended.  The modem's failure words are the
// dialogue's (the words it stops a wait on); the rest is what the call
// around the dialogue can tell.
enum class Result {
  kSent,         // both dial lines answered OK
  kBusy,         // BUSY
  kNoAnswer,     // NO ANSWER
  kAnswerLimit,  // the modem said nothing decisive within the answer limit
  kNoCarrier,    // NO CARRIER
  kError,        // ERROR
  kNoDialtone,   // NO DIALTONE
  kDelayed,      // DELAYED
  kBlacklisted,  // BLACKLISTED
  kPortHeld,     // another program holds the port's lock: nothing dialled
  kPortMissing,  // the device is not there or cannot be opened
  kPortLost,     // the device went away during the call
  kOverrun,      // the call ran past its longest possible duration and was killed
  kLeaseExpired, // the gateway holding the page died during the call
  kRefused,      // the page's texts cannot go into a command line
};

// The word stored and shown for a result: the modem's own word where it
// gave one ("OK" for a page sent), else a lower-case name of ours, so the
// two kinds are told apart at a glance.
std::string_view ResultWord(Result r);
// The other way round, for a word read back from the queue.
std::optional<Result> ResultFromWord(std::string_view word);
// A failure word as the dialogue reports it (the one that ended its wait).
std::optional<Result> ResultFromModemWord(std::string_view failure_word);

// Every figure of the policy; the names are those of serve's options
// (--retry-busy, --retry-other, --retry-blacklisted, --retry-port,
// --kill-after, --max-dials, --rest), all in seconds but the dials.
struct Settings {
  Seconds retry_busy{180};
  Seconds retry_other{300};
  Seconds retry_blacklisted{1800};
  Seconds retry_port{60};
  Seconds kill_after{3600};
  int max_dials = 12;
  Seconds rest{600};
};

// Whether a result used up one of the page's dials.  A port that could not
// be had dialled nothing; a call that died with its gateway may have.
bool CountsAsDial(Result r);

enum class Verdict { kRetry, kSent, kFailed };

struct Decision {
  Verdict verdict = Verdict::kRetry;
  bool counts_as_dial = true;
  Instant next_try{};  // meaningful for kRetry only
};

// The moment a page is given up for good unless its submitter named one:
// kill_after from its start (a page held until tomorrow is not killed
// before it was ever due).
Instant KillTime(const Settings& s, Instant submitted, Instant start);

// What follows one attempt.  dials_before: the dials the page had made
// before this one.  another_modem_free: a port failure goes to another
// modem at once when one is free, else it waits retry_port.  A page whose
// next try would come after its kill time fails now: it could never be
// dialled again.
Decision Decide(const Settings& s, Result r, int dials_before, Instant kill_at, Instant now,
                bool another_modem_free);

}  // namespace gateway::schedule
