// PiepOmat, the dialler.
#include "platform/machine.h"
#include "shell/dialler.h"

// The machine has to outlive the run, which holds a reference.
int main(int argc, char** argv) {
  auto m = platform::MakeHostMachine(argc, argv);
  return shell::RunPiepOmat(*m);
}
