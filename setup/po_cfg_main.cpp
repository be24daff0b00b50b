// PO-CFG, the setup program of PiepOmat.
#include "host/host_machine.h"
#include "setup/setup.h"

int main(int argc, char** argv) {
  auto m = platform::MakeHostMachine(argc, argv);
  return setup::RunPoCfg(*m);
}
