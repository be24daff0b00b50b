/*
 * Turns the program's arguments into a CommandLine or a one-line reason for refusing them, and
 * holds the usage texts. Every subcommand works from a table that maps an option's name to a
 * handler. The parser walks the arguments once, swaps in the subcommand's table when it meets the
 * verb, and lets each handler check its value and write it straight into the CommandLine. Handlers
 * run in the order of the arguments, so an option must follow the verb whose table knows it, and
 * of two settings of a single-valued option the later one stands. Positional arguments are
 * collected on the way and counted at the end, once the verb is certain.
 */
#include "gateway/daemon/command_line.h"

#include <time.h>

#include <charconv>
#include <cstdint>
#include <functional>
#include <map>

#include "gateway/schedule/pool.h"

namespace gateway::daemon {

namespace {

// Accepts only a string that is a decimal number from end to end, with both bounds inclusive.
// Empty text, a leading space or plus sign, trailing characters ("12x") and a value too big for 64
// bits all give nothing, so callers need no checks of their own.
std::optional<std::int64_t> Number(std::string_view s, std::int64_t min, std::int64_t max) {
  std::int64_t value = 0;
  if (s.empty()) return std::nullopt;
  // from_chars stops at the first character that is no digit and still reports success; comparing
  // end with the end of the text is what refuses "12x".
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || value < min || value > max) return std::nullopt;
  return value;
}

std::string Secs(gateway::Seconds s) { return std::to_string(s.count()); }

// An option and how it takes its value; flags take none.
struct OptionSpec {
  // Tells the parser whether to consume the following argument when no "=value" is attached.
  bool takes_value = true;
  // Returns nothing on success and the error text on failure, the reverse of Number. The
  // CommandLine comes in as a parameter and is not captured, so a table is tied to no particular
  // parse.
  std::function<std::optional<std::string>(CommandLine&, std::string_view)> apply;
};

using Specs = std::map<std::string, OptionSpec, std::less<>>;

// Leaves the target as it was when the text is refused. The name is passed in only for the error
// text, so it has to match the key the handler is registered under.
std::optional<std::string> SecondsInto(std::chrono::seconds& target, std::string_view v, std::string_view name,
                                       std::int64_t min = 0) {
  // The upper limit is ten years of 365 days, 315,360,000 seconds, which keeps later sums with a
  // clock time far from overflow.
  const auto n = Number(v, min, 10LL * 365 * 86400);
  if (!n) return std::string(name) + ": no number of seconds: '" + std::string(v) + "'";
  target = std::chrono::seconds(*n);
  return std::nullopt;
}

// A template because the counters' integer types may differ. The cast below is unchecked, so a
// caller must pass bounds that fit the target's type.
template <typename T>
std::optional<std::string> CountInto(T& target, std::string_view v, std::string_view name, std::int64_t min,
                                     std::int64_t max) {
  const auto n = Number(v, min, max);
  if (!n) {
    return std::string(name) + ": a number from " + std::to_string(min) + " to " + std::to_string(max) +
           ", not '" + std::string(v) + "'";
  }
  target = static_cast<T>(*n);
  return std::nullopt;
}

// A modem is COMn (n 1 to 255, any case) or an absolute device path.
bool ModemName(std::string_view v) {
  // A path is judged by its leading slash alone; whether such a device exists is not tested here.
  if (!v.empty() && v.front() == '/') return true;
  // Four characters are the least for COMn, and make the reads of head[0] to head[2] and v[3]
  // below valid.
  if (v.size() < 4) return false;
  const std::string head{v.substr(0, 3)};
  // Setting bit 0x20 turns an ASCII capital into its small letter: 'C' is 0x43 and becomes 0x63,
  // 'c'.
  if ((head[0] | 0x20) != 'c' || (head[1] | 0x20) != 'o' || (head[2] | 0x20) != 'm') return false;
  // Number would read "01" as 1, so the leading zero is refused separately: COM1 passes, COM01
  // does not.
  return Number(v.substr(3), 1, 255).has_value() && v[3] != '0';
}

// The base the other tables are copied from and extended. It also serves on its own for options
// before the verb and for cancel.
Specs CommonSpecs() {
  Specs s;
  s["--queue"] = {true, [](CommandLine& c, std::string_view v) -> std::optional<std::string> {
                    if (v.empty()) return "--queue: no file or database named";
                    c.queue = std::string(v);
                    return std::nullopt;
                  }};
  return s;
}

// --modem, --listen and --allow append to lists and may be repeated; the other options overwrite
// their field. Numeric bounds are given here and nowhere in the usage text.
Specs ServeSpecs() {
  Specs s = CommonSpecs();
  s["--modem"] = {true, [](CommandLine& c, std::string_view v) -> std::optional<std::string> {
                    if (!ModemName(v)) return "--modem: COMn or a device path, not '" + std::string(v) + "'";
                    c.serve.modems.emplace_back(v);
                    return std::nullopt;
                  }};
  s["--retry-busy"] = {true, [](CommandLine& c, std::string_view v) {
                         return SecondsInto(c.serve.retry.retry_busy, v, "--retry-busy");
                       }};
  s["--retry-other"] = {true, [](CommandLine& c, std::string_view v) {
                          return SecondsInto(c.serve.retry.retry_other, v, "--retry-other");
                        }};
  s["--retry-blacklisted"] = {true, [](CommandLine& c, std::string_view v) {
                                return SecondsInto(c.serve.retry.retry_blacklisted, v, "--retry-blacklisted");
                              }};
  s["--retry-port"] = {true, [](CommandLine& c, std::string_view v) {
                         return SecondsInto(c.serve.retry.retry_port, v, "--retry-port");
                       }};
  s["--kill-after"] = {true, [](CommandLine& c, std::string_view v) {
                         // The trailing argument is the lowest value accepted. Here and for the
                         // two timeouts it is 1, so zero is refused, while the retry times and
                         // --rest may be 0.
                         return SecondsInto(c.serve.retry.kill_after, v, "--kill-after", 1);
                       }};
  s["--rest"] = {true, [](CommandLine& c, std::string_view v) {
                   return SecondsInto(c.serve.retry.rest, v, "--rest");
                 }};
  s["--lease"] = {true, [](CommandLine& c, std::string_view v) {
                    // The lowest lease is three seconds: "--lease 2" is refused.
                    return SecondsInto(c.serve.lease, v, "--lease", 3);
                  }};
  s["--max-dials"] = {true, [](CommandLine& c, std::string_view v) {
                        return CountInto(c.serve.retry.max_dials, v, "--max-dials", 1, 1000);
                      }};
  s["--on-final"] = {true, [](CommandLine& c, std::string_view v) -> std::optional<std::string> {
                       if (v.empty()) return "--on-final: no command given";
                       c.serve.on_final = std::string(v);
                       return std::nullopt;
                     }};
  s["--listen"] = {true, [](CommandLine& c, std::string_view v) -> std::optional<std::string> {
                     // Parsed only as a test: the text itself is stored, not the parsed address.
                     if (!ParseListenAddress(v)) return "--listen: ADDRESS:PORT, not '" + std::string(v) + "'";
                     c.serve.listen.emplace_back(v);
                     return std::nullopt;
                   }};
  s["--allow"] = {true, [](CommandLine& c, std::string_view v) -> std::optional<std::string> {
                    const auto n = ParseNetwork(v);
                    if (!n) return "--allow: a network as ADDRESS/PREFIX, not '" + std::string(v) + "'";
                    // Unlike --listen, this keeps the parsed network and drops the text.
                    c.serve.allow.push_back(*n);
                    return std::nullopt;
                  }};
  s["--max-connections"] = {true, [](CommandLine& c, std::string_view v) {
                              return CountInto(c.serve.limits.max_connections, v, "--max-connections", 1, 100000);
                            }};
  s["--max-line"] = {true, [](CommandLine& c, std::string_view v) {
                       return CountInto(c.serve.limits.session.max_line, v, "--max-line", 64, 1 << 20);
                     }};
  s["--max-pagers"] = {true, [](CommandLine& c, std::string_view v) {
                         return CountInto(c.serve.limits.session.max_pagers, v, "--max-pagers", 1, 1000);
                       }};
  s["--max-message"] = {true, [](CommandLine& c, std::string_view v) {
                          // The upper bound equals the 255 characters that the call adapter names
                          // as the longest argument of the dialler's machine.
                          return CountInto(c.serve.limits.session.max_message, v, "--max-message", 1, 255);
                        }};
  s["--max-bad-commands"] = {true, [](CommandLine& c, std::string_view v) {
                               return CountInto(c.serve.limits.session.max_bad_commands, v, "--max-bad-commands",
                                                1, 1000);
                             }};
  s["--idle-timeout"] = {true, [](CommandLine& c, std::string_view v) {
                           return SecondsInto(c.serve.limits.idle, v, "--idle-timeout", 1);
                         }};
  s["--data-timeout"] = {true, [](CommandLine& c, std::string_view v) {
                           return SecondsInto(c.serve.limits.in_data, v, "--data-timeout", 1);
                         }};
  return s;
}

Specs SubmitSpecs() {
  Specs s = CommonSpecs();
  s["--at"] = {true, [](CommandLine& c, std::string_view v) -> std::optional<std::string> {
                 // The clock is read when the option is handled, so +SECONDS counts from the
                 // parsing of the command line.
                 const Instant now = std::chrono::time_point_cast<Milliseconds>(std::chrono::system_clock::now());
                 c.at = ParseTime(v, now);
                 if (!c.at) return "--at: YYYY-MM-DD HH:MM[:SS] (local time, or with Z or +HH:MM), or +SECONDS, "
                                   "not '" + std::string(v) + "'";
                 return std::nullopt;
               }};
  s["--level"] = {true, [](CommandLine& c, std::string_view v) {
                    return CountInto(c.level, v, "--level", 0, 11);
                  }};
  // The kill time is stored with the page: submit takes serve's figure.
  s["--kill-after"] = {true, [](CommandLine& c, std::string_view v) {
                         return SecondsInto(c.serve.retry.kill_after, v, "--kill-after", 1);
                       }};
  return s;
}

Specs StatusSpecs() {
  Specs s = CommonSpecs();
  // A flag: its handler is given an empty value and ignores it, and "--json=x" is refused by the
  // parser before the handler runs.
  s["--json"] = {false, [](CommandLine& c, std::string_view) -> std::optional<std::string> {
                   c.json = true;
                   return std::nullopt;
                 }};
  return s;
}

// Shared by status and cancel. Job numbers start at 1, so 0 and negative numbers are refused here.
std::optional<std::string> JobInto(CommandLine& c, std::string_view v) {
  const auto n = Number(v, 1, INT64_MAX);
  if (!n) return "no job number: '" + std::string(v) + "'";
  c.job = *n;
  return std::nullopt;
}

}  // namespace

