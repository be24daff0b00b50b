// The gateway's queue of pages: the one place a page lives from the
// moment it is accepted until it is sent, failed or cancelled.  Back ends
// (SQLite for one host, an in-memory one for tests) sit behind this one
// interface and give the same answers.
//
// Every call is one transaction: it does all of its work or none.  A call
// that cannot reach its store (a damaged file, a full disk, a database
// that stayed locked past every reasonable wait) throws QueueError with
// the reason; the expected refusals (no such job, a lease lost) are values.
// A store that is away for a while (a database server stopped or out of
// reach) throws QueueUnavailable: the same call may succeed later, so the
// intake answers "try again" rather than "refused".
// No call reads the clock: the moment it acts at is handed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/schedule/clock.h"
#include "gateway/schedule/retry.h"

namespace gateway {

using JobId = std::int64_t;

class QueueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The store cannot be reached now; nothing was changed that the caller was
// not told of, except that a call whose commit was under way when the
// connection broke may have been committed (see RecordResult).
class QueueUnavailable : public QueueError {
 public:
  using QueueError::QueueError;
};

enum class PageState { kQueued, kDialling, kWaiting, kSent, kFailed, kCancelled };

// "queued", "dialling", ...: the names status and its JSON show.
std::string_view StateName(PageState s);
std::optional<PageState> StateFromName(std::string_view name);
bool IsFinal(PageState s);

// A page as it is handed in.  The texts are checked by the intake before
// (digits only); the queue stores them as they are.
struct PageRequest {
  std::string pager;
  std::string message;
  int level = 1;      // 0 is priority: dialled before every level-1 page that is due
  Instant submitted;  // the moment it was accepted
  Instant start;      // not dialled before (a held page); submitted for at once
  Instant kill_at;    // given up for good at this moment (schedule::KillTime)
  std::string origin;   // who submitted it: a login id, or the local user
  std::string options;  // what the intake recorded besides (SNPP COVE, ALER, ...), kept as given
};

struct Page {
  JobId job = 0;
  std::string pager;
  std::string message;
  int level = 1;
  Instant submitted;
  Instant start;
  Instant kill_at;
  std::string origin;
  std::string options;

  PageState state = PageState::kQueued;
  int dials = 0;           // dials made so far
  std::string result;      // the last attempt's word (schedule::ResultWord), empty before any
  Instant next_try;        // due from then on (queued, waiting)
  std::string modem;       // the modem of the call in progress, or of the last one
  bool cancel_requested = false;  // cancelled during a call: ends cancelled unless it was sent
  Instant finished{};      // when it reached its final state

  // The lease of the call in progress (dialling only).
  std::string lease_owner;
  std::int64_t lease_claim = 0;
  Instant lease_end{};
};

// The right to record a page's result: held by one caller from its claim
// until it records the result, as long as no one took the page over.
// claim tells two claims of one page by one owner apart.
struct Lease {
  JobId job = 0;
  std::string owner;
  std::int64_t claim = 0;
  Instant end{};
};

struct Claimed {
  Page page;
  Lease lease;
};

// One attempt's outcome, as the retry policy decided it.
struct DialRecord {
  std::string result;  // schedule::ResultWord of what happened
  bool counts_as_dial = true;
  schedule::Verdict verdict = schedule::Verdict::kRetry;
  Instant next_try;  // for kRetry
};

enum class RecordOutcome {
  kRecorded,
  kLeaseLost,  // the page is no longer ours: taken over, cancelled or gone
};

enum class CancelOutcome {
  kCancelled,      // it will not be dialled
  kAfterCall,      // it is being dialled: cancelled when the call ends, unless it was sent
  kAlreadyFinal,   // sent, failed or cancelled before
  kNoSuchJob,
};

class Queue {
 public:
  virtual ~Queue() = default;

  // Stores a new page and returns its job number, once it is durably
  // committed: a page whose number was returned survives a crash.  Job
  // numbers are never used twice.
  virtual JobId Submit(const PageRequest& request) = 0;

  // The next due page for a modem, marked dialling under a lease until
  // lease_end: the lowest level first, then the oldest, among the pages
  // queued or waiting whose next try has come.  Pages past their kill time
  // are failed on the way and never handed out.
  virtual std::optional<Claimed> ClaimNext(std::string_view modem, std::string_view owner, Instant now,
                                           Instant lease_end) = 0;

  // Moves the lease's end while the call runs; false when the lease is no
  // longer the caller's.
  virtual bool Renew(Lease& lease, Instant new_end) = 0;

  // Records an attempt's outcome and ends the lease, only while the lease
  // is still the caller's: a result that comes after the page was taken
  // over is not recorded over the newer call.  A page cancelled during the
  // call ends cancelled, unless the record says it was sent.
  // A record that threw QueueUnavailable is kept by the caller and given
  // again, with the same lease, once the store is back: a back end whose
  // commit can be lost in flight (a server) answers kRecorded to the same
  // lease's record once more and changes nothing the second time.
  virtual RecordOutcome RecordResult(const Lease& lease, Instant now, const DialRecord& record) = 0;

  // Cancels a page not yet sent; see CancelOutcome for a page in a call.
  virtual CancelOutcome Cancel(JobId job, Instant now) = 0;

  virtual std::optional<Page> Find(JobId job) = 0;
  // Every page, by job number.
  virtual std::vector<Page> List() = 0;

  // At start, and from time to time: each page found dialling whose lease
  // ended before now belonged to a call that died with its gateway.  That
  // call counts as one dial (it may have gone out), and the page is due
  // again at once, or failed if that was its last dial or its kill time
  // has passed, or cancelled if that was asked for meanwhile.  Pages past
  // their kill time are failed.  Returns how many dialling pages it took back.
  virtual int Recover(Instant now, const schedule::Settings& settings) = 0;

  // The ends to announce (the administrator's --on-final command): pages
  // that reached a final state, whichever way (a record, a cancel while
  // queued, the kill time in a claim or a recover), and were not yet
  // marked announced; the earliest ends first, at most limit of them.
  virtual std::vector<Page> Unannounced(std::size_t limit) = 0;
  // Marks these pages' ends as announced, so Unannounced gives them no
  // more; a job not final, unknown or marked before is passed over.  The
  // announcer marks after it acted: a crash between the two announces a
  // page again (at least once).
  virtual void MarkAnnounced(const std::vector<JobId>& jobs) = 0;

  // Waking the daemon when another process made a page due (a submit, a
  // page taken back): a descriptor to poll for reading beside the daemon's
  // own tick, or -1 when the back end has none (then the tick alone finds
  // new pages).  It may change after the store was away: ask again before
  // each wait.
  virtual int WakeDescriptor() { return -1; }
  // Takes what made the descriptor readable; true if a page may have
  // become due since the last call.
  virtual bool ConsumeWakeups() { return false; }
};

}  // namespace gateway
