// piepomat-gateway's command line: one subcommand and its options, read
// into a record before anything is opened, so a wrong argument ends the
// run with the usage and exit 64 and touches nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/front/snpp_front.h"
#include "gateway/queue/queue.h"
#include "gateway/schedule/retry.h"

namespace gateway::daemon {

// Exit codes a script or a service manager can act on (sysexits.h).
inline constexpr int kExitRefused = 1;        // the page's texts cannot be dialled
inline constexpr int kExitUsage = 64;         // a wrong command line
inline constexpr int kExitDataError = 65;     // no such job
inline constexpr int kExitUnavailable = 69;   // a modem or socket that cannot be had
inline constexpr int kExitCannotCreate = 73;  // the queue file cannot be made
inline constexpr int kExitTemporary = 75;     // the queue cannot be reached now
inline constexpr int kExitConfig = 78;        // the settings file is missing

enum class Command { kHelp, kServe, kSubmit, kStatus, kCancel };

struct ServeOptions {
  std::vector<std::string> modems;  // COMn or a device path; none: the settings' COMPORT
  schedule::Settings retry;
  // How long a call's claim on its page lasts unrenewed: after a crash of
  // the gateway its page is taken back this long after the last renewal.
  Seconds lease{30};
  std::string on_final;  // the administrator's command, run through /bin/sh -c
  std::vector<std::string> listen;  // as given; none: 127.0.0.1:444
  std::vector<Network> allow;       // none: loopback
  FrontLimits limits;
};

struct CommandLine {
  Command command = Command::kHelp;
  std::string queue;  // --queue; empty: piepomat-gateway.db beside the program
  // submit
  std::string pager;
  std::string message;
  std::optional<Instant> at;
  int level = 1;
  // status, cancel
  std::optional<JobId> job;
  bool json = false;
  ServeOptions serve;
};

struct Parsed {
  std::optional<CommandLine> line;  // empty: error holds why
  std::string error;
};

// args without the program name.  local_offset: how the local time of a
// --at without a zone is turned into UTC (the caller's time zone).
Parsed ParseCommandLine(const std::vector<std::string>& args);

// --at TIME: "YYYY-MM-DD HH:MM[:SS]" or with "T" between, in local time,
// or followed by "Z" or "+HH:MM"/"-HH:MM"; also "+N" seconds from now.
// now is the moment "+N" counts from.
std::optional<Instant> ParseTime(std::string_view text, Instant now);

// The whole help text of --help; the defaults are those of ServeOptions.
std::string Usage();
// The short form written with a wrong argument.
std::string ShortUsage();

}  // namespace gateway::daemon