// Reads either an offset from now or a calendar time, and gives nothing for text that is neither.
// now matters only to the offset form: "+90" is now plus 90 seconds, with the milliseconds of now
// kept. A calendar time in the past is accepted.
std::optional<Instant> ParseTime(std::string_view text, Instant now) {
  if (!text.empty() && text.front() == '+') {
    // The plus sign is cut off because Number does not take one. A lone "+" leaves empty text and
    // "+-5" a negative number, and both are refused.
    const auto n = Number(text.substr(1), 0, 10LL * 365 * 86400);
    if (!n) return std::nullopt;
    return now + std::chrono::seconds(*n);
  }
  // YYYY-MM-DD HH:MM[:SS][Z|+HH:MM|-HH:MM]
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    // substr would quietly return fewer characters at the end of the text; this check makes
    // "12:30:5" fail instead of reading as five seconds.
    if (at + n > text.size()) return std::nullopt;
    const auto v = Number(text.substr(at, n), 0, 9999);
    if (!v) return std::nullopt;
    return static_cast<int>(*v);
  };
  // The form without seconds is exactly 16 characters. The length is tested first so that the
  // fixed positions after it can be read.
  if (text.size() < 16 || text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T') ||
      text[13] != ':') {
    return std::nullopt;
  }
  const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2),
             minute = digits(14, 2);
  if (!year || !month || !day || !hour || !minute) return std::nullopt;
  // Marks the first character not yet read: 16 after the minutes, 19 once ":SS" is taken. Whatever
  // lies from there on is treated as the zone.
  std::size_t at = 16;
  int second = 0;
  if (at < text.size() && text[at] == ':') {
    const auto s = digits(at + 1, 2);
    if (!s) return std::nullopt;
    second = *s;
    at += 3;
  }
  // Number has already ruled out negative values, so hour, minute and second need only an upper
  // limit. The day is checked against 31 for every month here; the month's real length is tested
  // after the conversion.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || second > 59) {
    return std::nullopt;
  }
  // Zeroed first, so the fields not set below hold no stray values when the C library reads them.
  struct tm tm {};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = second;
  std::int64_t seconds = 0;
  const std::string_view zone = text.substr(at);
  if (zone.empty()) {
    // -1 lets the C library decide whether daylight saving time applies on that date; 0 would
    // state that it does not.
    tm.tm_isdst = -1;
    // mktime also normalises tm in place, and the check for a day the month lacks depends on that.
    const time_t t = mktime(&tm);
    // -1 is the error value of mktime, so the one local time that truly converts to -1, a second
    // before the epoch, is refused as well.
    if (t == static_cast<time_t>(-1)) return std::nullopt;
    seconds = t;
  } else {
    // timegm takes the fields as UTC whatever the host's time zone, and normalises tm just as
    // mktime does.
    const time_t t = timegm(&tm);
    seconds = t;
    if (zone != "Z") {
      if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
      // Offsets reach 14 hours because the furthest zones in use lie that far ahead of UTC.
      const auto oh = Number(zone.substr(1, 2), 0, 14), om = Number(zone.substr(4, 2), 0, 59);
      if (!oh || !om) return std::nullopt;
      const std::int64_t shift = (*oh * 60 + *om) * 60;
      // A zone ahead of UTC reaches a given clock time earlier, so its offset is subtracted. For
      // 12:00+02:00 the shift is (2 * 60 + 0) * 60 = 7200 seconds, which gives 10:00 UTC. Only
      // seconds changes, not tm, so an offset that crosses midnight does not upset the day check
      // below.
      seconds += zone[0] == '+' ? -shift : shift;
    }
  }
  // A day that the month does not have (31 April) comes back moved.
  if (tm.tm_mday != *day || tm.tm_mon != *month - 1) return std::nullopt;
  return Instant(std::chrono::seconds(seconds));
}

