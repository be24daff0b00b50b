// The command line as a table: what each argument list means, and what a
// wrong one is told.
#include "gateway/daemon/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace gateway::daemon {
namespace {

using Args = std::vector<std::string>;

// Turns an accepted argument list into its record for the tests below. It uses EXPECT because
// gtest's ASSERT macros need a function returning void; a refused list therefore reports the
// parser's message and falls back on a default record instead of reading an empty optional. That
// default's command is kHelp, so in the --help checks only the EXPECT here would notice a refusal.
CommandLine Parse(const Args& args) {
  const Parsed p = ParseCommandLine(args);
  EXPECT_TRUE(p.line.has_value()) << p.error;
  return p.line.value_or(CommandLine{});
}

TEST(CommandLine, SubcommandsAndTheirArguments) {
  CommandLine c = Parse({"submit", "1234567", "4711"});
  EXPECT_EQ(c.command, Command::kSubmit);
  EXPECT_EQ(c.pager, "1234567");
  EXPECT_EQ(c.message, "4711");
  EXPECT_EQ(c.level, 1);
  EXPECT_FALSE(c.at);

  // Options may stand before the subcommand or after its arguments, as "--name value" or
  // "--name=value". Level 0 differs from the default 1, so the check shows that the option was
  // read.
  c = Parse({"--queue", "/tmp/q.db", "submit", "Müller", "123", "--level", "0", "--at=+60"});
  EXPECT_EQ(c.queue, "/tmp/q.db");
  EXPECT_EQ(c.pager, "Müller");
  EXPECT_EQ(c.level, 0);
  // ParseCommandLine takes no moment from the caller, so the exact result of +60 can't be
  // foretold; only its presence is checked. TimesOfAt covers the arithmetic.
  ASSERT_TRUE(c.at);

  c = Parse({"status", "--json", "17", "--queue=q.db"});
  EXPECT_EQ(c.command, Command::kStatus);
  EXPECT_TRUE(c.json);
  EXPECT_EQ(c.job, 17);
  EXPECT_EQ(c.queue, "q.db");

  // The whole record is replaced, so the job and the JSON flag of the previous list can't linger.
  c = Parse({"status"});
  EXPECT_FALSE(c.job);
  EXPECT_FALSE(c.json);

  c = Parse({"cancel", "3"});
  EXPECT_EQ(c.command, Command::kCancel);
  EXPECT_EQ(c.job, 3);

  // Help is accepted without a subcommand, and after one it wins: the second list yields kHelp,
  // not kServe.
  EXPECT_EQ(Parse({"--help"}).command, Command::kHelp);
  EXPECT_EQ(Parse({"serve", "--help"}).command, Command::kHelp);
}

TEST(CommandLine, ServeOptionsTakeTheirFigures) {
  // The seven retry figures all differ from one another and from their defaults, so a value stored
  // in the wrong field or ignored fails a check.
  const CommandLine c = Parse({"serve", "--modem", "COM1", "--modem=/dev/ttyUSB0", "--modem", "com12",
                               "--retry-busy", "1", "--retry-other=2", "--retry-blacklisted", "3",
                               "--retry-port", "4", "--kill-after", "50", "--max-dials", "6", "--rest", "7",
                               "--lease", "5", "--on-final", "logger -t page", "--listen", "0.0.0.0:4444",
                               "--listen", "[::1]:444", "--allow", "192.0.2.0/24", "--max-connections", "9",
                               "--max-line", "512", "--max-pagers", "2", "--max-message", "20",
                               "--max-bad-commands", "3", "--idle-timeout", "11", "--data-timeout", "12"});
  EXPECT_EQ(c.command, Command::kServe);
  // A repeated option adds to its list in the order given, and the spelling is kept: com12 stays
  // in lower case.
  EXPECT_EQ(c.serve.modems, (Args{"COM1", "/dev/ttyUSB0", "com12"}));
  const schedule::Settings& r = c.serve.retry;
  EXPECT_EQ(r.retry_busy.count(), 1);
  EXPECT_EQ(r.retry_other.count(), 2);
  EXPECT_EQ(r.retry_blacklisted.count(), 3);
  EXPECT_EQ(r.retry_port.count(), 4);
  EXPECT_EQ(r.kill_after.count(), 50);
  EXPECT_EQ(r.max_dials, 6);
  EXPECT_EQ(r.rest.count(), 7);
  EXPECT_EQ(c.serve.lease.count(), 5);
  EXPECT_EQ(c.serve.on_final, "logger -t page");
  EXPECT_EQ(c.serve.listen, (Args{"0.0.0.0:4444", "[::1]:444"}));
  // ASSERT ends the test here if the list is empty, since indexing it on the next line would be
  // undefined.
  ASSERT_EQ(c.serve.allow.size(), 1u);
  EXPECT_EQ(c.serve.allow[0].prefix, 24);
  EXPECT_EQ(c.serve.limits.max_connections, 9u);
  EXPECT_EQ(c.serve.limits.session.max_line, 512u);
  EXPECT_EQ(c.serve.limits.session.max_pagers, 2u);
  EXPECT_EQ(c.serve.limits.session.max_message, 20u);
  EXPECT_EQ(c.serve.limits.session.max_bad_commands, 3);
  EXPECT_EQ(c.serve.limits.idle.count(), 11);
  EXPECT_EQ(c.serve.limits.in_data.count(), 12);

  // Without options: the figures of the retry table.
  const CommandLine d = Parse({"serve"});
  // The defaults are written out as seconds (180 is three minutes) instead of being taken from the
  // settings type, so changing one there fails here until this list is changed too.
  EXPECT_EQ(d.serve.retry.retry_busy.count(), 180);
  EXPECT_EQ(d.serve.retry.retry_other.count(), 300);
  EXPECT_EQ(d.serve.retry.retry_blacklisted.count(), 1800);
  EXPECT_EQ(d.serve.retry.retry_port.count(), 60);
  EXPECT_EQ(d.serve.retry.kill_after.count(), 3600);
  EXPECT_EQ(d.serve.retry.max_dials, 12);
  EXPECT_EQ(d.serve.retry.rest.count(), 600);
  // Empty lists stay empty in the record; the parser doesn't fill in the fallback port or address
  // itself.
  EXPECT_TRUE(d.serve.modems.empty());
  EXPECT_TRUE(d.serve.listen.empty());
}

// Each row must yield no record and exactly this message, so rewording an error means changing its
// row. Several rows sit just past a limit: level 12 where 11 is the highest, 0 dials where 1 is
// the lowest, prefix 33 where an IPv4 address has 32 bits. '3m' shows that a number must fill the
// whole value, not just begin it.
TEST(CommandLine, WrongArgumentsAreNamed) {
  const struct {
    Args args;
    const char* error;
  } cases[] = {
      {{}, "no command given"},
      {{"--queue", "q.db"}, "no command given"},
      {{"send", "1", "2"}, "no such command: 'send'"},
      {{"submit", "1234567"}, "submit takes PAGER and MESSAGE"},
      {{"submit", "1", "2", "3"}, "submit takes PAGER and MESSAGE"},
      {{"submit", "1", "2", "--level", "12"}, "--level: a number from 0 to 11, not '12'"},
      {{"submit", "1", "2", "--level"}, "--level needs a value"},
      {{"submit", "1", "2", "--at", "tomorrow"},
       "--at: YYYY-MM-DD HH:MM[:SS] (local time, or with Z or +HH:MM), or +SECONDS, not 'tomorrow'"},
      {{"submit", "1", "2", "--json"}, "'submit' has no option --json"},
      {{"status", "x"}, "no job number: 'x'"},
      {{"status", "0"}, "no job number: '0'"},
      {{"status", "1", "2"}, "status takes at most one job number"},
      {{"status", "--json=yes"}, "--json takes no value"},
      {{"cancel"}, "cancel takes one job number"},
      {{"serve", "extra"}, "serve takes no argument: 'extra'"},
      {{"serve", "--modem", "COM0"}, "--modem: COMn or a device path, not 'COM0'"},
      {{"serve", "--modem", "ttyS0"}, "--modem: COMn or a device path, not 'ttyS0'"},
      {{"serve", "--retry-busy", "-1"}, "--retry-busy: no number of seconds: '-1'"},
      {{"serve", "--retry-busy", "3m"}, "--retry-busy: no number of seconds: '3m'"},
      {{"serve", "--kill-after", "0"}, "--kill-after: no number of seconds: '0'"},
      {{"serve", "--max-dials", "0"}, "--max-dials: a number from 1 to 1000, not '0'"},
      {{"serve", "--listen", "localhost:444"}, "--listen: ADDRESS:PORT, not 'localhost:444'"},
      {{"serve", "--allow", "10.0.0.0/33"}, "--allow: a network as ADDRESS/PREFIX, not '10.0.0.0/33'"},
      {{"serve", "--on-final", ""}, "--on-final: no command given"},
      {{"serve", "--speed", "9"}, "'serve' has no option --speed"},
      {{"--verbose", "status"}, "unknown option --verbose"},
  };
  for (const auto& t : cases) {
    const Parsed p = ParseCommandLine(t.args);
    // The joined arguments label a failure with its row; as the checks are EXPECTs, the remaining
    // rows still run.
    std::string joined;
    for (const auto& a : t.args) joined += a + " ";
    EXPECT_FALSE(p.line.has_value()) << joined;
    EXPECT_EQ(p.error, t.error) << joined;
  }
}

TEST(CommandLine, TimesOfAt) {
  // A fixed moment keeps the +N result independent of the clock.
  const Instant now = FromStored(1'800'000'000'000);
  EXPECT_EQ(ParseTime("+90", now), now + std::chrono::seconds(90));
  // 2027-01-04 03:00:00 UTC is 1799031600.
  const Instant utc = Instant(std::chrono::seconds(1'799'031'600));
  EXPECT_EQ(ParseTime("2027-01-04T03:00:00Z", now), utc);
  // Left-out seconds count as zero.
  EXPECT_EQ(ParseTime("2027-01-04 03:00Z", now), utc);
  // The offset is subtracted to reach UTC: 04:00 less 01:00 is 03:00.
  EXPECT_EQ(ParseTime("2027-01-04 04:00+01:00", now), utc);
  // A negative offset adds, here across midnight: 22:30 plus 4:30 is 03:00 on the next day.
  EXPECT_EQ(ParseTime("2027-01-03 22:30-04:30", now), utc);
  // A time without a zone depends on the process's time zone, so the test sets one; tzset makes
  // the C library read TZ again. The setting outlasts this test within the process.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ(ParseTime("2027-01-04 04:00", now), utc);  // CET, an hour ahead in winter
  // Impossible dates and times are refused, not carried over: 30 February doesn't become 2 March,
  // nor 24:00 the next day's midnight. A date needs its time, and an offset its full form.
  for (const char* bad : {"", "+", "+x", "2027-02-30 10:00Z", "2027-13-01 10:00Z", "2027-01-04 24:00Z",
                          "2027-01-04 03:00+1", "2027-01-04", "04.01.2027 03:00"}) {
    EXPECT_FALSE(ParseTime(bad, now)) << bad;
  }
}

TEST(CommandLine, HelpNamesEveryServeOptionWithItsDefault) {
  const std::string usage = Usage();
  // The longer texts include the column spacing, so realigning the help fails here. A bare "[300]"
  // only shows that the figure appears somewhere, not beside which option.
  for (const char* text : {"--retry-busy N              after BUSY [180]", "[300]", "BLACKLISTED [1800]",
                           "free [60]", "[3600]", "--max-dials N               and after this many dials [12]",
                           "[600]", "--modem COMn|DEVICE", "--on-final COMMAND", "--listen ADDRESS:PORT",
                           "--allow NETWORK/PREFIX", "--max-connections N", "--idle-timeout N"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace gateway::daemon
