// PiepOmat, the dialler.
#include "host/host_machine.h"
#include "shell/dialler.h"

int main(int argc, char** argv) {
  auto m = platform::MakeHostPcMachine(argc, argv);
  return shell::RunPiepOmat(*m);
}
