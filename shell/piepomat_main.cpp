// PiepOmat, the dialler.
#include <cstdlib>

#include "hostpc/host_pc_machine.h"
#include "shell/dialler.h"

int main(int argc, char** argv) {
  auto m = platform::MakeHostPcMachine(argc, argv);
  const int code = shell::RunPiepOmat(*m);
  // After a crash the run was reported, but the frames the crash left
  // behind were never unwound: nothing more of them is run, not even the
  // destructors and end-of-process hooks that would stand on them.
  if (m->Crashed()) std::_Exit(code);
  return code;
}
