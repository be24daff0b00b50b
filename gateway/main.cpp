// piepomat-gateway: the paging gateway's program.
#include <memory>
#include <string>
#include <vector>

#include "gateway/daemon/gateway_main.h"
#include "gateway/daemon/runner_calls.h"

#ifndef PIEPOMAT_GATEWAY_CALLS
namespace gateway::daemon {
namespace {

// A build without the call runner: no call can be made, and every page
// waits for a modem as for a missing device.
class NoCalls final : public CallStarter {
 public:
  std::unique_ptr<Call> Start(const CallRequest&) override { return std::make_unique<Ended>(); }

 private:
  struct Ended final : Call {
    int fd() const override { return -1; }
    std::optional<schedule::Result> Collect() override { return schedule::Result::kPortMissing; }
    void HangUp() override {}
  };
};

}  // namespace

std::unique_ptr<CallStarter> MakeChildCalls(const std::string&) { return std::make_unique<NoCalls>(); }

}  // namespace gateway::daemon
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return gateway::daemon::RunGateway(args, gateway::daemon::MakeChildCalls);
}