// Returns either a filled CommandLine with an empty reason, or no CommandLine and the reason. The
// first error met ends the parse. Values stay in c when the verb replaces the table, so a --queue
// given before it is kept.
Parsed ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine c;
  std::vector<std::string> positional;
  // Kept apart from c.command, whose value alone could not tell that no subcommand was given.
  std::optional<std::string> verb;
  // --queue may stand before the subcommand as well.
  std::size_t i = 0;
  Specs specs = CommonSpecs();
  auto fail = [](std::string why) { return Parsed{std::nullopt, std::move(why)}; };
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Comes before the other tests, so help needs neither a verb nor a complete command. It is not
    // seen where an option consumes it as its value or after "--", and an error further left wins
    // over it.
    if (a == "--help" || a == "-h") {
      c.command = Command::kHelp;
      return Parsed{c, {}};
    }
    // Only the first argument without a dash can be the verb. An option's separate value never
    // arrives here, as the option branch has already consumed it: in "--queue x serve" the verb is
    // serve.
    if (!verb && !a.starts_with("-")) {
      verb = a;
      if (a == "serve") {
        c.command = Command::kServe;
        specs = ServeSpecs();
      } else if (a == "submit") {
        c.command = Command::kSubmit;
        specs = SubmitSpecs();
      } else if (a == "status") {
        c.command = Command::kStatus;
        specs = StatusSpecs();
      } else if (a == "cancel") {
        // Keeps the common table, as cancel has no options of its own.
        c.command = Command::kCancel;
      } else {
        return fail("no such command: '" + a + "'");
      }
      continue;
    }
    if (a == "--") {
      // After "--" everything is positional, even text that starts with a dash. The verb must come
      // before it: "-- serve" ends as no command given.
      for (++i; i < args.size(); ++i) positional.push_back(args[i]);
      break;
    }
    // A dash followed by a digit is no option, so "-5" falls through to the positional arguments,
    // as does a lone "-".
    if (a.size() > 1 && a[0] == '-' && !(a.size() > 1 && a[1] >= '0' && a[1] <= '9')) {
      std::string name = a;
      std::optional<std::string> value;
      // Splits at the first "=" only, so a value may contain more of them, as a database URI can.
      // "--queue=" yields an empty value, not a missing one: the next argument is left alone and
      // the handler refuses the empty text.
      if (const auto eq = a.find('='); eq != std::string::npos) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
      }
      const auto option = specs.find(name);
      if (option == specs.end()) {
        return fail(verb ? "'" + *verb + "' has no option " + name : "unknown option " + name);
      }
      if (option->second.takes_value && !value) {
        if (i + 1 >= args.size()) return fail(name + " needs a value");
        // Taken whatever it looks like, even with a leading dash: "--retry-busy -1" hands "-1" to
        // the handler, which refuses it.
        value = args[++i];
      } else if (!option->second.takes_value && value) {
        return fail(name + " takes no value");
      }
      // The handler sees a view of a temporary string that is gone after this call, so it must
      // copy whatever it keeps.
      if (auto why = option->second.apply(c, value.value_or(""))) return fail(*why);
      continue;
    }
    if (!verb) return fail("no command given");
    positional.push_back(a);
  }
  // Has to precede the switch, which would otherwise act on the initial value of c.command. Empty
  // arguments, or options alone, end here.
  if (!verb) return fail("no command given");
  switch (c.command) {
    case Command::kServe:
      if (!positional.empty()) return fail("serve takes no argument: '" + positional[0] + "'");
      break;
    case Command::kSubmit:
      // Only the count is checked; what the pager and the message contain is not judged here.
      if (positional.size() != 2) return fail("submit takes PAGER and MESSAGE");
      c.pager = positional[0];
      c.message = positional[1];
      break;
    case Command::kStatus:
      if (positional.size() > 1) return fail("status takes at most one job number");
      // Without a job number c.job keeps its initial value.
      if (positional.size() == 1) {
        if (auto why = JobInto(c, positional[0])) return fail(*why);
      }
      break;
    case Command::kCancel:
      if (positional.size() != 1) return fail("cancel takes one job number");
      if (auto why = JobInto(c, positional[0])) return fail(*why);
      break;
    // Help has already returned from the loop; the case is there to complete the switch.
    case Command::kHelp: break;
  }
  return Parsed{c, {}};
}

