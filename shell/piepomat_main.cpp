// PiepOmat, the dialler.
#include "hostpc/host_pc_machine.h"
#include "shell/dialler.h"

int main(int argc, char** argv) {
  auto m = platform::MakeHostPcMachine(argc, argv);
  return shell::RunPiepOmat(*m);
}
