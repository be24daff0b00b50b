// piepomat-gateway: the paging gateway's program.
#include <memory>
#include <string>
#include <vector>

#include "gateway/daemon/gateway_main.h"

namespace {

// Until the call runner is part of this build: no call can be made, and
// every page waits for a modem as for a missing device.
class NoCalls final : public gateway::daemon::CallStarter {
 public:
  std::unique_ptr<gateway::daemon::Call> Start(const gateway::daemon::CallRequest&) override {
    return std::make_unique<Ended>();
  }

 private:
  struct Ended final : gateway::daemon::Call {
    int fd() const override { return -1; }
    std::optional<gateway::schedule::Result> Collect() override { return gateway::schedule::Result::kPortMissing; }
    void HangUp() override {}
  };
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return gateway::daemon::RunGateway(args, [](const std::string&) { return std::make_unique<NoCalls>(); });
}
