// piepomat-gateway's subcommands: serve runs the daemon's one loop,
// submit, status and cancel work on the queue directly.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gateway/daemon/call.h"

namespace gateway::daemon {

// Makes the calls of serve; given the program's path (the folder of the
// dialler's files).
using CallStarterFactory = std::function<std::unique_ptr<CallStarter>(const std::string& program_path)>;

// The whole program: args without the program name; the exit code.
int RunGateway(const std::vector<std::string>& args, const CallStarterFactory& make_calls);

}  // namespace gateway::daemon
