// PO-CFG, the setup program of PiepOmat.
#include "platform/machine.h"
#include "setup/setup.h"

int main(int argc, char** argv) {
  auto m = platform::MakeHostMachine(argc, argv);
  return setup::RunPoCfg(*m);
}