std::string ShortUsage() {
  return "usage: piepomat-gateway [--queue FILE|URI] serve|submit|status|cancel ... (--help tells more)\n";
}

std::string Usage() {
  // A default-constructed ServeOptions supplies most of the bracketed figures, so they follow the
  // defaults by themselves. Those written into the text, such as submit's [3600], the default
  // level and the --listen and --allow defaults, must be changed by hand along with the code.
  const ServeOptions d;
  const schedule::Settings& r = d.retry;
  return "usage: piepomat-gateway [--queue FILE|URI] COMMAND [OPTIONS]\n"
         "\n"
         "A paging gateway: a durable queue of pages in front of a pool of modems,\n"
         "fed by 'submit' on this host and by SNPP clients on the network.\n"
         "\n"
         "Commands:\n"
         "  serve                       run the gateway in the foreground\n"
         "  submit PAGER MESSAGE        queue a page; prints its job number\n"
         "        [--at TIME]           not before TIME: YYYY-MM-DD HH:MM[:SS] (local,\n"
         "                              or with Z or +HH:MM), or +SECONDS\n"
         "        [--level N]           0 is priority, 1 (default) to 11 the others\n"
         "        [--kill-after N]      fails for good N seconds after its start [3600]\n"
         "  status [JOB] [--json]       the queue, or one page\n"
         "  cancel JOB                  cancel a page not yet sent\n"
         "\n"
         "PAGER is a pager number or the name of an entry of telebuch.dat beside\n"
         "the program (any case); MESSAGE is digits.\n"
         "\n"
         "  --queue FILE                the queue (default: piepomat-gateway.db beside\n"
         "                              the program)\n"
         "  --queue postgresql://...    a queue in PostgreSQL, shared by several gateways\n"
         "                              (a libpq URI; 'postgresql:' alone: the PG*\n"
         "                              variables of the environment)\n"
         "\n"
         "Options of serve (times in seconds, defaults in brackets):\n"
         "  --modem COMn|DEVICE         a modem of the pool, repeated (the settings' COMPORT)\n"
         "  --retry-busy N              after BUSY [" + Secs(r.retry_busy) + "]\n"
         "  --retry-other N             after NO ANSWER, NO CARRIER, ERROR, NO DIALTONE,\n"
         "                              DELAYED, no answer in time [" + Secs(r.retry_other) + "]\n"
         "  --retry-blacklisted N       after BLACKLISTED [" + Secs(r.retry_blacklisted) + "]\n"
         "  --retry-port N              a port held, missing or lost, no other modem\n"
         "                              free [" + Secs(r.retry_port) + "]\n"
         "  --kill-after N              a page fails for good this long after its start\n"
         "                              [" + Secs(r.kill_after) + "]\n"
         "  --max-dials N               and after this many dials [" + std::to_string(r.max_dials) + "]\n"
         "  --rest N                    a modem whose last " + std::to_string(schedule::kFailuresBeforeRest) +
         " calls failed at the line rests\n"
         "                              [" + Secs(r.rest) + "]\n"
         "  --lease N                   a crashed gateway's call is taken back after\n"
         "                              [" + Secs(d.lease) + "]\n"
         "  --on-final COMMAND          run (by /bin/sh -c) when a page ends, with\n"
         "                              PIEPOMAT_JOB, PIEPOMAT_PAGER, PIEPOMAT_STATE,\n"
         "                              PIEPOMAT_RESULT and PIEPOMAT_DIALS set\n"
         "  --listen ADDRESS:PORT       SNPP, repeated [127.0.0.1:444]; sockets handed\n"
         "                              over by systemd (LISTEN_FDS) are used instead\n"
         "  --allow NETWORK/PREFIX      client networks, repeated [127.0.0.0/8, ::1/128]\n"
         "  --max-connections N         SNPP connections at once [" + std::to_string(d.limits.max_connections) + "]\n"
         "  --max-line N                bytes of one SNPP line [" + std::to_string(d.limits.session.max_line) + "]\n"
         "  --max-pagers N              pagers of one SNPP transaction [" +
         std::to_string(d.limits.session.max_pagers) + "]\n"
         "  --max-message N             characters of one message [" +
         std::to_string(d.limits.session.max_message) + "]\n"
         "  --max-bad-commands N        refused commands in a row before closing [" +
         std::to_string(d.limits.session.max_bad_commands) + "]\n"
         "  --idle-timeout N            a silent SNPP client is closed [" + Secs(d.limits.idle) + "]\n"
         "  --data-timeout N            time inside DATA [" + Secs(d.limits.in_data) + "]\n"
         "\n"
         "Signals of serve: SIGTERM ends it (a call in progress is hung up, the queue\n"
         "kept), SIGHUP reads PiepOmat.CFG again for the next calls.\n"
         "\n"
         "Exit status: 0 done, 1 page refused (the reason on standard error) or not\n"
         "cancelled, 64 wrong command line, 65 no such job, 69 a modem or socket not\n"
         "to be had, 73 queue cannot be made, 75 queue not reachable now,\n"
         "78 PiepOmat.CFG missing.\n";
}

}  // namespace gateway::daemon
