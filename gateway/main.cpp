// piepomat-gateway: the paging gateway's program.
#include <string>
#include <vector>

#include "gateway/daemon/gateway_main.h"
#include "gateway/daemon/runner_calls.h"

int main(int argc, char** argv) {
  // argv[0] is the program's own name, so RunGateway gets only the arguments that follow it.
  std::vector<std::string> args(argv + 1, argv + argc);
  return gateway::daemon::RunGateway(args, gateway::daemon::MakeChildCalls);
}
