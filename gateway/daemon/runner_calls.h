// The daemon's calls on the gateway's call runner: each message call in a
// child process of its own, its pipe watched by the loop, an overrun
// killed.
#pragma once

#include <memory>
#include <string>

#include "gateway/daemon/call.h"

namespace gateway::daemon {

// program_path: the folder of the dialler's files (PiepOmat.CFG, its log,
// the COMn entries).  The figures a call's longest duration depends on are
// read from PiepOmat.CFG here and again after SIGHUP.
std::unique_ptr<CallStarter> MakeChildCalls(const std::string& program_path);

}  // namespace gateway::daemon
